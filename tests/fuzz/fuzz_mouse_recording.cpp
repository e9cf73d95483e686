// The input recording's reader on arbitrary bytes: accepted or refused, never more.
#include "vantu/input/mouse_recorder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    MouseRecorder recorder;
    try {
        recorder.LoadFromBytes(std::string(reinterpret_cast<char const*>(data), size), "fuzz.dat");
    } catch (MouseRecorder::Error const&) {
        if (!recorder.mSamples.empty() || recorder.mCanvasWidth != 0)
            __builtin_trap();
        return 0;
    }
    // What was accepted holds only what the replay may set up, and reads back as saved.
    if (recorder.mCanvasWidth < 1 || recorder.mCanvasHeight < 1 || !(recorder.mViewScale > 0.0f) ||
        !std::isfinite(recorder.mViewScale) || !std::isfinite(recorder.mViewOffsetX))
        __builtin_trap();
    for (Mouse const& m : recorder.mSamples)
        if (m.button_pressed < 0 || m.button_pressed > 3 || !std::isfinite(m.pos.x) ||
            !std::isfinite(m.pos_press.y))
            __builtin_trap();
    MouseRecorder again;
    again.LoadFromBytes(recorder.ToText(), "again.dat");
    if (again.ToText() != recorder.ToText())
        __builtin_trap();
    return 0;
}
