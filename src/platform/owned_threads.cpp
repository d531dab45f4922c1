/*
 * Runs each job on its own thread and pairs the thread with a shared flag, set as the last act, by
 * which the owner can tell finished threads from working ones without blocking.
 */
#include "platform/owned_threads.h"

#include "platform/errors.h"

#include <new>
#include <system_error>

ThreadStarter system_thread_starter()
{
    return [](std::function<void()> run) { return std::thread(std::move(run)); };
}

OwnedThreads::OwnedThreads(ThreadStarter starter)
    : starter_(std::move(starter))
{
}

OwnedThreads::~OwnedThreads() { join_all(); }

std::optional<QString> OwnedThreads::start(std::function<void()> body,
                                           std::function<void(std::exception_ptr)> ended)
{
    try {
        // Room first: nothing may fail once the thread runs.
        threads_.reserve(threads_.size() + 1);
        // Shared by the thread and its entry, because entries move when the vector grows or
        // erases.
        auto returned = std::make_shared<std::atomic<bool>>(false);
        std::thread thread = starter_([body = std::move(body), ended = std::move(ended), returned]() noexcept {
            std::exception_ptr error;
            try {
                body();
            } catch (...) {
                error = std::current_exception();
            }
            ended(error);
            // Set after `ended`, so a join that follows waits only for the thread's exit.
            returned->store(true, std::memory_order_release);
        });
        threads_.push_back({std::move(thread), std::move(returned)});
        return std::nullopt;
    } catch (const std::system_error &error) {
        return QString::fromStdString(error.code().message());
    } catch (const std::bad_alloc &) {
        return out_of_memory_error().message();
    }
}

void OwnedThreads::join_returned()
{
    // Erasing shifts the next entry into place i, so i advances only past a working thread.
    for (std::size_t i = 0; i < threads_.size();) {
        if (threads_[i].returned->load(std::memory_order_acquire)) {
            threads_[i].thread.join();
            threads_.erase(threads_.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

void OwnedThreads::join_all()
{
    for (Owned &owned : threads_)
        owned.thread.join();
    // Emptied so that a second call, such as the destructor's, joins nothing twice.
    threads_.clear();
}
