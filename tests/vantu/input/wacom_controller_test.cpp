#include "wacom_core.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

using namespace wacom_test;

namespace {

class WacomControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings().clear();
        mCore.reset(new Core);
        Core& core = *mCore;
        core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
        core.Vantu().SaveParametersSnapshot();
    }
    void TearDown() override { Settings().clear(); }

    std::map<std::string, float> Values()
    {
        std::map<std::string, float> out;
        for (char const* name : VANTU_LINKED)
            out[name] = value(mCore->Live(name));
        return out;
    }

    std::unique_ptr<Core> mCore;
};

TEST_F(WacomControllerTest, DefaultWeightsMoveTheLinkedParametersFromTheSnapshot)
{
    Core& core = *mCore;
    // Bases away from the top, so that the rise shows unclamped.
    for (char const* name : VANTU_LINKED) {
        if (auto* f = dynamic_cast<ParameterFloat*>(core.Live(name)))
            f->SetInputValue(20.0f);
    }
    core.Vantu().SaveParametersSnapshot();
    std::map<std::string, float> const before = Values();
    core.Tablet().ApplyPressure(0.5f);
    EXPECT_EQ(core.Tablet().GetPressure(), 0.5f);

    struct Rise
    {
        char const* name;
        float widgetUnits; // 0: the parameter stays exactly as it was
    };
    Rise const rises[] = {
        {"BrushVantuParameterIds::OPACITY", 50}, {"StringsParameterIds::MASS_1", 35},
        {"StringsParameterIds::MASS_2", 35},     {"StringsParameterIds::DIST_Z", 50},
        {"StringsParameterIds::RANDD", 50},      {"StringsParameterIds::PART_NUM", 0},
        {"StringsParameterIds::VEL_INF", 0},     {"StringsParameterIds::SLOW_1", 0},
    };
    for (Rise const& r : rises) {
        SCOPED_TRACE(r.name);
        Parameter* live = core.Live(r.name);
        if (r.widgetUnits == 0.0f) {
            EXPECT_EQ(value(live), before.at(r.name));
        } else {
            EXPECT_NEAR(input_value(live), input_value(core.Snapshot(r.name)) + r.widgetUnits, 1e-3f);
            EXPECT_NE(value(live), before.at(r.name));
        }
    }
    // DIST_Z's value range runs downwards (300 to 0): a rise in widget units lowers the value.
    EXPECT_LT(value(core.Live("StringsParameterIds::DIST_Z")), before.at("StringsParameterIds::DIST_Z"));
    EXPECT_GT(value(core.Live("StringsParameterIds::MASS_1")), before.at("StringsParameterIds::MASS_1"));
}

TEST_F(WacomControllerTest, EveryMoveStartsFromTheSnapshotAndTheReleaseRestoresIt)
{
    Core& core = *mCore;
    std::map<std::string, float> const snapshot = Values();
    core.Tablet().ApplyPressure(0.4f);
    std::map<std::string, float> const direct = Values();
    core.Tablet().ApplyPressure(0.0f);
    EXPECT_EQ(Values(), snapshot);

    for (float const pressure : {0.2f, 0.9f, 0.4f})
        core.Tablet().ApplyPressure(pressure);
    EXPECT_EQ(Values(), direct);
    EXPECT_NE(Values(), snapshot);
    core.Tablet().TabletEvent(tablet_event(QEvent::TabletRelease, 0.0f));
    EXPECT_EQ(Values(), snapshot);
    EXPECT_EQ(core.Tablet().GetPressure(), 0.0f);
}

TEST_F(WacomControllerTest, IntegerParameterRoundsItsBaseAndTruncatesTheSum)
{
    Core& core = *mCore;
    {
        Settings settings;
        settings.setValue("wacom/val_StringsParameterIds::PART_NUM", 10);
    }
    core.Tablet().LoadSettings();
    EXPECT_EQ(core.Tablet().GetWeight("StringsParameterIds::PART_NUM"), 10.0f);
    // PART_NUM holds 100 in 1 .. 300; a widget range of 0 .. 113.5596 puts it at 37.6 units.
    auto* live = dynamic_cast<ParameterInt*>(core.Live("StringsParameterIds::PART_NUM"));
    ASSERT_NE(live, nullptr);
    live->SetOutputValue(100.0f);
    live->SetWidgetRange(0.0f, 113.5596f);
    core.Vantu().SaveParametersSnapshot();
    ASSERT_NEAR(live->GetInputValue(), 37.6f, 1e-4f);
    core.Tablet().ApplyPressure(0.55f);
    // B = 38, T = 38 + 5.5 truncated to 43, carried back: 43 / 113.5596 × 299 + 1 = 114.2 → 114.
    // (T rounded to 44 would give 117.)
    EXPECT_EQ(live->GetValue(), 114);
}

TEST_F(WacomControllerTest, FullPressureAtFullWeightReachesTheTopWhateverTheBase)
{
    Core& core = *mCore;
    auto* opacity = dynamic_cast<ParameterFloat*>(core.Live("BrushVantuParameterIds::OPACITY"));
    for (float const base : {0.0f, 35.0f, 99.0f}) {
        opacity->SetInputValue(base);
        core.Vantu().SaveParametersSnapshot();
        core.Tablet().ApplyPressure(1.0f);
        EXPECT_EQ(opacity->GetValue(), opacity->GetValueMax()) << base;
    }
    // DIST_Z runs from 300 down to 0: full weight drives it to the end of its range, 0.
    EXPECT_EQ(value(core.Live("StringsParameterIds::DIST_Z")), 0.0f);
}

TEST_F(WacomControllerTest, HostileWeightsPressuresAndRangesChangeNothingOrClamp)
{
    Core& core = *mCore;
    std::map<std::string, float> const snapshot = Values();
    for (float const bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        core.Tablet().ApplyPressure(0.5f);
        core.Tablet().ApplyPressure(bad);
        EXPECT_EQ(core.Tablet().GetPressure(), 0.0f) << bad;
        EXPECT_EQ(Values(), snapshot) << bad;
    }
    {
        Settings settings;
        settings.setValue("wacom/val_BrushVantuParameterIds::OPACITY", "2147483647");
        settings.setValue("wacom/val_StringsParameterIds::MASS_1", "-2147483648");
        settings.setValue("wacom/val_StringsParameterIds::PART_NUM", "2147483647");
    }
    core.Tablet().LoadSettings();
    core.Tablet().ApplyPressure(3e38f);
    auto* opacity = dynamic_cast<ParameterFloat*>(core.Live("BrushVantuParameterIds::OPACITY"));
    auto* mass = dynamic_cast<ParameterFloat*>(core.Live("StringsParameterIds::MASS_1"));
    auto* parts = dynamic_cast<ParameterInt*>(core.Live("StringsParameterIds::PART_NUM"));
    EXPECT_EQ(opacity->GetValue(), opacity->GetValueMax());
    EXPECT_EQ(mass->GetValue(), mass->GetValueMin());
    EXPECT_EQ(parts->GetValue(), 300);

    // A zero-wide range leaves its parameter alone.
    core.Tablet().ApplyPressure(0.0f);
    opacity->SetWidgetRange(5.0f, 5.0f);
    float const kept = opacity->GetValue();
    core.Tablet().ApplyPressure(1.0f);
    EXPECT_EQ(opacity->GetValue(), kept);
}

TEST_F(WacomControllerTest, Guards)
{
    Core& core = *mCore;
    std::map<std::string, float> const snapshot = Values();
    WacomController& tablet = core.Tablet();

    // A hovering pen: the brush does not draw.
    ASSERT_FALSE(core->Painter().GetBrushManager()->mpCurrentBrush->IsDrawing());
    tablet.TabletEvent(tablet_event(QEvent::TabletMove, 0.8f));
    EXPECT_EQ(tablet.GetPressure(), 0.0f);
    EXPECT_EQ(Values(), snapshot);

    // A press changes nothing; pressure comes with the next move.
    tablet.TabletEvent(tablet_event(QEvent::TabletPress, 0.8f));
    EXPECT_EQ(tablet.GetPressure(), 0.0f);

    // The fill tool records the pressure and links nothing.
    core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::FILL);
    tablet.ApplyPressure(0.7f);
    EXPECT_EQ(tablet.GetPressure(), 0.7f);
    EXPECT_EQ(Values(), snapshot);
    core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);

    // A release with "use_pressure" off still applies 0.
    tablet.ApplyPressure(0.6f);
    {
        Settings settings;
        settings.setValue("wacom/use_pressure", "0");
    }
    tablet.LoadSettings();
    EXPECT_FALSE(tablet.GetUsePressure());
    tablet.TabletEvent(tablet_event(QEvent::TabletRelease, 0.3f));
    EXPECT_EQ(tablet.GetPressure(), 0.0f);
    EXPECT_EQ(Values(), snapshot);

    // Before the first artwork exists nothing is recorded.
    {
        vz_test::HeadlessCore headless(40, 30);
        CanvasCore& bare = *headless;
        ASSERT_FALSE(bare.IsArtworkInitialized());
        bare.Painter().GetWacomController()->ApplyPressure(0.9f);
        bare.Painter().GetWacomController()->TabletEvent(tablet_event(QEvent::TabletRelease, 0.0f));
        EXPECT_EQ(bare.Painter().GetWacomController()->GetPressure(), 0.0f);
    }

    // A listener that throws: the exception leaves, parameter-change handling is back on.
    int const counter = core->Painter().GetParametersChangedCounter();
    auto* opacity = dynamic_cast<ParameterFloat*>(core.Live("BrushVantuParameterIds::OPACITY"));
    opacity->GetOnChangeCallbacksTyped().Add([](ParameterFloat*) { throw std::runtime_error("listener"); });
    EXPECT_THROW(tablet.ApplyPressure(0.5f), std::runtime_error);
    EXPECT_EQ(core->Painter().GetParametersChangedCounter(), counter);
}

TEST_F(WacomControllerTest, UncheckedParametersKeepTheirValueUnderFullPressure)
{
    Core& core = *mCore;
    {
        Settings settings;
        settings.setValue("wacom/checked_BrushVantuParameterIds::OPACITY", "0");
    }
    core.Tablet().LoadSettings();
    EXPECT_EQ(core.Tablet().GetWeight("BrushVantuParameterIds::OPACITY"), 0.0f);
    EXPECT_EQ(core.Tablet().GetWeight("StringsParameterIds::RANDD"), 100.0f);
    float const opacity = value(core.Live("BrushVantuParameterIds::OPACITY"));
    core.Tablet().ApplyPressure(1.0f);
    EXPECT_EQ(value(core.Live("BrushVantuParameterIds::OPACITY")), opacity);
    EXPECT_NE(value(core.Live("StringsParameterIds::RANDD")),
              value(core.Snapshot("StringsParameterIds::RANDD")));
}

} // namespace
