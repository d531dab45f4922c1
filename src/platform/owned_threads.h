#pragma once
// The threads a job owns. Each is started through a starter that may refuse
// (as the system does under a limit on processes), and the refusal comes
// back at once with its reason; everything the thread's body throws is
// caught and handed to the job's one error path; every thread is joined
// before its owner goes. Plain std::threads rather than a pool: a pool that
// cannot start its thread leaves the work queued for ever and waits for it
// when it is destroyed.
//
// Used from the owner's thread only; the bodies run on their own.
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// Starts a thread running the function, or throws std::system_error with
// the system's reason when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// The system's own: a std::thread.
ThreadStarter system_thread_starter();

class OwnedThreads {
public:
    explicit OwnedThreads(ThreadStarter starter = system_thread_starter());
    // Waits for every thread started: the owner stops their work first.
    ~OwnedThreads();
    OwnedThreads(const OwnedThreads &) = delete;
    OwnedThreads &operator=(const OwnedThreads &) = delete;

    // Starts a thread that runs `body`, then `ended` with what the body threw
    // (a QuarnelError, std::bad_alloc, any other exception or anything else;
    // null when it returned). `ended` must not throw: it only keeps the error
    // and tells the owner. When no thread starts, neither runs and the reason
    // comes back: the system's (a std::system_error's), or "Out of memory".
    [[nodiscard]] std::optional<QString> start(std::function<void()> body,
                                               std::function<void(std::exception_ptr error)> ended);
    // Joins the threads that have returned; never waits for one that works.
    void join_returned();
    // Waits for every thread started.
    void join_all();
    // The threads started and not joined yet.
    int count() const { return int(threads_.size()); }

private:
    struct Owned {
        std::thread thread;
        std::shared_ptr<const std::atomic<bool>> returned;
    };

    ThreadStarter starter_;
    std::vector<Owned> threads_;
};
