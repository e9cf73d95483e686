#pragma once

#include <chrono>
#include <iostream>

// Seconds on start's own clock (the system or the steady one) since start, from its
// nanoseconds: the "timer_" statistics and the timing lines.
template <typename Clock, typename Duration>
float seconds_since(std::chrono::time_point<Clock, Duration> start)
{
    return static_cast<float>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1e9f;
}

// The start-up timing lines on standard output:
// "<source>:<routine>(): Timer t<marker> duration: <seconds>". Each line measures from the
// previous line (the first from construction), so that it times the work done just before it.
class SetupStepTimer
{
public:
    // source: the path the lines name, the canvas widget's unless given.
    explicit SetupStepTimer(char const* routine, char const* source = "../src/vantu/qt/glwidget")
        : mRoutine(routine)
        , mSource(source)
        , mStart(Clock::now())
    {}

    void Line(char const* marker)
    {
        float const seconds = seconds_since(mStart);
        std::cout << mSource << ":" << mRoutine << "(): Timer t" << marker
                  << " duration: " << static_cast<double>(seconds) << std::endl;
        mStart = Clock::now();
    }

    // The next line measures from now: work done since the last line is counted in none.
    void Restart() { mStart = Clock::now(); }

private:
    using Clock = std::chrono::system_clock;

    char const* mRoutine;
    char const* mSource;
    Clock::time_point mStart;
};
