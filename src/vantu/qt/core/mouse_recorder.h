#pragma once

#include "vantu/view/mouse.h"

#include <vector>

// The canvas's input recorder as the main loop uses it: the recorded pointer samples,
// the replay position and the state. Its file format comes with the input devices.
class MouseRecorder
{
public:
    enum State
    {
        IDLE = 0,
        RECORDING = 1,
        REPLAYING = 2,
    };

    std::vector<Mouse> mSamples;
    int mReplayPosition = 0; // index of the next sample to replay
    int mCanvasWidth = 0;
    int mCanvasHeight = 0;
    float mViewOffsetX = 0.0f;
    float mViewOffsetY = 0.0f;
    float mViewScale = 0.0f;
    int mState = IDLE;
};
