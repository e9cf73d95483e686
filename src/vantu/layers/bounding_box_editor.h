#pragma once

#include "vantu/image/bounding_box.h"
#include "vantu/image/coord2d.h"
#include "vantu/view/cursor_type.h"

#include <vector>

class BoundingBoxEditableObject;
class QPainter;
struct Mouse;
class Viewport;

// The frame the user drags to move, scale, rotate and mirror an object on the canvas:
// nine handles (four corners, the centre, four edge midpoints) and an optional rotation
// ring. Handles and object live in canvas pixels; hit tests, tolerances and drawing are in
// screen pixels. Drags stick to the canvas edges and the safe-boundary lines.
// Copyable member by member (the undo history keeps copies); GUI thread only.
class BoundingBoxEditor
{
public:
    // Handle indices; -1 is none.
    enum Handle
    {
        NONE = -1,
        TOP_LEFT = 0,
        TOP_RIGHT = 1,
        BOTTOM_LEFT = 2,
        BOTTOM_RIGHT = 3,
        CENTRE = 4, // also anywhere inside the frame
        TOP = 5,
        RIGHT = 6,
        BOTTOM = 7,
        LEFT = 8,
        RING = 9,
        NUM_HANDLES = 9,
    };

    static constexpr float RING_RADIUS = 50.0f;

    BoundingBoxEditor(Mouse* mouse, Viewport* viewport);
    virtual ~BoundingBoxEditor() = default;
    BoundingBoxEditor(BoundingBoxEditor const&) = default;
    BoundingBoxEditor& operator=(BoundingBoxEditor const&) = default;
    // Moves cannot throw, so two editors swap without failing.
    BoundingBoxEditor(BoundingBoxEditor&&) noexcept = default;
    BoundingBoxEditor& operator=(BoundingBoxEditor&&) noexcept = default;

    // The frame over min..max; an inverted pair (min above max) takes the object's own
    // box. A box that is still empty (no object, or an object without points) leaves the
    // editor without handles. The angle is kept.
    void SetBox(Coord2d<float> min, Coord2d<float> max);
    // Refits the frame around the object at the current angle; nothing without an object.
    void UpdateFromObject();
    // The object's axis-aligned box (empty without an object).
    BoundingBox<float> GetObjectBoundingBox() const;
    // Moves the frame and the object.
    void Move(Coord2d<float> delta);
    // Hover and drag: called on every pointer move with a tolerance in screen pixels;
    // returns the hovered or grabbed handle.
    int MouseMove(int tolerance);
    CursorType::Enum GetCursorType() const;

    void Draw(QPainter* painter) const;
    void DrawBox(QPainter* painter) const;
    void DrawRing(QPainter* painter, float radius) const;
    void DrawHandles(QPainter* painter) const;

    // Drag steps, with the mouse's previous and current positions.
    void DragScaleRotate(bool apply, bool rotate, bool scale);
    void DragAxis();
    void DragMove();
    // Sticky snapping of the motion d of the points a and b to the canvas edges and the
    // safe-boundary lines; motion swallowed while stuck is released when it breaks free.
    Coord2d<float> SnapDelta(Coord2d<float> a, Coord2d<float> b, Coord2d<float> d);
    // Rebuilds the frame around the object, centred on c and turned by the angle; a
    // margin above 0.01 replaces the computed one.
    void FitRotatedBox(Coord2d<float> c, float margin);

    int HitTest(int tolerance) const;
    // RING when the mouse lies within tolerance of the ring of the given radius, else NONE.
    int HitTestRing(float tolerance, float radius) const;

    bool HasHandles() const { return mHandles.size() >= NUM_HANDLES; }

    Mouse* mpMouse;                                // not owned
    BoundingBoxEditableObject* mpObject = nullptr; // not owned; null until attached
    Viewport* mpViewport;                          // not owned
    Coord2d<float> mViewOffset{0.0f, 0.0f};
    float mViewScale = 1.0f;
    bool mDragging = false;
    bool mButtonHeld = false;
    int mHandle = NONE;
    float mAngle = 0.0f; // radians
    std::vector<Coord2d<float>> mHandles;
    int mMirrorSign = 1;
    float mSurfaceScale = 1.0f;
    float mScaleX = 1.0f;
    float mScaleY = 1.0f;
    Coord2d<float> mPivot{0.0f, 0.0f};
    bool mCornerScaleOnly = false; // corners scale without rotating (placed pictures)
    bool mRingOff = false;         // no rotation ring (placed pictures)
    bool mCentrePivot = true;      // scale about the centre, else about the opposite handle
    Coord2d<float> mSnapCarry{0.0f, 0.0f};
    // Raised by a drag step that transformed the object; lowered by whoever acts on it
    // (the canvas re-renders the stroke once per frame).
    bool mChanged = false;

private:
    void CopyView();
    Coord2d<float> ToScreen(Coord2d<float> canvas) const;
    Coord2d<float> MouseCanvas(bool previous) const;
    void UpdateScales(float w0, float h0);
    float FrameWidth() const;
    float FrameHeight() const;
};
