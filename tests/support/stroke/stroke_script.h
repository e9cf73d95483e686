#pragma once

#include <vector>

// Pointer scripts and the 25 ms pass clock, apart from what a pass does, so that the
// brush-level fixture and drivers of the whole painting core play the same scripts.
namespace vz_stroke {

// One pointer sample of a stroke with the left button held: screen pixels of the canvas
// widget, milliseconds, pen pressure 0..1. The first sample of a script presses, the
// last releases.
struct Sample
{
    float x = 0.0f;
    float y = 0.0f;
    int timeMs = 0;
    float pressure = 1.0f;
};

using Script = std::vector<Sample>;

// Straight line from (x0, y0) to (x1, y1) over durationMs, one sample every sampleMs
// (both ends included).
Script Line(float x0, float y0, float x1, float y1, int durationMs, int sampleMs = 10);
// Circle about (cx, cy) starting at angle 0, one sample every 25 ms advancing
// pxPerPass along the arc, for the given number of samples.
Script Circle(float cx, float cy, float radius, float pxPerPass, int samples);
// Press and release at one point and one time.
Script Tap(float x, float y);
// The button held still at (x, y) for durationMs, one sample every sampleMs.
Script Hold(float x, float y, int durationMs, int sampleMs = 25);
// b played after a, its times shifted to start gapMs after a's last sample.
Script Then(Script a, Script const& b, int gapMs = 10);

// What the main loop hands to one pass.
struct PassInput
{
    int index = 0;        // pass number, from 0
    long long timeMs = 0; // start of the pass's window
    bool move = false;    // a newer pointer position arrived in this window
    float x = 0.0f;       // the newest position (when move)
    float y = 0.0f;
    float pressure = 0.0f; // of the newest sample
    bool press = false;    // the script's first sample lies in this window
    float pressX = 0.0f;   // its position (when press)
    float pressY = 0.0f;
    bool release = false; // the script's last sample lies in this window
};

// Cuts a script into passes every periodMs of sample time: pass k covers the samples with
// time in [t0 + k·period, t0 + (k + 1)·period), t0 the first sample's time. A window
// without samples is still a pass. After the script every pass is idle.
class PassClock
{
public:
    static constexpr int PERIOD_MS = 25;

    explicit PassClock(Script script, int periodMs = PERIOD_MS);

    // All samples handed out (the release included).
    bool Done() const { return mNext >= mScript.size(); }
    PassInput Next();

private:
    Script mScript;
    int mPeriodMs;
    std::size_t mNext = 0;
    int mIndex = 0;
    long long mStartMs = 0;
};

// What one main-loop pass does with its input.
class PassRunner
{
public:
    virtual ~PassRunner() = default;
    virtual void RunPass(PassInput const& input) = 0;
    // The current brush still draws (a stroke or its fade-out is open).
    virtual bool IsDrawing() const = 0;
};

// Runs one pass per window of the script, up to the pass holding the release. Returns
// the number of passes run.
int Play(Script const& script, PassRunner& runner, int periodMs = PassClock::PERIOD_MS);
// Runs idle passes while the runner draws. False when it still draws after cap passes;
// passes, when given, receives the number run.
bool RunUntilIdle(PassRunner& runner, int cap, int* passes = nullptr);
// n idle passes.
void RunIdle(PassRunner& runner, int n);

} // namespace vz_stroke
