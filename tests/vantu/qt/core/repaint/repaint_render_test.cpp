// Re-renders through the real generative brush: final renders are byte-identical whatever
// came before them, restyling undoes to the bytes before, and random requests, stops, new
// artworks and undos while passes run end in one clean final render.
#include "repaint_support.h"

#include "support/stroke/core_stroke_fixture.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

using namespace repaint_test;
using vz_stroke::CoreStrokeFixture;

namespace {

int many_threads()
{
    return omp_get_num_procs() > 1 ? omp_get_num_procs() : 4;
}

QString screenshot_dir()
{
    QString const dir = QStringLiteral(VZ_SCREENSHOT_DIR) + "/repaint";
    QDir().mkpath(dir);
    return dir;
}

// An editable layer on top of a small artwork holding one stroke painted live, with the
// editor on it in the paint tool.
LayerEditable* paint_editable_stroke(CoreStrokeFixture& fixture, int frames = 150)
{
    LayerManager& layers = fixture.GetLayerManager();
    LayerEditable* layer = layers.AddNewEditableLayer();
    layers.MoveLayer(layers.GetLayerCount() - 1, 0);
    layers.RecompositeAll();
    fixture.GetCore().Painter().GetEditor()->SetMod(EditorMods::PAINT);
    int const w = fixture.GetCore().Painter().GetCanvas()->GetWidth();
    int const h = fixture.GetCore().Painter().GetCanvas()->GetHeight();
    Coord2d<float> const from = fixture.ScreenFromCanvas(w * 0.2f, h * 0.3f);
    Coord2d<float> const to = fixture.ScreenFromCanvas(w * 0.75f, h * 0.7f);
    fixture.HoverTo(from.x, from.y);
    fixture.Play(vz_stroke::Line(from.x, from.y, to.x, to.y, frames));
    EXPECT_TRUE(fixture.RunUntilIdle(2000));
    return layer;
}

// A final render of the layer's stroke, waited for.
QString render(CoreStrokeFixture& fixture, LayerEditable* layer)
{
    CanvasCore& core = fixture.GetCore();
    core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
    EXPECT_TRUE(Settle(core.GetStrokeRepaintThread()));
    return fixture.LayerHash();
}

} // namespace

TEST(StrokeRepaintRender, FinalRendersAreByteIdentical)
{
    QString hashes[2];
    int const threads[2] = {1, many_threads()};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(threads[t]);
        CoreStrokeFixture fixture(300, 200, 0, 400, 300);
        fixture.SetThreadCount(threads[t]);
        LayerEditable* layer = paint_editable_stroke(fixture);
        CanvasCore& core = fixture.GetCore();
        QString const first = render(fixture, layer);
        EXPECT_EQ(first, render(fixture, layer));

        // Asked again at once: the first pass is cut short or not, the last is a final.
        core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
        core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
        ASSERT_TRUE(Settle(core.GetStrokeRepaintThread()));
        EXPECT_EQ(first, fixture.LayerHash());

        // The stroke replays at its own zoom.
        fixture.SetViewScale(2.0f);
        EXPECT_EQ(first, render(fixture, layer));
        hashes[t] = first;
    }
    EXPECT_EQ(hashes[0], hashes[1]);
}

// A pass stopped part-way, in the stroke or in its fade-out, leaves the brush as a
// completed one does: its pressure-linked settings unchanged and the fade at rest, so the
// next final render equals the one before.
TEST(StrokeRepaintRender, PassCutShortLeavesNoTrace)
{
    CoreStrokeFixture fixture(300, 200, 0, 400, 300);
    LayerEditable* layer = paint_editable_stroke(fixture);
    CanvasCore& core = fixture.GetCore();
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    auto settings = [&core] {
        std::string all;
        for (auto const& entry : core.Painter().GetBrushVantu()->mStrings.mParameters)
            all += entry.second ? entry.second->ValueToString() + " " : std::string();
        for (auto const& entry : core.Painter().GetBrushVantu()->mParameters)
            all += entry.second ? entry.second->ValueToString() + " " : std::string();
        return all;
    };
    QString const first = render(fixture, layer);
    std::string const before = settings();
    for (int cutAt : {2, 3, 5, 9, 14}) {
        SCOPED_TRACE(cutAt);
        Recorder recorder(thread);
        core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
        ASSERT_TRUE(PumpUntil([&] {
            for (Signal const& s : recorder.mSignals) {
                if ((s.kind == Signal::PROGRESS && s.i >= cutAt) || s.kind == Signal::FINISHED)
                    return true;
            }
            return false;
        }));
        thread->Stop();
        ASSERT_TRUE(Settle(thread));
        EXPECT_EQ(before, settings());
        EXPECT_EQ(first, render(fixture, layer));
    }
}

TEST(StrokeRepaintRender, RestyleAndUndoPictures)
{
    CoreStrokeFixture fixture(300, 200, 0, 400, 300);
    LayerEditable* layer = paint_editable_stroke(fixture);
    CanvasCore& core = fixture.GetCore();
    QString const dir = screenshot_dir();

    render(fixture, layer);
    ASSERT_TRUE(fixture.WriteLayerPng(dir + "/rendered.png"));
    int const steps = fixture.GetHistory().GetCount();

    // A slider of the controls panel: a new opacity and the change handling.
    ParameterFloat* opacity =
        core.Painter().GetBrushVantu()->mParameters.GetFloat(BrushVantuParameterIds::OPACITY);
    opacity->SetOutputValue(opacity->GetValue() * 0.3f);
    core.Painter().OnParametersChanged();
    fixture.RunIdle(1);
    ASSERT_TRUE(Settle(core.GetStrokeRepaintThread()));
    ASSERT_EQ(steps + 1, fixture.GetHistory().GetCount());
    ASSERT_TRUE(fixture.WriteLayerPng(dir + "/restyled.png"));

    core.Painter().Undo();
    fixture.RunIdle(1);
    ASSERT_TRUE(Settle(core.GetStrokeRepaintThread()));
    ASSERT_TRUE(fixture.WriteLayerPng(dir + "/restyle_undone.png"));

    QImage const rendered(dir + "/rendered.png");
    QImage const restyled(dir + "/restyled.png");
    QImage const undone(dir + "/restyle_undone.png");
    ASSERT_FALSE(rendered.isNull());
    EXPECT_NE(rendered, restyled);
    EXPECT_EQ(rendered, undone);
}

// Restyles, undos and redos in sequence, and a restyle after a stroke was undone: after
// each step the stroke holds the opacity the step should give it. Each undo gives back the
// stroke's values from just before that change, whatever earlier steps left behind.
TEST(StrokeRepaintRender, RestyleUndoRedoSequences)
{
    enum Op
    {
        RESTYLE,
        UNDO,
        REDO,
        STROKE_ELSEWHERE_UNDONE // a stroke on a second vector layer restyled, both undone; the first current again
    };
    struct Step
    {
        Op op;
        int value; // RESTYLE: index of the new opacity; every step: index expected after it
        int expected;
    };
    struct Sequence
    {
        char const* name;
        std::vector<Step> steps;
    };
    // Index 0 is the stroke's own opacity.
    std::vector<Sequence> const sequences = {
        {"restyle, undo, restyle, undo", {{RESTYLE, 1, 1}, {UNDO, 0, 0}, {RESTYLE, 2, 2}, {UNDO, 0, 0}}},
        {"two restyles undone and redone",
         {{RESTYLE, 1, 1}, {RESTYLE, 2, 2}, {UNDO, 0, 1}, {UNDO, 0, 0}, {REDO, 0, 1}, {REDO, 0, 2}}},
        {"restyle after a redo",
         {{RESTYLE, 1, 1}, {UNDO, 0, 0}, {REDO, 0, 1}, {RESTYLE, 2, 2}, {UNDO, 0, 1}}},
        {"restyle after an undone stroke",
         {{STROKE_ELSEWHERE_UNDONE, 0, 0}, {RESTYLE, 1, 1}, {UNDO, 0, 0}, {REDO, 0, 1}}},
    };
    for (Sequence const& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        CoreStrokeFixture fixture(300, 200, 0, 400, 300);
        CanvasCore& core = fixture.GetCore();
        ParameterFloat* opacity =
            core.Painter().GetBrushVantu()->mParameters.GetFloat(BrushVantuParameterIds::OPACITY);
        LayerEditable* layer = paint_editable_stroke(fixture);
        render(fixture, layer);
        LayerManager& layers = fixture.GetLayerManager();
        auto stroke_opacity = [layer] {
            return layer->mpPath->mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)
                ->GetValue();
        };
        // The stroke's own opacity first, then two others, as the parameter stores them.
        std::vector<float> values{stroke_opacity()};
        for (float v : {0.3f, 0.55f}) {
            opacity->SetOutputValue(v);
            values.push_back(opacity->GetValue());
        }
        ASSERT_NE(values[0], values[1]);
        ASSERT_NE(values[0], values[2]);
        ASSERT_NE(values[1], values[2]);
        opacity->SetOutputValue(values[0]);
        auto settle = [&] {
            fixture.RunIdle(1);
            ASSERT_TRUE(Settle(core.GetStrokeRepaintThread()));
            fixture.RunIdle(1);
        };
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            Step const& step = sequence.steps[i];
            SCOPED_TRACE(i);
            switch (step.op) {
                case RESTYLE:
                    opacity->SetOutputValue(values[static_cast<std::size_t>(step.value)]);
                    core.Painter().OnParametersChanged();
                    break;
                case UNDO:
                    core.Painter().Undo();
                    break;
                case REDO:
                    core.Painter().Redo();
                    break;
                case STROKE_ELSEWHERE_UNDONE: {
                    // Another stroke on a layer above, restyled to an opacity of its own; the
                    // restyle and the stroke undone.
                    int const steps = fixture.GetHistory().GetCount();
                    LayerEditable* other = paint_editable_stroke(fixture);
                    ASSERT_EQ(core.Painter().GetEditor()->GetPath(), other->mpPath.get());
                    opacity->SetOutputValue(0.75f);
                    core.Painter().OnParametersChanged();
                    settle();
                    ASSERT_EQ(fixture.GetHistory().GetCount(), steps + 2);
                    core.Painter().Undo();
                    settle();
                    core.Painter().Undo();
                    settle();
                    ASSERT_TRUE(other->mpPath->mPoints.empty());
                    layers.SetCurrentLayer(layers.GetLayerPosition(layer->GetId()));
                    fixture.RunIdle(1);
                    ASSERT_EQ(core.Painter().GetEditor()->GetPath(), layer->mpPath.get());
                    layer->mpPath->mPaintParams.CopyToPainter(&core.Painter());
                    break;
                }
            }
            settle();
            EXPECT_EQ(values[static_cast<std::size_t>(step.expected)], stroke_opacity());
        }
    }
}

// Seeded random requests, stops, new artworks (keeping the layers), restyles, undos and clears at
// random moments while passes run; each run ends with a request. No hang, no undo step
// from a pass that did not complete, and the layer ends as one final render of its path.
TEST(StrokeRepaintRender, RandomEventsWhilePassesRun)
{
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        CoreStrokeFixture fixture(120, 90, 0, 160, 120);
        LayerEditable* layer = paint_editable_stroke(fixture, 40);
        CanvasCore& core = fixture.GetCore();
        // Undos step through restyles, not back to before the stroke.
        fixture.GetHistory().Clear();
        StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
        Recorder recorder(thread);
        int stepsAdded = 0;
        fixture.GetHistory().AddCallback([&stepsAdded](Action* action) {
            if (action->GetType() == ActionType::ACTION_VECTOR_STROKE_PARAMETERS_CHANGE)
                ++stepsAdded;
        });
        ParameterFloat* opacity =
            core.Painter().GetBrushVantu()->mParameters.GetFloat(BrushVantuParameterIds::OPACITY);

        for (int event = 0; event < 40; ++event) {
            switch (pick(7)) {
                case 0:
                    core.Painter().RepaintEditorVantuStroke(false, nullptr, -1);
                    break;
                case 1:
                    thread->Stop();
                    break;
                case 2:
                    core.SetupNewArtwork(
                        120, 90, [] {}, true);
                    fixture.GetLayerManager().SetCurrentLayer(0);
                    break;
                case 3: {
                    ThreadBase::Locker lock(thread);
                    opacity->SetOutputValue(0.1f + 0.1f * static_cast<float>(pick(8)));
                }
                    core.Painter().OnParametersChanged();
                    break;
                case 4:
                    core.Painter().Undo();
                    break;
                case 5:
                    if (pick(4) == 0)
                        core.Painter().ClearCurrentLayer();
                    break;
                default:
                    QThread::usleep(static_cast<unsigned long>(pick(3000)));
                    break;
            }
            core.MainLoop();
            QCoreApplication::processEvents();
        }
        core.Painter().RepaintEditorVantuStroke(true, layer->mpPath.get(), layer->GetId());
        core.MainLoop();
        ASSERT_TRUE(Settle(thread));

        int completedFinals = 0;
        for (Signal const& s : recorder.Finished())
            completedFinals += s.highQuality && s.createAction && !s.restart ? 1 : 0;
        EXPECT_LE(stepsAdded, completedFinals);

        QString const settled = fixture.LayerHash();
        EXPECT_EQ(settled, render(fixture, layer));
        if (layer->mpPath->mPoints.empty()) {
            std::vector<unsigned char> const bytes = core_test::Bytes(*layer->GetImage());
            EXPECT_EQ(std::vector<unsigned char>(bytes.size(), 0), bytes);
        }
    }
}
