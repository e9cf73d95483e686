/*
 * Feeds pressures, stored weights and tablet events to the tablet controller and checks how far
 * the linked brush parameters move. The fixture builds a fresh core, selects the generative brush
 * and saves a parameter snapshot. ApplyPressure computes from that snapshot and not from the live
 * values, so a test that changes a base must save a new snapshot before it applies pressure.
 * Weights written to the settings take effect on LoadSettings. The last test works without the
 * fixture: it parks pen events, runs the main loop and measures the first stamp in the layer's
 * pixels.
 */
#include "wacom_core.h"

#include "support/test_env.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

using namespace wacom_test;

namespace {

class WacomControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stored settings outlive the object that wrote them, so they are cleared before the core
        // is built; otherwise weights left by another test could reach this one.
        Settings().clear();
        mCore.reset(new Core);
        // Two kinds of access follow: "core->" reaches the CanvasCore inside, "core." the helper
        // methods of the test struct.
        Core& core = *mCore;
        core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
        core.Vantu().SaveParametersSnapshot();
    }
    void TearDown() override { Settings().clear(); }

    // Reads the live values, with integer parameters converted to float, so that two states can be
    // compared exactly as whole maps.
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
        // An integer parameter fails this cast and keeps the value it has; the integer PART_NUM is
        // expected to stay put in this test anyway.
        if (auto* f = dynamic_cast<ParameterFloat*>(core.Live(name)))
            f->SetInputValue(20.0f);
    }
    // Needed again after the bases changed: without it the rises would be added to the older
    // snapshot instead of to 20.
    core.Vantu().SaveParametersSnapshot();
    std::map<std::string, float> const before = Values();
    core.Tablet().ApplyPressure(0.5f);
    EXPECT_EQ(core.Tablet().GetPressure(), 0.5f);

    struct Rise
    {
        char const* name;
        float widgetUnits; // 0: the parameter stays exactly as it was
    };
    // A rise is the weight times the pressure, in widget units of 0 to 100. At pressure 0.5 a rise
    // of 50 means weight 100, and 35 means weight 70. From a base of 20 the largest result is 70,
    // well below the top.
    Rise const rises[] = {
        {"BrushVantuParameterIds::OPACITY", 50}, {"StringsParameterIds::MASS_1", 35},
        {"StringsParameterIds::MASS_2", 35},     {"StringsParameterIds::DIST_Z", 50},
        {"StringsParameterIds::RANDD", 50},      {"StringsParameterIds::PART_NUM", 0},
        {"StringsParameterIds::VEL_INF", 0},     {"StringsParameterIds::SLOW_1", 0},
    };
    for (Rise const& r : rises) {
        SCOPED_TRACE(r.name);
        Parameter* live = core.Live(r.name);
        // A parameter with no weight must keep its value bit for bit, so this comparison is exact,
        // while the moved ones allow for conversion between widget and value units.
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

    // If a pressure were added to the result of the one before, this series would end higher than
    // a single 0.4. Ending at the same values shows that the last pressure alone counts.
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
        // The key is "wacom/val_" followed by the parameter's name. Weight 10 at pressure 0.55
        // adds 5.5 units, a fraction that tells truncating from rounding.
        settings.setValue("wacom/val_StringsParameterIds::PART_NUM", 10);
    }
    core.Tablet().LoadSettings();
    EXPECT_EQ(core.Tablet().GetWeight("StringsParameterIds::PART_NUM"), 10.0f);
    // PART_NUM holds 100 in 1 .. 300; a widget range of 0 .. 113.5596 puts it at 37.6 units.
    auto* live = dynamic_cast<ParameterInt*>(core.Live("StringsParameterIds::PART_NUM"));
    // The lines below use the pointer, so a failed lookup or cast has to end the test here.
    ASSERT_NE(live, nullptr);
    live->SetOutputValue(100.0f);
    // (100 - 1) / 299 × 113.5596 = 37.6. Were the base cut to 37 instead of rounded to 38, the sum
    // 42.5 would truncate to 42 and give about 111.6 in value units, so the final check separates
    // the two.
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
    // Full pressure at weight 100 adds the whole widget range, so a base of 35 asks for 135 and
    // one of 99 for 199. Both must stop at the maximum, as base 0 reaches it exactly.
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
        // A usable pressure comes first, so the parameters are away from the snapshot and their
        // return to it is the effect of the bad value.
        core.Tablet().ApplyPressure(0.5f);
        core.Tablet().ApplyPressure(bad);
        EXPECT_EQ(core.Tablet().GetPressure(), 0.0f) << bad;
        EXPECT_EQ(Values(), snapshot) << bad;
    }
    {
        Settings settings;
        // The weights are the ends of the 32-bit integer range, given as text: two at the top and
        // a negative one for MASS_1.
        settings.setValue("wacom/val_BrushVantuParameterIds::OPACITY", "2147483647");
        settings.setValue("wacom/val_StringsParameterIds::MASS_1", "-2147483648");
        settings.setValue("wacom/val_StringsParameterIds::PART_NUM", "2147483647");
    }
    core.Tablet().LoadSettings();
    // 3e38 still is a finite float, so it is not treated as zero like the values above. Opacity
    // must stop at its maximum, MASS_1 at its minimum because its weight is negative, and PART_NUM
    // at the top of its range, 300.
    core.Tablet().ApplyPressure(3e38f);
    auto* opacity = dynamic_cast<ParameterFloat*>(core.Live("BrushVantuParameterIds::OPACITY"));
    auto* mass = dynamic_cast<ParameterFloat*>(core.Live("StringsParameterIds::MASS_1"));
    auto* parts = dynamic_cast<ParameterInt*>(core.Live("StringsParameterIds::PART_NUM"));
    EXPECT_EQ(opacity->GetValue(), opacity->GetValueMax());
    EXPECT_EQ(mass->GetValue(), mass->GetValueMin());
    EXPECT_EQ(parts->GetValue(), 300);

    // A zero-wide range leaves its parameter alone.
    core.Tablet().ApplyPressure(0.0f);
    // With both ends at 5 the range has no width, and a position in it cannot be turned into a
    // value.
    opacity->SetWidgetRange(5.0f, 5.0f);
    // Read after SetWidgetRange, so the check covers ApplyPressure alone.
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

    // A press while no stroke is drawn (the pointer press did not start one) changes nothing.
    tablet.TabletEvent(tablet_event(QEvent::TabletPress, 0.8f));
    EXPECT_EQ(tablet.GetPressure(), 0.0f);

    // The fill tool records the pressure and links nothing.
    core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::FILL);
    tablet.ApplyPressure(0.7f);
    EXPECT_EQ(tablet.GetPressure(), 0.7f);
    EXPECT_EQ(Values(), snapshot);
    // Back to the brush with linked parameters; with the fill tool still current the release check
    // below could not show a restored value.
    core->Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);

    // A release with "use_pressure" off still applies 0.
    tablet.ApplyPressure(0.6f);
    {
        Settings settings;
        settings.setValue("wacom/use_pressure", "0");
    }
    tablet.LoadSettings();
    EXPECT_FALSE(tablet.GetUsePressure());
    // The event carries 0.3 and the recorded pressure still becomes 0: a release does not use the
    // pressure it brings.
    tablet.TabletEvent(tablet_event(QEvent::TabletRelease, 0.3f));
    EXPECT_EQ(tablet.GetPressure(), 0.0f);
    EXPECT_EQ(Values(), snapshot);

    // Before the first artwork exists nothing is recorded.
    {
        // A plain HeadlessCore, without the SetUp call that the Core struct makes, has no artwork
        // yet.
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
    // The listener throws from inside ApplyPressure, while opacity is being changed. It stays
    // attached and would throw at the next change as well, so this case comes last.
    opacity->GetOnChangeCallbacksTyped().Add([](ParameterFloat*) { throw std::runtime_error("listener"); });
    EXPECT_THROW(tablet.ApplyPressure(0.5f), std::runtime_error);
    // An equal counter shows that the change made to it around the update was taken back while the
    // exception unwound. A leftover count would keep parameter-change handling off.
    EXPECT_EQ(core->Painter().GetParametersChangedCounter(), counter);
}

TEST_F(WacomControllerTest, UncheckedParametersKeepTheirValueUnderFullPressure)
{
    Core& core = *mCore;
    {
        Settings settings;
        // A separate key from the weight itself: unchecking makes GetWeight report 0, while RANDD,
        // which has no stored setting, keeps its default of 100.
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

// The pen's press reaches the stroke it starts: the first stamp, a tap's dot included, has the
// press's pressure. Tablet events parked as the canvas widget parks them; the pen and the eraser
// with their size linked by the default weight 100, so pressure 0.5 makes the radius 75, not 25.
TEST(PenPress, TheFirstStampHasThePressesPressure)
{
    struct Row
    {
        char const* name;
        BrushId::Enum brush;
        bool tap; // press and lift between two passes; else the pen moves on to the right
    };
    Row const rows[] = {
        {"pen tap", BrushId::SIMPLE, true},
        {"pen stroke", BrushId::SIMPLE, false},
        {"eraser tap", BrushId::ERASER, true},
        {"eraser stroke", BrushId::ERASER, false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Settings().clear();
        // A new core for each row, so strokes, brush state and view do not carry over from the row
        // before.
        Core core(400, 300);
        CanvasCore& canvas = *core;
        canvas.Painter().GetBrushManager()->SetCurrentBrush(row.brush);
        Image& layer = *canvas.Painter().GetLayerManager()->GetCurrentLayerImage();
        // An opaque fill gives the eraser something to take away, so pen and eraser both leave
        // pixels that differ from the copy below.
        layer.Fill(Image::Pixel{200, 100, 50, 255});
        // A copy, because painting changes the layer's own buffer.
        std::vector<Image::Pixel> const before(layer.GetPixels(), layer.GetPixels() + layer.GetCount());
        Viewport const& view = *canvas.Painter().GetViewport();
        // The press at the middle of the canvas, on its row.
        int const cx = layer.GetWidth() / 2;
        int const cy = layer.GetHeight() / 2;
        // Converts canvas coordinates to the screen coordinates that tablet events use. Going
        // through the current offset and scale makes the press land on the chosen pixel whatever
        // view the setup picked.
        auto screen = [&view](float x, float y) {
            return QPointF((x + view.mOffset.x) * view.mScale, (y + view.mOffset.y) * view.mScale);
        };
        auto send = [&canvas](QEvent::Type type, QPointF at, float pressure) {
            // A release reports no button as held, while hover, press and move events are sent
            // with the left one.
            Qt::MouseButtons const held = type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton;
            canvas.Input().ParkTabletEvent(QTabletEvent(type, at, at, QTabletEvent::Stylus, QTabletEvent::Pen,
                                                        pressure, 0, 0, 0.0, 0.0, 0, Qt::NoModifier, 1,
                                                        Qt::LeftButton, held));
        };

        // A hover pass first, so the pen is already at the spot when the press arrives.
        send(QEvent::TabletMove, screen(cx, cy), 0.0f);
        canvas.MainLoop();
        send(QEvent::TabletPress, screen(cx, cy), 0.5f);
        // For a tap the loop does not run here: press and release are both parked before the next
        // pass and have to be handled in it together.
        if (!row.tap) {
            canvas.MainLoop();
            // The five moves go from cx + 20 to cx + 100, to the right only, so the left edge of
            // the paint belongs to the first stamp.
            for (int x = cx + 20; x <= cx + 100; x += 20) {
                send(QEvent::TabletMove, screen(x, cy), 0.5f);
                canvas.MainLoop();
            }
        }
        send(QEvent::TabletRelease, screen(row.tap ? cx : cx + 100, cy), 0.0f);
        // Extra passes let the stroke finish; the assertion after them makes sure that it has
        // before pixels are read.
        for (int i = 0; i < 4; ++i)
            canvas.MainLoop();
        ASSERT_FALSE(canvas.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing());

        // The leftmost changed pixel of the press's row: only the first stamp reaches there.
        int leftmost = -1;
        for (int x = 0; x < layer.GetWidth() && leftmost < 0; ++x) {
            Image::Pixel const a = before[static_cast<std::size_t>(cy * layer.GetWidth() + x)];
            Image::Pixel const b = layer.GetPixels()[cy * layer.GetWidth() + x];
            if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a)
                leftmost = x;
        }
        ASSERT_GE(leftmost, 0) << "nothing painted";
        // Radius 75 puts the edge near cx - 75, inside the accepted span from cx - 76 to cx - 70.
        // The radius of 25 for a stamp without pressure would end near cx - 25 and fail.
        EXPECT_LE(leftmost, cx - 70) << "the first stamp's radius is " << cx - leftmost;
        EXPECT_GE(leftmost, cx - 76);
    }
    Settings().clear();
}

} // namespace
