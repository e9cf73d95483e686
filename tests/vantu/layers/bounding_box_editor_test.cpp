// The nine-handle box editor driven by a scripted mouse: moving, scaling, rotating,
// mirroring, snapping, cursor kinds and drawing.
#include "vantu/layers/bounding_box_editor.h"

#include "vantu/layers/editor_path.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

// Feeds hand-written pointer events to a BoundingBoxEditor and compares its handles, angle,
// scales, cursor and drawing with figures worked out beforehand. Scene holds the mouse, view,
// stroke and editor; its Event writes the shared mouse state and then calls MouseMove, which
// returns what lies under the pointer: 0 to 3 for corners, 4 for the middle or inside, 5 to 8 for
// sides, 9 for the ring, -1 for nothing. Drags are scripted as hover, press, moves with the button
// held, then release, so the handle is chosen before the motion starts. PictureStandIn replaces
// the stroke where corners must scale without turning.
constexpr float kPi = 3.14159265358979f;

// A placed picture stands in here as its four corners.
class PictureStandIn : public BoundingBoxEditableObject
{
public:
    // The corners go top left, top right, bottom left, bottom right, the same order as handles 0
    // to 3, so a test can compare mCorners[3] with handle 3 directly.
    PictureStandIn(float x0, float y0, float x1, float y1)
        : mCorners{{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}
    {}
    BoundingBox<float> GetBoundingBox() override
    {
        // The min and max below rely on a default box that starts inverted, so that the first
        // corner sets all four sides.
        BoundingBox<float> b;
        for (auto const& c : mCorners) {
            b.x0 = std::min(b.x0, c.x);
            b.y0 = std::min(b.y0, c.y);
            b.x1 = std::max(b.x1, c.x);
            b.y1 = std::max(b.y1, c.y);
        }
        return b;
    }
    // The result is measured from centre, not from the canvas origin. With an angle of a quarter
    // turn, a corner at offset (50, 40) lands at u = -40, v = 50.
    BoundingBox<float> GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle) override
    {
        BoundingBox<float> b;
        for (auto const& c : mCorners) {
            float const dx = c.x - centre.x;
            float const dy = c.y - centre.y;
            float const u = dx * std::cos(angle) - dy * std::sin(angle);
            float const v = dx * std::sin(angle) + dy * std::cos(angle);
            b.x0 = std::min(b.x0, u);
            b.y0 = std::min(b.y0, v);
            b.x1 = std::max(b.x1, u);
            b.y1 = std::max(b.y1, v);
        }
        // Shifts the box so that its middle sits at zero: a side pair of -10 and 30 becomes -20
        // and 20. The size stays the same.
        if (centred) {
            float const mx = (b.x0 + b.x1) / 2, my = (b.y0 + b.y1) / 2;
            b = BoundingBox<float>{b.x0 - mx, b.y0 - my, b.x1 - mx, b.y1 - my};
        }
        return b;
    }
    void Move(Coord2d<float> d) override
    {
        for (auto& c : mCorners) {
            c.x += d.x;
            c.y += d.y;
        }
    }
    // s divides the offsets, so it is the inverse of the growth: s = 0.5 takes an offset of 30 to
    // 60. It must not be 0. Scaling comes first, then the turn by a, both about p, which stays in
    // place.
    void ScaleRotate(float s, float a, Coord2d<float> p) override
    {
        for (auto& c : mCorners) {
            float const dx = (c.x - p.x) / s, dy = (c.y - p.y) / s;
            c = {p.x + dx * std::cos(a) - dy * std::sin(a), p.y + dx * std::sin(a) + dy * std::cos(a)};
        }
    }
    void ScaleAxis(int axis, float s, float, Coord2d<float> p) override
    {
        for (auto& c : mCorners) {
            if (axis == 0)
                c.x = p.x + (c.x - p.x) / s;
            if (axis == 1)
                c.y = p.y + (c.y - p.y) / s;
        }
    }
    std::vector<Coord2d<float>> mCorners;
};

// A canvas, a view of it and a pointer that tests move by hand.
struct Scene
{
    explicit Scene(int safeBoundary = 20)
        : canvas(400, 300)
        , renderer(400, 300)
        , viewport(&canvas, &renderer)
        , path(&viewport)
        , editor(&mouse, &viewport)
    {
        // Places the inner snap lines. A boundary of 100 on this canvas of width 400 gives x lines
        // at 100 and 399 - 100 = 299, besides the borders at 0 and 399.
        canvas.mSafeBoundary = safeBoundary;
        viewport.mScale = 1.0f;
        viewport.mInverseScale = 1.0f;
        viewport.mOffset = {0.0f, 0.0f};
    }

    // A stroke whose box is (x0, y0) - (x1, y1), attached to the editor.
    void SetStroke(std::vector<Coord2d<float>> const& pts)
    {
        // Old points go first, so one Scene can be given several strokes in turn.
        path.mPoints.clear();
        for (auto const& c : pts) {
            EditorPoint p;
            p.x = c.x;
            p.y = c.y;
            path.mPoints.push_back(p);
        }
        // The curve is rebuilt before the editor refits, so points and curve agree by the time the
        // object is measured.
        path.UpdateCurve();
        editor.mpObject = &path;
        editor.UpdateFromObject();
    }
    void SetRectStroke(float x0, float y0, float x1, float y1)
    {
        // Four corners clockwise from the top left, then the middle. The fifth point lies inside
        // and does not widen the box, but it shows whether a transform leaves its pivot in place.
        SetStroke({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {(x0 + x1) / 2, (y0 + y1) / 2}});
    }

    // One pointer event: a move to (x, y), or a button change in place.
    int Event(bool move, float x, float y, int button)
    {
        // A button change leaves both positions alone and ignores x and y. pos - pos_prev then
        // still holds the last step, and moved = false is what says that nothing moved.
        if (move) {
            mouse.pos_prev = mouse.pos;
            mouse.pos = {x, y};
        }
        mouse.moved = move;
        mouse.button_pressed = button;
        // The tolerance of 4 is in screen pixels: the hit tests below expect a corner to be found
        // from 3 pixels away and missed from 5.
        return editor.MouseMove(4);
    }
    int Hover(float x, float y) { return Event(true, x, y, 0); }
    int Press() { return Event(false, 0, 0, 1); }
    int DragTo(float x, float y) { return Event(true, x, y, 1); }
    void Release() { Event(false, 0, 0, 0); }
    Coord2d<float> Handle(int i) const { return editor.mHandles[static_cast<std::size_t>(i)]; }

    // Members are built in this order, whatever the initialiser list says. viewport takes the
    // addresses of canvas and renderer, and path and editor that of viewport, so those must be
    // declared earlier. The editor goes on using mouse and viewport by address, so a Scene should
    // not be copied.
    Mouse mouse;
    Canvas canvas;
    RendererSoftware renderer;
    Viewport viewport;
    EditorPath path;
    BoundingBoxEditor editor;
};

float dist(Coord2d<float> a, Coord2d<float> b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(BoundingBoxEditor, SetBoxGivesTheNineHandles)
{
    Scene s;
    s.editor.mAngle = 0.25f;
    s.editor.SetBox({10, 20}, {30, 60});
    // This table fixes the numbering the other tests use: corners 0 to 3, centre 4, then top 5,
    // right 6, bottom 7 and left 8, each side handle halfway along its edge.
    const std::vector<std::pair<float, float>> expected = {{10, 20}, {30, 20}, {10, 60}, {30, 60}, {20, 40},
                                                           {20, 20}, {30, 40}, {20, 60}, {10, 40}};
    ASSERT_EQ(9u, s.editor.mHandles.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, s.editor.mHandles[i].x) << "handle " << i;
        EXPECT_EQ(expected[i].second, s.editor.mHandles[i].y) << "handle " << i;
    }
    // SetBox neither resets the angle nor turns the handles by it; the box above is upright
    // although the angle is 0.25.
    EXPECT_EQ(0.25f, s.editor.mAngle);

    // An inverted pair takes the object's own box.
    s.SetRectStroke(100, 80, 200, 160);
    // FLT_MIN is the smallest positive normal float, not the most negative one, but the pair is
    // still inverted because FLT_MAX is larger. With the angle still 0.25, a left side at exactly
    // 100 shows that the unturned box was taken.
    s.editor.SetBox({FLT_MAX, FLT_MAX}, {FLT_MIN, FLT_MIN});
    EXPECT_EQ(100.0f, s.Handle(0).x);
    EXPECT_EQ(160.0f, s.Handle(3).y);
    EXPECT_EQ(150.0f, s.Handle(4).x);
}

TEST(BoundingBoxEditor, WithoutObjectOrHandles)
{
    Scene s;
    // No object: refitting changes nothing.
    s.editor.SetBox({10, 20}, {30, 60});
    // A copy by value, so that a change to the editor's own handles would show in the comparison.
    auto const handles = s.editor.mHandles;
    s.editor.UpdateFromObject();
    EXPECT_EQ(handles.size(), s.editor.mHandles.size());
    EXPECT_EQ(handles[3].x, s.editor.mHandles[3].x);

    // No handles: no hit, no drag, the plain cursor.
    BoundingBoxEditor bare(&s.mouse, &s.viewport);
    // This is the centre of the box given to s.editor, where that editor would report 4. The bare
    // editor shares the mouse but has no handles, so it must report -1.
    s.mouse.pos = {20, 40};
    s.mouse.button_pressed = 0;
    EXPECT_EQ(-1, bare.MouseMove(4));
    s.mouse.button_pressed = 1;
    s.mouse.moved = true;
    EXPECT_EQ(-1, bare.MouseMove(4));
    EXPECT_EQ(CursorType::BASIC, bare.GetCursorType());

    // An object without points leaves the editor without a frame.
    s.SetRectStroke(100, 80, 200, 160);
    ASSERT_TRUE(s.editor.HasHandles());
    // Only the points are cleared. The refit has to drop the old handles, or the hover at (150,
    // 120) would still find the former centre.
    s.path.mPoints.clear();
    s.editor.UpdateFromObject();
    EXPECT_FALSE(s.editor.HasHandles());
    EXPECT_EQ(-1, s.Hover(150, 120));
}

TEST(BoundingBoxEditor, HitTestHandlesRingAndInside)
{
    Scene s;
    s.SetRectStroke(100, 80, 200, 160); // centre (150, 120)
    struct Case
    {
        float x, y;
        int expected;
    };
    // Handles win over the ring: (203, 120) is 53 from the centre, and 53 * 53 = 2809 lies within
    // the ring, yet the answer is 6. The ring cases sit just either side of its limits: 46 squared
    // is 2116 and 53.8 squared is 2894, while 45.7 gives 2088 and 53.9 gives 2905. They lie above
    // the top edge at y = 80, out of reach of its handle.
    for (Case c :
         {Case{102, 82, 0}, Case{197, 80, 1}, Case{100, 163, 2}, Case{200, 160, 3}, Case{150, 120, 4},
          Case{120, 100, 4}, Case{150, 78, 5}, Case{203, 120, 6}, Case{150, 160, 7}, Case{97, 121, 8},
          // The ring: 2100 <= d^2 <= 2900 around the centre.
          Case{150, 120 - 46.0f, 9}, Case{150, 120 - 53.8f, 9}, Case{150, 120 - 45.7f, -1},
          Case{150, 120 - 53.9f, -1},
          // Outside everything.
          Case{300, 250, -1}, Case{10, 10, -1}}) {
        EXPECT_EQ(c.expected, s.Hover(c.x, c.y)) << c.x << ", " << c.y;
    }
    // Without the ring the same place is outside.
    s.editor.mRingOff = true;
    EXPECT_EQ(-1, s.Hover(150, 120 - 50.0f));

    // Zoomed in twice with an offset, hover follows the view (tolerances in screen pixels).
    s.editor.mRingOff = false;
    s.viewport.mScale = 2.0f;
    s.viewport.mOffset = {-50.0f, -40.0f};
    // A canvas point shows at (point + offset) * scale, so corner 3 at (200, 160) is at (300, 240)
    // on screen. 3 pixels beside it hits although that is only 1.5 canvas pixels; (305, 242)
    // misses.
    EXPECT_EQ(3, s.Hover((200 - 50) * 2 + 3, (160 - 40) * 2));
    EXPECT_EQ(-1, s.Hover((200 - 50) * 2 + 5, (160 - 40) * 2 + 2));
}

TEST(BoundingBoxEditor, CornerMovedOnACircleOnlyRotates)
{
    Scene s;
    s.SetRectStroke(100, 80, 200, 160);
    // A copy taken before the drag, since the editor changes s.path itself.
    const EditorPath before = s.path;
    Coord2d<float> const c{150, 120};
    float const r = dist(s.Handle(3), c);
    float const start = std::atan2(40.0f, 50.0f);

    s.Hover(200, 160);
    ASSERT_EQ(3, s.Press());
    float const turn = 0.6f;
    for (int k = 1; k <= 12; ++k) {
        // Twelve steps of 0.05 radians along the circle through corner 3, whose radius is
        // hypot(50, 40), about 64. With the distance to the centre constant, the scale has to stay
        // 1 while the angle adds up to 0.6.
        float const a = start + turn * k / 12;
        s.DragTo(c.x + r * std::cos(a), c.y + r * std::sin(a));
    }
    s.Release();

    EXPECT_NEAR(turn, s.editor.mAngle, 1e-4);
    EXPECT_NEAR(1.0f, s.editor.mScaleX, 1e-4);
    EXPECT_NEAR(1.0f, s.editor.mScaleY, 1e-4);
    EXPECT_NEAR(1.0f, s.editor.mSurfaceScale, 1e-4);
    EXPECT_EQ(1, s.editor.mMirrorSign);
    EXPECT_TRUE(s.editor.mChanged);
    // Each point turned about the centre, none moved nearer or further.
    for (std::size_t i = 0; i < before.mPoints.size(); ++i) {
        float const dx = before.mPoints[i].x - c.x, dy = before.mPoints[i].y - c.y;
        // The expected place is worked out in one turn from the copy, while the editor got there
        // in twelve, so the tolerance has to cover the rounding gathered on the way.
        EXPECT_NEAR(c.x + dx * std::cos(turn) - dy * std::sin(turn), s.path.mPoints[i].x, 2e-3) << i;
        EXPECT_NEAR(c.y + dx * std::sin(turn) + dy * std::cos(turn), s.path.mPoints[i].y, 2e-3) << i;
    }
    // The grabbed corner is under the pointer.
    EXPECT_NEAR(s.mouse.pos.x, s.Handle(3).x, 2e-3);
    EXPECT_NEAR(s.mouse.pos.y, s.Handle(3).y, 2e-3);
    EXPECT_NEAR(100.0f, dist(s.Handle(0), s.Handle(1)), 1e-3);
}

TEST(BoundingBoxEditor, CornerMovedRadiallyToTwiceTheDistanceDoubles)
{
    Scene s;
    s.SetRectStroke(120, 100, 180, 140); // centre (150, 120), corner 3 at (180, 140)
    const EditorPath before = s.path;
    s.Hover(180, 140);
    ASSERT_EQ(3, s.Press());
    // Each step follows the line from the centre through the corner, so no turn arises. The offset
    // (30, 20) grows to (60, 40): factor 2 on both axes and 2 * 2 = 4 for the surface.
    for (int k = 1; k <= 10; ++k)
        s.DragTo(180 + 3.0f * k, 140 + 2.0f * k);
    s.Release();

    EXPECT_NEAR(0.0f, s.editor.mAngle, 1e-5);
    EXPECT_NEAR(2.0f, s.editor.mScaleX, 1e-4);
    EXPECT_NEAR(2.0f, s.editor.mScaleY, 1e-4);
    EXPECT_NEAR(4.0f, s.editor.mSurfaceScale, 1e-3);
    EXPECT_NEAR(90.0f, s.Handle(0).x, 1e-3);
    EXPECT_NEAR(80.0f, s.Handle(0).y, 1e-3);
    EXPECT_NEAR(210.0f, s.Handle(3).x, 1e-3);
    EXPECT_NEAR(160.0f, s.Handle(3).y, 1e-3);
    for (std::size_t i = 0; i < before.mPoints.size(); ++i) {
        EXPECT_NEAR(150 + 2 * (before.mPoints[i].x - 150), s.path.mPoints[i].x, 1e-3) << i;
        EXPECT_NEAR(120 + 2 * (before.mPoints[i].y - 120), s.path.mPoints[i].y, 1e-3) << i;
    }
    // The curve is checked as well as the points, as it could otherwise lag behind them unnoticed.
    EXPECT_NEAR(150 + 2 * (before.mCurve[7].x - 150), s.path.mCurve[7].x, 1e-3);
}

TEST(BoundingBoxEditor, EdgeDraggedAcrossTheOppositeEdgeMirrors)
{
    struct Case
    {
        // True scales about the middle of the frame, so both edges move; false keeps the opposite
        // edge in place.
        bool centrePivot;
        float mirrorAxis; // x about which the stroke is mirrored and scaled
    };
    // Each case gets a new Scene, as the first drag leaves its stroke mirrored.
    for (Case c : {Case{true, 150}, Case{false, 100}}) {
        SCOPED_TRACE(c.centrePivot);
        Scene s;
        s.SetRectStroke(100, 80, 200, 160);
        s.editor.mCentrePivot = c.centrePivot;
        const EditorPath before = s.path;
        s.Hover(200, 120);
        ASSERT_EQ(6, s.Press());
        // Right edge dragged left, over the middle and the left edge, never onto either line.
        for (int k = 1; k <= 12; ++k)
            s.DragTo(200.0f - 12.0f * k, 120);
        // The steps pass 152 to 140 and 104 to 92, skipping 150 and 100, where the wanted factor
        // would be 0.
        s.Release();
        // Ended at x = 56.
        float const factor = (56 - c.mirrorAxis) / (200 - c.mirrorAxis);
        EXPECT_EQ(-1, s.editor.mMirrorSign);
        EXPECT_NEAR(std::fabs(factor), s.editor.mScaleX, 1e-3);
        EXPECT_NEAR(1.0f, s.editor.mScaleY, 1e-6);
        // Handle 6 stays under the pointer after crossing over; the left and right handles do not
        // swap numbers.
        EXPECT_NEAR(56.0f, s.Handle(6).x, 1e-3);
        for (std::size_t i = 0; i < before.mPoints.size(); ++i) {
            EXPECT_NEAR(c.mirrorAxis + (before.mPoints[i].x - c.mirrorAxis) * factor, s.path.mPoints[i].x,
                        1e-2)
                << i;
            EXPECT_EQ(before.mPoints[i].y, s.path.mPoints[i].y) << i;
        }
    }
}

TEST(BoundingBoxEditor, RingDragTurnsTheFrameOnly)
{
    Scene s;
    s.SetRectStroke(100, 80, 200, 160);
    const EditorPath before = s.path;
    Coord2d<float> const c{150, 120};
    // 50 pixels straight above the centre, in the middle of the ring and at angle -kPi / 2, where
    // the drag below starts.
    ASSERT_EQ(9, s.Hover(150, 70));
    s.Press();
    // Cleared after the press, so the check after the release covers the ring drag and nothing
    // earlier.
    s.editor.mChanged = false;
    float const turn = 0.5f;
    for (int k = 1; k <= 5; ++k) {
        float const a = -kPi / 2 + turn * k / 5;
        EXPECT_EQ(9, s.DragTo(c.x + 50 * std::cos(a), c.y + 50 * std::sin(a)));
        EXPECT_FALSE(s.editor.mDragging);
    }
    s.Release();

    EXPECT_NEAR(turn, s.editor.mAngle, 1e-4);
    EXPECT_FALSE(s.editor.mChanged);
    for (std::size_t i = 0; i < before.mPoints.size(); ++i) {
        // Compared exactly, because a ring drag must not write to the points at all; even a turn
        // there and back could leave rounding behind.
        EXPECT_EQ(before.mPoints[i].x, s.path.mPoints[i].x);
        EXPECT_EQ(before.mPoints[i].y, s.path.mPoints[i].y);
    }
    // The frame is turned by the angle and holds the stroke: its top edge runs along the
    // angle, and every corner of the stroke lies inside.
    Coord2d<float> const h0 = s.Handle(0), h1 = s.Handle(1), h2 = s.Handle(2);
    EXPECT_NEAR(turn, std::atan2(h1.y - h0.y, h1.x - h0.x), 1e-4);
    float const w = dist(h0, h1), h = dist(h0, h2);
    for (auto const& p : before.mPoints) {
        // u and v are the point's distances from handle 0 along the top and left edges, found by
        // projecting onto those edges' unit vectors. Inside the frame they run from 0 to w and
        // from 0 to h. A tight frame round this stroke at 0.5 radians is about 126 by 118.
        float const u = (p.x - h0.x) * (h1.x - h0.x) / w + (p.y - h0.y) * (h1.y - h0.y) / w;
        float const v = (p.x - h0.x) * (h2.x - h0.x) / h + (p.y - h0.y) * (h2.y - h0.y) / h;
        EXPECT_GE(u, -1e-3);
        EXPECT_LE(u, w + 1e-3);
        EXPECT_GE(v, -1e-3);
        EXPECT_LE(v, h + 1e-3);
    }
    EXPECT_NEAR(150.0f, s.Handle(4).x, 1e-3);
    EXPECT_NEAR(120.0f, s.Handle(4).y, 1e-3);
}

TEST(BoundingBoxEditor, SnappingAtCanvasEdgeHoldsThenJumps)
{
    Scene s(100); // snap lines x: 0, 100, 299, 399
    s.SetRectStroke(12, 130, 42, 170);
    s.Hover(27, 150);
    ASSERT_EQ(4, s.Press());
    // The left side moves freely to 4. Having come within 5 of the line at 0, it jumps there on
    // step 9 and stays while the steps are swallowed. Step 14 brings the swallowed motion to -6,
    // more than 5, and it is released at once, so the frame lands on -6 and not on -2, where the
    // pointer alone would have put it.
    const std::vector<float> expectedLeft = {11, 10, 9, 8, 7, 6, 5, 4, 0, 0, 0, 0, 0, -6, -7, -8};
    for (std::size_t k = 0; k < expectedLeft.size(); ++k) {
        s.editor.mChanged = false;
        float const left = s.Handle(0).x;
        s.DragTo(27 - static_cast<float>(k + 1), 150);
        EXPECT_EQ(expectedLeft[k], s.Handle(0).x) << "step " << k + 1;
        EXPECT_EQ(expectedLeft[k], s.path.GetBoundingBox().x0) << "step " << k + 1;
        EXPECT_EQ(130.0f, s.Handle(0).y);
        // mChanged must be set on exactly those steps that moved the frame. On steps 10 to 13 the
        // pointer moves but the frame holds at 0, so it has to stay false.
        EXPECT_EQ(left != expectedLeft[k], s.editor.mChanged) << "step " << k + 1;
    }
    // Releasing and hovering drops the swallowed motion.
    s.Release();
    EXPECT_EQ(0.0f, s.editor.mSnapCarry.x);
}

TEST(BoundingBoxEditor, SnappingFollowsTheSafeBoundaryAndTheZoom)
{
    Scene s(100);
    s.SetRectStroke(110, 130, 140, 170);
    // Zoomed in twice: 5 screen pixels are 2.5 canvas pixels.
    s.viewport.mScale = 2.0f;
    s.Hover(125 * 2, 150 * 2);
    ASSERT_EQ(4, s.Press());
    std::vector<float> lefts;
    for (int k = 1; k <= 10; ++k) {
        // Two screen pixels a step are one canvas pixel at this zoom, which keeps the expected
        // positions whole and lets them be compared exactly.
        s.DragTo(250 - 2.0f * k, 300);
        lefts.push_back(s.Handle(0).x);
    }
    // 109..103 freely, then onto the line at 100 from 102 (inside 97.5 .. 102.5).
    EXPECT_EQ((std::vector<float>{109, 108, 107, 106, 105, 104, 103, 102, 100, 100}), lefts);
}

TEST(BoundingBoxEditor, CursorKindsOfStrokeAndPictureFrames)
{
    Scene s;
    s.SetRectStroke(100, 80, 200, 160);
    struct Case
    {
        float x, y;
        CursorType::Enum stroke;
        CursorType::Enum picture;
    };
    PictureStandIn picture(100, 80, 200, 160);
    // Both editors read the same mouse, so after one Hover a plain MouseMove call is enough to put
    // the second editor through the same event.
    BoundingBoxEditor pictureEditor(&s.mouse, &s.viewport);
    pictureEditor.mpObject = &picture;
    pictureEditor.mCornerScaleOnly = true;
    pictureEditor.mRingOff = true;
    pictureEditor.mCentrePivot = false;
    // The inverted pair makes the editor fetch the box from the picture, so mpObject must be set
    // before this call.
    pictureEditor.SetBox({FLT_MAX, FLT_MAX}, {FLT_MIN, FLT_MIN});

    // Opposite corners share a diagonal and so a cursor: 0 and 3 take one kind, 1 and 2 the other.
    // At (150, 70) the pointer is on the stroke's ring, but the picture's editor has it switched
    // off and shows the plain cursor.
    for (Case c : {Case{100, 80, CursorType::ROTATE, CursorType::SCALE_CROSS1},
                   Case{200, 80, CursorType::ROTATE, CursorType::SCALE_CROSS2},
                   Case{100, 160, CursorType::ROTATE, CursorType::SCALE_CROSS2},
                   Case{200, 160, CursorType::ROTATE, CursorType::SCALE_CROSS1},
                   Case{130, 110, CursorType::MOVE, CursorType::MOVE},
                   Case{150, 80, CursorType::SCALE_VERT, CursorType::SCALE_VERT},
                   Case{150, 160, CursorType::SCALE_VERT, CursorType::SCALE_VERT},
                   Case{200, 120, CursorType::SCALE_HORIZ, CursorType::SCALE_HORIZ},
                   Case{100, 120, CursorType::SCALE_HORIZ, CursorType::SCALE_HORIZ},
                   Case{150, 70, CursorType::ROTATE, CursorType::BASIC},
                   Case{350, 250, CursorType::BASIC, CursorType::BASIC}}) {
        s.Hover(c.x, c.y);
        EXPECT_EQ(c.stroke, s.editor.GetCursorType()) << c.x << ", " << c.y;
        pictureEditor.MouseMove(4);
        EXPECT_EQ(c.picture, pictureEditor.GetCursorType()) << c.x << ", " << c.y;
    }

    // While the button is held the kind of the grabbed handle stays, wherever the pointer is.
    s.Hover(150, 80);
    ASSERT_EQ(CursorType::SCALE_VERT, s.editor.GetCursorType());
    s.Press();
    s.DragTo(150, 60);
    s.DragTo(180, 30);
    EXPECT_EQ(CursorType::SCALE_VERT, s.editor.GetCursorType());
    s.Release();

    // A frame turned by a quarter: the side handles are now on top and bottom.
    s.editor.mAngle = kPi / 2;
    s.editor.UpdateFromObject();
    s.Hover(s.Handle(6).x, s.Handle(6).y);
    EXPECT_EQ(6, s.editor.mHandle);
    // The cursor follows the direction in which the handle now lies, not its number: handle 6, the
    // right side of an upright frame, has turned to the vertical.
    EXPECT_EQ(CursorType::SCALE_VERT, s.editor.GetCursorType());
    s.Hover(s.Handle(5).x, s.Handle(5).y);
    EXPECT_EQ(CursorType::SCALE_HORIZ, s.editor.GetCursorType());
}

TEST(BoundingBoxEditor, PictureCornerScalesAboutTheOppositeCorner)
{
    Scene s;
    PictureStandIn picture(100, 80, 200, 160);
    BoundingBoxEditor& e = s.editor;
    e.mpObject = &picture;
    e.mCornerScaleOnly = true;
    e.mRingOff = true;
    e.mCentrePivot = false;
    e.SetBox({FLT_MAX, FLT_MAX}, {FLT_MIN, FLT_MIN});
    s.Hover(200, 160);
    ASSERT_EQ(3, s.Press());
    // Away from the opposite corner, which stays.
    for (int k = 1; k <= 10; ++k)
        s.DragTo(200 + 10.0f * k, 160 + 8.0f * k);
    EXPECT_NEAR(100.0f, s.Handle(0).x, 1e-3);
    EXPECT_NEAR(80.0f, s.Handle(0).y, 1e-3);
    EXPECT_NEAR(300.0f, s.Handle(3).x, 1e-2);
    EXPECT_NEAR(240.0f, s.Handle(3).y, 1e-2);
    EXPECT_NEAR(300.0f, picture.mCorners[3].x, 1e-2);
    EXPECT_NEAR(100.0f, picture.mCorners[0].x, 1e-3);
    // Sideways: corners never turn the picture.
    for (int k = 1; k <= 5; ++k)
        s.DragTo(300 + 10.0f * k, 240 - 15.0f * k);
    s.Release();
    // Exact comparisons, as a picture frame should not take up even a rounding-sized turn from the
    // sideways drag.
    EXPECT_EQ(0.0f, e.mAngle);
    EXPECT_EQ(s.Handle(0).y, s.Handle(1).y);
    EXPECT_EQ(s.Handle(0).x, s.Handle(2).x);
    EXPECT_EQ(picture.mCorners[0].y, picture.mCorners[1].y);
}

TEST(BoundingBoxEditor, FlatStrokeFramesKeepFiniteScales)
{
    // A straight horizontal or vertical stroke has a frame without height or width; its
    // coinciding handles hide the side handles from the pointer, so those are grabbed
    // directly.
    struct Case
    {
        char const* name;
        std::vector<Coord2d<float>> points;
        float hx, hy; // where the pointer grabs
        int handle;   // the handle grabbed
        float dx, dy; // drag per step
    };
    const std::vector<Coord2d<float>> horizontal = {{100, 120}, {150, 120}, {200, 120}};
    const std::vector<Coord2d<float>> vertical = {{150, 60}, {150, 120}, {150, 180}};
    // In the horizontal stroke handles 1, 3 and 6 all lie at (200, 120); in the vertical one 2, 3
    // and 7 lie at (150, 180). The drags lead away from the centre, so the surface scale must end
    // above 1.
    for (Case c : {Case{"horizontal, corner", horizontal, 200, 120, 1, 6, 3},
                   Case{"vertical, corner", vertical, 150, 180, 2, 3, 6},
                   Case{"horizontal, right side", horizontal, 200, 120, 6, 5, 0},
                   Case{"vertical, bottom side", vertical, 150, 180, 7, 0, 5}}) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.SetStroke(c.points);
        s.Hover(c.hx, c.hy);
        s.Press();
        // Replaces whatever the hit test chose among the coinciding handles. It has to follow the
        // press and precede the first drag step.
        s.editor.mHandle = c.handle;
        for (int k = 1; k <= 5; ++k)
            s.DragTo(c.hx + c.dx * k, c.hy + c.dy * k);
        s.Release();
        EXPECT_TRUE(std::isfinite(s.editor.mScaleX));
        EXPECT_TRUE(std::isfinite(s.editor.mScaleY));
        EXPECT_TRUE(std::isfinite(s.editor.mSurfaceScale));
        EXPECT_GT(s.editor.mSurfaceScale, 1.0f);
        // The axis without extent has no length to compare with, and a ratio there would be 0 / 0.
        // Its scale must stay exactly 1: mScaleY for a horizontal stroke, mScaleX for a vertical
        // one.
        EXPECT_EQ(1.0f, c.points[0].y == c.points[1].y ? s.editor.mScaleY : s.editor.mScaleX);
        for (auto const& p : s.path.mPoints) {
            EXPECT_TRUE(std::isfinite(p.x));
            EXPECT_TRUE(std::isfinite(p.y));
        }
    }
}

TEST(BoundingBoxEditor, CopiesAreIndependent)
{
    Scene s;
    s.SetRectStroke(100, 80, 200, 160);
    s.editor.mMirrorSign = -1;
    // The object pointer is shared by both editors, but the handles are the copy's own, so moving
    // one there leaves the original at 100.
    BoundingBoxEditor copy(s.editor);
    EXPECT_EQ(s.editor.mpObject, copy.mpObject);
    EXPECT_EQ(-1, copy.mMirrorSign);
    copy.mHandles[0].x = 105.0f;
    EXPECT_EQ(100.0f, s.Handle(0).x);
}

// Any pixel of the 3 x 3 block around (x, y) painted.
bool painted_near(QImage const& image, int x, int y)
{
    // The margin of one pixel allows for where a thin line is rounded to. x and y must be at least
    // one pixel inside the image, as the loop reads all the neighbours.
    for (int j = y - 1; j <= y + 1; ++j) {
        for (int i = x - 1; i <= x + 1; ++i) {
            if (qAlpha(image.pixel(i, j)) != 0)
                return true;
        }
    }
    return false;
}

TEST(BoundingBoxEditor, DrawsBoxRingAndHandlesInScreenPixels)
{
    Scene s;
    s.SetRectStroke(100, 80, 200, 160);
    s.viewport.mScale = 2.0f;
    s.viewport.mOffset = {-50.0f, -40.0f}; // frame on screen: (100, 80) - (300, 240)
    QImage image(400, 320, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        painter.setPen(QPen(Qt::red, 1));
        s.editor.DrawBox(&painter);
        // The radius is in screen pixels and does not grow with the zoom: the ring is expected at
        // 160 + 50 = 210, not at 260.
        s.editor.DrawRing(&painter, 50);
    }
    EXPECT_TRUE(painted_near(image, 200, 80));  // top edge
    EXPECT_TRUE(painted_near(image, 302, 160)); // right edge, 2 pixels out
    EXPECT_TRUE(painted_near(image, 200, 242)); // bottom edge, 2 pixels out
    EXPECT_TRUE(painted_near(image, 100, 160)); // left edge
    EXPECT_FALSE(painted_near(image, 290, 160));
    // Inside the frame and about 64 pixels from the centre, so clear of the edges and of the ring.
    EXPECT_FALSE(painted_near(image, 250, 200));
    // Ring points at radius 50 round the centre (200, 160); at angle 0, u = 0 lies below it.
    EXPECT_TRUE(painted_near(image, 200, 210));
    // Halfway between the centre and the ring, so a filled disc would fail here.
    EXPECT_FALSE(painted_near(image, 200, 185));
}

} // namespace
