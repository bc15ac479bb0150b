#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

// Starts loading libmpv once the web view's first page load has ended, or
// after a few seconds if it has not: loading it any earlier holds up the web
// engine's own libraries and the page (the dynamic loader takes one library
// at a time, and the page's load runs on the GUI thread). The player item
// waits for the library only if it is used before it is in.
class PlayerPreload : public QObject {
    Q_OBJECT
public:
    PlayerPreload(QObject *webView, int fallbackMs, QObject *parent = nullptr);

private slots:
    void loadingChanged();
    void start();

private:
    QPointer<QObject> view;
    QTimer fallback;
};
