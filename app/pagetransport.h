#pragma once
// What the web channel publishes as "transport". The document declares its
// read-only state on the instance; this class gives it the page's three calls
// and the "event" signal. The page's one frequent call, a well-formed
// "mpv-command" while the main frame shows the web UI, goes straight to the
// player: through QML it cost the GUI thread as much again as Qt's channel
// itself. Every other call, and any call from elsewhere, goes to the
// document's handler (`PageTransport.calls`), which decides and logs.
//
// Everything on the published object can be read or called by the page, and
// any writable property written: so the wiring sits on the attached object
// (`PageTransport.calls`, `.player`, `.open`), which the channel does not
// publish.
//
// Threads: GUI thread only. Ownership: the document owns both objects; the
// attached object is a child of the transport; calls and player are not owned.

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqml.h>

class PageTransport;

class PageTransportWiring : public QObject {
    Q_OBJECT
    // Has onEvent(ev, args), queueEvent(ev, args) and flushQueue().
    Q_PROPERTY(QObject *calls READ calls WRITE setCalls NOTIFY callsChanged)
    // Has command(QVariant).
    Q_PROPERTY(QObject *player READ player WRITE setPlayer NOTIFY playerChanged)
    // Whether the main frame shows the web UI now.
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
public:
    explicit PageTransportWiring(QObject *parent) : QObject(parent) {}

    QObject *calls() const { return m_calls; }
    void setCalls(QObject *calls);
    QObject *player() const { return m_player; }
    void setPlayer(QObject *player);
    bool isOpen() const { return m_open; }
    void setOpen(bool open);

signals:
    void callsChanged();
    void playerChanged();
    void openChanged();

private:
    friend class PageTransport;
    QPointer<QObject> m_calls;
    QPointer<QObject> m_player;
    QMetaMethod m_command;
    bool m_open = false;
};

class PageTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Any values: they come from the page.
    Q_INVOKABLE void onEvent(const QVariant &ev, const QVariant &args);
    Q_INVOKABLE void queueEvent(const QVariant &ev, const QVariant &args);
    Q_INVOKABLE void flushQueue();

    static PageTransportWiring *qmlAttachedProperties(QObject *object);
    // As com.velmora.transport 1.0, PageTransport.
    static void registerType();

signals:
    // The document's events, for the page.
    void event(const QVariant &ev, const QVariant &args);

private:
    PageTransportWiring *wiring();
    void forward(const char *call, const QVariant &ev, const QVariant &args);

    PageTransportWiring *m_wiring = nullptr;
};

QML_DECLARE_TYPEINFO(PageTransport, QML_HAS_ATTACHED_PROPERTIES)
