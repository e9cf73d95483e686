#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>

// What a reader tells while it decodes a file's layers: layers decoded of how many (total 0
// until it is known). Called from the decoding threads, in any order: it must be thread-safe.
using DecodeProgress = std::function<void(int decoded, int total)>;

// Asks a read to stop: requested from any thread (the user cancelled the open); the reader
// looks at it between layers and every few rows, and then ends by throwing DecodeCancelled.
class DecodeStop
{
public:
    void Request() { mRequested.store(true, std::memory_order_relaxed); }
    bool Requested() const
    {
        if (mCounting && mLooks.fetch_add(1, std::memory_order_relaxed) + 1 == mRequestAt)
            mRequested.store(true, std::memory_order_relaxed);
        return mRequested.load(std::memory_order_relaxed);
    }

    // For tests, set before the read: the looks at the stop are counted, and the stop requests
    // itself at the look numbered requestAt (from 1; 0 never), a known point of the read's work.
    void CountLooks(std::int64_t requestAt = 0)
    {
        mCounting = true;
        mRequestAt = requestAt;
    }
    std::int64_t Looks() const { return mLooks.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<bool> mRequested{false};
    bool mCounting = false;
    std::int64_t mRequestAt = 0;
    mutable std::atomic<std::int64_t> mLooks{0};
};

// A read that ended because its stop was requested: nothing of it is kept.
struct DecodeCancelled : std::runtime_error
{
    DecodeCancelled()
        : std::runtime_error("The read was cancelled.")
    {}
};

// Throws DecodeCancelled when stop (which may be null) has been requested.
inline void throw_if_stopped(DecodeStop const* stop)
{
    if (stop && stop->Requested())
        throw DecodeCancelled();
}
