/*
 * Runs the main loop of a CanvasCore one pass at a time and checks what a pass does with parked
 * input, deferred work, mouse replay, a running repaint thread, timing statistics and a bitmap
 * stroke. A test parks mouse events or posts work, calls MainLoop or PaintEvent, then reads the
 * mouse records, the draw counter, the history or the image bytes. Parked input has no effect
 * until a pass runs, so the number and place of the passes are part of what is tested. One
 * statistics object is shared by the whole process, so its counts are compared with an earlier
 * reading or cleared first. Stroke tests also run passes after the release, because the brush goes
 * on drawing while the stroke fades.
 */
#include "core_pass_support.h"

#include "vantu/input/mouse_recorder.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>
#include <omp.h>

#include <set>
#include <string>

using namespace core_test;

namespace {

// Drops the measured values and keeps the keys, so a test can compare the exact set of timers
// written, whatever their durations.
std::set<std::string> Names(StatisticsBunch const& bunch)
{
    std::set<std::string> names;
    for (auto const& entry : bunch.GetEntries())
        names.insert(entry.first);
    return names;
}

float Count(StatisticsBunch const& bunch, std::string const& name)
{
    // Holds the entries in one local object, so that find and end below refer to the same
    // container. A name that was not recorded counts as 0, which lets a before-and-after
    // difference work even for the first occurrence.
    auto const entries = bunch.GetEntries();
    auto const it = entries.find(name);
    return it == entries.end() ? 0 : static_cast<float>(it->second.count);
}

// This object outlives a single Core, so counts left by earlier tests may still be in it.
StatisticsBunch& ProcessStatistics()
{
    return *Singleton<StatisticsBunch>::GetInstance();
}

vz_stroke::Script StrokeScript()
{
    return vz_stroke::Line(40, 40, 120, 90, 300);
}

} // namespace

// ---- Parked input ----

TEST(MainLoopPass, MovesBetweenTwoPassesRunOnceWithTheNewestPosition)
{
    Core core;
    // A copy, not a reference: the pass changes the record behind the pointer, and the old
    // position is needed afterwards.
    Mouse const before = *core->Painter().GetMouseGui();
    core->Input().ParkMouseMove(10, 12);
    core->Input().ParkMouseMove(20, 22);
    core->Input().ParkMouseMove(30, 35);
    core->MainLoop();

    Mouse const& gui = *core->Painter().GetMouseGui();
    EXPECT_EQ(30.0f, gui.pos.x);
    EXPECT_EQ(35.0f, gui.pos.y);
    // One move ran: the previous position is the one before the three moves.
    EXPECT_EQ(before.pos.x, gui.pos_prev.x);
    EXPECT_EQ(before.pos.y, gui.pos_prev.y);
    EXPECT_TRUE(gui.moved);
    // The frame record follows the GUI record.
    EXPECT_EQ(30.0f, core->Painter().GetMouse()->pos.x);
    EXPECT_EQ(35.0f, core->Painter().GetMouse()->pos.y);
}

TEST(MainLoopPass, PressMoveAndReleaseRunInTheOrderTheyArrived)
{
    Core core;
    Hover(*core, 40, 40);
    int clicks = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::MouseClicked, [&] { ++clicks; });

    // A hover, a release of no button, then a press: the press comes last and holds.
    core->Input().ParkMouseMove(70, 80);
    core->Input().ParkMouseRelease();
    // The fractional press position is expected as the nearest whole pixel, 50.4 to 50 and 59.6 to
    // 60. It goes to pos_press alone; pos stays where the parked move put it, at 70, 80.
    ParkPress(*core, 50.4f, 59.6f, Qt::MiddleButton);
    core->MainLoop();

    Mouse const& gui = *core->Painter().GetMouseGui();
    EXPECT_EQ(1, clicks);
    EXPECT_EQ(50.0f, gui.pos_press.x);
    EXPECT_EQ(60.0f, gui.pos_press.y);
    // ParkMouseRelease takes no coordinates. The release position is where the mouse was when the
    // release ran: 70, 80, since the move was parked before it.
    EXPECT_EQ(70.0f, gui.pos_release.x);
    EXPECT_EQ(80.0f, gui.pos_release.y);
    // The middle button is recorded as 3.
    EXPECT_EQ(3, gui.button_pressed);
    EXPECT_EQ(70.0f, gui.pos.x);
    EXPECT_EQ(80.0f, gui.pos.y);

    // A drag's move, then its release: the move gets this pass, the release the next.
    core->Input().ParkMouseMove(90, 95);
    core->Input().ParkMouseRelease();
    core->MainLoop();
    EXPECT_EQ(3, gui.button_pressed);
    EXPECT_EQ(90.0f, gui.pos.x);
    core->MainLoop();
    EXPECT_EQ(0, gui.button_pressed);
    EXPECT_EQ(90.0f, gui.pos_release.x);
    EXPECT_EQ(95.0f, gui.pos_release.y);
}

TEST(MainLoopPass, WithoutAMoveTheGuiMouseComesToRest)
{
    Core core;
    core->Input().ParkMouseMove(15, 25);
    core->MainLoop();
    ASSERT_TRUE(core->Painter().GetMouseGui()->moved);
    // Makes sure the first pass left a difference between the two positions; otherwise the second
    // pass would have nothing to bring to rest.
    ASSERT_NE(core->Painter().GetMouseGui()->pos_prev.x, core->Painter().GetMouseGui()->pos.x);

    core->MainLoop();
    for (Mouse const* mouse : {core->Painter().GetMouseGui(), core->Painter().GetMouse()}) {
        EXPECT_FALSE(mouse->moved);
        EXPECT_EQ(15.0f, mouse->pos_prev.x);
        EXPECT_EQ(25.0f, mouse->pos_prev.y);
        EXPECT_EQ(15.0f, mouse->pos.x);
    }
}

// ---- Deferred work: when a call posted with run-now allowed runs ----

namespace {

// The place from which the work is posted: straight from the test before the first pass, from a
// handler of a parked input event, or from an event already running in the fixed or the queued
// queue.
enum class Context
{
    OUTSIDE,
    PARKED,
    FIXED,
    QUEUED,
};

struct RunNowCase
{
    char const* name;
    Context context;
    bool toFixed; // AddFixedEvent, else AddQueuedEvent
    bool runNow;
    // True when the work has run before the posting call returns.
    bool expectAtOnce;
    int expectPass; // 0: the first pass run after posting, 1: the one after
};

} // namespace

// The table amounts to this: with run-now allowed, queued work runs at once wherever a pass is
// under way, but fixed work runs at once only when posted from the fixed queue. Fixed work posted
// from a parked request or from the queued queue waits for the next pass, and so does work posted
// with run-now off from inside either queue.
TEST(MainLoopDeferredWork, RunNowRuleTable)
{
    RunNowCase const cases[] = {
        {"queued from outside a pass", Context::OUTSIDE, false, true, false, 0},
        {"fixed from outside a pass", Context::OUTSIDE, true, true, false, 0},
        {"queued from a parked request", Context::PARKED, false, true, true, 0},
        {"fixed from a parked request", Context::PARKED, true, true, false, 1},
        {"queued from the fixed queue", Context::FIXED, false, true, true, 0},
        {"fixed from the fixed queue", Context::FIXED, true, true, true, 0},
        {"queued from the queued queue", Context::QUEUED, false, true, true, 0},
        {"fixed from the queued queue", Context::QUEUED, true, true, false, 1},
        {"queued from the queued queue, not now", Context::QUEUED, false, false, false, 1},
        {"fixed from the fixed queue, not now", Context::FIXED, true, false, false, 1},
    };
    // One core serves all rows, so a row must leave nothing waiting. The two passes at the end of
    // each row are enough, as no row expects its work later than the second.
    Core core;
    for (RunNowCase const& c : cases) {
        SCOPED_TRACE(c.name);
        int passesDone = 0;
        // The connection is kept so that it can be cut at the end of the row. Its lambda refers to
        // passesDone, which lives for one row; left connected, it would write to a dead variable
        // in the next.
        auto const endConnection =
            QObject::connect(core.mpCore.get(), &CanvasCore::MainLoopEnd, [&] { ++passesDone; });
        bool insidePost = false;
        bool ranAtOnce = false;
        // -1 stands for work that never ran, and matches no expected pass.
        int ranInPass = -1;
        // passesDone grows when a pass ends, so work running inside the first pass records 0 and
        // inside the second 1. insidePost is true only during the posting call, which tells an
        // immediate run from a later one in the same pass.
        auto const work = [&] {
            ranAtOnce = insidePost;
            ranInPass = passesDone;
        };
        auto const post = [&] {
            insidePost = true;
            if (c.toFixed)
                core->Painter().AddFixedEvent(work, c.runNow);
            else
                core->Painter().AddQueuedEvent(work, c.runNow);
            insidePost = false;
        };
        switch (c.context) {
            case Context::OUTSIDE:
                post();
                break;
            case Context::PARKED:
                // Any parked request would do; zooming in just carries the post into the part of
                // the pass that handles input.
                core->Input().GetEvents().mZoomIn.Add(post);
                break;
            case Context::FIXED:
                // Run-now is off for the carrier itself, so that post runs from the queue during
                // the first pass and not here.
                core->Painter().AddFixedEvent(post, false);
                break;
            case Context::QUEUED:
                core->Painter().AddQueuedEvent(post, false);
                break;
        }
        core->MainLoop();
        core->MainLoop();
        QObject::disconnect(endConnection);
        EXPECT_EQ(c.expectAtOnce, ranAtOnce);
        EXPECT_EQ(c.expectPass, ranInPass);
    }
}

TEST(MainLoopDeferredWork, ARepaintDuringAPassIsSkippedAndCounted)
{
    Core core;
    // Read before the pass, because the process-wide count may already be above zero.
    float const lockedBefore = Count(ProcessStatistics(), "count_main_loop_locked");
    int const drawsBefore = core.mFrame.mDraws;
    bool nestedAnswer = false;
    int drawsInside = -1;
    core->Painter().AddFixedEvent(
        [&] {
            // As a nested event loop inside a pass would.
            nestedAnswer = core->PaintEvent();
            drawsInside = core.mFrame.mDraws;
        },
        false);
    EXPECT_TRUE(core->PaintEvent());

    // The skipped repaint still answers true, so the return value alone does not show that a frame
    // was drawn; the draw counter does.
    EXPECT_TRUE(nestedAnswer);
    EXPECT_EQ(drawsBefore, drawsInside);
    EXPECT_EQ(drawsBefore + 1, core.mFrame.mDraws);
    EXPECT_EQ(lockedBefore + 1, Count(ProcessStatistics(), "count_main_loop_locked"));
}

// Work that opens a box runs after the pass that asked for it has drawn, from the event loop,
// without the main loop: a repaint meanwhile (as under the box's own loop) runs a whole pass.
// What it asks for in turn, work or boxes, waits for a pass after it, which draws what it
// changed; work asked for by the passes under it waits for it to end.
TEST(MainLoopDeferredWork, AfterPassWorkComesOnceTheFrameIsDrawnAndLetsPassesRun)
{
    Core core;
    MessageCapture messages;
    // Work after a pass is delivered by the event loop. Several rounds leave room for events that
    // post further events.
    auto spin = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    };
    float const lockedBefore = Count(ProcessStatistics(), "count_main_loop_locked");
    int const drawsBefore = core.mFrame.mDraws;
    // -1 marks work that has not run yet, which no draw count can equal.
    int drawsAtFirst = -1, drawsAfterNested = -1, drawsAtSecond = -1, drawsAtThird = -1, drawsAtIdle = -1;
    bool nestedAnswer = false;
    bool thirdRanInsideFirst = false;
    bool insideFirst = false;
    QStringList boxesSeenBySecond;
    core->Painter().AddFixedEvent(
        [&] {
            core->RunAfterPass([&] {
                insideFirst = true;
                drawsAtFirst = core.mFrame.mDraws;
                // A pass under the box asks for work of its own.
                core->Painter().AddFixedEvent(
                    [&] {
                        // Posted by the pass that runs under the first work, so it must wait until
                        // the first work has ended. insideFirst, cleared as the last step of the
                        // first work, shows whether it did.
                        core->RunAfterPass([&] {
                            thirdRanInsideFirst = insideFirst;
                            drawsAtThird = core.mFrame.mDraws;
                        });
                    },
                    false);
                nestedAnswer = core->PaintEvent();
                drawsAfterNested = core.mFrame.mDraws;
                // Turns the event loop while the first work is still running, to give the third
                // work the chance to start too early.
                spin();
                show_critical_message("said after");
                core->RunAfterPass([&] {
                    drawsAtSecond = core.mFrame.mDraws;
                    boxesSeenBySecond = messages.mTexts;
                });
                insideFirst = false;
            });
            show_information_message("said in the pass");
        },
        false);
    core->MainLoop();
    // The pass has returned but no events have been processed, so the work must still be waiting.
    EXPECT_EQ(drawsAtFirst, -1) << "not inside the pass";
    spin();
    EXPECT_EQ(drawsAtFirst, drawsBefore + 1);
    EXPECT_TRUE(nestedAnswer);
    EXPECT_EQ(drawsAfterNested, drawsBefore + 2) << "a repaint under the work runs a pass";
    // The repaint under the work was a full pass of its own and not one skipped as nested: the
    // first pass had already let go of the main loop.
    EXPECT_EQ(Count(ProcessStatistics(), "count_main_loop_locked"), lockedBefore);
    EXPECT_FALSE(thirdRanInsideFirst);
    // A headless pass holds no boxes: only what ran after it waits.
    EXPECT_EQ(messages.mTexts, QStringList{"said in the pass"});
    EXPECT_EQ(drawsAtSecond, -1);
    // The frame count goes up by one for each pass: the first work saw one new frame, the repaint
    // under it made two, and this pass makes three. The second and third work both run after it
    // and so both see three.
    core->MainLoop();
    spin();
    EXPECT_EQ(drawsAtThird, drawsBefore + 3);
    EXPECT_EQ(drawsAtSecond, drawsBefore + 3);
    EXPECT_EQ(messages.mTexts, (QStringList{"said in the pass", "said after"}));
    EXPECT_EQ(boxesSeenBySecond, messages.mTexts);

    // Asked for between passes: runs from the event loop, over the frame already drawn.
    core->RunAfterPass([&] { drawsAtIdle = core.mFrame.mDraws; });
    spin();
    EXPECT_EQ(drawsAtIdle, drawsBefore + 3);
}

TEST(MainLoopDeferredWork, NoPassBeforeTheCoreExists)
{
    vz_test::HeadlessCore headless(100, 100);
    CanvasCore& core = *headless;
    CountingFrame frame;
    core.SetFrameInterface(&frame);
    int begins = 0;
    QObject::connect(&core, &CanvasCore::MainLoopBegin, [&] { ++begins; });
    // Without an initialized core the repaint answers false, and neither call starts a pass or
    // draws.
    EXPECT_FALSE(core.PaintEvent());
    core.MainLoop();
    EXPECT_EQ(0, begins);
    EXPECT_EQ(0, frame.mDraws);
}

// ---- Replay ----

TEST(MainLoopReplay, ARecordingRunsBackToBackAndParksItsButtonChanges)
{
    Core core;
    Hover(*core, 5, 5);
    MouseRecorder& recorder = *core->Replay().GetRecorder();
    for (int i = 0; i < 3; ++i) {
        Mouse sample;
        // The samples lie at 10, 20 and 30 on both axes. The button is down in the middle one
        // alone, so the replay has to produce one press and one release.
        sample.pos = Coord2d<float>{10.0f + 10 * i, 10.0f + 10 * i};
        sample.button_pressed = i == 1 ? 1 : 0;
        recorder.mSamples.push_back(sample);
    }
    recorder.mMode = MouseRecorder::REPLAYING;
    int passes = 0;
    int finished = 0;
    int clicks = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::MainLoopEnd, [&] { ++passes; });
    QObject::connect(core.mpCore.get(), &CanvasCore::ReplayMouseFinished, [&] { ++finished; });
    QObject::connect(core.mpCore.get(), &CanvasCore::MouseClicked, [&] { ++clicks; });

    // A single call plays the whole recording: the replay passes run inside it before it returns.
    core->MainLoop();

    // Three samples, the pass that finds the end, then the outer pass.
    EXPECT_EQ(5, passes);
    EXPECT_EQ(1, finished);
    EXPECT_EQ(1, clicks);
    EXPECT_EQ(MouseRecorder::IDLE, recorder.mMode);
    EXPECT_TRUE(core->Replay().IsReplayFinished());
    EXPECT_TRUE(core->GetTimer()->isActive());
    EXPECT_EQ(0, core->Painter().GetMouseGui()->button_pressed);
    EXPECT_EQ(30.0f, core->Painter().GetMouseGui()->pos.x);

    // The catch-up flag was cleared: a second recording replays as well.
    recorder.mSamples.resize(1);
    // Playback starts from the index, so it goes back to the first sample. With one sample left,
    // three passes are expected: the sample, the pass that finds the end, and the outer one.
    recorder.mReplayIndex = 0;
    recorder.mMode = MouseRecorder::REPLAYING;
    passes = 0;
    core->MainLoop();
    EXPECT_EQ(3, passes);
}

// ---- The stroke-repaint thread ----

TEST(MainLoopThread, WhileTheRepaintThreadRunsAPassOnlyDraws)
{
    // The unique_ptr below hands the thread to the core. This pointer only steers it and must not
    // be deleted here.
    auto* thread = new RunningThreadDouble(nullptr);
    Core core(160, 120, std::unique_ptr<StrokeRepaintThread>(thread));
    Hover(*core, 40, 40);
    ParkPress(*core, 40, 40);
    core->Input().ParkMouseMove(50, 45);
    core->MainLoop();
    // The checks below mean something only if a stroke is under way when the thread starts.
    ASSERT_TRUE(core.Drawing());
    ASSERT_NE(nullptr, core->GetPendingStroke().GetBitmap());

    int layerChanges = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::LayerChanged, [&](int) { ++layerChanges; });
    std::vector<unsigned char> const layerBefore = Bytes(core.CurrentImage());
    Mouse const frameMouseBefore = *core->Painter().GetMouse();
    int const drawsBefore = core.mFrame.mDraws;

    thread->Start();
    ASSERT_TRUE(thread->IsRunning());
    for (int i = 0; i < 5; ++i) {
        core->Input().ParkMouseMove(60 + 5 * i, 70);
        core->MainLoop();
    }
    core->Input().ParkMouseRelease();
    core->MainLoop();

    // Five passes with moves and one with the release: all six draw, though none of them touches
    // the layer.
    EXPECT_EQ(drawsBefore + 6, core.mFrame.mDraws);
    EXPECT_EQ(0, layerChanges);
    EXPECT_TRUE(layerBefore == Bytes(core.CurrentImage()));
    EXPECT_EQ(frameMouseBefore.pos.x, core->Painter().GetMouse()->pos.x);
    // The GUI record goes on following the input to the last move, 60 + 5 * 4 = 80, while the
    // frame record stands still.
    EXPECT_EQ(80.0f, core->Painter().GetMouseGui()->pos.x);
    // The release left the brush alone and nothing was completed.
    EXPECT_TRUE(core.Drawing());
    EXPECT_NE(nullptr, core->GetPendingStroke().GetBitmap());
    EXPECT_EQ(0, core.History().GetCount());

    // The thread must have ended before the next pass, or that pass would again do nothing but
    // draw. The held-back layer change is then reported once.
    thread->Release();
    thread->wait();
    core->MainLoop();
    EXPECT_EQ(1, layerChanges);
}

// ---- Statistics ----

TEST(MainLoopStatistics, NamesAndTheDrawingSuffix)
{
    Core core;
    Hover(*core, 40, 40);
    std::set<std::string> const idle = {"timer_main_loop",        "timer_main_loop_part1",
                                        "timer_main_loop_part2",  "timer_main_loop_part21",
                                        "timer_main_loop_part22", "timer_main_loop_part23",
                                        "timer_main_loop_part24", "timer_main_loop_part25",
                                        "timer_main_loop_part3",  "timer_glfinish"};
    // While a stroke is drawn, the same timers are expected under names ending in _d, and none
    // under the plain names.
    std::set<std::string> drawing;
    for (std::string const& name : idle)
        drawing.insert(name + "_d");

    // Clears what the hover recorded, so the sets below come from a single pass.
    core->Painter().GetStatistics()->Clear();
    ProcessStatistics().Clear();
    core->PaintEvent();
    EXPECT_EQ(idle, Names(*core->Painter().GetStatistics()));
    // This part is timed twice in one pass.
    EXPECT_EQ(2.0f, Count(*core->Painter().GetStatistics(), "timer_main_loop_part3"));
    std::set<std::string> const process = Names(ProcessStatistics());
    for (char const* name : {"timer_loop_process_events_fixed", "timer_brush_manager_update",
                             "timer_layer_manager_update", "timer_viewport_update"})
        EXPECT_EQ(1u, process.count(name)) << name;
    // Nothing was queued.
    EXPECT_EQ(0u, process.count("timer_loop_process_events_queue"));

    ParkPress(*core, 40, 40);
    core->Input().ParkMouseMove(50, 50);
    // The stroke starts in this pass. The statistics are cleared after it, so that the next pass,
    // measured on its own, has the brush drawing from its start.
    core->PaintEvent();
    core->Painter().GetStatistics()->Clear();
    core->Input().ParkMouseMove(60, 55);
    core->PaintEvent();
    ASSERT_TRUE(core.Drawing());
    EXPECT_EQ(drawing, Names(*core->Painter().GetStatistics()));

    // With the splash screen hidden the glFinish timer is no longer written, even while drawing.
    core->SetSplashScreenVisible(false);
    core->Painter().GetStatistics()->Clear();
    core->PaintEvent();
    EXPECT_EQ(0u, Names(*core->Painter().GetStatistics()).count("timer_glfinish_d"));
}

// ---- A bitmap stroke through the whole core ----

namespace {

// Plays the stroke and the fade; at every pass boundary the history holds the step exactly
// when the brush no longer draws.
void PlayStrokeCheckingCompletion(Core& core, vz_stroke::Script const& script)
{
    // The pointer is brought to the first point beforehand, so the stroke does not begin with a
    // jump from elsewhere.
    Hover(*core, qRound(script.front().x), qRound(script.front().y));
    CorePassRunner runner(*core);
    int const stepsBefore = core.History().GetCount();
    vz_stroke::PassClock clock(script);
    // Ends the loop if the brush never stops drawing; the last check then fails instead of the
    // test hanging.
    int guard = 0;
    while ((!clock.Done() || core.Drawing()) && guard++ < 2000) {
        runner.RunPass(clock.Next());
        // A failed ASSERT leaves this helper but not its caller, which goes on and has to check
        // the history for itself.
        ASSERT_EQ(stepsBefore + (core.Drawing() ? 0 : 1), core.History().GetCount())
            << "pass " << runner.mPasses;
    }
    ASSERT_FALSE(core.Drawing());
}

QByteArray StrokeCanvasHash(int threads)
{
    // The thread count is a setting that later tests would inherit, so it is put back after the
    // stroke.
    int const saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    Core core(200, 150);
    PlayStrokeCheckingCompletion(core, StrokeScript());
    omp_set_num_threads(saved);
    return Hash(core.CanvasImage());
}

} // namespace

TEST(WholeCoreBitmapStroke, OneStepWhoseUndoAndRedoAreByteExact)
{
    Core core(200, 150);
    std::vector<unsigned char> const layerBefore = Bytes(core.CurrentImage());
    std::vector<unsigned char> const canvasBefore = Bytes(core.CanvasImage());

    PlayStrokeCheckingCompletion(core, StrokeScript());
    ASSERT_EQ(1, core.History().GetCount());
    auto const* action = dynamic_cast<ActionBrushStrokeBitmap*>(core.History().GetAction(0));
    ASSERT_NE(nullptr, action);
    std::vector<unsigned char> const layerAfter = Bytes(core.CurrentImage());
    std::vector<unsigned char> const canvasAfter = Bytes(core.CanvasImage());

    // Every changed pixel lies in the step's box.
    int const width = core.CurrentImage().GetWidth();
    int changed = 0;
    // Steps through the layer four bytes, one pixel, at a time. In a layer 200 pixels wide, byte
    // 32160 is pixel 8040, which is x = 40, y = 40.
    for (std::size_t i = 0; i < layerBefore.size(); i += 4) {
        if (std::memcmp(&layerBefore[i], &layerAfter[i], 4) == 0)
            continue;
        ++changed;
        int const pixel = static_cast<int>(i / 4);
        int const x = pixel % width;
        int const y = pixel / width;
        BoundingBox<int> const& box = action->GetBox();
        // The box includes both its corners, so x1 and y1 are still inside.
        ASSERT_TRUE(x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1) << x << "," << y;
    }
    // Without this, a stroke that painted nothing would pass the box check above.
    EXPECT_GT(changed, 100);
    // The snapshot follows the layer between strokes.
    EXPECT_EQ(0, std::memcmp(core->GetPendingStroke().GetSnapshot(), layerAfter.data(), layerAfter.size()));

    int layerChanges = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::LayerChanged, [&](int) { ++layerChanges; });
    core->Painter().Undo();
    core->MainLoop();
    EXPECT_EQ(1, layerChanges);
    EXPECT_TRUE(layerBefore == Bytes(core.CurrentImage()));
    EXPECT_TRUE(canvasBefore == Bytes(core.CanvasImage()));

    core->Painter().Redo();
    core->MainLoop();
    EXPECT_TRUE(layerAfter == Bytes(core.CurrentImage()));
    EXPECT_TRUE(canvasAfter == Bytes(core.CanvasImage()));
}

TEST(WholeCoreBitmapStroke, OneAndManyThreadsPaintTheSameCanvas)
{
    // Comparing the two hashes catches a dependence on the thread count. The fixed hash at the end
    // also catches a change that alters both canvases alike, so it must be renewed whenever the
    // rendering is changed on purpose.
    QByteArray const one = StrokeCanvasHash(1);
    // On a single processor four threads are used, so the comparison is still between one and
    // several.
    QByteArray const many = StrokeCanvasHash(omp_get_num_procs() > 1 ? omp_get_num_procs() : 4);
    EXPECT_EQ(one, many);
    // The script's moves carry full pen pressure, which the tablet controller maps onto the
    // generative brush's linked parameters. The last move is drawn before the release.
    EXPECT_EQ(std::string("8a7fdc5052f39994b7282d2857806aa7165be4cc"), one.toStdString());
}

namespace {

// Packing that always runs out of memory.
class FailingBitmapAction : public ActionBrushStrokeBitmap
{
public:
    using ActionBrushStrokeBitmap::ActionBrushStrokeBitmap;

protected:
    // Throws what a failed allocation would throw, so the failure arises without using up memory.
    void OnPacking() override { throw std::bad_alloc(); }
};

} // namespace

TEST(WholeCoreBitmapStroke, AFailedFinishEmptiesTheHistoryAndRefreshesTheSnapshot)
{
    Core core(200, 150);
    PlayStrokeCheckingCompletion(core, vz_stroke::Line(30, 30, 60, 40, 100));
    ASSERT_EQ(1, core.History().GetCount());

    Hover(*core, 100, 100);
    ParkPress(*core, 100, 100);
    core->MainLoop();
    ASSERT_NE(nullptr, core->GetPendingStroke().GetBitmap());
    // The press has already begun an ordinary action; this puts the failing one in its place, for
    // the same layer and starting from the same snapshot. It has to happen before the moves, so
    // that the rest of the stroke and its finish use it.
    core->GetPendingStroke().BeginBitmap(std::make_unique<FailingBitmapAction>(
        core.Layers().GetCurrentLayer()->GetId(), &core.Layers(), core->GetPendingStroke().GetSnapshot(),
        ActionBrushStrokeBitmap::KIND_STROKE, std::vector<ColorAuc>()));
    CorePassRunner runner(*core);
    for (int x = 105; x <= 140; x += 5) {
        core->Input().ParkMouseMove(x, 110);
        core->MainLoop();
    }
    core->Input().ParkMouseRelease();
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));

    // The step of the first, successful stroke is gone as well, not just the failed one.
    EXPECT_EQ(0, core.History().GetCount());
    EXPECT_EQ(nullptr, core->GetPendingStroke().GetBitmap());
    // The snapshot is compared with the layer as it is now, not as it was before the failed
    // stroke: the next stroke must start from what the layer really holds.
    std::vector<unsigned char> const layer = Bytes(core.CurrentImage());
    EXPECT_EQ(0, std::memcmp(core->GetPendingStroke().GetSnapshot(), layer.data(), layer.size()));
}

TEST(WholeCoreBitmapStroke, SwitchingLayersMidFadeFinishesTheStrokeOnItsOwnLayer)
{
    Core core(200, 150);
    ASSERT_EQ(2, core.Layers().GetLayerCount());
    LayerBitmap* a = core.Layers().GetCurrentLayerBitmap();
    auto* b = dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(1));
    ASSERT_NE(a, b);
    std::vector<unsigned char> const aBefore = Bytes(*a->GetImage());
    std::vector<unsigned char> const bBefore = Bytes(*b->GetImage());

    Hover(*core, 40, 40);
    CorePassRunner runner(*core);
    // Plays the script through its release but not through the fade, so the stroke is unfinished
    // and the history still empty.
    vz_stroke::Play(StrokeScript(), runner);
    ASSERT_TRUE(core.Drawing()) << "the stroke no longer fades after its release";
    ASSERT_EQ(0, core.History().GetCount());

    // The switch itself must finish the stroke: the two checks that follow come before any further
    // pass.
    core.Layers().SetCurrentLayer(1);
    EXPECT_FALSE(core.Drawing());
    EXPECT_EQ(1, core.History().GetCount());
    // Gives a leftover of the fade the chance to paint on the new current layer or to add a second
    // step.
    for (int i = 0; i < 20; ++i)
        core->MainLoop();

    EXPECT_TRUE(bBefore == Bytes(*b->GetImage()));
    EXPECT_EQ(1, core.History().GetCount());
    // The snapshot follows the new current layer.
    EXPECT_EQ(0, std::memcmp(core->GetPendingStroke().GetSnapshot(), bBefore.data(), bBefore.size()));

    // Layer b is current here, yet the undo must restore a, the layer the step was painted on, and
    // leave b alone.
    core->Painter().Undo();
    core->MainLoop();
    EXPECT_TRUE(aBefore == Bytes(*a->GetImage()));
    EXPECT_TRUE(bBefore == Bytes(*b->GetImage()));
}
