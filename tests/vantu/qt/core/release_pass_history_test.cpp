#include "core_pass_support.h"

#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace core_test;

namespace {

struct Command
{
    enum Enum : int
    {
        UNDO,
        REDO,
    };
};

// Ctrl+Z or Ctrl+Shift+Z pressed just before the pen lifts: the command is parked with the
// release and runs in the same pass.
class CommandInReleasePass : public CorePassRunner
{
public:
    CommandInReleasePass(CanvasCore& core, Command::Enum command)
        : CorePassRunner(core)
        , mCommand(command)
    {}

    void RunPass(vz_stroke::PassInput const& input) override
    {
        if (input.release) {
            if (mCommand == Command::UNDO)
                mCore.Painter().Undo();
            else
                mCore.Painter().Redo();
        }
        CorePassRunner::RunPass(input);
    }

private:
    Command::Enum mCommand;
};

std::vector<std::vector<unsigned char>> AllLayers(Core& core)
{
    std::vector<std::vector<unsigned char>> bytes;
    for (int i = 0; i < core.Layers().GetLayerCount(); ++i)
        bytes.push_back(Bytes(*dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(i))->GetImage()));
    return bytes;
}

void UndoAll(Core& core)
{
    while (core.History().CanUndo()) {
        core->Painter().Undo();
        core->MainLoop();
    }
}

void RedoAll(Core& core)
{
    while (core.History().CanRedo()) {
        core->Painter().Redo();
        core->MainLoop();
    }
}

} // namespace

TEST(UndoInReleasePass, TheHistoryUndoesToTheStartAndRedoesToTheEnd)
{
    struct Case
    {
        BrushId::Enum brush;
        Command::Enum command;
        bool earlierStepOnOtherLayer;
    };
    std::vector<Case> cases;
    for (BrushId::Enum brush : {BrushId::SIMPLE, BrushId::ERASER, BrushId::VANTU})
        for (Command::Enum command : {Command::UNDO, Command::REDO})
            for (bool other : {false, true})
                cases.push_back({brush, command, other});

    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "brush " << c.brush << " command " << c.command << " other layer "
                                        << c.earlierStepOnOtherLayer);
        Core core(96, 72);
        ASSERT_EQ(2, core.Layers().GetLayerCount());
        // Something for the eraser to take away on the stroke's layer (not an undo step).
        core.CurrentImage().FillRectangle(0, 30, 96, 30, Image::Pixel{60, 40, 20, 128});
        core->UpdateOldSnapPix();
        std::vector<std::vector<unsigned char>> const start = AllLayers(core);

        // A whole-layer change recorded on the stroke's layer or the one below it.
        core.Layers().SetCurrentLayer(c.earlierStepOnOtherLayer ? 1 : 0);
        core->Painter().ActionBitmapBegin();
        core.CurrentImage().FillRectangle(10, 10, 40, 30, Image::Pixel{200, 30, 30, 255});
        core->Painter().ActionBitmapEnd();
        ASSERT_EQ(1, core.History().GetCount());
        if (c.command == Command::REDO) {
            core->Painter().Undo();
            core->MainLoop();
            ASSERT_TRUE(core.History().CanRedo());
        }
        core.Layers().SetCurrentLayer(0);

        core->Painter().GetBrushManager()->SetCurrentBrush(c.brush);
        core->Objects()
            .brushSimple->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)
            ->SetOutputValue(12.0f);
        core->Objects()
            .brushEraser->mParameters.GetFloat(BrushEraserParameterIds::SIZE)
            ->SetOutputValue(12.0f);
        Hover(*core, 20, 40);
        CommandInReleasePass runner(*core, c.command);
        vz_stroke::Play(vz_stroke::Line(20, 40, 80, 45, 100), runner);
        ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
        core->MainLoop();
        ASSERT_EQ(nullptr, core->GetPendingStroke().GetBitmap());

        RedoAll(core);
        std::vector<std::vector<unsigned char>> const end = AllLayers(core);
        ASSERT_NE(start, end) << "the stroke painted nothing";

        UndoAll(core);
        EXPECT_TRUE(start == AllLayers(core));
        RedoAll(core);
        EXPECT_TRUE(end == AllLayers(core));
    }
}

namespace {

// Queues a switch to another layer in the pass that runs the release (the one after the
// release's own window, which moved the pointer), as a click in the layers panel right after
// the pen lifts: it runs after the release.
class LayerSwitchInReleasePass : public CorePassRunner
{
public:
    LayerSwitchInReleasePass(CanvasCore& core, bool switchLayer)
        : CorePassRunner(core)
        , mSwitch(switchLayer)
    {}

    void RunPass(vz_stroke::PassInput const& input) override
    {
        if (mReleased && mSwitch) {
            LayerManager* layers = mCore.Painter().GetLayerManager();
            mCore.Painter().AddQueuedEvent([layers] { layers->SetCurrentLayer(1); }, false);
        }
        mReleased = input.release;
        CorePassRunner::RunPass(input);
    }

private:
    bool mSwitch;
    bool mReleased = false;
};

// The script with the pen's pressure at 0: the brushes keep their own size.
vz_stroke::Script Unpressed(vz_stroke::Script script)
{
    for (vz_stroke::Sample& sample : script)
        sample.pressure = 0.0f;
    return script;
}

// The rightmost column in which the two pictures differ, -1 when none.
int LastChangedColumn(std::vector<unsigned char> const& a, std::vector<unsigned char> const& b, int width)
{
    int last = -1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            last = std::max(last, static_cast<int>(i / 4u % static_cast<std::size_t>(width)));
    }
    return last;
}

} // namespace

// A fast stroke of the pen or the eraser, 30 px a pass, ends at the release point: the release
// paints the last segment, which reaches the canvas, the stroke's undo step and the snapshot
// the next step is measured against; also when a switch of the layer follows in that pass.
TEST(StrokeEnd, TheLastSegmentIsPaintedComposedAndUndoable)
{
    for (BrushId::Enum const brush : {BrushId::SIMPLE, BrushId::ERASER}) {
        for (bool const switchLayer : {false, true}) {
            SCOPED_TRACE(testing::Message() << "brush " << brush << " switch " << switchLayer);
            Core core(200, 120);
            core.CurrentImage().FillRectangle(0, 0, 200, 120, Image::Pixel{60, 40, 20, 200});
            core->UpdateOldSnapPix();
            core.Layers().RecompositeCurrentLayer();
            core->Painter().GetBrushManager()->SetCurrentBrush(brush);
            int const width = core.CurrentImage().GetWidth();
            std::vector<unsigned char> const start = Bytes(core.CurrentImage());
            std::vector<unsigned char> const canvasStart = Bytes(core.CanvasImage());
            Viewport const& view = *core->Painter().GetViewport();
            auto screen = [&view](float x, float y) {
                return Coord2d<float>{(x + view.mOffset.x) * view.mScale, (y + view.mOffset.y) * view.mScale};
            };
            // Canvas x 20 to 140 in four passes; the brush's radius is 25.
            Coord2d<float> const from = screen(20, 60);
            Coord2d<float> const to = screen(140, 60);
            Hover(*core, qRound(from.x), qRound(from.y));
            LayerSwitchInReleasePass runner(*core, switchLayer);
            vz_stroke::Play(Unpressed(vz_stroke::Line(from.x, from.y, to.x, to.y, 100, 25)), runner);
            ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 100));
            core->MainLoop();
            ASSERT_EQ(nullptr, core->GetPendingStroke().GetBitmap());
            ASSERT_EQ(1, core.History().GetCount());
            core.Layers().SetCurrentLayer(0);

            std::vector<unsigned char> const end = Bytes(core.CurrentImage());
            int const last = LastChangedColumn(start, end, width);
            EXPECT_GE(last, 140 + 25 - 10 - 3) << "the stroke ends short of the release";
            EXPECT_LE(last, 140 + 25 + 1);
            EXPECT_GE(
                LastChangedColumn(canvasStart, Bytes(core.CanvasImage()), core.CanvasImage().GetWidth()),
                last)
                << "the canvas shows less than the layer holds";

            // A second stroke across the first one's end, undone, leaves the first one whole.
            Coord2d<float> const down = screen(150, 20);
            Coord2d<float> const up = screen(150, 100);
            Hover(*core, qRound(down.x), qRound(down.y));
            CorePassRunner second(*core);
            vz_stroke::Play(Unpressed(vz_stroke::Line(down.x, down.y, up.x, up.y, 100, 25)), second);
            ASSERT_TRUE(vz_stroke::RunUntilIdle(second, 100));
            core->MainLoop();
            ASSERT_EQ(2, core.History().GetCount());
            core->Painter().Undo();
            core->MainLoop();
            EXPECT_TRUE(end == Bytes(core.CurrentImage())) << "the second step's undo lost the first's end";
            core->Painter().Undo();
            core->MainLoop();
            EXPECT_TRUE(start == Bytes(core.CurrentImage())) << "the undo left the stroke's end behind";
            EXPECT_TRUE(canvasStart == Bytes(core.CanvasImage()));
        }
    }
}
