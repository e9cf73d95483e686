// The canvas's side of the re-render (undo steps, the polygon-fill switch, the processing
// dialog, re-rendering every editable layer, export passes), the commands, and the
// stroke-editing undo while a pass runs.
#include "repaint_support.h"

#include "common/qt/message_box.h"
#include "vantu/layers/action_layer.h"
#include "vantu/layers/action_vector.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace repaint_test;

namespace {

float path_opacity(EditorPathPaintParams const& params)
{
    return params.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue();
}

// Gives the stroke real paint parameters with an opacity of 0.77, and the core an old
// snapshot without them.
void give_parameters(GatedCore& g)
{
    CanvasCore& core = *g.mCore;
    EditorPath& path = *g.mLayer->mpPath;
    path.mPaintParams.Assign(core.Painter().GetBrushVantu()->mParameters,
                             core.Painter().GetBrushVantu()->mStrings.mParameters,
                             *core.Painter().GetGradient(), QColor(1, 2, 3, 255), false);
    path.mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->SetOutputValue(0.77f);
    core.Painter().SetPaintParamsOldSnap(EditorPathPaintParams());
}

int count_of(Actions& history, ActionType::Enum type)
{
    int n = 0;
    for (int i = 0; i < history.GetCount(); ++i)
        n += history.GetAction(i)->GetType() == type ? 1 : 0;
    return n;
}

} // namespace

TEST(StrokeRepaintCanvas, UndoStepOnlyAfterACompletedFinalPass)
{
    struct Row
    {
        char const* name;
        Qt::MouseButtons held;
        bool createAction;
        bool cutShort; // a second request during the first (final) pass
        int steps;
    };
    for (Row const& row :
         std::vector<Row>{{"completed final pass", Qt::NoButton, true, false, 1},
                          {"button held", Qt::LeftButton, true, false, 0},
                          {"create-action off", Qt::NoButton, false, false, 0},
                          {"cut short, then preview and final", Qt::NoButton, true, true, 1}}) {
        SCOPED_TRACE(row.name);
        GatedCore g(6);
        give_parameters(g);
        g.mUi.mButtons = row.held;
        g.mCore->Painter().CreateActionAfterRepaint(row.createAction);
        g.mCore->Painter().RepaintEditorVantuStroke(true, nullptr, -1);
        g.mCore->MainLoop();
        if (row.cutShort) {
            ASSERT_TRUE(g.mGate.WaitForFrameOf(1));
            g.mCore->Painter().RepaintEditorVantuStroke(false, nullptr, -1);
            g.mCore->MainLoop();
        }
        g.mGate.Open();
        ASSERT_TRUE(Settle(g.mpThread));
        EXPECT_EQ(row.steps, count_of(g.mCore.History(), ActionType::ACTION_VECTOR_STROKE_PARAMETERS_CHANGE));
        // The next change starts from the recorded state, and only then.
        EXPECT_EQ(row.steps ? 0.77f : 0.0f, path_opacity(g.mCore->Rerender().GetPaintParamsOldSnap()));
    }
}

TEST(StrokeRepaintCanvas, PolygonFillIsOffAfterEveryFinishAndShowsTheDialog)
{
    GatedCore g(6);
    ParameterBool* fill =
        g.mCore->Painter().GetBrushVantu()->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
    fill->SetValue(true);
    g.Request();
    ASSERT_TRUE(g.mGate.WaitForFrameOf(1));
    // The dialog opens from the event loop while the pass renders (a finish before then
    // would leave it unopened).
    ASSERT_TRUE(PumpUntil([&] { return g.mUi.mCalls.size() >= 2; }));
    // The thumbnail marks the layer while its stroke renders with polygon fill.
    EXPECT_TRUE(g.mLayer->mHighQuality);
    g.Request();
    g.mGate.Step();
    // The cut-short final pass finishes first.
    ASSERT_TRUE(PumpUntil([&] { return !g.mpRecorder->Finished().empty(); }));
    EXPECT_TRUE(g.mpRecorder->Finished()[0].restart);
    EXPECT_FALSE(fill->GetValue());
    g.mGate.Open();
    ASSERT_TRUE(Settle(g.mpThread));
    EXPECT_FALSE(fill->GetValue());
    EXPECT_FALSE(g.mLayer->mHighQuality);
    // The first pass rendered with polygon fill: its dialog opened and was closed by its finish.
    ASSERT_GE(g.mUi.mCalls.size(), 3u);
    EXPECT_EQ("SetMaximum " +
                  std::to_string(4 * g.mCore->Painter().GetBrushVantu()->PolygonsPerPoint(-1, false)),
              g.mUi.mCalls[0]);
    EXPECT_EQ("Start Rendering...", g.mUi.mCalls[1]);
    EXPECT_EQ(1, std::count(g.mUi.mCalls.begin(), g.mUi.mCalls.end(), "close"));
}

// The processing dialog is modal: asked for inside a pass (the re-render of every vector
// layer after a resize comes from one), it opens after that pass with the main loop free, so
// that passes go on drawing the canvas under it. Closed before then, it does not open.
TEST(StrokeRepaintCanvas, TheProcessingDialogOpensAfterThePassWithTheMainLoopFree)
{
    auto starts = [](RecordingUi const& ui) {
        return std::count(ui.mCalls.begin(), ui.mCalls.end(), "Start Rendering vector layers...");
    };
    {
        GatedCore g(5);
        int opened = 0;
        bool passUnderIt = false;
        // A repaint under the dialog (a resize, an expose) draws a frame.
        g.mUi.mOnStart = [&] {
            ++opened;
            int const draws = g.mCore.mFrame.mDraws;
            g.mCore->PaintEvent();
            passUnderIt = g.mCore.mFrame.mDraws == draws + 1;
        };
        g.mCore->Painter().AddFixedEvent([&g] { g.mCore->Rerender().RepaintAllEditableLayers(); }, false);
        g.mCore->MainLoop();
        EXPECT_EQ(0, starts(g.mUi)) << "opened inside the pass";
        ASSERT_TRUE(PumpUntil([&] { return opened > 0; }));
        EXPECT_EQ(1, starts(g.mUi));
        EXPECT_TRUE(passUnderIt);
        g.mGate.Open();
        ASSERT_TRUE(PumpUntil([&] { return !g.mUi.mCalls.empty() && g.mUi.mCalls.back() == "close"; }));
    }
    {
        GatedCore g(5);
        g.mCore->Painter().AddFixedEvent(
            [&g] {
                g.mCore->Rerender().RepaintAllEditableLayers();
                g.mCore->Rerender().CancelRepaintAllEditableLayers();
            },
            false);
        g.mCore->MainLoop();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(0, starts(g.mUi));
    }
}

TEST(StrokeRepaintCanvas, RepaintAllEditableLayersInDisplayOrder)
{
    // Three marked layers: rendered top first, the dialog raised by one each, and the top
    // layer current at the end with the dialog closed.
    {
        GatedCore g(5);
        g.mGate.Open();
        LayerManager& layers = g.mCore.Layers();
        for (int k = 0; k < 2; ++k) {
            LayerEditable* extra = layers.AddNewEditableLayer();
            FillPath(*extra->mpPath, 4 + k, 40.0f + 10.0f * k);
            layers.MoveLayer(layers.GetLayerPosition(extra->GetId()), 1);
        }
        std::vector<int> ids;
        for (int p = 0; p < 3; ++p)
            ids.push_back(layers.GetLayerAt(p)->GetId());
        layers.SetCurrentLayer(2);
        g.mCore->Rerender().RepaintAllEditableLayers();
        ASSERT_TRUE(PumpUntil([&] { return !g.mUi.mCalls.empty() && g.mUi.mCalls.back() == "close"; }));
        ASSERT_TRUE(Settle(g.mpThread));
        std::vector<int> rendered;
        for (Signal const& s : g.mpRecorder->mSignals) {
            if (s.kind == Signal::PROGRESS && (rendered.empty() || rendered.back() != s.id))
                rendered.push_back(s.id);
        }
        EXPECT_EQ(ids, rendered);
        EXPECT_EQ(
            (std::vector<std::string>{"SetMaximum 3", "IncreaseValue 1", "Start Rendering vector layers...",
                                      "IncreaseValue 1", "IncreaseValue 1", "close"}),
            g.mUi.mCalls);
        EXPECT_EQ(0, layers.GetCurrentLayerPosition());
        EXPECT_EQ(0, count_of(g.mCore.History(), ActionType::ACTION_VECTOR_STROKE_PARAMETERS_CHANGE));
    }
    // None marked: no dialog, and still the top layer current.
    {
        GatedCore g(0);
        g.mCore.Layers().SetCurrentLayer(1);
        g.mCore->Rerender().RepaintAllEditableLayers();
        EXPECT_EQ(0, g.mCore.Layers().GetCurrentLayerPosition());
        EXPECT_EQ(0,
                  std::count(g.mUi.mCalls.begin(), g.mUi.mCalls.end(), "Start Rendering vector layers..."));
        EXPECT_FALSE(g.mpThread->IsRunning());
    }
}

TEST(StrokeRepaintCanvas, ExportPassOwnsItsWriter)
{
    struct Row
    {
        char const* name;
        bool cutShort;
        int events; // 100 for the file's removal, 1 for the writer's deletion
    };
    for (Row const& row : std::vector<Row>{{"completed: closed and kept", false, 1},
                                           {"cut short: removed, then closed", true, 101}}) {
        SCOPED_TRACE(row.name);
        GatedCore g(6);
        std::atomic<int> events{0};
        g.mBrush.mpPolygonWriter = new RecordingSink(&events);
        g.Request();
        if (row.cutShort) {
            ASSERT_TRUE(g.mGate.WaitForFrameOf(1));
            g.Request();
        }
        g.mGate.Open();
        ASSERT_TRUE(Settle(g.mpThread));
        EXPECT_EQ(row.events, events.load());
        EXPECT_EQ(nullptr, g.mBrush.mpPolygonWriter);
    }
}

TEST(StrokeRepaintCanvas, StrokeEditingUndoRunsAtOnceWhileAPassRunsOtherStepsWait)
{
    GatedCore g(6);
    give_parameters(g);
    Actions& history = g.mCore.History();
    EditorPath& path = *g.mLayer->mpPath;
    EditorPathPaintParams const before = path.mPaintParams;
    for (float opacity : {0.5f, 0.25f, 0.125f}) {
        path.mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->SetOutputValue(opacity);
        history.Add(
            new ActionVectorStrokeParametersChange(&g.mCore->Painter(), &path, before, g.mLayer->GetId()));
    }
    ASSERT_EQ(3, history.GetCount());

    // Stepping back through the stroke's edits: the first undo starts a re-render, the
    // second lands while it runs.
    g.mCore->Undo_Process();
    g.mCore->MainLoop(); // hands the step's re-render request to the thread
    ASSERT_TRUE(g.mGate.WaitForFrameOf(1));
    g.mCore->Undo_Process();
    EXPECT_EQ(0, history.GetCurrent());
    g.mCore->MainLoop();
    g.mGate.Step();
    ASSERT_TRUE(PumpUntil([&] { return !g.mpRecorder->Finished().empty(); }));
    EXPECT_TRUE(g.mpRecorder->Finished()[0].restart);

    // A step of another kind waits for the thread: dropped while a pass runs.
    auto* bitmap = dynamic_cast<LayerBitmap*>(g.mCore.Layers().GetLayerAt(1));
    auto* change = new ActionLayerParametersChange(bitmap->mParameters, &g.mCore->Painter(), bitmap->GetId());
    bitmap->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.5f);
    change->SetParametersAfter(bitmap->mParameters);
    history.Add(change);
    int const current = history.GetCurrent();
    ASSERT_TRUE(g.mGate.WaitForFrameOf(2));
    g.mCore->Undo_Process();
    EXPECT_EQ(current, history.GetCurrent());
    g.mGate.Open();
    ASSERT_TRUE(Settle(g.mpThread));
    g.mCore->Undo_Process();
    EXPECT_EQ(current - 1, history.GetCurrent());
}

// A vector step works on the editable layer that was current when it was recorded: its undo
// and its redo make that layer current again, whichever layer was picked meanwhile, as the
// layer steps do with theirs.
TEST(StrokeRepaintCanvas, VectorStepsUndoAndRedoWithTheirLayerCurrent)
{
    struct Row
    {
        char const* name;
        std::function<Action*(GatedCore&)> record;
    };
    for (Row const& row : std::vector<Row>{
             {"stroke parameters",
              [](GatedCore& g) -> Action* {
                  give_parameters(g);
                  EditorPath& path = *g.mLayer->mpPath;
                  EditorPathPaintParams const before = path.mPaintParams;
                  path.mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)
                      ->SetOutputValue(0.5f);
                  return new ActionVectorStrokeParametersChange(&g.mCore->Painter(), &path, before,
                                                                g.mLayer->GetId());
              }},
             {"stroke",
              [](GatedCore& g) -> Action* {
                  auto* step = new ActionBrushStrokeEditable(g.mCore->Painter().GetEditor(),
                                                             g.mLayer->GetId(), &g.mCore.Layers());
                  EditorPath empty(g.mCore->Painter().GetViewport());
                  step->SetPathBefore(&empty);
                  step->SetPathAfter(g.mLayer->mpPath.get());
                  return step;
              }},
         }) {
        SCOPED_TRACE(row.name);
        GatedCore g(6);
        g.mGate.Open();
        LayerManager& layers = g.mCore.Layers();
        ASSERT_EQ(g.mLayer, layers.GetCurrentLayer());
        g.mCore.History().Add(row.record(g));
        ASSERT_EQ(1, g.mCore.History().GetCount());
        auto settle = [&g] {
            g.mCore->MainLoop(); // hands a re-render request to the thread
            ASSERT_TRUE(Settle(g.mpThread));
            g.mCore->MainLoop();
        };
        layers.SetCurrentLayer(2);
        g.mCore->Undo_Process();
        settle();
        EXPECT_EQ(-1, g.mCore.History().GetCurrent());
        EXPECT_EQ(g.mLayer, layers.GetCurrentLayer()) << "after the undo";
        layers.SetCurrentLayer(2);
        g.mCore->Redo_Process();
        settle();
        EXPECT_EQ(0, g.mCore.History().GetCurrent());
        EXPECT_EQ(g.mLayer, layers.GetCurrentLayer()) << "after the redo";
    }
}

TEST(StrokeRepaintCanvas, DialogCancelIsOneEscPress)
{
    GatedCore g(2);
    std::vector<int> keys;
    QObject::connect(&*g.mCore, &CanvasCore::EventPressFromGlWidgetChanged, [&keys](QKeyEvent event) {
        keys.push_back(event.type() == QEvent::KeyPress ? event.key() : -1);
    });
    g.mCore->DialogProcessingCanceled();
    EXPECT_EQ((std::vector<int>{Qt::Key_Escape}), keys);
}

TEST(CanvasCommands, DrawStringsSwitchAndNewBrushBar)
{
    GatedCore g(2);
    CanvasCore& core = *g.mCore;
    ParameterBool* strings =
        core.Painter().GetBrushVantu()->mParameters.GetBool(BrushVantuParameterIds::DRAW_STRINGS);
    bool const start = strings->GetValue();
    core.SwitchDrawStrings();
    core.MainLoop();
    EXPECT_NE(start, strings->GetValue());
    core.SwitchDrawStrings();
    core.MainLoop();
    EXPECT_EQ(start, strings->GetValue());

    std::vector<QString> warnings;
    MessageSink const old =
        set_message_sink([&](MessageKind::Enum, QString const& text) { warnings.push_back(text); });
    QSignalSpy saved(&core, &CanvasCore::SaveNewBrush);
    core.NewBrushButtonSave_clicked(QString());
    EXPECT_EQ((std::vector<QString>{"Please fill out the brush name."}), warnings);
    EXPECT_EQ(0, saved.count());
    EXPECT_TRUE(core.GetQueuedEvents().IsEmpty());
    core.NewBrushButtonSave_clicked("Sparkle");
    ASSERT_EQ(1, saved.count());
    EXPECT_EQ("Sparkle", saved[0][0].toString());
    EXPECT_FALSE(core.GetQueuedEvents().IsEmpty()); // the fit
    set_message_sink(old);

    // Cancel: the icon canvas cleared to its fill colour, brush-icon mode left.
    core.Painter().SetIsDrawingBrushIcon(true);
    core.MainLoop();
    ASSERT_TRUE(core.BrushIcon().IsOn());
    Image* icon = core.Objects().canvasIcon->GetImage();
    icon->Fill({10, 20, 30, 255});
    icon->Fill({40, 50, 60, 255}); // the fill colour Cancel restores
    unsigned char* first = reinterpret_cast<unsigned char*>(icon->GetPixels());
    first[0] = 1;
    core.BrushIcon().Cancel();
    core.MainLoop();
    EXPECT_FALSE(core.BrushIcon().IsOn());
    EXPECT_EQ(40, first[0]);
}

// A boundary left outside 0 <= b < min(w, h) / 2 by the set-up's continuation is refused,
// and recording works again afterwards.
TEST(CanvasCommands, SafeBoundaryOutsideTheCanvasIsRefused)
{
    struct Row
    {
        int boundary;
        bool refused;
    };
    for (Row const& row : std::vector<Row>{{-5, true}, {60, true}, {59, false}, {0, false}}) {
        SCOPED_TRACE(row.boundary);
        core_test::Core core(200, 120);
        bool threw = false;
        try {
            core->SetupNewArtwork(
                200, 120, [&] { core->Painter().GetCanvas()->mSafeBoundary = row.boundary; }, false);
        } catch (std::exception const&) {
            threw = true;
        }
        EXPECT_EQ(row.refused, threw);
        EXPECT_EQ(0, core.History().GetRecordingSuspended());
        if (!row.refused) {
            EXPECT_EQ(200 - 2 * row.boundary, core->Painter().GetQImageSave()->width());
        }
    }
}
