#include "repaint_support.h"

#include "vantu/layers/layer_manager.h"

#include <gtest/gtest.h>

using namespace repaint_test;

namespace {

// A finished pass as (high quality, cut short).
struct Outcome
{
    bool highQuality;
    bool restart;
    bool operator==(Outcome const& o) const { return highQuality == o.highQuality && restart == o.restart; }
};

std::ostream& operator<<(std::ostream& os, Outcome const& o)
{
    return os << "(hq " << o.highQuality << ", restart " << o.restart << ")";
}

std::vector<Outcome> outcomes(Recorder const& recorder)
{
    std::vector<Outcome> out;
    for (Signal const& s : recorder.Finished())
        out.push_back(Outcome{s.highQuality, s.restart});
    return out;
}

} // namespace

// Requests land exactly between frames: WAIT waits until the worker is held inside a frame
// of the given pass, REQUEST asks again while it is held there.
TEST(StrokeRepaintThread, PassDecisions)
{
    enum Step
    {
        REQUEST,
        STEP, // lets the held frame through
        WAIT_PASS_1,
        WAIT_PASS_2,
    };
    struct Row
    {
        char const* name;
        std::vector<Step> script;
        std::vector<Outcome> expected;
    };
    std::vector<Row> const rows = {
        {"idle request: one final pass", {REQUEST}, {{true, false}}},
        {"request during a final pass: cut short, a preview, then a final",
         {REQUEST, WAIT_PASS_1, REQUEST},
         {{true, true}, {false, false}, {true, false}}},
        {"requests during a preview: it completes, exactly one final follows",
         {REQUEST, WAIT_PASS_1, REQUEST, STEP, WAIT_PASS_2, REQUEST, REQUEST},
         {{true, true}, {false, false}, {true, false}}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        GatedCore g;
        for (Step step : row.script) {
            if (step == REQUEST)
                g.Request();
            else if (step == STEP)
                g.mGate.Step();
            else
                ASSERT_TRUE(g.mGate.WaitForFrameOf(step == WAIT_PASS_1 ? 1 : 2));
        }
        g.mGate.Open();
        ASSERT_TRUE(Settle(g.mpThread));
        EXPECT_EQ(row.expected, outcomes(*g.mpRecorder));
        EXPECT_EQ(static_cast<int>(row.expected.size()), g.mpRecorder->Count(Signal::STARTED));

        // A cut-short pass reports (-1, 1, id, its quality) just before its finish.
        std::vector<Signal> const& all = g.mpRecorder->mSignals;
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (all[k].kind != Signal::FINISHED || !all[k].restart)
                continue;
            ASSERT_GT(k, 0u);
            EXPECT_EQ(Signal::PROGRESS, all[k - 1].kind);
            EXPECT_EQ(-1, all[k - 1].i);
            EXPECT_EQ(1, all[k - 1].iMax);
            EXPECT_EQ(g.mLayer->GetId(), all[k - 1].id);
            EXPECT_EQ(all[k].highQuality, all[k - 1].highQuality);
        }
        // Every frame of a pass renders at the pass's quality.
        for (Frame const& f : g.mBrush.Frames())
            EXPECT_EQ(row.expected[static_cast<std::size_t>(f.pass - 1)].highQuality, f.highQuality);
    }
}

TEST(StrokeRepaintThread, ProgressCountsFromTwoPastTheLastPointWhileTheBrushFades)
{
    int const n = 7;
    GatedCore g(n);
    g.mBrush.mFadeFrames = 3;
    g.mGate.Open();
    g.Request();
    ASSERT_TRUE(Settle(g.mpThread));
    std::vector<int> is;
    for (Signal const& s : g.mpRecorder->mSignals) {
        if (s.kind != Signal::PROGRESS)
            continue;
        is.push_back(s.i);
        EXPECT_EQ(n - 1, s.iMax);
        EXPECT_EQ(g.mLayer->GetId(), s.id);
    }
    // The last point releases: frames 2 .. 6 follow the points, the fade adds frames 7 and 8.
    EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 6, 7, 8}), is);
    // The replay follows the stroke's points, at the stroke's zoom and a fixed view offset.
    std::vector<Frame> const frames = g.mBrush.Frames();
    ASSERT_EQ(7u, frames.size());
    EXPECT_EQ(24.0f, frames[0].pos.x);
    EXPECT_EQ(30.0f, frames[0].pos.y);
}

TEST(StrokeRepaintThread, PreviewStepCountTable)
{
    struct Row
    {
        int points;
        int steps;
    };
    for (Row const& row : std::vector<Row>{{1, 100}, {2, 99}, {56, 44}, {62, 38}, {100, 1}, {5000, 1}})
        EXPECT_EQ(row.steps, StrokeRepaintThread::PreviewStepCount(row.points)) << row.points;
}

TEST(StrokeRepaintThread, OnlyTheLastOfTwoRequestsBetweenPassesReachesTheThread)
{
    GatedCore g(6);
    g.mGate.Open();
    EditorPath other(*g.mLayer->mpPath);
    FillPath(other, 9);
    g.mCore->Painter().RepaintEditorVantuStroke(false, g.mLayer->mpPath.get(), g.mLayer->GetId());
    g.mCore->Painter().RepaintEditorVantuStroke(false, &other, g.mLayer->GetId());
    g.mCore->MainLoop();
    ASSERT_TRUE(Settle(g.mpThread));
    EXPECT_EQ(1, g.mpRecorder->Count(Signal::STARTED));
    for (Signal const& s : g.mpRecorder->mSignals) {
        if (s.kind == Signal::PROGRESS) {
            EXPECT_EQ(8, s.iMax);
        }
    }
}

TEST(StrokeRepaintThread, EmptyPathOrNoEditableLayer)
{
    // An empty path while idle: the layer is cleared at once, no pass, no signal.
    {
        GatedCore g(6);
        g.mLayer->GetImage()->Fill({9, 9, 9, 9});
        EditorPath empty(nullptr);
        g.Request(&empty);
        EXPECT_FALSE(g.mpThread->IsRunning());
        EXPECT_EQ(std::vector<unsigned char>(core_test::Bytes(*g.mLayer->GetImage()).size(), 0),
                  core_test::Bytes(*g.mLayer->GetImage()));
        ASSERT_TRUE(Settle(g.mpThread));
        EXPECT_TRUE(g.mpRecorder->mSignals.empty());
    }
    // A missing layer or a bitmap layer: started and finished, nothing drawn, and a bitmap
    // layer's pixels kept.
    struct Row
    {
        char const* name;
        bool missing;
    };
    for (Row const& row : std::vector<Row>{{"missing layer", true}, {"bitmap layer", false}}) {
        SCOPED_TRACE(row.name);
        GatedCore g(6);
        g.mGate.Open();
        LayerBitmap* bitmap = dynamic_cast<LayerBitmap*>(g.mCore.Layers().GetLayerAt(1));
        ASSERT_NE(nullptr, bitmap);
        bitmap->GetImage()->Fill({1, 2, 3, 4});
        std::vector<unsigned char> const before = core_test::Bytes(*bitmap->GetImage());
        g.Request(nullptr, row.missing ? 999 : bitmap->GetId());
        ASSERT_TRUE(Settle(g.mpThread));
        EXPECT_EQ(1, g.mpRecorder->Count(Signal::STARTED));
        ASSERT_EQ(1u, g.mpRecorder->Finished().size());
        EXPECT_FALSE(g.mpRecorder->Finished()[0].restart);
        EXPECT_TRUE(g.mBrush.Frames().empty());
        EXPECT_EQ(before, core_test::Bytes(*bitmap->GetImage()));
    }
}

// An empty request while a pass draws the layer is served by the thread: the pass ends,
// and the layer ends transparent instead of showing the old stroke.
TEST(StrokeRepaintThread, EmptyRequestDuringAPassEndsTransparent)
{
    GatedCore g(6);
    g.Request();
    ASSERT_TRUE(g.mGate.WaitForFrameOf(1));
    EditorPath empty(nullptr);
    g.Request(&empty);
    g.mGate.Open();
    ASSERT_TRUE(Settle(g.mpThread));
    std::vector<unsigned char> const bytes = core_test::Bytes(*g.mLayer->GetImage());
    EXPECT_EQ(std::vector<unsigned char>(bytes.size(), 0), bytes);
    ASSERT_FALSE(g.mpRecorder->Finished().empty());
    EXPECT_FALSE(g.mpRecorder->Finished().back().restart);
}

// A parameter change made while the worker is inside a frame is neither dropped nor lost:
// it restarts the pass and the final render uses it.
TEST(StrokeRepaintThread, ChangeDuringAFrameRestartsAndTheFinalPassUsesIt)
{
    GatedCore g(6);
    ParameterFloat* opacity = g.mBrush.mParameters.GetFloat(BrushVantuParameterIds::OPACITY);
    g.Request();
    ASSERT_TRUE(g.mGate.WaitForFrameOf(1));
    float const before = g.mBrush.Frames().empty() ? opacity->GetValue() : g.mBrush.Frames().back().opacity;
    // A slider's write, under the thread's mutex, to the brush the pass draws with and to
    // the core's, whose values the change handling copies into the stroke.
    float after = 0.0f;
    {
        ThreadBase::Locker lock(g.mpThread);
        opacity->SetOutputValue(opacity->GetValue() * 0.5f + 0.05f);
        after = opacity->GetValue();
        g.mCore->Objects()
            .brushVantu->mParameters.GetFloat(BrushVantuParameterIds::OPACITY)
            ->SetOutputValue(after);
    }
    ASSERT_NE(before, after);
    g.mCore->Painter().OnParametersChanged();
    g.mCore->MainLoop();
    g.mGate.Open();
    ASSERT_TRUE(Settle(g.mpThread));
    std::vector<Outcome> const got = outcomes(*g.mpRecorder);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.front().restart);
    EXPECT_EQ((Outcome{true, false}), got.back());
    std::vector<Frame> const frames = g.mBrush.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(after, frames.back().opacity);
    EXPECT_EQ(after,
              g.mLayer->mpPath->mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)
                  ->GetValue());
}
