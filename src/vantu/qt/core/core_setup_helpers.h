#pragma once

#include <chrono>
#include <iostream>

// Refuses an artwork size before anything is touched: std::runtime_error for a side below 1,
// std::bad_alloc for more pixels than an image can hold (the 64-bit pixel count above INT_MAX).
void check_canvas_size(int width, int height);

// The start-up timing lines of the core set-up and of a new artwork, on standard output:
// "../src/vantu/qt/glwidget:<routine>(): Timer t<marker> duration: <seconds>". Each line
// measures from the previous line (the first from construction), so that it times the work
// done just before it.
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
        float const seconds =
            static_cast<float>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - mStart).count()) /
            1e9f;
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
