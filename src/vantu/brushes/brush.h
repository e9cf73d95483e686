#pragma once

#include "common/qt/callbacks.h"
#include "vantu/image/bounding_box.h"
#include "vantu/image/coord2d.h"
#include "vantu/image/image_one_frame.h"

#include <functional>
#include <vector>

class Image;
class Viewport;
struct Mouse;

// Ids under which the brush manager registers the brushes; 0 stands for no brush.
namespace BrushId {
enum Enum : int
{
    ERASER = 1,
    VANTU = 2,
    FILL = 3,
    SIMPLE = 5,
};
}

// A brush's cursor outline: single pixels in screen coordinates, each in its own colour.
struct RenderPoints
{
    std::vector<float> mPoints;         // x, y per point
    std::vector<unsigned char> mColors; // red, green, blue, alpha per point
    int mCount = 0;

    void Clear()
    {
        mPoints.clear();
        mColors.clear();
        mCount = 0;
    }

    void Add(float x, float y, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
    {
        mPoints.push_back(x);
        mPoints.push_back(y);
        mColors.push_back(r);
        mColors.push_back(g);
        mColors.push_back(b);
        mColors.push_back(a);
        ++mCount;
    }
};

// Uniform Catmull-Rom segment from p1 (t = 0) to p2 (t = 1), one coordinate, in float.
// Every smooth path of the brushes goes through this one expression so that the
// rasterisers give the same bytes.
inline float catmull_rom(float p0, float p1, float p2, float p3, float t)
{
    float const t2 = t * t;
    float const t3 = t2 * t;
    return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
}

// Mixes a one-frame image onto the current bitmap layer and returns the changed box
// (empty when the current layer is no bitmap layer). Set by the canvas on every brush.
using DrawImageOneFrameFunction =
    std::function<BoundingBox<int>(ImageOneFrame*, ImageOneFrameMixMode::Enum, bool)>;

// The common base of every painting tool. The canvas drives the current brush through
// the BrushManager: StartDrawing on the left press, Update once per main-loop pass,
// FinishDrawing on the release, GenerateCursor when it draws its overlays.
//
// Coordinates: screen = (canvas + mOffset) * mScale; canvas = screen * mInvScale - mOffset.
class Brush
{
public:
    Brush(Mouse const* mouse, Viewport* viewport);
    virtual ~Brush();

    Brush(Brush const&) = delete;
    Brush& operator=(Brush const&) = delete;

    // Starts a stroke: empty dirty box, drawing, frame counter 0, then the start listeners.
    virtual void StartDrawing();
    virtual void FinishDrawing();
    virtual void FinishDrawingImmediately();
    virtual bool IsDrawing() const;
    // Per-pass update: frame counter, drawing size from the target image, scale and offset.
    virtual void Update();
    virtual void Draw();
    // The brush's cursor outline, or null when it has none.
    virtual RenderPoints* GenerateCursor();
    virtual void IncreaseBrushSize();
    virtual void DecreaseBrushSize();

    void SetImage(Image* image);
    void SetImageOneFrame(ImageOneFrame* frame);
    // Forces the scale used by Update (the stroke repaint replays at the stroke's scale);
    // a value of 0 or below counts as no forced scale.
    void SetScale(float scale);
    // Forces the view offset used by Update as well (a replay independent of the view and of
    // panning while it runs); cleared by ResetScale.
    void SetOffset(Coord2d<float> offset);
    // Back to the viewport's scale and offset.
    void ResetScale();
    // Appends f to the stroke-start listeners; with callNow, calls it at once when a
    // stroke is in progress.
    void AddOnStartDrawingCallback(std::function<void()> f, bool callNow);
    // Appends one cursor point (screen pixels) to mCursor in the contrasting colour of the
    // cursors: black over light view pixels (red + green + blue above 500), white over
    // dark ones and wherever the point is not strictly inside the view picture (x or y at
    // 0 or below, at or past its width or height).
    void AddCursorPoint(float x, float y);

    ImageOneFrame* mpImageOneFrame = nullptr;
    Mouse const* mpMouse;
    Viewport* mpViewport;
    Image* mpImage = nullptr;
    BoundingBox<int> mDirtyBox;
    RenderPoints mCursor;
    float mScale = 1.0f;
    float mInvScale = 1.0f;
    int mFrameCounter = 0;
    float mFixedScale = -1.0f;
    bool mHasFixedOffset = false;
    Coord2d<float> mFixedOffset{0.0f, 0.0f};
    bool mIsDrawing = false;
    int mWidth = 0;
    int mHeight = 0;
    Coord2d<float> mOffset{0.0f, 0.0f};
    DrawImageOneFrameFunction mDrawImageOneFrame;
    Callbacks<> mOnStartDrawing;
};
