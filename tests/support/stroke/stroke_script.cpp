/*
 * Builds timed pointer strokes as vectors of samples and replays them on a runner in fixed time
 * windows. A PassClock keeps its own script and walks it once, front to back, merging the samples
 * of each window into one PassInput, and Play pulls inputs until the last sample is out.
 * RunUntilIdle and RunIdle then feed empty inputs, so a runner can finish after the release.
 * Sample times must not decrease along a script, because the clock stops at the first sample past
 * the window.
 */
#include "support/stroke/stroke_script.h"

#include <cmath>
#include <utility>

namespace vz_stroke {

Script Line(float x0, float y0, float x1, float y1, int durationMs, int sampleMs)
{
    Script s;
    if (sampleMs <= 0)
        sampleMs = 1;
    // Rounded up, so a last, shorter step still reaches the end: 25 ms sampled every 10 ms gives 3
    // steps and the times 0, 10, 20, 25. A zero duration gives a single sample, at the end point.
    int const steps = durationMs > 0 ? (durationMs + sampleMs - 1) / sampleMs : 0;
    for (int i = 0; i <= steps; ++i) {
        int const t = i < steps ? i * sampleMs : durationMs;
        float const f = durationMs > 0 ? static_cast<float>(t) / static_cast<float>(durationMs) : 1.0f;
        Sample sample;
        sample.x = x0 + (x1 - x0) * f;
        sample.y = y0 + (y1 - y0) * f;
        sample.timeMs = t;
        s.push_back(sample);
    }
    return s;
}

Script Circle(float cx, float cy, float radius, float pxPerPass, int samples)
{
    Script s;
    // Angle in radians whose arc is pxPerPass long; a zero radius keeps all samples at one point
    // instead of dividing by zero.
    double const step = radius > 0.0f ? static_cast<double>(pxPerPass) / radius : 0.0;
    for (int i = 0; i < samples; ++i) {
        Sample sample;
        sample.x = static_cast<float>(cx + radius * std::cos(step * i));
        sample.y = static_cast<float>(cy + radius * std::sin(step * i));
        sample.timeMs = i * PassClock::PERIOD_MS;
        s.push_back(sample);
    }
    return s;
}

Script Tap(float x, float y)
{
    Sample sample;
    sample.x = x;
    sample.y = y;
    return Script{sample};
}

Script Hold(float x, float y, int durationMs, int sampleMs)
{
    return Line(x, y, x, y, durationMs, sampleMs);
}

Script Then(Script a, Script const& b, int gapMs)
{
    if (b.empty())
        return a;
    // Subtracting b's own first time makes the gap exact: a ending at 100 and b starting at 40
    // with a gap of 10 give a shift of 70, so b begins at 110.
    int const start = (a.empty() ? 0 : a.back().timeMs + gapMs) - b.front().timeMs;
    for (Sample sample : b) {
        sample.timeMs += start;
        a.push_back(sample);
    }
    return a;
}

PassClock::PassClock(Script script, int periodMs)
    : mScript(std::move(script))
    , mPeriodMs(periodMs > 0 ? periodMs : PERIOD_MS)
{
    if (!mScript.empty())
        mStartMs = mScript.front().timeMs;
}

PassInput PassClock::Next()
{
    PassInput in;
    in.index = mIndex;
    in.timeMs = mStartMs + static_cast<long long>(mIndex) * mPeriodMs;
    long long const windowEnd = in.timeMs + mPeriodMs;
    ++mIndex;
    // The window's end is exclusive: with 25 ms passes, a sample 25 ms after the first belongs to
    // pass 1. Later samples overwrite the position, while the press keeps its own, so a tap yields
    // press, move and release in one input.
    while (mNext < mScript.size() && mScript[mNext].timeMs < windowEnd) {
        Sample const& s = mScript[mNext];
        if (mNext == 0) {
            in.press = true;
            in.pressX = s.x;
            in.pressY = s.y;
        }
        in.move = true;
        in.x = s.x;
        in.y = s.y;
        in.pressure = s.pressure;
        ++mNext;
        if (mNext == mScript.size())
            in.release = true;
    }
    return in;
}

int Play(Script const& script, PassRunner& runner, int periodMs)
{
    PassClock clock(script, periodMs);
    int passes = 0;
    while (!clock.Done()) {
        runner.RunPass(clock.Next());
        ++passes;
    }
    return passes;
}

bool RunUntilIdle(PassRunner& runner, int cap, int* passes)
{
    int n = 0;
    while (runner.IsDrawing() && n < cap) {
        runner.RunPass(PassInput());
        ++n;
    }
    if (passes)
        *passes = n;
    return !runner.IsDrawing();
}

void RunIdle(PassRunner& runner, int n)
{
    for (int i = 0; i < n; ++i)
        runner.RunPass(PassInput());
}

} // namespace vz_stroke
