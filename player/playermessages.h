#pragma once
// libmpv's messages of one player instance, into the velmora.player category:
// errors and warnings as warnings, "info" as info, the rest as debug; one
// line each, with control characters escaped (libmpv prints what the page has
// it print: print-text, file names, tags). libmpv itself writes nothing to
// the terminal.
//
// The same client decides every playlist entry as libmpv opens it (its
// "on_load" hook): it is opened only as playerpolicy::checkOpen() says, and
// a refused one is opened as something that is not media instead.
//
// Both come through a client of their own, drained by a thread of its own:
// libmpv logs thousands of lines a second, and opens hundreds of entries,
// while it walks a long failing playlist; on the item's event queue that
// would keep the window from painting.
//
// Threads: construct and destroy on one thread (the GUI thread); the
// messages are written on the worker.
//
// Ownership: holds a client of the player instance, and with it the
// instance: libmpv ends an instance only once every client is gone, so the
// owner destroys this before it lets go of the instance.

#include <mpv/client.h>

#include <QtGlobal>

#include <atomic>
#include <thread>

class PlayerMessages {
public:
    // Asks for messages at `level` (libmpv's names: "v", "info", ...).
    PlayerMessages(mpv_handle *player, const char *level);
    ~PlayerMessages();
    PlayerMessages(const PlayerMessages &) = delete;
    PlayerMessages &operator=(const PlayerMessages &) = delete;

    // Whether entries are decided: without that the player must not play.
    bool decidesOpenings() const { return hooked; }

    static void write(const mpv_event_log_message *msg);

private:
    void run();
    void decideOpening(quint64 id);

    mpv_handle *client = nullptr;
    bool hooked = false;
    std::atomic<bool> stopping{false};
    std::thread worker;
};
