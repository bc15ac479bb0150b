// The worker that runs the player's calls: order, waiting, and a call that
// reaches a worker which has gone to sleep (nobody waits for it, so only the
// worker being woken makes it run).
#include "playercalls.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the calls did, in the order they ran; readable while they run.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> ran;

    std::function<void()> call(int n)
    {
        return [this, n] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(n);
            changed.notify_all();
        };
    }
    // Long enough for any machine; a lost wake-up never gets there.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return ran.size() >= count; });
    }
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
};

} // namespace

class TestPlayerCalls : public QObject {
    Q_OBJECT
private slots:
    // A burst of calls, then one that comes after the worker has slept:
    // each runs once, in order, without wait() being called.
    void callsRunInOrderAcrossSleep()
    {
        Record record;
        PlayerCalls calls;
        for (int i = 0; i < 1000; ++i)
            calls.post(record.call(i));
        QVERIFY(record.waitFor(1000));
        // Well past the doze: the worker sleeps, and only post() can wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        calls.post(record.call(1000));
        QVERIFY2(record.waitFor(1001), "a call posted to a sleeping worker did not run");
        std::vector<int> expected(1001);
        for (int i = 0; i <= 1000; ++i)
            expected[i] = i;
        QCOMPARE(record.snapshot(), expected);
    }

    // wait() returns only once everything posted before it has run, from
    // a worker that is busy, dozing or asleep.
    void waitSeesEveryEarlierCall()
    {
        Record record;
        PlayerCalls calls;
        std::atomic<bool> slowDone{false};
        calls.post([&slowDone] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            slowDone = true;
        });
        calls.post(record.call(1));
        calls.wait();
        QVERIFY(slowDone);
        QCOMPARE(record.snapshot(), std::vector<int>{1});
        for (int pause : {0, 1, 50}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            calls.post(record.call(pause + 10));
            calls.wait();
            QCOMPARE(record.snapshot().back(), pause + 10);
        }
    }

    // What is still queued runs before the worker ends.
    void queuedCallsRunAtTheEnd()
    {
        Record record;
        {
            PlayerCalls calls;
            calls.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
            for (int i = 0; i < 10; ++i)
                calls.post(record.call(i));
        }
        QCOMPARE(record.snapshot().size(), size_t(10));
    }
};

QTEST_GUILESS_MAIN(TestPlayerCalls)
#include "tst_playercalls.moc"
