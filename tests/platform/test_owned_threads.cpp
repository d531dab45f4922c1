// The threads a job owns: what a body throws reaches its end as it was
// thrown, a refusing starter gives its reason and runs nothing, and no
// thread outlives its owner.
#include "platform/errors.h"
#include "platform/owned_threads.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

// An exception that says nothing.
struct Silent : std::exception {
    // Empty words stand for an exception that gives no reason; the row that throws it expects the
    // fallback text instead of an empty message.
    const char *what() const noexcept override { return ""; }
};

// Throws what the constructor of std::thread throws when the system cannot give a thread. The
// function passed in is dropped without being called.
ThreadStarter refusing_starter()
{
    return [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
}

} // namespace

class TestOwnedThreads : public QObject {
    Q_OBJECT

private slots:
    void what_a_body_throws_reaches_its_end_data()
    {
        QTest::addColumn<std::function<void()>>("body");
        QTest::addColumn<QString>("message"); // empty: nothing thrown
        QTest::newRow("returns") << std::function<void()>([] {}) << QString();
        QTest::newRow("the program's error")
            << std::function<void()>([] { throw cannot_open_file("/night/light.fits", "No such file"); })
            << cannot_open_file("/night/light.fits", "No such file").message();
        QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); }) << "Out of memory";
        QTest::newRow("another exception, its words kept")
            << std::function<void()>([] { throw std::length_error("vector too long"); }) << "vector too long";
        QTest::newRow("an exception without words") << std::function<void()>([] { throw Silent(); }) << "Unknown error";
        // An int has no what() and is no std::exception, so it covers the path for things thrown
        // from outside that hierarchy.
        QTest::newRow("not an exception") << std::function<void()>([] { throw 7; }) << "Unknown error";
    }
    void what_a_body_throws_reaches_its_end()
    {
        QFETCH(std::function<void()>, body);
        QFETCH(QString, message);
        OwnedThreads threads;
        std::exception_ptr error;
        std::atomic<int> ends{0};
        // start() returns a reason when it is refused, so an empty optional means the thread was
        // started. The second function receives what the body threw, or null when the body
        // returned.
        QVERIFY(!threads.start(body, [&](std::exception_ptr thrown) {
            error = thrown;
            ++ends;
        }));
        // error is a plain variable written by the other thread. Joining first orders that write
        // before the reads below, and makes the count of ends final.
        threads.join_all();
        QCOMPARE(ends.load(), 1);
        QCOMPARE(bool(error), !message.isEmpty());
        if (error)
            QCOMPARE(exception_message(error), message);
    }

    void a_refused_thread_gives_its_reason_and_runs_nothing_data()
    {
        QTest::addColumn<ThreadStarter>("starter");
        QTest::addColumn<QString>("reason");
        // The expected text is taken from the same error code that the starter throws, because its
        // wording belongs to the system.
        QTest::newRow("the system refuses")
            << refusing_starter()
            << QString::fromStdString(std::make_error_code(std::errc::resource_unavailable_try_again).message());
        QTest::newRow("no memory for it")
            << ThreadStarter([](std::function<void()>) -> std::thread { throw std::bad_alloc(); }) << "Out of memory";
    }
    void a_refused_thread_gives_its_reason_and_runs_nothing()
    {
        QFETCH(ThreadStarter, starter);
        QFETCH(QString, reason);
        OwnedThreads threads(starter);
        bool ran = false;
        // Both the body and the end set the flag, so it stays false only if neither of them is
        // called for a refused thread.
        const std::optional<QString> refusal = threads.start([&] { ran = true; }, [&](std::exception_ptr) { ran = true; });
        QCOMPARE(refusal.value_or(QString()), reason);
        QCOMPARE(threads.count(), 0);
        QVERIFY(!ran);
    }

    // Joining the returned never waits for one that works; the owner's end
    // waits for it.
    void threads_are_joined_when_they_have_returned_and_at_the_end()
    {
        // These are declared outside the inner scope because the threads use them by reference:
        // the owner, declared inside, is destroyed and joins its threads while they still exist.
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> first_ended{false};
        std::atomic<bool> second_ended{false};
        {
            OwnedThreads threads;
            QVERIFY(!threads.start([] {}, [&](std::exception_ptr) { first_ended = true; }));
            QVERIFY(!threads.start(
                [&] {
                    std::unique_lock lock(mutex);
                    opened.wait(lock, [&] { return open; });
                },
                [&](std::exception_ptr) {
                    // The pause keeps the end running while the owner is being destroyed. A
                    // destructor that did not wait would most likely reach the last check with the
                    // flag still false.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    second_ended = true;
                }));
            QTRY_VERIFY(first_ended.load());
            // The flag is set inside the first thread's end, a moment before the thread itself
            // returns. So the comma expression joins and counts again on each try, until only the
            // blocked thread is left.
            QTRY_COMPARE((threads.join_returned(), threads.count()), 1);
            {
                // Setting the flag under the mutex keeps the change from falling between the
                // waiter's test and its sleep, where the notification would be lost.
                const std::lock_guard lock(mutex);
                open = true;
                opened.notify_all();
            }
        }
        QVERIFY(second_ended.load());
    }
};

QTEST_GUILESS_MAIN(TestOwnedThreads)
#include "test_owned_threads.moc"
