#pragma once

// The pen-tablet controller as far as the painting core reads it: the pressure last
// applied to the brushes (0 until a tablet reports one). The tablet settings and the
// mapping onto brush parameters come with the input devices.
class WacomController
{
public:
    // Stores the pressure as the last applied one.
    void ApplyPressure(float pressure) { mLastPressure = pressure; }
    float GetLastPressure() const { return mLastPressure; }
    // Nothing to reload yet.
    void LoadSettings() {}

    float mLastPressure = 0.0f;
};
