#include "core_pass_support.h"

#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace core_test;

namespace {

// The current layer's bytes against the pre-stroke snapshot; -1 for a layer of no pixels.
int DifferingPixels(Core& core)
{
    LayerBitmap* layer = core.Layers().GetCurrentLayerBitmap();
    if (!layer)
        return -1;
    std::vector<unsigned char> const bytes = Bytes(*layer->GetImage());
    unsigned char const* snapshot = core->GetPendingStroke().GetSnapshot();
    int count = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 4)
        count += std::memcmp(snapshot + at, bytes.data() + at, 4) != 0 ? 1 : 0;
    return count;
}

} // namespace

// Completing a stroke refreshes the snapshot over the step's box only; whatever the user
// does in between, it must stay a copy of the whole current layer.
TEST(PreStrokeSnapshot, StaysACopyOfTheCurrentLayerThroughStrokesUndosRedosAndSwitches)
{
    Core core(120, 90);
    core->Objects().brushSimple->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)->SetOutputValue(9.0f);
    core->Objects().brushEraser->mParameters.GetFloat(BrushEraserParameterIds::SIZE)->SetOutputValue(14.0f);
    std::mt19937 random(20261212u);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    BrushId::Enum const brushes[] = {BrushId::SIMPLE, BrushId::ERASER, BrushId::FILL, BrushId::VANTU};
    int strokes = 0;
    int undone = 0;

    for (int step = 0; step < 40; ++step) {
        int const kind = pick(10);
        SCOPED_TRACE(testing::Message() << "step " << step << " kind " << kind);
        if (kind < 5) {
            core->Painter().GetBrushManager()->SetCurrentBrush(brushes[pick(4)]);
            float const x0 = static_cast<float>(5 + pick(110));
            float const y0 = static_cast<float>(5 + pick(80));
            float const x1 = static_cast<float>(5 + pick(110));
            float const y1 = static_cast<float>(5 + pick(80));
            Hover(*core, static_cast<int>(x0), static_cast<int>(y0));
            CorePassRunner runner(*core);
            vz_stroke::Play(vz_stroke::Line(x0, y0, x1, y1, 25 + 25 * pick(6)), runner);
            ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 3000));
            core->MainLoop();
            ++strokes;
        } else if (kind < 7) {
            undone += core.History().CanUndo() ? 1 : 0;
            core->Painter().Undo();
            core->MainLoop();
        } else if (kind < 9) {
            core->Painter().Redo();
            core->MainLoop();
        } else {
            core.Layers().SetCurrentLayer(pick(core.Layers().GetLayerCount()));
            core->MainLoop();
        }
        ASSERT_EQ(nullptr, core->GetPendingStroke().GetBitmap());
        ASSERT_EQ(0, DifferingPixels(core));
    }
    // The sequence did what it is meant to exercise.
    EXPECT_GT(strokes, 12);
    EXPECT_GT(undone, 3);
}
