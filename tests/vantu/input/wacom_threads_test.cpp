/*
 * Runs ApplyPressure on a second thread while the main thread reloads settings and sends releases,
 * then checks that a last zero pressure leaves opacity at its snapshot value.
 */
#include "wacom_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wacom_test;

namespace {

// The repaint thread's ApplyPressure against the GUI thread's LoadSettings and tablet events:
// the race detector checks the controller's own locking.
TEST(WacomControllerThreads, SettingsAndTabletEventsRaceWithApplyPressure)
{
    Settings().clear();
    Core core;
    core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
    core.Vantu().SaveParametersSnapshot();
    WacomController& tablet = core.Tablet();

    std::atomic<bool> started{false};
    std::thread repaint([&] {
        started = true;
        for (int i = 0; i < 400; ++i)
            tablet.ApplyPressure(static_cast<float>(i % 10) / 10.0f);
        tablet.ApplyPressure(0.0f);
    });
    // Waits until the second thread runs, so the two loops have a chance to overlap.
    while (!started)
        std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
        tablet.LoadSettings();
        tablet.TabletEvent(tablet_event(QEvent::TabletRelease, 0.0f));
        (void)tablet.GetPressure();
    }
    repaint.join();
    // How the loops interleave is not fixed. After the join this one call determines the final
    // state, so exact checks are possible.
    tablet.ApplyPressure(0.0f);
    EXPECT_EQ(tablet.GetPressure(), 0.0f);
    EXPECT_EQ(value(core.Live("BrushVantuParameterIds::OPACITY")),
              value(core.Snapshot("BrushVantuParameterIds::OPACITY")));
    Settings().clear();
}

} // namespace
