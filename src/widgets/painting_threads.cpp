#include "widgets/painting_threads.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Whether the system gives this process one more thread now: one is
// started and ended again, so that its place is free for the pool's.
bool a_thread_can_start()
{
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

} // namespace

bool start_painting_threads()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    // More threads gain a painting little; each kept one costs a stack.
    const int wanted = std::clamp(pool->maxThreadCount(), 1, 4);
    // Each task holds its thread until all are started, so that each gets
    // a thread of its own. The pool must never be handed a thread that
    // cannot start: such a thread counts as busy for ever, and both the
    // painting that gave it a part and the program's end (which waits for
    // the pool's busy threads) would wait for it. So each is asked of the
    // system first.
    struct Start {
        QSemaphore started;
        QSemaphore go;
    };
    const auto start = std::make_shared<Start>();
    int running = 0;
    for (; running < wanted && a_thread_can_start(); ++running) {
        pool->setMaxThreadCount(running + 1);
        pool->start([start] {
            start->started.release();
            start->go.acquire();
        });
        if (!start->started.tryAcquire(1, 10'000))
            break;
    }
    start->go.release(wanted);
    // With as many threads as it may have, all kept, the pool queues a part
    // for a busy thread rather than start another.
    pool->setMaxThreadCount(std::max(running, 1));
    return running > 0;
}
