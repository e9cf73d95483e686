/*
 * Tests the painter interface that a CanvasCore hands out, with no main window attached. Most
 * tests build a core through the Core fixture, call the interface, and then read the effect back
 * from the core's own objects, its history or the layer's pixels. Several calls only park a
 * request, which the next MainLoop carries out, so a test has to run that pass before it can see
 * the result. Tests that count requests or history steps compare with a number read beforehand
 * unless they start from an empty history.
 */
#include "core_pass_support.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"

#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace core_test;

TEST(PainterInterface, GettersHandOutTheCoreObjects)
{
    // This core has no artwork yet: the managers and the editor are null, while the statistics and
    // the stroke repaint thread already exist. Code that runs this early has to allow for those
    // null getters.
    vz_test::HeadlessCore headless(100, 80);
    CanvasCore& bare = *headless;
    PainterQtInterface& before = bare.Painter();
    EXPECT_EQ(nullptr, before.GetBrushManager());
    EXPECT_EQ(nullptr, before.GetLayerManager());
    EXPECT_EQ(nullptr, before.GetEditor());
    EXPECT_NE(nullptr, before.GetStatistics());
    EXPECT_NE(nullptr, before.GetStrokeRepaintThread());
    EXPECT_FALSE(before.IsArtworkInitialized());

    Core core;
    PainterQtInterface& painter = core->Painter();
    CoreObjects const& objects = core->Objects();
    EXPECT_EQ(objects.brushManager.get(), painter.GetBrushManager());
    EXPECT_EQ(objects.brushVantu.get(), painter.GetBrushVantu());
    EXPECT_EQ(objects.brushEraser.get(), painter.GetBrushEraser());
    EXPECT_EQ(objects.brushSimple.get(), painter.GetBrushSimple());
    EXPECT_EQ(objects.brushFill.get(), painter.GetBrushFill());
    EXPECT_EQ(objects.canvas.get(), painter.GetCanvas());
    // The icon canvas is an object of its own, so a getter that returned the wrong canvas would
    // pass a plain non-null check but not this one.
    EXPECT_NE(core->Objects().canvasIcon.get(), painter.GetCanvas());
    EXPECT_EQ(objects.imageOneFrame.get(), painter.GetImageOneFrame());
    EXPECT_NE(painter.GetMouse(), painter.GetMouseGui());
    EXPECT_EQ(objects.actions.get(), painter.GetActions());
    EXPECT_TRUE(painter.IsArtworkInitialized());
    // Not overridden.
    EXPECT_EQ(nullptr, painter.GetBrushCorona());
    EXPECT_EQ(nullptr, painter.GetCoronaFieldEditor());
    EXPECT_EQ(nullptr, painter.GetCoronaPaintingThread());
    EXPECT_EQ(nullptr, painter.GetScalableImage());
    // Without a safe boundary both save images are one.
    ASSERT_NE(nullptr, painter.GetQImageSave());
    EXPECT_EQ(painter.GetQImageSave(), painter.GetQImageSaveWithSafeBoundary());
    // The brushes' seam answers from the layer stack.
    EXPECT_TRUE(painter.HasCurrentLayer());
    EXPECT_EQ(core.Layers().GetCurrentLayerImage(), painter.GetCurrentLayerImage());
}

TEST(PainterInterface, GradientAndColourCallsNeedTheMainWindowsCallbacks)
{
    // Built straight from a renderer, with no gradient callbacks set. Calling an empty
    // std::function throws std::bad_function_call, so the three calls below fail loudly until
    // SetGradientCallbacks has run.
    RendererSoftware renderer(100, 80);
    CanvasCore core(&renderer);
    Gradient gradient(QColor(0, 0, 0, 0));
    EXPECT_THROW(core.Painter().GetGradient(), std::bad_function_call);
    EXPECT_THROW(core.Painter().SetGradient(gradient), std::bad_function_call);
    EXPECT_THROW(core.Painter().SetBasicColor(QColor(Qt::red)), std::bad_function_call);

    Gradient const* given = nullptr;
    QColor colour;
    // The lambdas capture the locals by reference and compare addresses, which shows that the
    // gradient passes through the interface without being copied. The locals have to outlive every
    // call made through them.
    core.Painter().SetGradientCallbacks([&] { return &gradient; }, [&](Gradient const& g) { given = &g; },
                                        [&](QColor const& c) { colour = c; });
    EXPECT_EQ(&gradient, core.Painter().GetGradient());
    core.Painter().SetGradient(gradient);
    EXPECT_EQ(&gradient, given);
    core.Painter().SetBasicColor(QColor(Qt::red));
    EXPECT_EQ(QColor(Qt::red), colour);
}

TEST(PainterInterface, ParameterChangeHandlingFollowsTheCounter)
{
    Core core;
    LayerEditable* layer = core.Layers().AddNewEditableLayer();
    // The editor gets the layer's path before the stroke is played, so that the stroke's points
    // end up in that path. The check for a non-empty path below guards this, as the later request
    // is expected to name it.
    core->Painter().GetEditor()->SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(),
                                         layer->mpStringBoxEditor.get());
    core->Painter().GetEditor()->SetMod(EditorMods::PAINT);
    Hover(*core, 40, 40);
    CorePassRunner runner(*core);
    vz_stroke::Play(vz_stroke::Line(40, 40, 100, 60, 200), runner);
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
    ASSERT_FALSE(layer->mpPath->mPoints.empty());

    // false, false, true: still disabled.
    core->Painter().EnableParametersChanged(false);
    core->Painter().EnableParametersChanged(false);
    core->Painter().EnableParametersChanged(true);
    EXPECT_EQ(-1, core->Painter().GetParametersChangedCounter());
    // Read after the stroke, which may have caused requests of its own. Only the difference from
    // this number counts.
    int const requests = core->Rerender().GetLastRequest().count;
    core->Painter().OnParametersChanged();
    core->MainLoop();
    EXPECT_EQ(requests, core->Rerender().GetLastRequest().count);

    // This brings the counter back to 0. The total then rises by exactly one, so the change
    // reported while disabled was dropped and not saved up for later.
    core->Painter().EnableParametersChanged(true);
    core->Painter().OnParametersChanged();
    core->MainLoop();
    EXPECT_EQ(requests + 1, core->Rerender().GetLastRequest().count);
    EXPECT_FALSE(core->Rerender().GetLastRequest().highQuality);
    EXPECT_EQ(layer->mpPath.get(), core->Rerender().GetLastRequest().path);
    EXPECT_EQ(layer->GetId(), core->Rerender().GetLastRequest().layerId);
}

TEST(PainterInterface, ParameterChangeCounterCountsFromTwoThreads)
{
    vz_test::HeadlessCore headless(100, 80);
    CanvasCore& core = *headless;
    auto const flip = [&core] {
        // Each pass through the loop adds up to zero. With two threads doing this 20000 times, a
        // counter that lost a single update would most likely end away from 0.
        for (int i = 0; i < 20000; ++i) {
            core.Painter().EnableParametersChanged(false);
            core.Painter().EnableParametersChanged(true);
        }
    };
    std::thread other(flip);
    flip();
    // The join has to come before the read, otherwise the other thread could still be between its
    // two calls.
    other.join();
    EXPECT_EQ(0, core.Painter().GetParametersChangedCounter());
}

TEST(PainterInterface, RerenderRequestsBetweenPassesKeepTheNewest)
{
    Core core;
    // The two paths serve only as distinct addresses to compare. They are locals, so they must
    // live until the pass has run.
    EditorPath a(nullptr);
    EditorPath b(nullptr);
    int const before = core->Rerender().GetLastRequest().count;
    core->Painter().RepaintEditorVantuStroke(true, &a, 3);
    core->Painter().CreateActionAfterRepaint(false);
    core->Painter().RepaintEditorVantuStroke(false, &b, 4);
    // The flag is taken when the request is parked.
    core->Painter().CreateActionAfterRepaint(true);
    core->MainLoop();

    StrokeRerender::Request const& request = core->Rerender().GetLastRequest();
    // Two requests before one pass count as one. The second replaces the first as a whole: path,
    // layer id and quality all come from it.
    EXPECT_EQ(before + 1, request.count);
    EXPECT_EQ(&b, request.path);
    EXPECT_EQ(4, request.layerId);
    EXPECT_FALSE(request.highQuality);
    EXPECT_FALSE(request.createAction);
}

TEST(PainterInterface, ActionBitmapEndRecordsTheWholeLayerChange)
{
    Core core;
    ASSERT_EQ(0, core.History().GetCount());
    // Has to run before the pixels change, because undo returns to the state held from here.
    core->Painter().ActionBitmapBegin();
    std::vector<unsigned char> const before = Bytes(core.CurrentImage());
    // A whole-layer change, as an effect makes it.
    core.CurrentImage().FillRectangle(10, 20, 30, 15, {50, 60, 70, 255});
    std::vector<unsigned char> const after = Bytes(core.CurrentImage());
    core->Painter().ActionBitmapEnd();

    ASSERT_EQ(1, core.History().GetCount());
    // Recording the step also moves the snapshot on to the new pixels, so that the next step
    // starts from them and does not include this change again.
    EXPECT_EQ(0, std::memcmp(core->GetPendingStroke().GetSnapshot(), after.data(), after.size()));
    core.History().Undo();
    EXPECT_TRUE(before == Bytes(core.CurrentImage()));
    core.History().Redo();
    EXPECT_TRUE(after == Bytes(core.CurrentImage()));

    // Without a current layer nothing happens.
    core.Layers().Clear();
    core->Painter().ActionBitmapEnd();
    EXPECT_EQ(1, core.History().GetCount());
}

TEST(PainterInterface, ClearCurrentLayerRecordsOneStepAndWaitsForTheStroke)
{
    Core core;
    core.CurrentImage().FillRectangle(0, 0, 40, 40, {200, 10, 10, 255});
    // Called after the direct fill, so that the fill belongs to the starting state and not to the
    // next recorded step.
    core->Painter().ActionBitmapBegin();
    std::vector<unsigned char> const painted = Bytes(core.CurrentImage());

    // During a stroke nothing is cleared.
    Hover(*core, 100, 100);
    ParkPress(*core, 100, 100);
    core->MainLoop();
    ASSERT_TRUE(core.Drawing());
    core->Painter().ClearCurrentLayer();
    core->MainLoop();
    // Pixel 0 lies inside the filled 40 by 40 square and far from the press at 100, 100, so its
    // alpha shows whether the clear went through.
    EXPECT_NE(0, core.CurrentImage().GetPixels()[0].a);
    core->Input().ParkMouseRelease();
    CorePassRunner runner(*core);
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
    // Steps and pixels are read once the stroke has ended, so the one extra step below belongs to
    // the second clear alone.
    int const steps = core.History().GetCount();
    std::vector<unsigned char> const beforeClear = Bytes(core.CurrentImage());

    core->Painter().ClearCurrentLayer();
    core->MainLoop();
    EXPECT_EQ(steps + 1, core.History().GetCount());
    for (unsigned char byte : Bytes(core.CurrentImage()))
        ASSERT_EQ(0, byte);
    core.History().Undo();
    EXPECT_TRUE(beforeClear == Bytes(core.CurrentImage()));
    (void)painted;
}

TEST(PainterInterface, PeriodicUpdateAndSwitches)
{
    Core core;
    ASSERT_NE(nullptr, core->GetTimer());
    core->StartPeriodicUpdate();
    EXPECT_TRUE(core->GetTimer()->isActive());
    // In milliseconds, so about 40 updates a second.
    EXPECT_EQ(25, core->GetTimer()->interval());
    core->StopPeriodicUpdate();
    EXPECT_FALSE(core->GetTimer()->isActive());

    int updates = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::UpdateRequested, [&] { ++updates; });
    // Called directly, so the signal arrives without a running timer or event loop.
    core->animate();
    EXPECT_EQ(1, updates);

    // Posted with run-now from outside a pass: switched in the next pass.
    core->SwitchRepaintingWholeCanvas();
    EXPECT_FALSE(core->IsRepaintingWholeCanvas());
    core->MainLoop();
    EXPECT_TRUE(core->IsRepaintingWholeCanvas());

    // Reaches the brush manager at once, unlike the canvas switch above, which waits for a pass.
    core->SetCanDraw(false);
    EXPECT_FALSE(core->Painter().GetBrushManager()->mCanDraw);
    EXPECT_TRUE(core->Overlays().dots);
    core->Overlays().dots = false;
    EXPECT_FALSE(core->Overlays().dots);
}
