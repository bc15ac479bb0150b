#pragma once
#include <QObject>
#include <QString>

// The application clipboard and the selection clipboard as two string
// properties. Holds no state: every read asks the clipboard. GUI thread only.
class ClipboardProxy : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY dataChanged)
    Q_PROPERTY(QString selectionText READ selectionText WRITE setSelectionText NOTIFY selectionChanged)
public:
    explicit ClipboardProxy(QObject *parent = nullptr);
    ~ClipboardProxy() override;

    QString text() const;
    void setText(const QString &text);
    // Empty, and writes ignored, where the system has no selection clipboard.
    QString selectionText() const;
    void setSelectionText(const QString &text);

signals:
    void dataChanged();
    void selectionChanged();
};
