#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

class PainterQtInterface;
class QTabletEvent;

// Lets the pen pressure drive brush parameters. For each of sixteen brush parameters the
// "wacom" settings hold a check box and a weight in widget units; while a stroke is drawn every
// linked parameter of the current brush becomes its start-of-stroke snapshot value plus weight
// × pressure, and pressure 0 (the pen lifted) restores the snapshot.
//
// Threads: TabletEvent and LoadSettings run on the GUI thread, ApplyPressure there and on the
// stroke-repaint thread. A mutex serialises ApplyPressure and guards the weights; LoadSettings
// builds the new weights outside it and swaps them in; the last pressure is atomic, so the main
// loop reads it without a lock.
class WacomController
{
public:
    // The painter is not owned. Posts LoadSettings to the painter's fixed queue (run-now): it
    // runs in the first main-loop pass, when the brushes exist.
    explicit WacomController(PainterQtInterface* painter);

    WacomController(WacomController const&) = delete;
    WacomController& operator=(WacomController const&) = delete;

    // Reads "wacom/use_pressure" and the weight of each linkable parameter, keyed by the name
    // the live parameter carries: "val_<name>" when "checked_<name>" is set, else 0.
    void LoadSettings();
    // Sets the linked parameters of the current brush for this pressure and records it. Nothing
    // at all while no artwork is initialised. A non-finite pressure counts as 0.
    void ApplyPressure(float pressure);
    // A parked tablet event: a release applies 0; a move or a press applies the event's pressure
    // while the current brush draws and "use_pressure" is on (the canvas runs a press after the
    // pointer press that starts the stroke, so the stroke's first stamp has the press's pressure).
    void TabletEvent(QTabletEvent const& event);
    float GetPressure() const { return mPressure.load(); }

    // The weight stored under a parameter name (0 when none); for tests and the dialog.
    float GetWeight(std::string const& name) const;
    bool GetUsePressure() const { return mUsePressure.load(); }

private:
    PainterQtInterface* mpPainter;
    mutable std::mutex mMutex;
    std::unordered_map<std::string, float> mPressureWeights;
    std::atomic<bool> mUsePressure{true};
    std::atomic<float> mPressure{0.0f};
};
