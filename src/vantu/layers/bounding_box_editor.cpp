/*
 * Turns pointer moves into edits of a framed object. It hit-tests nine handles and a ring, then
 * scales, turns, mirrors or moves the frame and hands the matching transform to the object.
 * MouseMove drives it: with the button up it copies the view and picks a handle, with the button
 * down it keeps that handle, sets the pivot and runs one drag step. A step applies only the motion
 * since the previous pointer position, so handles, angle and scale factors build up over the drag.
 * Hit tests use the copied view, while drawing reads the live one.
 */
#include "vantu/layers/bounding_box_editor.h"

#include "vantu/brushes/bounding_box_editable_object.h"
#include "vantu/image/geometry.h"
#include "vantu/view/mouse.h"
#include "vantu/view/viewport.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace {

// What the pointer grabbed when the button went down; shared by every box editor so the
// cursor keeps its kind while a drag runs off the handle.
enum class CursorGroup
{
    NONE,
    CORNER,
    MOVE,
    VERTICAL,
    HORIZONTAL,
    RING,
};
// GetCursorType writes it while the button is up and reads it while the button is down, so a drag
// keeps showing the kind last hovered.
CursorGroup gCursorGroup = CursorGroup::NONE;

// Floors for the distances that the drag steps divide by. A pointer right on the pivot or on the
// fixed line then gives a large but finite factor instead of a division by zero.
constexpr float kMinPivotDistance = 0.1f;
constexpr float kMinLineDistance = 0.01f;
constexpr float kSnapRadius = 5.0f; // screen pixels
constexpr char const* kHandlePixmap = ":/cursors/snap_key.png";
constexpr char const* kCentrePixmap = ":/cursors/snap_center.png";

float distance(Coord2d<float> a, Coord2d<float> b)
{
    float const dx = a.x - b.x;
    float const dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

BoundingBoxEditor::BoundingBoxEditor(Mouse* mouse, Viewport* viewport)
    : mpMouse(mouse)
    , mpViewport(viewport)
{
    // The handle pictures live in this static library's resources; registering pulls them in.
    Q_INIT_RESOURCE(layers_resources);
    CopyView();
}

// Without a viewport the copy stays at offset 0 and scale 1, so canvas and screen pixels coincide.
// Both ends of one pointer motion are converted with the same copy.
void BoundingBoxEditor::CopyView()
{
    if (!mpViewport)
        return;
    mViewOffset = mpViewport->mOffset;
    mViewScale = mpViewport->mScale;
}

// The offset is in canvas pixels and is added before scaling: x = 10 with offset 5 and scale 2
// lands at 30.
Coord2d<float> BoundingBoxEditor::ToScreen(Coord2d<float> c) const
{
    return {(c.x + mViewOffset.x) * mViewScale, (c.y + mViewOffset.y) * mViewScale};
}

// Reads mpMouse unchecked; the drag steps that call it test the pointer first.
Coord2d<float> BoundingBoxEditor::MouseCanvas(bool previous) const
{
    Coord2d<float> const s = previous ? mpMouse->pos_prev : mpMouse->pos;
    return Viewport::CanvasFromScreen(s, mViewScale, mViewOffset);
}

void BoundingBoxEditor::SetBox(Coord2d<float> min, Coord2d<float> max)
{
    float x0 = min.x, y0 = min.y, x1 = max.x, y1 = max.y;
    // One inverted axis is enough to replace both axes by the object's own box.
    if (x0 > x1 || y0 > y1) {
        BoundingBox<float> const box = GetObjectBoundingBox();
        x0 = box.x0;
        y0 = box.y0;
        x1 = box.x1;
        y1 = box.y1;
    }
    // Nothing to frame: handles at the float limits would only poison every later step.
    if (!(x0 <= x1 && y0 <= y1)) {
        // The negated test also catches NaN coordinates. The grabbed handle and the drag flag go
        // together with the handles, so neither refers to a frame that no longer exists.
        mHandles.clear();
        mHandle = NONE;
        mDragging = false;
        return;
    }
    float const cx = (x0 + x1) / 2;
    float const cy = (y0 + y1) / 2;
    // The order must match the Handle enum, because handles are looked up by its values. For a box
    // from 0,0 to 10,20 CENTRE is 5,10 and RIGHT is 10,10. A box of zero width or height still
    // gets all nine.
    mHandles = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {cx, cy}, {cx, y0}, {x1, cy}, {cx, y1}, {x0, cy}};
}

// Works in two passes: the axis-aligned box supplies the centre, then FitRotatedBox replaces that
// frame by one turned by mAngle about it.
void BoundingBoxEditor::UpdateFromObject()
{
    if (!mpObject)
        return;
    BoundingBox<float> const box = mpObject->GetBoundingBox();
    SetBox({box.x0, box.y0}, {box.x1, box.y1});
    if (HasHandles())
        FitRotatedBox(mHandles[CENTRE], 0.0f);
}

BoundingBox<float> BoundingBoxEditor::GetObjectBoundingBox() const
{
    return mpObject ? mpObject->GetBoundingBox() : BoundingBox<float>();
}

// Handles and object get the same delta, so they stay together without a refit.
void BoundingBoxEditor::Move(Coord2d<float> delta)
{
    for (Coord2d<float>& h : mHandles) {
        h.x += delta.x;
        h.y += delta.y;
    }
    if (mpObject)
        mpObject->Move(delta);
}

// Hit tests run only while the button is up. The handle found by the last hover therefore stays
// grabbed for the whole drag, even when the pointer runs off it.
int BoundingBoxEditor::MouseMove(int tolerance)
{
    mButtonHeld = mpMouse && mpMouse->button_pressed == 1;
    if (!mpMouse || !HasHandles()) {
        mHandle = NONE;
        mDragging = false;
        return mHandle;
    }
    if (!mButtonHeld) {
        // Hover: the view may have been zoomed or panned since the last drag.
        CopyView();
        mHandle = HitTest(tolerance);
        mDragging = false;
        // Motion held back by snapping belongs to one drag; left here it would jump into the next.
        mSnapCarry = {0.0f, 0.0f};
        return mHandle;
    }
    // Without a grabbed handle there is nothing to drag, and without motion there is no step to
    // apply.
    if (mHandle == NONE || !mpMouse->moved)
        return mHandle;

    mDragging = true;
    CopyView();
    mPivot = mHandles[CENTRE];
    if (!mCentrePivot) {
        // Indexed by the grabbed handle. RING is 9, the same value as NUM_HANDLES, so it fails the
        // range test below and the ring turns about the centre in either pivot mode.
        static int const opposite[] = {BOTTOM_RIGHT, BOTTOM_LEFT, TOP_RIGHT, TOP_LEFT, CENTRE,
                                       BOTTOM,       LEFT,        TOP,       RIGHT};
        if (mHandle >= 0 && mHandle < NUM_HANDLES)
            mPivot = mHandles[opposite[mHandle]];
    }

    switch (mHandle) {
        case TOP_LEFT:
        case TOP_RIGHT:
        case BOTTOM_LEFT:
        case BOTTOM_RIGHT:
            DragScaleRotate(true, !mCornerScaleOnly, true);
            break;
        case CENTRE:
            DragMove();
            break;
        case TOP:
        case RIGHT:
        case BOTTOM:
        case LEFT:
            DragAxis();
            break;
        case RING:
            // The ring turns the frame around the object, not the object.
            DragScaleRotate(false, true, false);
            mDragging = false;
            break;
        default:
            break;
    }
    return mHandle;
}

// Tests by priority: the nearest handle strictly within tolerance, then the ring, then the inside
// of the frame, which counts as CENTRE and so starts a move. The ring is thus found even where it
// runs through the frame.
int BoundingBoxEditor::HitTest(int tolerance) const
{
    if (!HasHandles() || !mpMouse)
        return NONE;
    Coord2d<float> const m = mpMouse->pos;
    int nearest = NONE;
    float nearestD2 = 0.0f;
    for (int i = 0; i < NUM_HANDLES; ++i) {
        Coord2d<float> const s = ToScreen(mHandles[i]);
        float const dx = s.x - m.x;
        float const dy = s.y - m.y;
        float const d2 = dx * dx + dy * dy;
        // The first handle is taken at whatever distance, so nearestD2 is set before it is
        // compared; on a tie the lower index stays.
        if (nearest == NONE || d2 < nearestD2) {
            nearest = i;
            nearestD2 = d2;
        }
    }
    if (static_cast<float>(tolerance * tolerance) > nearestD2)
        return nearest;
    if (!mRingOff && HitTestRing(5.0f * tolerance, RING_RADIUS) == RING)
        return RING;

    // Inside the quadrilateral top-left, top-right, bottom-right, bottom-left (even-odd).
    Coord2d<float> const quad[4] = {ToScreen(mHandles[TOP_LEFT]), ToScreen(mHandles[TOP_RIGHT]),
                                    ToScreen(mHandles[BOTTOM_RIGHT]), ToScreen(mHandles[BOTTOM_LEFT])};
    // Each edge that crosses the pointer's height to the right of the pointer flips the flag; an
    // odd number of flips means inside. Edges that do not span that height are skipped first, so
    // the division never meets a zero b.y - a.y.
    bool inside = false;
    for (int i = 0, j = 3; i < 4; j = i++) {
        Coord2d<float> const a = quad[i];
        Coord2d<float> const b = quad[j];
        if ((a.y > m.y) != (b.y > m.y) && m.x < (b.x - a.x) * (m.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside ? CENTRE : NONE;
}

// Compares squares, so the band is not simply radius plus or minus tolerance. For radius 50 and
// tolerance 25 the squared distance must lie in 1875 to 3125, which is about 43.3 to 55.9 pixels.
// Once tolerance reaches the radius, the whole disc counts.
int BoundingBoxEditor::HitTestRing(float tolerance, float radius) const
{
    if (!HasHandles() || !mpMouse)
        return NONE;
    Coord2d<float> const c = ToScreen(mHandles[CENTRE]);
    float const dx = mpMouse->pos.x - c.x;
    float const dy = mpMouse->pos.y - c.y;
    float const d2 = dx * dx + dy * dy;
    float const r2 = radius * radius;
    float const t2 = tolerance * tolerance;
    return (r2 - t2 <= d2 && d2 <= r2 + t2) ? RING : NONE;
}

// Measured from corner to corner, so it also holds for a turned frame. It indexes the handles
// unchecked, so callers need HasHandles first.
float BoundingBoxEditor::FrameWidth() const
{
    return distance(mHandles[TOP_LEFT], mHandles[TOP_RIGHT]);
}

float BoundingBoxEditor::FrameHeight() const
{
    return distance(mHandles[TOP_RIGHT], mHandles[BOTTOM_RIGHT]);
}

// w0 and h0 are the frame size before the handles moved. A width going from 50 to 75 multiplies
// mScaleX by 1.5. Lengths carry no sign, so a flip made by DragAxis shows in mMirrorSign instead.
void BoundingBoxEditor::UpdateScales(float w0, float h0)
{
    // A frame without width or height (a straight horizontal or vertical stroke) cannot
    // tell how much that side changed: its factor stays as it was instead of 0/0.
    if (w0 != 0.0f)
        mScaleX *= FrameWidth() / w0;
    if (h0 != 0.0f)
        mScaleY *= FrameHeight() / h0;
    mSurfaceScale = mScaleX * mScaleY;
}

// Scales and turns the handles about mPivot by what the pointer did between its last two
// positions. With apply the object gets the same divisor, angle and pivot; without it only the
// frame changes and is then refitted.
void BoundingBoxEditor::DragScaleRotate(bool apply, bool rotate, bool scale)
{
    if (!HasHandles() || !mpMouse)
        return;
    Coord2d<float> const p = mPivot;
    Coord2d<float> const m0 = MouseCanvas(true);
    Coord2d<float> const m1 = MouseCanvas(false);

    float delta = 0.0f;
    if (rotate) {
        // The angle swept around the pivot between the two positions. It is added to mAngle, which
        // keeps the total turn of the frame.
        delta = static_cast<float>(std::atan2(p.y - m1.y, p.x - m1.x)) -
                static_cast<float>(std::atan2(p.y - m0.y, p.x - m0.x));
        mAngle += delta;
    }

    float r = 1.0f;
    int k = 1;
    if (scale) {
        float a = distance(p, m0);
        float b = distance(p, m1);
        // The negated comparison replaces a NaN distance as well as a small one.
        if (!(a > kMinPivotDistance))
            a = kMinPivotDistance;
        if (!(b > kMinPivotDistance))
            b = kMinPivotDistance;
        r = a / b;
        // Scaling without turning needs a sign: when the pointer passes to the other side of the
        // pivot in x, -1 carries the handles through the pivot. When turning is on, delta already
        // contains that half turn.
        if (!rotate)
            k = ((m0.x - p.x >= 0) == (m1.x - p.x >= 0)) ? 1 : -1;
    }
    // Offsets are divided by this, so values below 1 enlarge. A pointer going from 50 to 100
    // pixels away from the pivot gives 0.5, and a handle 30 away ends up 60 away.
    float const divisor = k * r;

    // Must be read before the loop moves the handles, as UpdateScales compares old and new size.
    float const w0 = FrameWidth();
    float const h0 = FrameHeight();
    double const c = std::cos(static_cast<double>(delta));
    double const s = std::sin(static_cast<double>(delta));
    for (Coord2d<float>& h : mHandles) {
        double const dx = (static_cast<double>(h.x) - p.x) / divisor;
        double const dy = (static_cast<double>(h.y) - p.y) / divisor;
        h.x = static_cast<float>(p.x + dx * c - dy * s);
        h.y = static_cast<float>(p.y + dx * s + dy * c);
    }
    // Comes before the refit below, so a frame that is rebuilt to another size does not count as
    // scaling.
    UpdateScales(w0, h0);

    if (apply) {
        if (mpObject) {
            mpObject->ScaleRotate(divisor, delta, p);
            if (divisor != 1.0f || delta != 0.0f)
                mChanged = true;
        }
    } else {
        // The angle changed but the object did not, so the frame is fitted around it again at the
        // new angle.
        FitRotatedBox(p, 0.0f);
    }
}

// Stretches the frame along one of its own axes by comparing how far the pointer was and is from a
// fixed line. The line runs through the centre or along the opposite side, depending on
// mCentrePivot.
void BoundingBoxEditor::DragAxis()
{
    if (!HasHandles() || !mpMouse || mHandle < TOP || mHandle > LEFT)
        return;
    Coord2d<float> const m0 = MouseCanvas(true);
    Coord2d<float> const m1 = MouseCanvas(false);
    Coord2d<float> d{m1.x - m0.x, m1.y - m0.y};
    // The handle is what snaps, but the factor is measured at the pointer, so the snapped motion
    // is added to the pointer's old position.
    d = SnapDelta(mHandles[mHandle], mHandles[mHandle], d);
    Coord2d<float> const m2{m0.x + d.x, m0.y + d.y};

    // 1 stretches along the frame's own height, 0 along its width, whatever the angle.
    int const axis = (mHandle == TOP || mHandle == BOTTOM) ? 1 : 0;
    Coord2d<float> l1, l2;
    if (mCentrePivot) {
        l1 = axis == 1 ? mHandles[RIGHT] : mHandles[TOP];
        l2 = axis == 1 ? mHandles[LEFT] : mHandles[BOTTOM];
    } else {
        // The fixed line is the side opposite the grabbed handle, which is also where MouseMove
        // put mPivot.
        switch (mHandle) {
            case TOP:
                l1 = mHandles[BOTTOM_LEFT];
                l2 = mHandles[BOTTOM_RIGHT];
                break;
            case BOTTOM:
                l1 = mHandles[TOP_LEFT];
                l2 = mHandles[TOP_RIGHT];
                break;
            case RIGHT:
                l1 = mHandles[BOTTOM_LEFT];
                l2 = mHandles[TOP_LEFT];
                break;
            default: // LEFT
                l1 = mHandles[BOTTOM_RIGHT];
                l2 = mHandles[TOP_RIGHT];
                break;
        }
    }

    float a = DistancePointToLine(l1, l2, m0);
    float b = DistancePointToLine(l1, l2, m2);
    if (!(a > kMinLineDistance))
        a = kMinLineDistance;
    if (!(b > kMinLineDistance))
        b = kMinLineDistance;
    float const r = a / b;
    // Crossing the fixed line mirrors the object. From 50 pixels on one side to 100 on the other,
    // r is 0.5 and the factor -0.5: offsets double and change side. A second crossing turns
    // mMirrorSign back.
    int const k = AreOnSameSideOfLine(m2, m0, l1, l2) ? 1 : -1;
    mMirrorSign *= k;
    float const factor = k * r;

    float const w0 = FrameWidth();
    float const h0 = FrameHeight();
    Coord2d<float> const p = mPivot;
    double const c = std::cos(static_cast<double>(mAngle));
    double const s = std::sin(static_cast<double>(mAngle));
    for (Coord2d<float>& h : mHandles) {
        double const dx = static_cast<double>(h.x) - p.x;
        double const dy = static_cast<double>(h.y) - p.y;
        // Turns the offset by -mAngle into the frame's axes, so that one component can be divided
        // alone; the lines after it turn it back. This needs mAngle to match the way the handles
        // are turned.
        double u = dx * c + dy * s;
        double v = -dx * s + dy * c;
        if (axis == 0)
            u /= factor;
        else
            v /= factor;
        h.x = static_cast<float>(p.x + u * c - v * s);
        h.y = static_cast<float>(p.y + u * s + v * c);
    }
    UpdateScales(w0, h0);

    if (mpObject) {
        mpObject->ScaleAxis(axis, factor, mAngle, p);
        if (factor != 1.0f)
            mChanged = true;
    }
}

void BoundingBoxEditor::DragMove()
{
    if (!HasHandles() || !mpMouse || !mpViewport)
        return;
    float const scale = mpViewport->mScale;
    Coord2d<float> d{(mpMouse->pos.x - mpMouse->pos_prev.x) / scale,
                     (mpMouse->pos.y - mpMouse->pos_prev.y) / scale};
    Coord2d<float> const& h0 = mHandles[TOP_LEFT];
    Coord2d<float> const& h3 = mHandles[BOTTOM_RIGHT];
    // In a turned or mirrored frame TOP_LEFT may lie to the right of or below BOTTOM_RIGHT, so the
    // pair is sorted for each axis.
    Coord2d<float> const lo{std::min(h0.x, h3.x), std::min(h0.y, h3.y)};
    Coord2d<float> const hi{std::max(h0.x, h3.x), std::max(h0.y, h3.y)};
    d = SnapDelta(lo, hi, d);
    Move(d);
    if (mpObject && (d.x != 0.0f || d.y != 0.0f))
        mChanged = true;
}

Coord2d<float> BoundingBoxEditor::SnapDelta(Coord2d<float> a, Coord2d<float> b, Coord2d<float> d)
{
    if (!mpViewport)
        return d;
    // Dividing by the scale keeps the pull at 5 screen pixels: at scale 2 it reaches 2.5 canvas
    // pixels.
    float const r = kSnapRadius / mpViewport->mScale;
    Coord2d<int> const size = mpViewport->GetCanvasSize();
    float const sb = static_cast<float>(mpViewport->GetSafeBoundary());

    // One axis: a, b the two points' coordinates, extent the canvas side.
    auto snap = [r, sb](float pa, float pb, float extent, float& delta, float& carry) {
        const float lines[4] = {0.0f, sb, extent - 1.0f, extent - sb - 1.0f};
        // The first match wins, point a before b and the lines in array order, because both points
        // share one delta and one carry.
        for (float p : {pa, pb}) {
            for (float line : lines) {
                const float v = p + carry;
                if (line - r < v && v < line + r) {
                    carry += delta;
                    delta = line - p;
                    return;
                }
            }
        }
        delta += carry;
        carry = 0.0f;
    };
    snap(a.x, b.x, static_cast<float>(size.x), d.x, mSnapCarry.x);
    snap(a.y, b.y, static_cast<float>(size.y), d.y, mSnapCarry.y);
    return d;
}

// Asks for the object's box turned back by mAngle, builds upright handles from it and turns them
// forward again. The box is relative to c, which is why c is added only at the end.
void BoundingBoxEditor::FitRotatedBox(Coord2d<float> c, float margin)
{
    if (!mpObject)
        return;
    Coord2d<int> const ci{static_cast<int>(c.x), static_cast<int>(c.y)};
    BoundingBox<float> const off = mpObject->GetRotatedBoundingBox(ci, false, -mAngle);
    float const mx = (off.x0 + off.x1) / 2;
    float const my = (off.y0 + off.y1) / 2;
    // The margin is how far the box's middle lies from c: a middle at 3,4 widens the frame by 5 on
    // each side.
    float e = std::sqrt(mx * mx + my * my);
    if (margin > 0.01f)
        e = margin;
    BoundingBox<float> const box = mpObject->GetRotatedBoundingBox(ci, true, -mAngle);
    SetBox({box.x0 - e, box.y0 - e}, {box.x1 + e, box.y1 + e});
    double const cs = std::cos(static_cast<double>(mAngle));
    double const sn = std::sin(static_cast<double>(mAngle));
    for (Coord2d<float>& h : mHandles) {
        double const x = h.x;
        double const y = h.y;
        h.x = static_cast<float>(x * cs - y * sn + c.x);
        h.y = static_cast<float>(x * sn + y * cs + c.y);
    }
}

// Has a side effect although const: on hover it stores the cursor group that later calls use
// during the drag.
CursorType::Enum BoundingBoxEditor::GetCursorType() const
{
    if (!HasHandles() || !mpViewport)
        return CursorType::BASIC;
    float ymin = 999999.0f;
    float ymax = -99999.0f;
    // Serves only to compare the edge handles with each other, so the shared offset drops out.
    auto screenY = [this](int i) { return mHandles[i].y * mpViewport->mScale + mpViewport->mOffset.y; };
    for (int i = TOP; i <= LEFT; ++i) {
        ymin = std::min(ymin, screenY(i));
        ymax = std::max(ymax, screenY(i));
    }
    auto cornerKind = [this]() {
        if (!mCornerScaleOnly)
            return CursorType::ROTATE;
        return (mHandle == TOP_LEFT || mHandle == BOTTOM_RIGHT) ? CursorType::SCALE_CROSS1
                                                                : CursorType::SCALE_CROSS2;
    };

    if (!mButtonHeld) {
        switch (mHandle) {
            case TOP_LEFT:
            case TOP_RIGHT:
            case BOTTOM_LEFT:
            case BOTTOM_RIGHT:
                gCursorGroup = CursorGroup::CORNER;
                return cornerKind();
            case RING:
                gCursorGroup = CursorGroup::RING;
                return CursorType::ROTATE;
            case CENTRE:
                gCursorGroup = CursorGroup::MOVE;
                return CursorType::MOVE;
            case TOP:
            case RIGHT:
            case BOTTOM:
            case LEFT: {
                float const y = screenY(mHandle);
                // The edge handles highest and lowest on screen get the vertical arrows and the
                // others the horizontal ones. In a frame turned by a quarter, that makes LEFT and
                // RIGHT the vertical pair.
                if (std::fabs(y - ymin) <= 0.01f || std::fabs(y - ymax) <= 0.01f) {
                    gCursorGroup = CursorGroup::VERTICAL;
                    return CursorType::SCALE_VERT;
                }
                gCursorGroup = CursorGroup::HORIZONTAL;
                return CursorType::SCALE_HORIZ;
            }
            default:
                gCursorGroup = CursorGroup::NONE;
                return CursorType::BASIC;
        }
    }

    // During a drag the stored group decides, not the handles' present positions, so an edge
    // cursor does not switch as the frame changes shape.
    switch (gCursorGroup) {
        case CursorGroup::CORNER:
            return cornerKind();
        case CursorGroup::MOVE:
            return CursorType::MOVE;
        case CursorGroup::VERTICAL:
            return CursorType::SCALE_VERT;
        case CursorGroup::HORIZONTAL:
            return CursorType::SCALE_HORIZ;
        case CursorGroup::RING:
            return CursorType::ROTATE;
        default:
            return CursorType::BASIC;
    }
}

// Box and ring dots use the pen the caller has set. The handles come last so that they lie on top.
void BoundingBoxEditor::Draw(QPainter* painter) const
{
    DrawBox(painter);
    if (!mRingOff)
        DrawRing(painter, RING_RADIUS);
    DrawHandles(painter);
}

namespace {

// Drawing follows the live view (the copy is only refreshed by pointer moves).
Coord2d<float> live_screen(Viewport const* viewport, Coord2d<float> c)
{
    if (!viewport)
        return c;
    return {(c.x + viewport->mOffset.x) * viewport->mScale, (c.y + viewport->mOffset.y) * viewport->mScale};
}

} // namespace

void BoundingBoxEditor::DrawBox(QPainter* painter) const
{
    if (!painter || !HasHandles())
        return;
    Coord2d<float> s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = live_screen(mpViewport, mHandles[i]);
    auto ix = [](float v) { return static_cast<int>(v); };
    QPainterPath path;
    // Corners are stored row by row, so the outline visits 0, 1, 3, 2. The right and bottom edges
    // are drawn 2 pixels further out.
    path.moveTo(ix(s[0].x), ix(s[0].y));
    path.lineTo(ix(s[1].x) + 2, ix(s[1].y));
    path.lineTo(ix(s[3].x) + 2, ix(s[3].y) + 2);
    path.lineTo(ix(s[2].x), ix(s[2].y) + 2);
    path.lineTo(ix(s[0].x), ix(s[0].y));
    painter->strokePath(path, painter->pen());
}

void BoundingBoxEditor::DrawRing(QPainter* painter, float radius) const
{
    if (!painter || !HasHandles())
        return;
    Coord2d<float> const c = live_screen(mpViewport, mHandles[CENTRE]);
    const QPixmap grip(kHandlePixmap);
    // The grip sits at the top of the ring when the frame is not turned.
    constexpr double kGripFrom = 3.0715927410125734;
    constexpr double kGripTo = 3.2215927410125733;
    float u = 0.0f;
    // 42 steps of 0.15 reach 6.15, just short of a full turn, so the dots go round once without
    // overlapping.
    for (int step = 0; step < 42; ++step, u += 0.15f) {
        // With u at half a turn and no angle, sine is 0 and cosine -1, which is straight up on
        // screen. Subtracting mAngle moves the grip round in the same direction as the handles.
        float const v = u - mAngle;
        int const sx = static_cast<int>(std::sin(v) * radius);
        int const sy = static_cast<int>(std::cos(v) * radius);
        // The window is one step wide, so a single step, u = 3.15, draws the grip in place of a
        // dot.
        if (u >= kGripFrom && u < kGripTo) {
            const QRect rect(static_cast<int>(c.x - 4 + sx) + 1, static_cast<int>(c.y - 4 + sy) + 1, 8, 8);
            painter->drawPixmap(rect, grip);
        } else {
            const QPoint point(static_cast<int>(sx + c.x), static_cast<int>(sy + c.y));
            painter->drawPoints(&point, 1);
        }
    }
}

void BoundingBoxEditor::DrawHandles(QPainter* painter) const
{
    if (!painter || !HasHandles())
        return;
    const QPixmap handle(kHandlePixmap);
    const QPixmap centre(kCentrePixmap);
    for (int i = 0; i < NUM_HANDLES; ++i) {
        Coord2d<float> const s = live_screen(mpViewport, mHandles[i]);
        if (i == CENTRE)
            painter->drawPixmap(QRect(static_cast<int>(s.x - 4), static_cast<int>(s.y - 4), 10, 10), centre);
        else
            painter->drawPixmap(QRect(static_cast<int>(s.x - 4.0) + 1, static_cast<int>(s.y - 4.0) + 1, 8, 8),
                                handle);
    }
}
