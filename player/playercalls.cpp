#include "playercalls.h"

#include <QThread>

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
    bool idleWorker;
    {
        std::lock_guard<std::mutex> lock(mutex);
        idleWorker = queue.empty() && !running;
        queue.push_back(std::move(call));
    }
    // A busy worker comes back for the queue by itself.
    if (idleWorker)
        wake.notify_one();
}

void PlayerCalls::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return queue.empty() && !running; });
}

void PlayerCalls::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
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
