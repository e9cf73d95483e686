#include "core_pass_support.h"

#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"

#include <gtest/gtest.h>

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
