/*
 * Checks the helpers that replay a pen stroke against a brush without the real canvas. A script of
 * timed samples is cut by PassClock into 25 ms passes, and StrokeFixture turns these into pointer
 * state, brush calls and mixing into a layer. ProbeBrush sits at the receiving end, logging its
 * calls and copying the pointer, so the tests can compare the order of events pass by pass.
 * Fixture and probe share one mouse and viewport, and a probe has to be added before the passes it
 * should record.
 */
#include "common/qt/thread_base.h"
#include "support/stroke/stroke_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vz_stroke;

// Windows are half-open and start at the first sample's time. The samples at 124 and 125 therefore
// fall into passes 0 and 1, 180 into pass 3 and 240 into pass 5, while passes 2 and 4 stay empty.
TEST(PassClock, CutsTheScriptIntoWindowsOf25Ms)
{
    Script s;
    for (int t : {100, 110, 124, 125, 180, 240})
        s.push_back(Sample{static_cast<float>(t), static_cast<float>(-t), t, t / 1000.0f});
    PassClock clock(s);
    std::vector<PassInput> passes;
    while (!clock.Done())
        passes.push_back(clock.Next());
    // Windows [100,125) [125,150) [150,175) [175,200) [200,225) [225,250).
    ASSERT_EQ(passes.size(), 6u);
    EXPECT_TRUE(passes[0].press);
    EXPECT_EQ(passes[0].pressX, 100.0f);
    EXPECT_EQ(passes[0].x, 124.0f); // the newest sample of the window
    EXPECT_EQ(passes[0].pressure, 0.124f);
    EXPECT_FALSE(passes[0].release);
    EXPECT_TRUE(passes[1].move);
    EXPECT_EQ(passes[1].x, 125.0f);
    EXPECT_FALSE(passes[2].move); // a pass without samples is still a pass
    EXPECT_TRUE(passes[3].move);
    EXPECT_FALSE(passes[4].move);
    EXPECT_TRUE(passes[5].release);
    EXPECT_FALSE(passes[5].press);
    for (std::size_t i = 0; i < passes.size(); ++i) {
        EXPECT_EQ(passes[i].index, static_cast<int>(i));
        // A pass carries the start of its window, not the time of its sample: pass 5 says 225
        // although its sample was taken at 240.
        EXPECT_EQ(passes[i].timeMs, 100 + 25 * static_cast<long long>(i));
    }
    // After the script every pass is idle.
    const PassInput idle = clock.Next();
    EXPECT_FALSE(idle.move || idle.press || idle.release);

    // A stroke shorter than one pass presses and releases in the same pass.
    PassClock tap(Line(5, 5, 9, 9, 20, 10));
    const PassInput only = tap.Next();
    EXPECT_TRUE(only.press && only.release);
    EXPECT_TRUE(tap.Done());
}

TEST(Scripts, Builders)
{
    // Steps of 10 ms give 0 to 90, ten samples, and the end at 95 is added as the eleventh
    // although it is off the step.
    const Script line = Line(0, 0, 100, 50, 95, 10);
    ASSERT_EQ(line.size(), 11u);
    EXPECT_EQ(line.back().timeMs, 95);
    EXPECT_EQ(line.back().x, 100.0f);
    // Position follows time, not the sample's index: sample 5 is at 50 of 95 ms, so x is about
    // 52.6 and not 50.
    EXPECT_EQ(line[5].x, 50.0f / 95.0f * 100.0f);

    const Script circle = Circle(100, 100, 200, 15, 10);
    ASSERT_EQ(circle.size(), 10u);
    // Samples are 25 ms apart, one for each pass: sample 3 is at 75.
    EXPECT_EQ(circle[3].timeMs, 75);
    for (std::size_t i = 1; i < circle.size(); ++i) {
        float const dx = circle[i].x - circle[i - 1].x, dy = circle[i].y - circle[i - 1].y;
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 15.0f, 0.01f);
    }
    EXPECT_EQ(Tap(3, 4).size(), 1u);
    // The second script is shifted to begin 30 ms after the first ends: the hold's 0, 25 and 50
    // become 30, 55 and 80.
    const Script both = Then(Tap(1, 1), Hold(2, 2, 50, 25), 30);
    ASSERT_EQ(both.size(), 4u);
    EXPECT_EQ(both[1].timeMs, 30);
    EXPECT_EQ(both[3].timeMs, 80);
}

// Records what the fixture hands a brush in each pass.
class ProbeBrush : public Brush
{
public:
    using Brush::Brush;
    void StartDrawing() override
    {
        events.push_back('S');
        Brush::StartDrawing();
    }
    void FinishDrawing() override
    {
        events.push_back('F');
        // Keeps drawing for `tail` more passes after the release.
        finished = true;
        // With a tail the base class is not told of the release, so IsDrawing() stays true until
        // Update() has counted the tail down.
        if (tail <= 0)
            Brush::FinishDrawing();
    }
    void Update() override
    {
        events.push_back('U');
        Brush::Update();
        // A copy is needed because the fixture changes the same mouse object in later passes.
        mice.push_back(*mpMouse);
        // The order of the conditions matters: the tail is only decremented while drawing and
        // after the release. The pass that delivers the release counts too, as its Update()
        // follows FinishDrawing().
        if (IsDrawing() && finished && tail > 0 && --tail == 0)
            mIsDrawing = false;
        if (paint && mpImageOneFrame) {
            // Deposit two pixels and mix them through the canvas's hook.
            mpImageOneFrame->Clear(2);
            mpImageOneFrame->SetColor(255, 0, 0);
            mpImageOneFrame->SetFill(true);
            mpImageOneFrame->SetIntensity(100000);
            // Cells are indexed row by row, x + y * width, so these two are the pixels (3, 4) and
            // (4, 4).
            mpImageOneFrame->DepositWeight(3 + 4 * mpImageOneFrame->GetWidth(), 5000);
            mpImageOneFrame->DepositWeight(4 + 4 * mpImageOneFrame->GetWidth(), 5000);
            lastBox = mDrawImageOneFrame(mpImageOneFrame, ImageOneFrameMixMode::NORMAL, true);
        }
    }
    std::vector<char> events;
    std::vector<Mouse> mice;
    int tail = 0;
    // Nothing sets this back, so a stroke with a tail needs a new probe; otherwise the tail would
    // run down before the release.
    bool finished = false;
    bool paint = false;
    BoundingBox<int> lastBox;
};

TEST(StrokeFixture, PassesSetThePointerAsTheCanvasDoes)
{
    StrokeFixture fx(64, 48);
    auto* probe =
        fx.AddBrush(BrushId::SIMPLE, std::make_unique<ProbeBrush>(&fx.GetMouse(), &fx.GetViewport()));
    EXPECT_EQ(fx.GetCurrentBrush(), probe);
    // Positions are rounded to whole pixels, 9.6 to 10. This place is also what the first pass
    // must report as pos_prev.
    fx.PlaceMouse(9.6f, 10.2f);
    EXPECT_EQ(fx.GetMouse().pos.x, 10.0f);

    Script s;
    s.push_back(Sample{20.4f, 30.6f, 0, 0.5f});
    s.push_back(Sample{22.0f, 30.6f, 30, 0.7f});
    s.push_back(Sample{22.0f, 30.6f, 60, 0.9f}); // same pixel: not moved
    EXPECT_EQ(fx.Play(s), 3);
    fx.RunIdle(1);

    // Start and finish come before the update of their pass: SU, U, FU, then U for the idle pass.
    // The third sample does not move the pointer, so its release is not held back.
    EXPECT_EQ(std::string(probe->events.begin(), probe->events.end()), "SUUFUU");
    ASSERT_EQ(probe->mice.size(), 4u);
    Mouse const& first = probe->mice[0];
    EXPECT_EQ(first.pos.x, 20.0f);
    EXPECT_EQ(first.pos.y, 31.0f);
    EXPECT_EQ(first.pos_prev.x, 10.0f);
    EXPECT_TRUE(first.moved);
    EXPECT_EQ(first.button_pressed, 1);
    EXPECT_EQ(first.pos_press.x, 20.0f);
    EXPECT_EQ(probe->mice[1].pos.x, 22.0f);
    EXPECT_TRUE(probe->mice[1].moved);
    EXPECT_FALSE(probe->mice[2].moved);
    EXPECT_EQ(probe->mice[2].button_pressed, 0);
    EXPECT_EQ(probe->mice[2].pos_release.x, 22.0f);
    // A pass without a sample brings the pointer to rest.
    EXPECT_EQ(probe->mice[3].pos_prev.x, 22.0f);
    EXPECT_FALSE(probe->mice[3].moved);
    // The idle pass has no sample and leaves the last pressure standing.
    EXPECT_EQ(fx.GetPressure(), 0.9f);
    EXPECT_EQ(fx.GetPassCount(), 4);
}

TEST(StrokeFixture, AReleaseWithThePressOrAMoveWaitsForTheNextPass)
{
    // As the canvas: the pass's update paints the tap's dot or the last motion, then the
    // release finishes the brush at the start of the next pass.
    struct Case
    {
        char const* name;
        Script script;
        char const* events;
        // Where the pointer must be while the release is held, and where the release must then be
        // recorded.
        float lastX;
    };
    Case const cases[] = {
        {"tap", Tap(6, 6), "SUFU", 6.0f},
        {"move with the release", Script{Sample{10, 10, 0, 1}, Sample{20, 10, 30, 1}}, "SUUFU", 20.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        StrokeFixture fx(32, 32);
        auto* probe =
            fx.AddBrush(BrushId::SIMPLE, std::make_unique<ProbeBrush>(&fx.GetMouse(), &fx.GetViewport()));
        int const passes = fx.Play(c.script);
        ASSERT_TRUE(fx.IsDrawing()) << "the release is held";
        // This refers into a vector that the next pass appends to, so it may only be read before
        // RunIdle().
        Mouse const& last = probe->mice.back();
        EXPECT_EQ(last.button_pressed, 1);
        EXPECT_EQ(last.pos.x, c.lastX);
        fx.RunIdle(1);
        EXPECT_FALSE(fx.IsDrawing());
        EXPECT_EQ(std::string(probe->events.begin(), probe->events.end()), c.events);
        EXPECT_EQ(probe->mice.back().pos_release.x, c.lastX);
        EXPECT_EQ(fx.GetPassCount(), passes + 1);
    }
}

TEST(StrokeFixture, ReleaseReachesOnlyADrawingBrushAndRunUntilIdleIsCapped)
{
    StrokeFixture fx(32, 32);
    auto* probe =
        fx.AddBrush(BrushId::SIMPLE, std::make_unique<ProbeBrush>(&fx.GetMouse(), &fx.GetViewport()));
    probe->tail = 5;
    // The last pass of Play() already delivers the release and takes the tail from 5 to 4. The
    // capped run takes it to 2, and the next run needs two more passes to reach 0.
    fx.Play(Hold(4, 4, 50));
    ASSERT_TRUE(fx.IsDrawing());
    int passes = -1;
    EXPECT_FALSE(fx.RunUntilIdle(2, &passes));
    EXPECT_EQ(passes, 2);
    EXPECT_TRUE(fx.RunUntilIdle(10, &passes));
    EXPECT_EQ(passes, 2); // five passes after the release in all

    // Drawing disabled: the press starts nothing, so the release finishes nothing.
    probe->events.clear();
    fx.GetBrushManager().mCanDraw = false;
    fx.Play(Tap(3, 3));
    // Not even an update is recorded, so a pass with drawing disabled does not reach the brush at
    // all.
    EXPECT_TRUE(probe->events.empty());
}

TEST(StrokeFixture, MixingHookAndResults)
{
    StrokeFixture fx(16, 12);
    fx.SetThreadCount(3);
    auto* probe =
        fx.AddBrush(BrushId::SIMPLE, std::make_unique<ProbeBrush>(&fx.GetMouse(), &fx.GetViewport()));
    probe->paint = true;
    const QString empty = fx.LayerHash();
    EXPECT_EQ(empty, StrokeFixture::ImageHash(Image(16, 12)));
    // No press is needed here, since the probe deposits its pixels in each update while paint is
    // set.
    fx.RunIdle(1);
    EXPECT_EQ(processor_count(), 3);
    EXPECT_TRUE(fx.OneFrameIsClear());
    // From x 3 to 4 and y 4, a margin of 10 gives -7 to 14 and -6 to 14; the 16 x 12 layer cuts
    // this to 0 to 14 and 0 to 11.
    EXPECT_EQ(probe->lastBox, (BoundingBox<int>{0, 0, 14, 11})); // the two pixels ± 10, clipped
    Image::Pixel const p = fx.GetLayer().GetPixels()[3 + 4 * 16];
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.a, 255);
    // This neighbour lies inside the returned box but got no paint: the box is an outer bound, not
    // the painted area.
    EXPECT_EQ(fx.GetLayer().GetPixels()[5 + 4 * 16].a, 0);
    EXPECT_NE(fx.LayerHash().toStdString(), empty.toStdString());

    const QImage picture = fx.LayerToQImage();
    ASSERT_EQ(picture.size(), QSize(16, 12));
    EXPECT_EQ(picture.pixel(3, 4), qRgba(255, 0, 0, 255));
    const QString dir = vz_test::ScratchDir() + "/stroke_fixture";
    QDir().mkpath(dir);
    ASSERT_TRUE(fx.WriteLayerPng(dir + "/two_pixels.png"));
    QImage back(dir + "/two_pixels.png");
    // QImage's comparison also looks at the format, and a PNG may load in another one, hence the
    // conversion.
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), picture);

    // Without a current layer the hook neither mixes nor clears.
    fx.GetLayer().Fill(Image::Pixel{0, 0, 0, 0});
    fx.GetPainter().mLayer = FixturePainter::Layer::NONE;
    fx.RunIdle(1);
    EXPECT_TRUE(probe->lastBox.IsEmpty());
    EXPECT_EQ(fx.LayerHash().toStdString(), empty.toStdString());
    EXPECT_FALSE(fx.OneFrameIsClear());
    EXPECT_EQ(fx.GetImageOneFrame().GetLength(), 3);

    // An editable layer is a bitmap layer too: mixed. (The frame left filled above is
    // emptied first: only mixing returns its cells to 0.)
    fx.GetImageOneFrame().ClearScene();
    fx.GetPainter().mLayer = FixturePainter::Layer::VECTOR;
    EXPECT_TRUE(fx.GetPainter().IsCurrentLayerVector());
    fx.RunIdle(1);
    EXPECT_TRUE(fx.OneFrameIsClear());
    EXPECT_NE(fx.LayerHash().toStdString(), empty.toStdString());
}

TEST(StrokeFixture, LayerSizeAndView)
{
    StrokeFixture fx(20, 10);
    auto* probe =
        fx.AddBrush(BrushId::SIMPLE, std::make_unique<ProbeBrush>(&fx.GetMouse(), &fx.GetViewport()));
    // The brush was added at 20 x 10, so this checks that a new size reaches the existing brush,
    // the one-frame image and the viewport without a pass.
    fx.SetLayerSize(33, 17);
    EXPECT_EQ(probe->mWidth, 33);
    EXPECT_EQ(fx.GetImageOneFrame().GetWidth(), 33);
    EXPECT_EQ(fx.GetViewport().GetCanvasSize().y, 17);
    EXPECT_EQ(fx.GetImageOneFrame().GetAreaWidth(), 33);
    fx.SetViewScale(0.5f);
    fx.SetViewOffset(4, -2);
    // The brush's scale and offset are read only after a pass has run with the new view.
    fx.RunIdle(1);
    EXPECT_EQ(probe->mScale, 0.5f);
    EXPECT_EQ(probe->mInvScale, 2.0f);
    EXPECT_EQ(probe->mOffset.x, 4.0f);
    EXPECT_EQ(probe->mHeight, 17);
    EXPECT_EQ(fx.GetPalette().mBasicColor, (ColorAuc{255, 255, 255, 255}));
    FixturePainter& painter = fx.GetPainter();
    // Addresses are compared, so the painter must hand out the fixture's own objects and not
    // copies; a test can then change them through either one.
    EXPECT_EQ(painter.GetPalette(), &fx.GetPalette());
    EXPECT_EQ(painter.GetGradient(), &fx.GetGradient());
    EXPECT_EQ(painter.GetCurrentLayerImage(), &fx.GetLayer());
    painter.mLayer = FixturePainter::Layer::NONE;
    EXPECT_FALSE(painter.IsCurrentLayerVector()); // no layer counts as not VECTOR
    EXPECT_EQ(painter.GetCurrentLayerImage(), nullptr);
}

} // namespace
