/*
 * Runs a worker thread that waits on a libmpv client of its own, logs the messages it gets and
 * answers the on_load hook. The constructor sets up client, log level and hook before it starts
 * the worker, and the destructor stops the worker before it destroys the client. A null client
 * means that no thread was started.
 */
#include "playermessages.h"
#include "mpvlib.h"
#include "mpvqt.h"
#include "playerlog.h"
#include "playerpolicy.h"

PlayerMessages::PlayerMessages(mpv_handle *player, const char *level)
{
    const mpvlib::Api *lib = mpvlib::api();
    client = lib ? lib->create_client(player, "messages") : nullptr;
    if (!client) {
        qCWarning(lcPlayer, "could not read the player's messages");
        return;
    }
    lib->request_log_messages(client, level);
    hooked = lib->hook_add(client, 0, "on_load", 0) >= 0;
    if (!hooked)
        qCWarning(lcPlayer, "could not watch what the player opens");
    worker = std::thread([this] { run(); });
}

PlayerMessages::~PlayerMessages()
{
    if (!client)
        return;
    // Set before the wakeup: the worker waits without a timeout and must find the flag up when its
    // wait returns. The join then keeps the client alive until the worker has left it.
    stopping = true;
    mpvlib::api()->wakeup(client);
    worker.join();
    mpvlib::api()->destroy(client);
}

void PlayerMessages::run()
{
    const mpvlib::Api *lib = mpvlib::api();
    while (!stopping) {
        const mpv_event *event = lib->wait_event(client, -1);
        if (event->event_id == MPV_EVENT_SHUTDOWN)
            return; // libmpv would answer every wait with it from now on
        if (event->event_id == MPV_EVENT_LOG_MESSAGE)
            write(static_cast<const mpv_event_log_message *>(event->data));
        else if (event->event_id == MPV_EVENT_HOOK)
            decideOpening(static_cast<const mpv_event_hook *>(event->data)->id);
    }
}

void PlayerMessages::decideOpening(quint64 id)
{
    const QVariant url = mpv::qt::readProperty(client, QStringLiteral("stream-open-filename"));
    const playerpolicy::OpenPlan plan = playerpolicy::checkOpen(url.toString());
    for (const auto &option : plan.options)
        mpv::qt::writeProperty(client, option.first, option.second);
    if (!plan.refusal.isEmpty()) {
        qCWarning(lcPlayer).noquote().nospace()
            << "refused to open " << logEscaped(url.toString()) << ": " << logEscaped(plan.refusal);
        mpv::qt::writeProperty(client, QStringLiteral("stream-open-filename"),
                               QString::fromLatin1(playerpolicy::refusedOpenTarget()));
    }
    mpvlib::api()->hook_continue(client, id);
}

void PlayerMessages::write(const mpv_event_log_message *msg)
{
    QString text = QString::fromUtf8(msg->text);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // One arg() call for both, so that a "%2" inside the prefix is not replaced by the text.
    const QString line = QStringLiteral("[%1] %2").arg(logEscaped(QString::fromUtf8(msg->prefix)), logEscaped(text));
    switch (msg->log_level) {
    case MPV_LOG_LEVEL_FATAL:
    case MPV_LOG_LEVEL_ERROR:
    case MPV_LOG_LEVEL_WARN:
        qCWarning(lcPlayer).noquote() << line;
        break;
    case MPV_LOG_LEVEL_INFO:
        qCInfo(lcPlayer).noquote() << line;
        break;
    default:
        qCDebug(lcPlayer).noquote() << line;
        break;
    }
}
