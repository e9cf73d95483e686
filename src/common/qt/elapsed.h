#pragma once

#include <chrono>

// Seconds of the system clock since start, from its nanoseconds, for the "timer_" statistics.
inline float seconds_since(std::chrono::system_clock::time_point start)
{
    return static_cast<float>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start)
                   .count()) /
           1e9f;
}
