#pragma once
// Runs calls into libmpv, in the order they were posted, on a thread of its
// own. A synchronous libmpv command costs its caller some 20 µs of processor
// time (the command runs under the player's lock, on the calling thread);
// with a page that sends thousands of commands a second, that time on the
// GUI thread is what keeps the window from painting.
//
// Calls come in bursts (a page's flood of commands): after the last call the
// worker dozes for a moment before it sleeps, and only a sleeping worker is
// woken by post(). Within a burst the poster then makes no system call and is
// not switched away from for each call; the worker takes what came in when it
// wakes, at most a millisecond later.
//
// Ordering: calls run one at a time, in posting order. Whoever needs their
// effects (a read, an observation, a call whose result matters, letting go
// of a player instance) calls wait() first.
//
// Threads: post() and wait() are for one thread (the GUI thread); the calls
// run on the worker, which starts at the first post(). A call must not post
// or wait itself.
//
// Ownership: each call is destroyed on the worker right after it ran and
// before wait() can return, so whatever it holds (a player instance's handle)
// is released before the poster goes on.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QThread;

class PlayerCalls {
public:
    PlayerCalls() = default;
    // Runs what is still queued, then ends the worker.
    ~PlayerCalls();
    PlayerCalls(const PlayerCalls &) = delete;
    PlayerCalls &operator=(const PlayerCalls &) = delete;

    void post(std::function<void()> call);
    // Returns once every call posted so far has run.
    void wait();

private:
    void work();

    std::mutex mutex;
    std::condition_variable wake; // the worker: a call or the end
    std::condition_variable idle; // wait(): the queue ran dry
    std::deque<std::function<void()>> queue;
    bool running = false; // the worker is inside a call
    bool asleep = false; // the worker waits for a notification, its doze over
    bool stopping = false;
    QThread *thread = nullptr;
};
