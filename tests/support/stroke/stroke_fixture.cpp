/*
 * Plays pointer input into brushes directly, doing the work of the main loop itself. RunPass
 * changes the shared mMouse, starts or finishes drawing through mBrushManager and then updates the
 * current brush. A brush that paints through the one-frame image comes back through
 * MixImageOneFrame, which puts the frame on the target layer and empties it. With a layer stack in
 * use, the same pass also composites the result and passes the dirty boxes to an open bitmap
 * action.
 */
#include "support/stroke/stroke_fixture.h"

#include "common/qt/thread_base.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QCryptographicHash>

#include <cmath>
#include <cstring>

namespace vz_stroke {

namespace {

// The canvas's input rounds event positions to the nearest whole pixel.
float round_to_pixel(float v)
{
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return std::round(v);
}

} // namespace

StrokeFixture::StrokeFixture(int layerWidth, int layerHeight)
    : mGradient(QColor(0, 0, 0, 0))
    , mpLayer(new Image(layerWidth, layerHeight))
    , mCanvas(layerWidth, layerHeight)
    , mRenderer(layerWidth, layerHeight)
    , mViewport(&mCanvas, &mRenderer)
    , mpImageOneFrame(new ImageOneFrame(layerWidth, layerHeight, &mPalette))
    , mPainter(mpLayer.get(), &mPalette, &mGradient)
{
    mPalette.mBasicColor = ColorAuc{255, 255, 255, 255};
    // The box includes its last pixel: a width of 940 gives 0 to 939.
    mpImageOneFrame->SetBoundingBox(BoundingBox<int>{0, 0, layerWidth - 1, layerHeight - 1});
    mpLayer->ResetModified();
}

StrokeFixture::~StrokeFixture()
{
    // mBrushManager still holds raw pointers to these brushes, so nothing may be drawn through it
    // after this.
    mBrushes.clear();
    set_processor_count_override(0);
}

void StrokeFixture::SetLayerSize(int width, int height)
{
    // The image objects are resized in place, so the pointer held by mPainter stays valid.
    mpLayer->Resize(width, height);
    mpLayer->ResetModified();
    mpImageOneFrame->Resize(width, height);
    mpImageOneFrame->SetBoundingBox(BoundingBox<int>{0, 0, width - 1, height - 1});
    mCanvas.Resize(width, height);
    mBrushManager.SetImageOneFrameForAllBrushes(mpImageOneFrame.get());
    // This aims the brushes at the fixture's own layer; with a stack in use, the next pass aims
    // them at the stack's current layer again.
    mBrushManager.SetImageForAllBrushes(mpLayer.get());
}

void StrokeFixture::SetViewScale(float scale)
{
    // Both fields are written together because nothing here derives one from the other: scale 2
    // needs inverse 0.5. The scale must not be 0.
    mViewport.mScale = scale;
    mViewport.mInverseScale = 1.0f / scale;
}

void StrokeFixture::SetViewOffset(float x, float y)
{
    mViewport.mOffset = Coord2d<float>{x, y};
}

void StrokeFixture::SetThreadCount(int threads)
{
    mThreads = threads;
    ApplyThreadCount();
}

void StrokeFixture::ApplyThreadCount() const
{
    set_processor_count_override(mThreads);
}

void StrokeFixture::AddBrushImpl(BrushId::Enum id, std::unique_ptr<Brush> brush)
{
    // Taken before the move empties brush. The address stays good when mBrushes grows, since only
    // the owning pointers are moved.
    Brush* raw = brush.get();
    mBrushes.push_back(std::move(brush));
    raw->SetImageOneFrame(mpImageOneFrame.get());
    raw->SetImage(mpLayer.get());
    // The hook keeps this fixture's address, so a brush must not paint after the fixture is gone.
    raw->mDrawImageOneFrame = [this](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode,
                                     bool recomposite) { return MixImageOneFrame(frame, mode, recomposite); };
    mBrushManager.AddBrush(id, raw);
    if (!mBrushManager.mpCurrentBrush)
        mBrushManager.SetCurrentBrush(id);
}

void StrokeFixture::SetCurrentBrush(BrushId::Enum id)
{
    mBrushManager.SetCurrentBrush(id);
}

void StrokeFixture::PlaceMouse(float x, float y)
{
    mMouse.pos = Coord2d<float>{round_to_pixel(x), round_to_pixel(y)};
    // With both positions equal, the jump does not count as motion in the next pass.
    mMouse.pos_prev = mMouse.pos;
    mMouse.moved = false;
}

LayerManager& StrokeFixture::UseLayerStack()
{
    if (!mpLayerManager) {
        mpLayerManager.reset(new LayerManager(&mCanvas, &mMouse, &mViewport));
        // From here on mPainter answers layer questions from the stack and ignores mLayer and
        // mStrokeViewScale.
        mPainter.mpStack = mpLayerManager.get();
    }
    return *mpLayerManager;
}

void StrokeFixture::UpdateBrushTarget()
{
    if (!mpLayerManager)
        return;
    // The current layer may change between passes, so each pass asks again. When there is no
    // image, the brushes keep their last target.
    if (Image* image = mpLayerManager->GetCurrentLayerImage())
        mBrushManager.SetImageForAllBrushes(image);
}

BoundingBox<int> StrokeFixture::MixImageOneFrame(ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode,
                                                 bool recomposite)
{
    // Asking the painter covers both cases, the stack's current layer and the fixture's own image.
    Image* target = mPainter.GetCurrentLayerImage();
    if (!target)
        return BoundingBox<int>();
    BoundingBox<int> box = frame->DrawOnImage(target, mode);
    if (!box.IsEmpty())
        box.Clip(target->GetWidth(), target->GetHeight());
    if (mpLayerManager) {
        mpLayerManager->SetDirtyBox(box);
        if (recomposite) {
            // Only the pixels this frame touched, read before the list is emptied.
            const ImageOneFrame_PixelsIndicesIterator pixels(*frame);
            mpLayerManager->RecompositeCurrentLayerBox(box, &pixels);
        }
        if (mpBitmapAction)
            mpBitmapAction->AddDirtyBox(mpLayerManager->GetDirtyBox());
    }
    // This must come after compositing, which still reads the frame's list of touched pixels.
    frame->Clear(frame->GetKind());
    return box;
}

// The order of steps decides what is painted. A click whose press and release come in one input
// starts drawing and paints in this pass, and only sets mReleaseWaiting; the next pass finishes
// the stroke before it looks at its own input.
void StrokeFixture::RunPass(PassInput const& input)
{
    ApplyThreadCount();
    ++mPassCount;
    UpdateBrushTarget();

    // A release held back from the last pass came before this pass's input.
    if (mReleaseWaiting) {
        mReleaseWaiting = false;
        Release();
    }
    // Read after a waiting release and before a new press, so that only motion with the button
    // already down counts as a held move.
    bool const held = mMouse.button_pressed != 0;
    // The pointer: the newest position of the window, or at rest.
    mMouse.pos_prev = mMouse.pos;
    if (input.move) {
        mMouse.pos = Coord2d<float>{round_to_pixel(input.x), round_to_pixel(input.y)};
        // Rounded positions are compared: going from 10.2 to 10.4 stays at 10 and is no motion,
        // though the sample's pressure is still taken.
        mMouse.moved = mMouse.pos.x != mMouse.pos_prev.x || mMouse.pos.y != mMouse.pos_prev.y;
        mPressure = input.pressure;
    } else {
        mMouse.moved = false;
    }
    // The button went down or the held pointer moved: this pass's update paints that, and a
    // release waits for the next pass.
    bool painted = held && mMouse.moved;
    // A press while the button is down is ignored and leaves pos_press as it was.
    if (input.press && mMouse.button_pressed == 0) {
        mMouse.button_pressed = 1;
        mMouse.pos_press = Coord2d<float>{round_to_pixel(input.pressX), round_to_pixel(input.pressY)};
        mBrushManager.StartDrawing();
        painted = true;
    }
    if (input.release) {
        if (painted)
            mReleaseWaiting = true;
        else
            Release();
    }

    mPalette.Process();
    // Emptied before the update, so that the box holds only what this pass paints.
    if (mpLayerManager)
        mpLayerManager->ResetDirtyBox();
    mBrushManager.Update();
    if (mpLayerManager) {
        // The stamp brushes mark what they painted; the generative brush composites in its hook.
        const BrushId::Enum id = mBrushManager.mCurrentBrushId;
        Image* image = mpLayerManager->GetCurrentLayerImage();
        if ((id == BrushId::ERASER || id == BrushId::FILL || id == BrushId::SIMPLE) && image &&
            !image->GetModifiedBox().IsEmpty()) {
            // Stamp brushes have no one-frame pixel list to offer, hence the null and the whole
            // modified box. Resetting that box afterwards keeps the next pass from compositing the
            // same area again.
            mpLayerManager->RecompositeCurrentLayerBox(image->GetModifiedBox(), nullptr);
            image->ResetModified();
        }
        if (mpBitmapAction)
            mpBitmapAction->AddDirtyBox(mpLayerManager->GetDirtyBox());
        mpLayerManager->UpdateLayerParameters();
    }
}

void StrokeFixture::Release()
{
    mMouse.pos_release = Coord2d<float>{std::trunc(mMouse.pos.x), std::trunc(mMouse.pos.y)};
    // A brush may have stopped drawing before the release; then only the button state changes.
    if (mMouse.button_pressed == 1 && mBrushManager.mpCurrentBrush &&
        mBrushManager.mpCurrentBrush->IsDrawing())
        mBrushManager.FinishDrawing();
    mMouse.button_pressed = 0;
}

bool StrokeFixture::IsDrawing() const
{
    Brush* brush = mBrushManager.mpCurrentBrush;
    return brush && brush->IsDrawing();
}

int StrokeFixture::Play(Script const& script)
{
    return vz_stroke::Play(script, *this);
}

bool StrokeFixture::RunUntilIdle(int cap, int* passes)
{
    return vz_stroke::RunUntilIdle(*this, cap, passes);
}

void StrokeFixture::RunIdle(int passes)
{
    vz_stroke::RunIdle(*this, passes);
}

QImage StrokeFixture::LayerToQImage() const
{
    // This reads the fixture's own image, also when a layer stack is in use.
    Image const& layer = *mpLayer;
    if (layer.GetWidth() <= 0 || layer.GetHeight() <= 0)
        return QImage();
    QImage out(layer.GetWidth(), layer.GetHeight(), QImage::Format_ARGB32);
    if (out.isNull())
        return out;
    image_to_qimage(layer, &out, BoundingBox<int>());
    return out;
}

bool StrokeFixture::WriteLayerPng(QString const& path) const
{
    const QImage image = LayerToQImage();
    return !image.isNull() && image.save(path, "PNG");
}

QString StrokeFixture::LayerHash() const
{
    return ImageHash(*mpLayer);
}

QString StrokeFixture::ImageHash(Image const& image)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The size goes in first, so that a 2 × 8 and a 4 × 4 image with the same bytes differ. An
    // image without pixels is hashed by its size alone.
    int const size[2] = {image.GetWidth(), image.GetHeight()};
    hash.addData(reinterpret_cast<char const*>(size), sizeof(size));
    if (image.GetCount() > 0) {
        hash.addData(reinterpret_cast<char const*>(image.GetPixels()),
                     image.GetCount() * static_cast<int>(sizeof(Image::Pixel)));
    }
    // 16 hex digits keep the first 8 of the digest's 32 bytes.
    return QString::fromLatin1(hash.result().toHex().left(16));
}

bool StrokeFixture::OneFrameIsClear() const
{
    ImageOneFrame const& frame = *mpImageOneFrame;
    std::uint32_t const* cells = frame.GetScene();
    // Widening before multiplying keeps the product from overflowing an int.
    const std::size_t count =
        static_cast<std::size_t>(frame.GetWidth()) * static_cast<std::size_t>(frame.GetHeight());
    for (std::size_t i = 0; i < count; ++i) {
        if (cells[i] != 0)
            return false;
    }
    return true;
}

} // namespace vz_stroke
