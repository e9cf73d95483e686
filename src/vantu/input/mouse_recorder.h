#pragma once

#include "vantu/view/mouse.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The canvas's input recorder: the pointer samples taken once a main-loop pass, the
// canvas size and view when the recording started, the replay index and the mode. The
// canvas drives the mode and the index; the recorder reads and writes the file.
//
// The file is text: a header line "width height offsetX offsetY scale", then one line per
// sample "pos.x pos.y pos_prev.x pos_prev.y pos_press.x pos_press.y moved button". Floats
// are written as %g with six digits and a full stop whatever the locale.
class MouseRecorder
{
public:
    enum Mode
    {
        IDLE = 0,
        RECORDING = 1,
        REPLAYING = 2,
    };

    // A recording that cannot be read or written; the text names the file (and the line
    // for a bad value).
    class Error : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Files above it are refused unread: about a million samples, hours of painting.
    static constexpr std::int64_t MAX_FILE_SIZE = 16 * 1024 * 1024;
    // Recorded canvas sides above it are refused before anything is set up.
    static constexpr int MAX_CANVAS_SIDE = 65536;

    std::vector<Mouse> mSamples;
    int mReplayIndex = 0; // index of the next sample to replay
    int mCanvasWidth = 0;
    int mCanvasHeight = 0;
    float mViewOffsetX = 0.0f;
    float mViewOffsetY = 0.0f;
    float mViewScale = 0.0f;
    int mMode = IDLE;

    // The header and every sample, written atomically (UTF-8 file name); throws Error
    // (or the atomic writer's error) and leaves any previous file whole on failure.
    void Save(std::string const& fileName) const;
    // Empties the samples, then reads the file. A bad header or value refuses the whole
    // file: Error naming file and line, header unchanged, no samples. A last sample cut
    // short by the end of the file is dropped; the samples before it stay and the loss is
    // returned as a warning text (empty otherwise).
    std::string Load(std::string const& fileName);
    // Load's parser on bytes in memory; fileName only names the source in messages.
    std::string LoadFromBytes(std::string const& bytes, std::string const& fileName);

    // The text Save writes.
    std::string ToText() const;
};
