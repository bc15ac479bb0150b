#include "playercalls.h"

#include <QThread>

#include <chrono>

namespace {
constexpr std::chrono::milliseconds kDoze(1);
}

PlayerCalls::~PlayerCalls()
{
    if (!thread)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    thread->wait();
    delete thread;
}

void PlayerCalls::post(std::function<void()> call)
{
    if (!thread) {
        thread = QThread::create([this] { work(); });
        thread->setObjectName(QStringLiteral("player-calls"));
        thread->start();
    }
    bool sleeping;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sleeping = asleep;
        queue.push_back(std::move(call));
    }
    // A busy or dozing worker comes back for the queue by itself.
    if (sleeping)
        wake.notify_one();
}

void PlayerCalls::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Whoever waits should not wait out the worker's doze too.
    if (!queue.empty())
        wake.notify_one();
    idle.wait(lock, [this] { return queue.empty() && !running; });
}

void PlayerCalls::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto due = [this] { return stopping || !queue.empty(); };
    for (;;) {
        if (!wake.wait_for(lock, kDoze, due)) {
            asleep = true;
            wake.wait(lock, due);
            asleep = false;
        }
        if (queue.empty())
            return; // stopping, and nothing left to run
        std::function<void()> call = std::move(queue.front());
        queue.pop_front();
        running = true;
        lock.unlock();
        call();
        call = nullptr; // what it holds goes before anyone hears it is done
        lock.lock();
        running = false;
        if (queue.empty())
            idle.notify_all();
    }
}
