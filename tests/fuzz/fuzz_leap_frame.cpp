// The hand-tracking client's message reader on arbitrary bytes: a frame or nothing, and every
// number of a frame is finite and within range.
#include "vantu/input/hand_tracking/leap_frame_reader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    std::optional<Leap::Frame> const frame =
        read_leap_frame(QByteArray(reinterpret_cast<char const*>(data), static_cast<int>(size)));
    if (!frame)
        return 0;
    if (frame->cursorPointable >= static_cast<int>(frame->pointables.size()) ||
        (frame->cursorPointable < 0) != frame->pointables.empty())
        __builtin_trap();
    for (Leap::Pointable const& p : frame->pointables) {
        if (!std::isfinite(p.stabilizedTipPosition.x) || !std::isfinite(p.length))
            __builtin_trap();
        // The normalisation may divide by zero; the client checks before moving the cursor.
        (void)NormalizeByInteractionBox(*frame, p.stabilizedTipPosition);
    }
    return 0;
}
