#pragma once
#include <utility>

// Sets a flag for the life of a scope and gives it back its value when the
// scope ends, by return or by exception.
class ScopedFlag {
public:
    explicit ScopedFlag(bool &flag)
        : flag_(flag), before_(std::exchange(flag, true))
    {
    }
    ~ScopedFlag() { flag_ = before_; }
    ScopedFlag(const ScopedFlag &) = delete;
    ScopedFlag &operator=(const ScopedFlag &) = delete;

private:
    bool &flag_;
    bool before_;
};
