#pragma once

class PainterInterface;
class QTabletEvent;

// The pen-tablet controller as far as the painting core reads it: the pressure last
// applied to the brushes (0 until a tablet reports one). The tablet settings and the
// mapping onto brush parameters come with the input devices.
class WacomController
{
public:
    // The painter (not owned) tells whether an artwork exists and the brush draws.
    explicit WacomController(PainterInterface* painter = nullptr)
        : mpPainter(painter)
    {}

    // Stores the pressure as the last applied one.
    void ApplyPressure(float pressure) { mLastPressure = pressure; }
    float GetLastPressure() const { return mLastPressure; }
    // Only once an artwork exists: a release applies pressure 0; a move applies the
    // event's pressure while the current brush draws and "wacom/use_pressure" is on. A
    // press changes nothing.
    void TabletEvent(QTabletEvent const& event);
    // Nothing to reload yet.
    void LoadSettings() {}

    float mLastPressure = 0.0f;

private:
    PainterInterface* mpPainter;
};
