/*
 * Drives a BrushManager and bare Brush objects by hand and checks which calls reach a brush, what
 * state it keeps and which listeners hear of a change. RecordingBrush counts forwarded calls,
 * while PaintingBrush marks the layer in the passes it draws in, so that a stroke left open shows
 * in the layer's hash. ManagerSetup wires mouse, canvas, renderer and viewport without a pass
 * loop, and its tests call the manager or the brush directly. The last test runs real passes
 * through the stroke fixture instead. One test stands apart and checks the catmull_rom spline
 * function.
 */
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/image/image.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Counts what the manager forwards.
class RecordingBrush : public Brush
{
public:
    using Brush::Brush;

    void StartDrawing() override
    {
        // Counts before handing on to the base, so a recorded brush still opens and closes its
        // stroke as a plain Brush does.
        ++starts;
        Brush::StartDrawing();
    }
    void FinishDrawing() override
    {
        ++finishes;
        Brush::FinishDrawing();
    }
    void FinishDrawingImmediately() override
    {
        ++immediateFinishes;
        Brush::FinishDrawingImmediately();
    }
    void Update() override
    {
        ++updates;
        Brush::Update();
    }
    RenderPoints* GenerateCursor() override
    {
        ++cursors;
        // Returning the brush's own list gives a non-null result, which tells a forwarded call
        // from the manager's null.
        return &mCursor;
    }
    void IncreaseBrushSize() override { ++increases; }
    void DecreaseBrushSize() override { ++decreases; }

    int starts = 0, finishes = 0, immediateFinishes = 0, updates = 0, cursors = 0, increases = 0,
        decreases = 0;
};

// Paints its pointer pixel white in every pass while it draws, release or not (like a
// brush whose stroke goes on after the button is up).
class PaintingBrush : public Brush
{
public:
    using Brush::Brush;
    // Leaves the stroke open, since the base is not called; the inherited FinishDrawingImmediately
    // can still end it.
    void FinishDrawing() override { finishRequested = true; }
    void Update() override
    {
        Brush::Update();
        if (!IsDrawing() || !mpImage)
            return;
        // The counter moves the pixel one column to the right in each pass, so a still mouse also
        // changes the layer: at x 10, counts of 1, 2, 3 paint columns 11, 12, 13. The base Update
        // above has already raised the counter.
        int const x = static_cast<int>(mpMouse->pos.x) + mFrameCounter;
        int const y = static_cast<int>(mpMouse->pos.y);
        if (x >= 0 && y >= 0 && x < mpImage->GetWidth() && y < mpImage->GetHeight()) {
            mpImage->GetPixels()[x + y * mpImage->GetWidth()] = Image::Pixel{255, 255, 255, 255};
            mpImage->AddModifiedRect(BoundingBox<int>{x, y, x, y});
        }
    }
    bool finishRequested = false;
};

// Declaration order matters: the viewport takes the addresses of the canvas and renderer, and the
// brushes those of the mouse and viewport. The manager gets plain pointers and comes last, so it
// is destroyed before the brushes.
struct ManagerSetup
{
    Mouse mouse;
    Canvas canvas{64, 48};
    RendererSoftware renderer{64, 48};
    Viewport viewport{&canvas, &renderer};
    Image image{64, 48};
    RecordingBrush eraser{&mouse, &viewport};
    RecordingBrush vantu{&mouse, &viewport};
    BrushManager manager;

    ManagerSetup()
    {
        manager.AddBrush(BrushId::ERASER, &eraser);
        manager.AddBrush(BrushId::VANTU, &vantu);
        manager.SetImageForAllBrushes(&image);
    }
};

TEST(BrushManager, GatingFollowsCanDrawAndShowCursor)
{
    struct Row
    {
        bool canDraw;
        bool showCursor;
    };
    for (Row row : {Row{true, true}, Row{true, false}, Row{false, true}, Row{false, false}}) {
        SCOPED_TRACE(testing::Message() << "canDraw " << row.canDraw << " showCursor " << row.showCursor);
        // A fresh set per row starts all counts at 0.
        ManagerSetup s;
        s.manager.SetCurrentBrush(BrushId::VANTU);
        s.manager.mCanDraw = row.canDraw;
        s.manager.mShowCursor = row.showCursor;

        EXPECT_EQ(s.manager.StartDrawing(), row.canDraw);
        s.manager.Update();
        s.manager.FinishDrawing();
        s.manager.FinishDrawingImmediately();
        RenderPoints* cursor = s.manager.GenerateCursor();
        s.manager.IncreaseBrushSize();
        s.manager.DecreaseBrushSize();

        int const forwarded = row.canDraw ? 1 : 0;
        EXPECT_EQ(s.vantu.starts, forwarded);
        EXPECT_EQ(s.vantu.updates, forwarded);
        EXPECT_EQ(s.vantu.finishes, forwarded);
        // FinishDrawing and FinishDrawingImmediately are called once each, so a count of 1 also
        // shows that the base FinishDrawing does not go through the immediate one.
        EXPECT_EQ(s.vantu.immediateFinishes, forwarded);
        EXPECT_EQ(cursor != nullptr, row.canDraw && row.showCursor);
        EXPECT_EQ(s.vantu.cursors, row.canDraw && row.showCursor ? 1 : 0);
        // The size steps reach the brush whatever the flags say.
        EXPECT_EQ(s.vantu.increases, 1);
        EXPECT_EQ(s.vantu.decreases, 1);
        EXPECT_EQ(s.eraser.starts + s.eraser.updates + s.eraser.cursors + s.eraser.increases, 0);
    }
}

TEST(BrushManager, NoCurrentBrushForwardsNothing)
{
    ManagerSetup s;
    EXPECT_FALSE(s.manager.StartDrawing());
    s.manager.Update();
    s.manager.FinishDrawing();
    s.manager.IncreaseBrushSize();
    EXPECT_EQ(s.manager.GenerateCursor(), nullptr);
    EXPECT_EQ(s.vantu.starts + s.vantu.updates + s.vantu.finishes + s.vantu.increases, 0);
}

TEST(BrushManager, SwitchesAndListeners)
{
    ManagerSetup s;
    std::vector<int> heard;
    // Before any brush is current, callNow reports 0.
    s.manager.AddOnBrushChangeCallback([&](BrushId::Enum id) { heard.push_back(id); }, true);
    EXPECT_EQ(heard, (std::vector<int>{0}));

    s.manager.SetCurrentBrush(BrushId::VANTU);
    EXPECT_EQ(s.manager.mpCurrentBrush, &s.vantu);
    s.manager.SetCurrentBrush(BrushId::VANTU); // same id: no listener
    EXPECT_EQ(heard, (std::vector<int>{0, 2}));

    // An id without a brush is still taken as the current one and reported to listeners, with a
    // null pointer beside it. So a null mpCurrentBrush does not imply an id of 0.
    s.manager.SetCurrentBrush(static_cast<BrushId::Enum>(4)); // nothing registered under 4
    EXPECT_EQ(s.manager.mpCurrentBrush, nullptr);
    EXPECT_EQ(s.manager.mCurrentBrushId, 4);

    s.manager.SetCurrentBrush(BrushId::ERASER);
    s.manager.SetCurrentBrush(static_cast<BrushId::Enum>(0));
    EXPECT_EQ(s.manager.mpCurrentBrush, nullptr);
    EXPECT_EQ(s.manager.mCurrentBrushId, 0);
    // The callNow report, then VANTU as 2, the unregistered 4, ERASER as 1 and the return to 0.
    EXPECT_EQ(heard, (std::vector<int>{0, 2, 4, 1, 0}));

    // A later callNow listener hears the current id once; the first one is not re-run.
    std::vector<int> late;
    s.manager.SetCurrentBrush(BrushId::ERASER);
    s.manager.AddOnBrushChangeCallback([&](BrushId::Enum id) { late.push_back(id); }, true);
    EXPECT_EQ(late, (std::vector<int>{1}));
    EXPECT_EQ(heard.size(), 6u);

    // AddBrush replaces an entry; the for-all operations pass over every registered brush.
    RecordingBrush other(&s.mouse, &s.viewport);
    s.manager.AddBrush(BrushId::ERASER, &other);
    Image small(5, 7);
    s.manager.SetImageForAllBrushes(&small);
    EXPECT_EQ(other.mpImage, &small);
    EXPECT_EQ(s.vantu.mpImage, &small);
    // The replaced brush is no longer reached and keeps the image it got in ManagerSetup.
    EXPECT_EQ(s.eraser.mpImage, &s.image);
    EXPECT_EQ(other.mWidth, 5);
    EXPECT_EQ(other.mHeight, 7);
}

TEST(Brush, StartDrawingAndItsListeners)
{
    ManagerSetup s;
    std::vector<int> order;
    s.vantu.AddOnStartDrawingCallback([&] { order.push_back(1); }, true); // idle: not called now
    s.vantu.AddOnStartDrawingCallback([&] { order.push_back(2); }, false);
    EXPECT_TRUE(order.empty());

    // Leftovers of an earlier stroke, set by hand so that the reset by StartDrawing can be seen.
    s.vantu.mDirtyBox = BoundingBox<int>{1, 2, 3, 4};
    s.vantu.mFrameCounter = 17;
    s.vantu.StartDrawing();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(s.vantu.IsDrawing());
    EXPECT_TRUE(s.vantu.mDirtyBox.IsEmpty());
    EXPECT_EQ(s.vantu.mFrameCounter, 0);
    EXPECT_FALSE(s.vantu.mOnStartDrawing.IsProcessing());

    // While drawing, callNow calls the new listener once at once.
    int now = 0;
    s.vantu.AddOnStartDrawingCallback([&] { ++now; }, true);
    EXPECT_EQ(now, 1);
    s.vantu.FinishDrawingImmediately();
    EXPECT_FALSE(s.vantu.IsDrawing());
}

TEST(Brush, UpdateTakesScaleOffsetAndSize)
{
    struct Row
    {
        float fixed;
        float expectScale;
    };
    // Zero or less means no fixed scale, and the viewport's 0.7 is taken; 2 replaces it, with an
    // inverse of 0.5.
    for (Row row : {Row{-1.0f, 0.7f}, Row{0.0f, 0.7f}, Row{-5.0f, 0.7f}, Row{2.0f, 2.0f}}) {
        SCOPED_TRACE(row.fixed);
        ManagerSetup s;
        s.viewport.mScale = 0.7f;
        // The scale field is written directly, so the inverse has to be kept in step by hand.
        s.viewport.mInverseScale = 1.0f / 0.7f;
        s.viewport.mOffset = Coord2d<float>{-3.5f, 12.25f};
        s.vantu.SetScale(row.fixed);
        s.vantu.Update();
        EXPECT_EQ(s.vantu.mScale, row.expectScale);
        EXPECT_EQ(s.vantu.mInvScale, row.fixed > 0 ? 1.0f / row.fixed : s.viewport.mInverseScale);
        EXPECT_EQ(s.vantu.mOffset.x, -3.5f);
        EXPECT_EQ(s.vantu.mOffset.y, 12.25f);
        EXPECT_EQ(s.vantu.mWidth, 64);
        EXPECT_EQ(s.vantu.mHeight, 48);
        EXPECT_EQ(s.vantu.mFrameCounter, 1);
        s.vantu.ResetScale();
        EXPECT_EQ(s.vantu.mFixedScale, -1.0f);
    }
}

TEST(Brush, ConstructorTakesTheCanvasSize)
{
    Mouse mouse;
    Canvas canvas(940, 740);
    RendererSoftware renderer(940, 740);
    Viewport viewport(&canvas, &renderer);
    RecordingBrush brush(&mouse, &viewport);
    EXPECT_EQ(brush.mWidth, 940);
    EXPECT_EQ(brush.mHeight, 740);
    EXPECT_EQ(brush.mFixedScale, -1.0f);
    EXPECT_TRUE(brush.mDirtyBox.IsEmpty());
    EXPECT_EQ(brush.GenerateCursor(), &brush.mCursor); // the recording brush's; the base has none
    Brush plain(&mouse, &viewport);
    EXPECT_EQ(plain.GenerateCursor(), nullptr);
}

TEST(Brush, CursorPointColours)
{
    Mouse mouse;
    Canvas canvas(10, 10);
    RendererSoftware renderer(10, 10);
    Viewport viewport(&canvas, &renderer);
    viewport.mpViewportImage->Resize(10, 10);
    Image& view = *viewport.mpViewportImage;
    auto set = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b) {
        view.GetPixels()[x + y * 10] = Image::Pixel{r, g, b, 255};
    };
    set(1, 1, 200, 200, 100); // sum 500: still dark
    set(2, 1, 200, 200, 101); // 501: light
    set(0, 3, 255, 255, 255); // light, but on the edge column
    set(3, 0, 255, 255, 255); // light, but on the edge row
    set(9, 9, 255, 255, 255);
    Brush brush(&mouse, &viewport);
    struct Row
    {
        float x, y;
        unsigned char expect;
    };
    // Coordinates truncate to a pixel: 2.9, 1.5 reads pixel 2, 1, whose sum is 501, and gives a
    // black point. Dark pixels give white, as do points outside the image and those on column 0 or
    // row 0. The last column and row count as inside: 9.5, 9.5 reads the light pixel 9, 9 and
    // gives black.
    const Row rows[] = {{1.0f, 1.0f, 255}, {2.9f, 1.5f, 0},    {0.0f, 3.0f, 255},  {3.0f, 0.0f, 255},
                        {9.5f, 9.5f, 0},   {10.0f, 9.0f, 255}, {-4.0f, 5.0f, 255}, {5.0f, 5.0f, 255}};
    for (Row const& row : rows)
        brush.AddCursorPoint(row.x, row.y);
    ASSERT_EQ(brush.mCursor.mCount, 8);
    ASSERT_EQ(brush.mCursor.mPoints.size(), 16u);
    ASSERT_EQ(brush.mCursor.mColors.size(), 32u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(brush.mCursor.mPoints[2 * i], rows[i].x);
        EXPECT_EQ(brush.mCursor.mPoints[2 * i + 1], rows[i].y);
        EXPECT_EQ(brush.mCursor.mColors[4 * i], rows[i].expect);
        EXPECT_EQ(brush.mCursor.mColors[4 * i + 1], rows[i].expect);
        EXPECT_EQ(brush.mCursor.mColors[4 * i + 2], rows[i].expect);
        EXPECT_EQ(brush.mCursor.mColors[4 * i + 3], 255);
    }
    brush.mCursor.Clear();
    EXPECT_EQ(brush.mCursor.mCount, 0);
    EXPECT_TRUE(brush.mCursor.mPoints.empty());
}

TEST(CatmullRom, EndsAndLinearity)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    for (int i = 0; i < 200; ++i) {
        float const p0 = value(rng), p1 = value(rng), p2 = value(rng), p3 = value(rng);
        // t = 0 must give p1 exactly; at t = 1 the terms have to cancel, so rounding is allowed
        // for.
        EXPECT_EQ(catmull_rom(p0, p1, p2, p3, 0.0f), p1);
        EXPECT_NEAR(catmull_rom(p0, p1, p2, p3, 1.0f), p2, 1e-3f);

        // Equally spaced control points: the segment is the straight line p1 + t·d.
        float const a = value(rng), d = value(rng) / 10.0f;
        // Steps of 0.125 are exact in binary, so t reaches 1.0 itself and nine values are tested.
        for (float t = 0.0f; t <= 1.0f; t += 0.125f)
            EXPECT_NEAR(catmull_rom(a, a + d, a + 2 * d, a + 3 * d, t), a + d + t * d, 1e-3f);
    }
    // Worked values at the middle of a segment.
    EXPECT_FLOAT_EQ(catmull_rom(0.0f, 0.0f, 1.0f, 1.0f, 0.5f), 0.5f);
    // At the middle the curve is (-p0 + 9 p1 + 9 p2 - p3) / 16: above (9 - 1) / 16 = 0.5, and here
    // (9 + 9) / 16 = 1.125, which overshoots the control points.
    EXPECT_FLOAT_EQ(catmull_rom(0.0f, 1.0f, 1.0f, 0.0f, 0.5f), 1.125f);
}

// A brush switched away from while its stroke was open must not paint when it becomes
// current again: the manager ends it at its next pass.
TEST(BrushManager, SwitchingAwayEndsTheOpenStroke)
{
    vz_stroke::StrokeFixture fx(64, 48);
    auto* painter =
        fx.AddBrush(BrushId::VANTU, std::make_unique<PaintingBrush>(&fx.GetMouse(), &fx.GetViewport()));
    auto* other =
        fx.AddBrush(BrushId::ERASER, std::make_unique<RecordingBrush>(&fx.GetMouse(), &fx.GetViewport()));
    fx.SetCurrentBrush(BrushId::VANTU);

    // A stroke that never releases: press and a few passes.
    vz_stroke::Script press = vz_stroke::Hold(10, 10, 60, 25);
    vz_stroke::PassClock clock(press);
    // Two passes of the script are played, so the release is not reached and the stroke stays
    // open.
    for (int i = 0; i < 2; ++i)
        fx.RunPass(clock.Next());
    ASSERT_TRUE(painter->IsDrawing());
    const std::string painted = fx.LayerHash().toStdString();

    fx.SetCurrentBrush(BrushId::ERASER);
    // The old brush's stroke is closed in this pass, and the new brush gets its update in the same
    // one.
    fx.RunIdle(1);
    EXPECT_FALSE(painter->IsDrawing());
    EXPECT_EQ(other->updates, 1);
    fx.SetCurrentBrush(BrushId::VANTU);
    // An open stroke would paint a further column in each of these passes and change the hash.
    fx.RunIdle(5);
    EXPECT_EQ(fx.LayerHash().toStdString(), painted);

    // Away and back within one pass: the stroke simply goes on.
    fx.PlaceMouse(30, 30);
    // StartDrawing is called directly, with no script behind it. Row 30 has not been painted
    // before, so the first pass of this stroke must change the hash.
    fx.GetBrushManager().StartDrawing();
    fx.SetCurrentBrush(BrushId::ERASER);
    // By the next pass the current brush is again the one that was drawing, so there is no stroke
    // to end.
    fx.SetCurrentBrush(BrushId::VANTU);
    const std::string before = fx.LayerHash().toStdString();
    fx.RunIdle(1);
    EXPECT_TRUE(painter->IsDrawing());
    EXPECT_NE(fx.LayerHash().toStdString(), before);
}

} // namespace
