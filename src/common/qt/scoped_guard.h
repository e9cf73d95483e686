#pragma once

#include <functional>
#include <utility>

// Runs a function when the scope is left, normally or by an exception.
class ScopedGuard
{
public:
    explicit ScopedGuard(std::function<void()> func)
        : mFunc(std::move(func))
    {}

    // An empty function throws std::bad_function_call here, as any call of it would.
    ~ScopedGuard() noexcept(false) { mFunc(); }

    ScopedGuard(ScopedGuard const&) = delete;
    ScopedGuard& operator=(ScopedGuard const&) = delete;

private:
    std::function<void()> mFunc;
};
