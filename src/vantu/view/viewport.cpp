/*
 * Keeps a picture of the canvas as the window shows it and refreshes the parts that changed. Zoom,
 * centre and fit requests are parked as closures and run by Update, whereas Move and SetView
 * change the view at once and ask for a full redraw. Update turns the canvas's modified box into
 * window pixels, lays the background down again if a full redraw is due, and copies the canvas
 * with a routine chosen by the scale; UploadModified then hands on the changed part of the
 * picture. The mutex is recursive because locked methods call one another.
 */
#include "vantu/view/viewport.h"

#include "common/qt/settings.h"
#include "common/qt/tsan_annotations.h"
#include "vantu/image/image.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer.h"

#include <QMutexLocker>
#include <QPainter>
#include <QPen>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// QMutexLocker on "ViewportMutex". A recursive QMutex synchronises inside the Qt library,
// where the thread sanitizer cannot see it; the lock is announced to it explicitly.
class ViewportLocker
{
public:
    explicit ViewportLocker(QMutex* mutex)
        : mLocker(mutex)
        , mpMutex(mutex)
    {
        // Members are initialised before this body runs, so the mutex is already held when the
        // acquire is announced.
        VZ_TSAN_ACQUIRE(mpMutex);
    }
    // The body runs before mLocker is destroyed, so the release is announced while the mutex is
    // still held.
    ~ViewportLocker() { VZ_TSAN_RELEASE(mpMutex); }

    ViewportLocker(ViewportLocker const&) = delete;
    ViewportLocker& operator=(ViewportLocker const&) = delete;

private:
    QMutexLocker mLocker;
    QMutex* mpMutex;
};

// Buffer side for a screen side: whole 256-pixel blocks plus one, at least 1024, at most
// the largest texture.
int BufferSide(int screenSide, int maxTextureSize)
{
    // 1920 gives (7 + 1) * 256 = 2048, and 1024 gives 1280: an exact multiple still gets one more
    // block. 600 gives 768 and is raised to 1024.
    int side = (screenSide / 256 + 1) * 256;
    if (side <= 1023)
        side = 1024;
    // A limit of 0 or less counts as no limit.
    if (maxTextureSize > 0 && side > maxTextureSize)
        side = maxTextureSize;
    return side;
}

// Both corners belong to a box. Disjoint boxes give reversed corners, 0 to 9 and 20 to 29 becoming
// 20 to 9, which the caller has to test with IsEmpty.
BoundingBox<int> Intersect(BoundingBox<int> const& a, BoundingBox<int> const& b)
{
    return BoundingBox<int>{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                            std::min(a.y1, b.y1)};
}

} // namespace

Viewport::Viewport(Canvas* canvas, Renderer* renderer)
    : mpCanvas(canvas)
    , mpRenderer(renderer)
    , mMutex("ViewportMutex", QMutex::Recursive)
{
    mWindowWidth = renderer->GetWidth();
    mWindowHeight = renderer->GetHeight();
    mMaxTextureSize = renderer->GetMaxTextureSize();

    mBufferWidth = BufferSide(renderer->GetScreenWidth(), mMaxTextureSize);
    mBufferHeight = BufferSide(renderer->GetScreenHeight(), mMaxTextureSize);

    // The window must not exceed the buffer: the copies address the picture by window position,
    // and a larger window would make them write past its rows.
    mWindowWidth = std::min(mWindowWidth, mBufferWidth);
    mWindowHeight = std::min(mWindowHeight, mBufferHeight);
    mWindowDirtyBox = BoundingBox<int>{0, 0, mWindowWidth - 1, mWindowHeight - 1};

    // Both images stay in smart pointers until the second one exists. The destructor does not run
    // for a constructor that throws, so a failed second allocation would otherwise leak the first
    // image.
    std::unique_ptr<Image> view(new Image(mBufferWidth, mBufferHeight));
    view->Fill(Image::Pixel{0, 0, 0, 0});
    view->AddModifiedRect(BoundingBox<int>{0, 0, mBufferWidth - 1, mBufferHeight - 1});
    std::unique_ptr<Image> background(new Image(mBufferWidth, mBufferHeight));
    background->Fill(mBackgroundColor);
    background->AddModifiedRect(BoundingBox<int>{0, 0, mBufferWidth - 1, mBufferHeight - 1});
    mpViewportImage = view.release();
    mpBackgroundImage = background.release();

    mFullRedraw = true;
    mZoomLevels = {8.0f, 4.0f, 2.0f, 1.5f, 1.0f, 0.7f, 0.5f, 0.35f, 0.25f, 0.15f, 0.1f, 0.05f};
    // The levels run from large to small, and scale 1 is found at index 4. GetScaleVectorPos and
    // the zoom steps rely on this order: a higher index means a smaller picture.
    mZoomIndex = GetScaleVectorPos(1.0f);
    mScale = mZoomLevels[static_cast<std::size_t>(mZoomIndex)];
    mInverseScale = 1.0f / mScale;
    DoSetScale(1.0f);
    mPreviousZoomIndex = mZoomIndex;
    LoadSettings();
}

Viewport::~Viewport()
{
    delete mpViewportImage;
    delete mpBackgroundImage;
}

// ---------------------------------------------------------------------------------------
// Parked requests

void Viewport::SetScale(float scale)
{
    ViewportLocker lock(&mMutex);
    // The scale is matched to a zoom level when the request runs, not here.
    mEvents.setScale.Add([this, scale] { DoSetScale(scale); });
}

void Viewport::SetScaleVectorPos(int index)
{
    ViewportLocker lock(&mMutex);
    mEvents.setScaleVectorPos.Add([this, index] { DoSetScaleVectorPos(index); });
}

void Viewport::ZoomIn()
{
    ViewportLocker lock(&mMutex);
    // The end of the list and the icon mode are tested when the request runs, since requests run
    // before it may have changed both. The step goes through mPendingZoomSteps, which
    // DoSetScaleVectorPos adds to the index: from index 4 (scale 1) to index 3 (scale 1.5).
    mEvents.zoomIn.Add([this] {
        if (mIconMode || mZoomIndex == 0)
            return;
        --mPendingZoomSteps;
        DoSetScaleVectorPos(mZoomIndex);
    });
}

void Viewport::ZoomOut()
{
    ViewportLocker lock(&mMutex);
    mEvents.zoomOut.Add([this] {
        if (mIconMode || mZoomIndex == static_cast<int>(mZoomLevels.size()) - 1)
            return;
        ++mPendingZoomSteps;
        DoSetScaleVectorPos(mZoomIndex);
    });
}

// Centres the canvas only along the axes where it is smaller than the window; along the others the
// offset is merely limited.
void Viewport::Center()
{
    ViewportLocker lock(&mMutex);
    mEvents.center.Add([this] {
        AdjustOffset(true);
        // The offset may have moved: redraw rather than show a stale picture.
        AddWindowDirtyBox(BoundingBox<int>());
    });
}

void Viewport::FitToWindow()
{
    ViewportLocker lock(&mMutex);
    mEvents.fitToWindow.Add([this] { DoFitToWindow(); });
}

// ---------------------------------------------------------------------------------------
// Immediate operations

void Viewport::ZoomSteps(int steps)
{
    ViewportLocker lock(&mMutex);
    // The steps are added at once, but the zoom waits for Update. From index 4 a call with 2 leads
    // to index 6, scale 0.5; a negative count zooms in.
    mPendingZoomSteps += steps;
    SetScaleVectorPos(mZoomIndex);
}

// Takes the scale as given, even between two levels, and does not limit the offset. The scale must
// not be 0, as its inverse is stored. The index is set to a matching level so that later steps
// have a place to start from.
void Viewport::SetView(Coord2d<float> offset, float scale)
{
    ViewportLocker lock(&mMutex);
    mOffset = offset;
    mScale = scale;
    mInverseScale = 1.0f / scale;
    mZoomIndex = GetScaleVectorPos(scale);
    mPreviousZoomIndex = mZoomIndex;
    mFullRedraw = true;
    // The listeners run with the mutex held: a call back into the viewport from the same thread
    // works, while other threads wait until they return.
    mOnScaleChanged.Process(mScale);
}

void Viewport::Zoom100()
{
    SetScale(1.0f);
}

// The arguments are not needed: Update reads the new size from the renderer before it runs the
// parked request.
void Viewport::OnWindowResized(int, int)
{
    Center();
}

void Viewport::Move(int x, int y, int previousX, int previousY)
{
    ViewportLocker lock(&mMutex);
    // The pointer moves in window pixels but the offset counts canvas pixels: a drag of 10 at
    // scale 2 changes the offset by 5.
    mOffset.x += static_cast<float>(x - previousX) / mScale;
    mOffset.y += static_cast<float>(y - previousY) / mScale;
    LimitOffset();
    mFullRedraw = true;
}

void Viewport::StartMoving()
{
    ViewportLocker lock(&mMutex);
    mMoving = true;
    mOnMovingChanged.Process();
}

void Viewport::EndMoving()
{
    ViewportLocker lock(&mMutex);
    mMoving = false;
    // While moving, a minified canvas is copied by picking single pixels. Marking the whole canvas
    // as modified makes the next Update copy it once more with averaging.
    Image* image = mpCanvas->GetImage();
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
    mOnMovingChanged.Process();
}

void Viewport::SetBrushIconMode(bool on)
{
    ViewportLocker lock(&mMutex);
    if (on == mIconMode)
        return;
    mIconMode = on;
    mFullRedraw = true;
    if (on) {
        mIconKeptScale = mScale;
        // The fraction of the offset is dropped: 12.7 comes back as 12 when the icon mode ends.
        mIconKeptOffset = Coord2d<int>{static_cast<int>(mOffset.x), static_cast<int>(mOffset.y)};
        mIconKept = true;
        mOffset = Coord2d<float>{static_cast<float>(mWindowWidth / 2 - 128),
                                 static_cast<float>(mWindowHeight / 2 - 128)};
        SetScale(1.0f);
    } else if (mIconKept) {
        Coord2d<float> const kept{static_cast<float>(mIconKeptOffset.x),
                                  static_cast<float>(mIconKeptOffset.y)};
        float const scale = mIconKeptScale;
        // Set here as well as in the request, because the view may be read before the next Update
        // runs it.
        mOffset = kept;
        // The scale change would move the offset to keep the window centre; the kept view
        // is restored as it was instead.
        mEvents.setScale.Add([this, scale, kept] {
            DoSetScale(scale);
            mOffset = kept;
        });
    }
}

// The canvas is not owned and must outlive its use here. No redraw is requested, so the next
// Update shows what the new canvas reports as modified.
void Viewport::SetCanvas(Canvas* canvas)
{
    ViewportLocker lock(&mMutex);
    mpCanvas = canvas;
}

void Viewport::SetShowSafeBoundary(bool show)
{
    ViewportLocker lock(&mMutex);
    // Repeating the current state causes neither a redraw nor a notification.
    if (show == mShowSafeBoundary)
        return;
    mShowSafeBoundary = show;
    AddWindowDirtyBox(BoundingBox<int>());
    mOnShowSafeBoundaryChanged.Process(show);
}

void Viewport::LoadSettings()
{
    ViewportLocker lock(&mMutex);
    Settings settings;
    settings.beginGroup("safe_boundary");
    QColor color(settings.value("color").toString());
    if (!color.isValid())
        color = QColor("#666666");
    // The stored number works as a transparency: 30 gives an alpha of 0.7 and 100 gives 0. Text
    // that is no number reads as 0, hence opaque. The clamp below keeps setAlphaF within its range
    // for stored values outside 0 to 100.
    float const alpha = 1.0f - settings.value("opacity").toFloat() / 100.0f;
    color.setAlphaF(std::min(1.0f, std::max(0.0f, alpha)));
    bool const visible = settings.value("visible").toBool();
    settings.endGroup();

    mSafeBoundaryColor = color;
    SetShowSafeBoundary(visible);
    // SetShowSafeBoundary does nothing when the visibility is unchanged, so a new colour alone
    // needs this redraw.
    AddWindowDirtyBox(BoundingBox<int>());
}

void Viewport::AddOnScaleChanged(std::function<void(float)> listener, bool callNow)
{
    ViewportLocker lock(&mMutex);
    mOnScaleChanged.Add(listener);
    // Called under the same lock as the registration, so that no scale change from another thread
    // can slip in between the two.
    if (callNow)
        listener(mScale);
}

void Viewport::AddOnShowSafeBoundaryChanged(std::function<void(bool)> listener, bool callNow)
{
    ViewportLocker lock(&mMutex);
    mOnShowSafeBoundaryChanged.Add(listener);
    if (callNow)
        listener(mShowSafeBoundary);
}

void Viewport::AddOnMovingChanged(std::function<void()> listener, bool callNow)
{
    ViewportLocker lock(&mMutex);
    mOnMovingChanged.Add(listener);
    if (callNow)
        listener();
}

Coord2d<int> Viewport::GetCanvasSize() const
{
    // Read from the canvas on each call, so a resized canvas needs no notice here.
    return Coord2d<int>{mpCanvas->GetWidth(), mpCanvas->GetHeight()};
}

int Viewport::GetSafeBoundary() const
{
    return mpCanvas->mSafeBoundary;
}

// ---------------------------------------------------------------------------------------
// Zoom and offset

int Viewport::GetScaleVectorPos(float scale) const
{
    // Finds the first level whose larger neighbour is above the scale and whose smaller neighbour
    // is below it. An exact level finds itself: 0.5 lies between 0.7 and 0.35, index 6. A scale
    // between two levels gets the larger one, 0.6 giving index 5 (0.7), except below 0.1, where
    // the result is the last level, 0.05.
    int const count = static_cast<int>(mZoomLevels.size());
    if (scale > mZoomLevels[1])
        return 0;
    if (scale < mZoomLevels[static_cast<std::size_t>(count - 2)])
        return count - 1;
    for (int k = 1; k <= count - 2; ++k) {
        if (mZoomLevels[static_cast<std::size_t>(k - 1)] > scale &&
            scale > mZoomLevels[static_cast<std::size_t>(k + 1)])
            return k;
    }
    // Reached when every comparison fails, as with a NaN.
    return 0;
}

void Viewport::DoSetScale(float scale)
{
    // In icon mode any requested scale is replaced by 1.
    DoSetScaleVectorPos(GetScaleVectorPos(mIconMode ? 1.0f : scale));
}

void Viewport::DoSetScaleVectorPos(int index)
{
    // The waiting steps are used up even if one of the returns below is taken, so they cannot leak
    // into a later request. Index 10 with 5 steps gives 15, cut to 11.
    index += mPendingZoomSteps;
    mPendingZoomSteps = 0;
    index = std::max(0, std::min(index, static_cast<int>(mZoomLevels.size()) - 1));
    if (mIconMode && index != GetScaleVectorPos(1.0f))
        return;
    if (index == mZoomIndex)
        return;
    AddWindowDirtyBox(BoundingBox<int>());
    // The old index has to be kept before it is replaced: AdjustOffset takes the former scale from
    // it to hold the window centre.
    mPreviousZoomIndex = mZoomIndex;
    mZoomIndex = index;
    ApplyScaleIndex();
}

void Viewport::ApplyScaleIndex()
{
    mScale = mZoomLevels[static_cast<std::size_t>(mZoomIndex)];
    mInverseScale = 1.0f / mScale;
    mFullRedraw = true;
    // Needs the new mScale already in place. The listeners come last so that they find scale and
    // offset matching.
    AdjustOffset(false);
    mOnScaleChanged.Process(mScale);
}

void Viewport::AdjustOffset(bool centre)
{
    int const last = static_cast<int>(mZoomLevels.size()) - 1;
    float const p = mZoomLevels[static_cast<std::size_t>(std::max(0, std::min(mPreviousZoomIndex, last)))];
    // From here on the previous level equals the current one, so a repeated call without a zoom
    // sees no scale change and keeps the centre point as it is.
    mPreviousZoomIndex = mZoomIndex;

    float const s = mScale;
    int const w = mWindowWidth;
    int const h = mWindowHeight;
    Coord2d<int> const size = GetCanvasSize();
    float const sw = static_cast<float>(size.x) * s;
    float const sh = static_cast<float>(size.y) * s;

    if (mIconMode) {
        // The offset is in canvas pixels: a window of 1000 at scale 2 shows 500 of them, so a
        // canvas of 300 gets 100 on either side. A canvas larger than the window gets a negative
        // offset and is centred as well.
        mOffset.x = (static_cast<float>(w) / s - static_cast<float>(size.x)) * 0.5f;
        mOffset.y = (static_cast<float>(h) / s - static_cast<float>(size.y)) * 0.5f;
        return;
    }
    // A canvas that is small in the window is centred on a zoom step too.
    if (!centre && static_cast<float>(w) / 2.5f >= sw && static_cast<float>(h) / 2.5f >= sh)
        centre = true;
    // Each axis is decided on its own: a wide, low canvas may be centred vertically while its
    // horizontal offset stays.
    if (centre) {
        if (static_cast<float>(w) > sw)
            mOffset.x = (static_cast<float>(w) / s - static_cast<float>(size.x)) * 0.5f;
        if (static_cast<float>(h) > sh)
            mOffset.y = (static_cast<float>(h) / s - static_cast<float>(size.y)) * 0.5f;
    } else {
        // Keep the canvas point under the window centre where it is.
        int const cx = w / 2;
        int const cy = h / 2;
        // The inner bracket is the canvas point under the centre at the old scale. For a window of
        // 800 going from scale 1 to 2 with offset 0 that point is 400, and the new offset is 200 -
        // 400 = -200; back on screen, (400 - 200) * 2 = 400.
        mOffset.x = static_cast<float>(cx) / s - (static_cast<float>(cx) / p - mOffset.x);
        mOffset.y = static_cast<float>(cy) / s - (static_cast<float>(cy) / p - mOffset.y);
    }
    LimitOffset();
}

void Viewport::LimitOffset()
{
    // Keeps the canvas from being dragged out of sight: in a window 1000 wide its left edge goes
    // no further right than 750 and its right edge no further left than 250. The canvas size is
    // never negative, so at most one of the two tests per axis applies.
    float const s = mScale;
    float const w = static_cast<float>(mWindowWidth);
    float const h = static_cast<float>(mWindowHeight);
    Coord2d<int> const size = GetCanvasSize();
    float const sw = static_cast<float>(size.x) * s;
    float const sh = static_cast<float>(size.y) * s;
    Coord2d<float> const o = mOffset;
    if (o.x * s > 0.75f * w)
        mOffset.x = 0.75f * w / s;
    if (0.25f * w > sw + o.x * s)
        mOffset.x = (0.25f * w - sw) / s;
    if (o.y * s > 0.75f * h)
        mOffset.y = 0.75f * h / s;
    if (0.25f * h > sh + o.y * s)
        mOffset.y = (0.25f * h - sh) / s;
}

void Viewport::DoFitToWindow()
{
    int const count = static_cast<int>(mZoomLevels.size());
    Coord2d<int> const size = GetCanvasSize();
    int const b = GetSafeBoundary();
    float const w = static_cast<float>(mWindowWidth);
    float const h = static_cast<float>(mWindowHeight);
    // Only the artwork inside the safe boundary has to fit, and the view never zooms in
    // beyond 1.
    int fit = -1;
    for (int i = GetScaleVectorPos(1.0f); i < count; ++i) {
        float const s = mZoomLevels[static_cast<std::size_t>(i)];
        // The comparison is strict: artwork exactly as large as the window takes the next smaller
        // level. In a 1000 × 800 window a 1200 × 900 canvas with a margin of 50 leaves 1100 × 800,
        // which fails at 1 and fits at 0.7 as 770 × 560. The levels shrink along the loop, so the
        // first hit is the largest fit.
        if (w > static_cast<float>(size.x - 2 * b) * s && h > static_cast<float>(size.y - 2 * b) * s) {
            fit = i;
            break;
        }
    }
    if (fit < 0) {
        // Nothing fits: the smallest level becomes the fit in full, so that the index and
        // the scale agree.
        fit = count - 1;
        mZoomIndex = fit;
        mPreviousZoomIndex = fit;
    } else if (fit != mZoomIndex) {
        // Written directly rather than through DoSetScaleVectorPos, since the offset is worked out
        // below. Both indices are set so that the next zoom starts from the right scale.
        mZoomIndex = fit;
        mPreviousZoomIndex = fit;
    }
    float const s = mZoomLevels[static_cast<std::size_t>(fit)];
    mScale = s;
    mInverseScale = 1.0f / s;
    // The whole canvas is centred, margin included.
    mOffset.x = (w - static_cast<float>(size.x) * s) * 0.5f / s;
    mOffset.y = (h - static_cast<float>(size.y) * s) * 0.5f / s;
    mFullRedraw = true;
    // Sent even if the scale is the one already shown.
    mOnScaleChanged.Process(mScale);
}

// ---------------------------------------------------------------------------------------
// Update

void Viewport::AddWindowDirtyBox(BoundingBox<int> const& box)
{
    // Takes no lock itself. An empty box stands for the whole window. The flag is set in either
    // case, so the picture is rebuilt even when the window has no area to add.
    mFullRedraw = true;
    if (box.IsEmpty()) {
        if (mWindowWidth <= 0 || mWindowHeight <= 0)
            return;
        mWindowDirtyBox.Union(BoundingBox<int>{0, 0, mWindowWidth - 1, mWindowHeight - 1});
        return;
    }
    mWindowDirtyBox.Union(box);
}

void Viewport::Update()
{
    // Held through the whole pass, so that parked requests, the copy and the upload never see a
    // half-changed view.
    ViewportLocker lock(&mMutex);

    int const rendererWidth = mpRenderer->GetWidth();
    int const rendererHeight = mpRenderer->GetHeight();
    // Comes before the requests, because centring and fitting need the new window size.
    if (rendererWidth != mWindowWidth || rendererHeight != mWindowHeight) {
        mWindowWidth = rendererWidth;
        mWindowHeight = rendererHeight;
        mFullRedraw = true;
        mWindowDirtyBox = BoundingBox<int>{0, 0, mWindowWidth - 1, mWindowHeight - 1};
        if (mIconMode) {
            Coord2d<int> const size = GetCanvasSize();
            mOffset.x = static_cast<float>(mWindowWidth - size.x) * 0.5f;
            mOffset.y = static_cast<float>(mWindowHeight - size.y) * 0.5f;
        }
    }

    // The order matters: scale changes first, then centring and fitting, so that those two work
    // with the final scale and have the last word on the offset.
    mEvents.setScale.Process();
    mEvents.setScaleVectorPos.Process();
    mEvents.zoomIn.Process();
    mEvents.zoomOut.Process();
    mEvents.center.Process();
    mEvents.fitToWindow.Process();

    // The requests saw the renderer's full size; the copies below must stay within the buffer.
    mWindowWidth = std::min(mWindowWidth, mBufferWidth);
    mWindowHeight = std::min(mWindowHeight, mBufferHeight);

    Image* canvasImage = mpCanvas->GetImage();
    float const s = mScale;
    if (mMoving)
        mDirtyBox = BoundingBox<int>{0, 0, canvasImage->GetWidth(), canvasImage->GetHeight()};
    else
        mDirtyBox = canvasImage->GetModifiedBox();

    if (!mDirtyBox.IsEmpty()) {
        BoundingBox<int> scaled;
        // The box is now in window pixels counted from the canvas's corner, without the offset. At
        // scale 2, columns 10 to 19 start at 20 and end at 20 + (10 * 2 - 1) = 39, the last column
        // included.
        scaled.x0 = static_cast<int>(static_cast<float>(mDirtyBox.x0) * s);
        scaled.y0 = static_cast<int>(static_cast<float>(mDirtyBox.y0) * s);
        scaled.x1 =
            static_cast<int>(static_cast<float>(scaled.x0) +
                             std::ceil(static_cast<float>(mDirtyBox.x1 - mDirtyBox.x0 + 1) * s - 1.0f));
        scaled.y1 =
            static_cast<int>(static_cast<float>(scaled.y0) +
                             std::ceil(static_cast<float>(mDirtyBox.y1 - mDirtyBox.y0 + 1) * s - 1.0f));
        mDirtyBox = scaled;
    }

    // Must follow the scaling above: RedrawWindow replaces mDirtyBox with the whole scaled canvas,
    // as the background has wiped everything and all of it has to be copied again.
    if (mFullRedraw) {
        mFullRedraw = false;
        RedrawWindow(mWindowDirtyBox);
        mWindowDirtyBox.Reset();
    }

    if (mIconMode) {
        if (!mDirtyBox.IsEmpty())
            CopyIconCanvas();
    } else if (!mDirtyBox.IsEmpty()) {
        int const ox = static_cast<int>(mOffset.x * s);
        int const oy = static_cast<int>(mOffset.y * s);
        BoundingBox<int> window;
        // Two pixels are added on each side because positions are truncated and the minified copy
        // also reads up to 2 canvas pixels back; without them a change could leave a stale edge.
        window.x0 = std::max(0, ox + mDirtyBox.x0 - 2);
        window.y0 = std::max(0, oy + mDirtyBox.y0 - 2);
        window.x1 = std::min(mWindowWidth - 1, ox + mDirtyBox.x1 + 2);
        window.y1 = std::min(mWindowHeight - 1, oy + mDirtyBox.y1 + 2);
        BoundingBox<int> const area = CanvasWindowBox();
        // The copies need both boxes: the corner of area tells which canvas pixel belongs to a
        // window position, and box tells what may be written.
        BoundingBox<int> const box = Intersect(window, area);
        if (!box.IsEmpty()) {
            // A moving view takes the magnifying copy even below scale 1, as one read per pixel is
            // cheaper than averaging four. Scale 1 is a level of its own, so the exact comparison
            // works.
            if (s == 1.0f)
                CopyCanvasOneToOne(area, box);
            else if (mMoving || s > 1.0f)
                CopyCanvasMagnified(area, box);
            else
                CopyCanvasMinified(area, box);
            mpViewportImage->AddModifiedRect(box);
        }
    }

    mDirtyBox.Reset();
    // Cleared even if the change lay outside the window. Nothing is lost: moving or zooming the
    // view copies the whole visible canvas again.
    canvasImage->ResetModified();
}

bool Viewport::UploadModified(UploadFunction const& upload)
{
    // The callback runs under the lock, so Update cannot alter the pixels while they are read.
    // With an empty callback the changes still count as handed over and true is returned.
    ViewportLocker lock(&mMutex);
    if (!mpViewportImage->IsModified())
        return false;
    if (upload)
        upload(*mpViewportImage, mpViewportImage->GetModifiedBox());
    mpViewportImage->ResetModified();
    return true;
}

void Viewport::RedrawWindow(BoundingBox<int> const& box)
{
    BoundingBox<int> clipped = box;
    // Move and SetView ask for a redraw without adding a box, so an empty one means the whole
    // window here.
    if (clipped.IsEmpty())
        clipped = BoundingBox<int>{0, 0, std::min(mWindowWidth, mBufferWidth) - 1,
                                   std::min(mWindowHeight, mBufferHeight) - 1};
    else
        clipped.Clip(mBufferWidth, mBufferHeight);
    // The whole buffer is restored, whatever the box says; the box only limits what is reported
    // for upload. The single copy relies on both images having been made with the same size.
    std::memcpy(static_cast<void*>(mpViewportImage->GetPixels()), mpBackgroundImage->GetPixels(),
                static_cast<std::size_t>(mpViewportImage->GetCount()) * sizeof(Image::Pixel));
    mpViewportImage->AddModifiedRect(clipped);
    Coord2d<int> const size = GetCanvasSize();
    // Counted from the canvas's corner, like the box Update computes. Its far corner may lie past
    // the canvas; Update cuts it to the canvas's window box.
    mDirtyBox = BoundingBox<int>{0, 0, static_cast<int>(static_cast<float>(size.x) * mScale),
                                 static_cast<int>(static_cast<float>(size.y) * mScale)};
}

BoundingBox<int> Viewport::CanvasWindowBox() const
{
    // Not clipped, so it may reach outside the window on any side. The corner is truncated just as
    // in Update and DrawSafeBoundary; a different rounding here would shift the picture against
    // its overlay. With offset 10, scale 0.5 and a width of 101 the columns are 5 to 55.
    float const s = mScale;
    int const ox = static_cast<int>(mOffset.x * s);
    int const oy = static_cast<int>(mOffset.y * s);
    Coord2d<int> const size = GetCanvasSize();
    return BoundingBox<int>{ox, oy,
                            static_cast<int>(static_cast<float>(ox) + static_cast<float>(size.x - 1) * s),
                            static_cast<int>(static_cast<float>(oy) + static_cast<float>(size.y - 1) * s)};
}

// Outside the canvas's paint box every pixel is zero: the copies below write zero there
// without reading the canvas, whose pages there may not even be provided (on some systems a
// read brings them in, and a blank canvas would fill the memory).
void Viewport::CopyCanvasOneToOne(BoundingBox<int> const& area, BoundingBox<int> const& box)
{
    Image const* canvas = mpCanvas->GetImage();
    BoundingBox<int> const painted = canvas->GetPaintBox();
    const std::size_t canvasWidth = static_cast<std::size_t>(canvas->GetWidth());
    const std::size_t viewWidth = static_cast<std::size_t>(mpViewportImage->GetWidth());
    const std::size_t bytes = static_cast<std::size_t>(box.GetWidth()) * sizeof(Image::Pixel);
    // The canvas column shown at the left edge of the box; above 0 when the canvas starts left of
    // the window.
    int const sx = box.x0 - area.x0;
    // The painted columns of the copied ones.
    int const p0 = std::max(sx, painted.x0);
    int const p1 = std::min(sx + box.GetWidth() - 1, painted.x1);
    for (int y = box.y0; y <= box.y1; ++y) {
        int const cy = y - area.y0;
        Image::Pixel* dst = mpViewportImage->GetPixels() + static_cast<std::size_t>(y) * viewWidth + box.x0;
        // p0 > p1 means that none of the copied columns was painted.
        if (cy < painted.y0 || cy > painted.y1 || p0 > p1) {
            std::memset(static_cast<void*>(dst), 0, bytes);
            continue;
        }
        // A partly painted row is cleared in full first, then its painted stretch is laid over.
        // With sx = 10, 50 columns and paint from 20 to 39, 20 pixels land 10 to the right of dst.
        if (p0 > sx || p1 < sx + box.GetWidth() - 1)
            std::memset(static_cast<void*>(dst), 0, bytes);
        Image::Pixel const* src = canvas->GetPixels() + static_cast<std::size_t>(cy) * canvasWidth;
        std::memcpy(static_cast<void*>(dst + (p0 - sx)), src + p0,
                    static_cast<std::size_t>(p1 - p0 + 1) * sizeof(Image::Pixel));
    }
}

// Sampling positions are computed from the window position alone, never summed along a
// row, so that a partial update writes exactly what a full redraw writes.
void Viewport::CopyCanvasMagnified(BoundingBox<int> const& area, BoundingBox<int> const& box)
{
    Image const* canvas = mpCanvas->GetImage();
    int const canvasWidth = canvas->GetWidth();
    int const canvasHeight = canvas->GetHeight();
    float const r = mInverseScale;
    const std::size_t viewWidth = static_cast<std::size_t>(mpViewportImage->GetWidth());

    // The source columns are the same for each row, so they are worked out once. At scale 2 the
    // window columns 4 and 5 both read canvas column 2; the clamp keeps rounding from stepping
    // past the last column.
    std::vector<int> columns(static_cast<std::size_t>(box.GetWidth()));
    for (int x = box.x0; x <= box.x1; ++x) {
        int const m = static_cast<int>(static_cast<float>(x - area.x0) * r);
        columns[static_cast<std::size_t>(x - box.x0)] = std::max(0, std::min(m, canvasWidth - 1));
    }
    BoundingBox<int> const painted = canvas->GetPaintBox();
    Image::Pixel const blank{0, 0, 0, 0};
    for (int y = box.y0; y <= box.y1; ++y) {
        int const g =
            std::max(0, std::min(static_cast<int>(static_cast<float>(y - area.y0) * r), canvasHeight - 1));
        Image::Pixel const* src =
            canvas->GetPixels() + static_cast<std::size_t>(g) * static_cast<std::size_t>(canvasWidth);
        Image::Pixel* dst = mpViewportImage->GetPixels() + static_cast<std::size_t>(y) * viewWidth + box.x0;
        int const n = box.GetWidth();
        bool const rowPainted = g >= painted.y0 && g <= painted.y1;
        for (int i = 0; i < n; ++i) {
            int const m = columns[static_cast<std::size_t>(i)];
            // src[m] is evaluated only for a painted position, so unpainted memory is not touched.
            dst[i] = rowPainted && m >= painted.x0 && m <= painted.x1 ? src[m] : blank;
        }
    }
}

void Viewport::CopyCanvasMinified(BoundingBox<int> const& area, BoundingBox<int> const& box)
{
    Image const* canvas = mpCanvas->GetImage();
    int const canvasWidth = canvas->GetWidth();
    int const canvasHeight = canvas->GetHeight();
    // Canvas pixels per window pixel. At scale 0.25 it is 4 and the samples lie 2 apart; at 0.7 it
    // is about 1.43 and they are neighbours.
    float const r = mInverseScale;
    // A 2 × 2 box of samples 2 pixels apart below 1/3.95, 1 apart below 1/1.05, else one.
    int const d = r > 3.95f ? 2 : (r > 1.05f ? 1 : 0);
    const std::size_t viewWidth = static_cast<std::size_t>(mpViewportImage->GetWidth());
    const std::size_t stride = static_cast<std::size_t>(canvasWidth);

    // Per column: the sample column M (-1: outside the canvas) and the offset column, or M
    // itself when the offset one is not available.
    int const n = box.GetWidth();
    std::vector<int> columns(static_cast<std::size_t>(n));
    std::vector<int> columnsOffset(static_cast<std::size_t>(n));
    std::vector<unsigned char> columnsFar(static_cast<std::size_t>(n));
    for (int x = box.x0; x <= box.x1; ++x) {
        const std::size_t i = static_cast<std::size_t>(x - box.x0);
        float const column = static_cast<float>(x - area.x0) * r;
        int const m = static_cast<int>(column);
        // Rounding may carry the last window column past the canvas; such a column is marked -1
        // and left as it is.
        bool const inside = column >= 0.0f && column < static_cast<float>(canvasWidth) && m < canvasWidth;
        columns[i] = inside ? m : -1;
        // Strictly greater, so with d = 2 column 2 still uses itself alone and column 3 is the
        // first to reach back, to column 1. The offset column therefore never becomes negative.
        columnsFar[i] = m > d;
        columnsOffset[i] = m > d ? m - d : m;
    }

    // A sample reads the columns M and its offset one of the rows G and its offset one: it is
    // zero, and read from nowhere, when both rows or both columns lie outside the paint box.
    BoundingBox<int> const painted = canvas->GetPaintBox();
    auto const paintedColumn = [&painted](int c) { return c >= painted.x0 && c <= painted.x1; };
    std::vector<unsigned char> columnsPainted(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < columnsPainted.size(); ++i)
        columnsPainted[i] = columns[i] >= 0 && (paintedColumn(columns[i]) || paintedColumn(columnsOffset[i]));
    Image::Pixel const blank{0, 0, 0, 0};

    for (int y = box.y0; y <= box.y1; ++y) {
        float const rowPos = static_cast<float>(y - area.y0) * r;
        int const g = static_cast<int>(rowPos);
        // A row outside the canvas is left as it is, as its source would lie beyond the image.
        if (!(rowPos >= 0.0f && rowPos < static_cast<float>(canvasHeight) && g < canvasHeight))
            continue;
        bool const rowFar = g > d;
        int const gOffset = rowFar ? g - d : g;
        bool const rowPainted =
            (g >= painted.y0 && g <= painted.y1) || (gOffset >= painted.y0 && gOffset <= painted.y1);
        Image::Pixel const* row0 = canvas->GetPixels() + static_cast<std::size_t>(g) * stride;
        // With no row to reach back to, row1 is row0 and the vertical samples repeat instead of
        // reading before the image.
        Image::Pixel const* row1 = rowFar ? row0 - static_cast<std::size_t>(d) * stride : row0;
        Image::Pixel* dst = mpViewportImage->GetPixels() + static_cast<std::size_t>(y) * viewWidth + box.x0;
        if (!rowPainted) {
            for (int i = 0; i < n; ++i) {
                // Columns marked -1 keep what the picture holds, here as in the loops below.
                if (columns[static_cast<std::size_t>(i)] >= 0)
                    dst[i] = blank;
            }
            continue;
        }
        // Close to scale 1 there is no second sample, so the pixel is taken over without
        // averaging.
        if (d == 0) {
            for (int i = 0; i < n; ++i) {
                int const m = columns[static_cast<std::size_t>(i)];
                if (m >= 0)
                    dst[i] = columnsPainted[static_cast<std::size_t>(i)] ? row0[m] : blank;
            }
            continue;
        }
        for (int i = 0; i < n; ++i) {
            int const m = columns[static_cast<std::size_t>(i)];
            if (m < 0)
                continue;
            if (!columnsPainted[static_cast<std::size_t>(i)]) {
                dst[i] = blank;
                continue;
            }
            bool const colFar = columnsFar[static_cast<std::size_t>(i)] != 0;
            int const mo = columnsOffset[static_cast<std::size_t>(i)];
            Image::Pixel const& s0 = row0[m];
            Image::Pixel const& s1 = row0[mo]; // (M - d, G), or (M, G)
            Image::Pixel const& s2 = row1[m];  // (M, G - d), or (M, G)
            // The diagonal sample exists only if both offsets do. Otherwise the pixel itself takes
            // its place, so that there are always four values and the division by 4 stays right at
            // the canvas's edges.
            Image::Pixel const& s3 = colFar && rowFar ? row1[mo] : s0;
            // The sum is formed as int, at most 4 * 255 = 1020, so it fits. The shift rounds down:
            // 10, 10, 11 and 11 give 42 >> 2 = 10. Alpha is averaged in the same way as the
            // premultiplied colours, which keeps them consistent.
            dst[i].r = static_cast<unsigned char>((s0.r + s1.r + s2.r + s3.r) >> 2);
            dst[i].g = static_cast<unsigned char>((s0.g + s1.g + s2.g + s3.g) >> 2);
            dst[i].b = static_cast<unsigned char>((s0.b + s1.b + s2.b + s3.b) >> 2);
            dst[i].a = static_cast<unsigned char>((s0.a + s1.a + s2.a + s3.a) >> 2);
        }
    }
}

void Viewport::CopyIconCanvas()
{
    // Treats the scale as 1 and copies all of the visible canvas for any change, without looking
    // at the extent of mDirtyBox.
    Coord2d<int> const size = GetCanvasSize();
    int const ox = static_cast<int>(mOffset.x);
    int const oy = static_cast<int>(mOffset.y);
    BoundingBox<int> box;
    box.x0 = std::max(0, ox);
    box.y0 = std::max(0, oy);
    box.x1 = std::min(mWindowWidth - 1, static_cast<int>(static_cast<float>(size.x) + mOffset.x - 1.0f));
    box.y1 = std::min(mWindowHeight - 1, static_cast<int>(static_cast<float>(size.y) + mOffset.y - 1.0f));
    if (box.IsEmpty())
        return;
    // The canvas pixel that lies at the box's corner, so that a window smaller than the
    // icon shows the part the offset puts there.
    mpViewportImage->CopyRegion(*mpCanvas->GetImage(), Coord2d<int>{box.x0 - ox, box.y0 - oy}, box);
    mpViewportImage->AddModifiedRect(box);
}

// ---------------------------------------------------------------------------------------
// Overlay

void Viewport::DrawSafeBoundary(QPainter* painter) const
{
    ViewportLocker lock(&mMutex);
    float const s = mScale;
    int const b = GetSafeBoundary();
    Coord2d<int> const size = GetCanvasSize();
    // The canvas's rectangle in the window, computed as in CanvasWindowBox so that the bands sit
    // on the copied picture. The inner edges lie b * s further in: a margin of 10 at scale 2 is 20
    // pixels.
    int const l = static_cast<int>(s * mOffset.x);
    int const t = static_cast<int>(s * mOffset.y);
    int const r = static_cast<int>(static_cast<float>(l) + static_cast<float>(size.x - 1) * s);
    int const bottom = static_cast<int>(static_cast<float>(t) + static_cast<float>(size.y - 1) * s);
    int const innerTop = static_cast<int>(static_cast<float>(t) + static_cast<float>(b) * s);
    int const innerBottom = static_cast<int>(static_cast<float>(bottom) - static_cast<float>(b) * s);
    int const innerLeft = static_cast<int>(static_cast<float>(l) + static_cast<float>(b) * s);
    int const innerRight = static_cast<int>(static_cast<float>(r) - static_cast<float>(b) * s);

    // A hidden boundary is still painted, in the opaque background colour, so that the margin
    // disappears instead of showing what was painted there.
    const QColor color = mShowSafeBoundary
                             ? mSafeBoundaryColor
                             : QColor(mBackgroundColor.r, mBackgroundColor.g, mBackgroundColor.b, 255);
    auto band = [&](int x0, int y0, int x1, int y1) {
        if (x1 < x0 || y1 < y0)
            return;
        // A QRect made from two points includes both of them, which matches the inclusive edges
        // above.
        painter->fillRect(QRect(QPoint(x0, y0), QPoint(x1, y1)), color);
    };
    // The side bands start one pixel inside the top and bottom ones. An overlap would show as
    // darker corners with a translucent colour. With no margin each band is one pixel wide and
    // lies under the frame drawn below.
    band(l, t, r, innerTop);
    band(l, innerBottom, r, bottom);
    band(l, innerTop + 1, innerLeft, innerBottom - 1);
    band(innerRight, innerTop + 1, r, innerBottom - 1);

    int const x0 = static_cast<int>((mOffset.x + static_cast<float>(b)) * s);
    int const y0 = static_cast<int>((mOffset.y + static_cast<float>(b)) * s);
    // The frame runs along the outermost pixels of the artwork inside the margin: a canvas 100
    // wide with a margin of 10 at scale 2 and offset 0 gives 20 to 20 + 79 * 2 = 178.
    int const x1 = static_cast<int>(static_cast<float>(x0) + static_cast<float>(size.x - 2 * b - 1) * s);
    int const y1 = static_cast<int>(static_cast<float>(y0) + static_cast<float>(size.y - 2 * b - 1) * s);
    // The caller's pen is put back afterwards; the bands above needed no pen.
    painter->save();
    painter->setPen(QPen(QColor(180, 180, 180, 255)));
    painter->drawLine(x0, y0, x1, y0);
    painter->drawLine(x1, y0, x1, y1);
    painter->drawLine(x1, y1, x0, y1);
    painter->drawLine(x0, y1, x0, y0);
    painter->restore();
}
