/*
 * Carries the page's calls either straight to the player or to the document's handler. The setters
 * keep the targets and the open flag on the attached wiring object, and setPlayer looks up the
 * player's command method ahead of time. onEvent takes the short way only if all its conditions
 * hold; everything else passes through forward. Calls are direct, so each has finished before the
 * page's next one is handled.
 */
#include "pagetransport.h"

#include <QMetaObject>

void PageTransportWiring::setCalls(QObject *calls)
{
    if (calls == m_calls)
        return;
    m_calls = calls;
    emit callsChanged();
}

void PageTransportWiring::setPlayer(QObject *player)
{
    if (player == m_player)
        return;
    m_player = player;
    // Cleared first: with a null player, or one without command(QVariant), the method stays
    // invalid and onEvent uses the document's handler.
    m_command = QMetaMethod();
    if (player) {
        const QMetaObject *meta = player->metaObject();
        const int index = meta->indexOfMethod("command(QVariant)");
        if (index >= 0)
            m_command = meta->method(index);
    }
    emit playerChanged();
}

void PageTransportWiring::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit openChanged();
}

void PageTransport::registerType() { qmlRegisterType<PageTransport>("com.velmora.transport", 1, 0, "PageTransport"); }

PageTransportWiring *PageTransport::qmlAttachedProperties(QObject *object) { return new PageTransportWiring(object); }

PageTransportWiring *PageTransport::wiring()
{
    // The false means look up without creating, so this stays null, and is tried again on each
    // call, until the document has used an attached property.
    if (!m_wiring)
        m_wiring = qobject_cast<PageTransportWiring *>(qmlAttachedPropertiesObject<PageTransport>(this, false));
    return m_wiring;
}

namespace {

// The protocol table's shape for "mpv-command": a list or a map. Any other
// value goes the long way, where the dispatch drops and logs it.
bool isCommandShape(const QVariant &args)
{
    const int type = args.userType();
    return type == QMetaType::QVariantList || type == QMetaType::QVariantMap || type == QMetaType::QStringList;
}

bool isName(const QVariant &ev, QLatin1String name)
{
    // The type test must come first, since the cast is valid only for a QString.
    return ev.userType() == QMetaType::QString && *static_cast<const QString *>(ev.constData()) == name;
}

} // namespace

void PageTransport::onEvent(const QVariant &ev, const QVariant &args)
{
    PageTransportWiring *w = wiring();
    // m_player turns null when the player is destroyed, which keeps the cached method from being
    // invoked on a dead object.
    if (w && w->m_open && w->m_player && w->m_command.isValid() && isName(ev, QLatin1String("mpv-command"))
        && isCommandShape(args)) {
        w->m_command.invoke(w->m_player, Qt::DirectConnection, Q_ARG(QVariant, args));
        return;
    }
    forward("onEvent", ev, args);
}

void PageTransport::queueEvent(const QVariant &ev, const QVariant &args) { forward("queueEvent", ev, args); }

void PageTransport::flushQueue()
{
    PageTransportWiring *w = wiring();
    if (w && w->m_calls)
        QMetaObject::invokeMethod(w->m_calls, "flushQueue", Qt::DirectConnection);
}

void PageTransport::forward(const char *call, const QVariant &ev, const QVariant &args)
{
    PageTransportWiring *w = wiring();
    // With no handler set the call is dropped without a message.
    if (w && w->m_calls)
        QMetaObject::invokeMethod(w->m_calls, call, Qt::DirectConnection, Q_ARG(QVariant, ev), Q_ARG(QVariant, args));
}
