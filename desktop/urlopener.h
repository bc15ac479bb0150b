#pragma once
#include <QObject>
#include <QString>

// Hands a link to the desktop's URL handler. The document decides which links
// go out (webui.js); this object only refuses what is no absolute http, https
// or mailto URL, so the handler is never given an option or a local path.
//
// On Linux it starts `xdg-open`, found on PATH at each call, with the encoded
// URL as its only argument and no shell between (startdetached.h: nothing of ours
// runs between fork and exec); its exit status is logged when it is not 0.
// On Windows the system's handler is asked through QDesktopServices.
//
// GUI thread only. Children still running when the object goes away are
// collected all the same.
class UrlOpener : public QObject {
    Q_OBJECT
public:
    explicit UrlOpener(QObject *parent = nullptr);
    ~UrlOpener() override;

    // Whether the handler was started (on Linux: xdg-open was found and ran).
    Q_INVOKABLE bool open(const QString &url);

    // The form the handler receives, or an empty string for a refused URL.
    static QByteArray handlerArgument(const QString &url);

private:
    bool platformOpen(const QByteArray &encodedUrl);
};
