#pragma once

// Definitions of BrushStamp, included only by the two brushes that instantiate it
// (brush_eraser.cpp, brush_simple.cpp).

#include "vantu/brushes/brush_stamp.h"
#include "vantu/image/image.h"
#include "vantu/view/mouse.h"
#include "vantu/view/viewport.h"

#include <algorithm>
#include <cmath>

namespace brush_stamp_detail {

// Stamps centred this far out (or at a position that is not a number) cannot touch any
// image and are not painted: the pixel arithmetic stays far from the int range.
constexpr float MAX_CENTRE = 1.0e9f;

inline bool CentreIsPaintable(Coord2d<float> c)
{
    return std::fabs(c.x) < MAX_CENTRE && std::fabs(c.y) < MAX_CENTRE;
}

} // namespace brush_stamp_detail

template <class Ids>
BrushStamp<Ids>::BrushStamp(Mouse const* mouse, Viewport* viewport, std::string const& idsName,
                            CellRule cellRule, SpacingRule spacingRule)
    : Brush(mouse, viewport)
    , mStamp(static_cast<std::size_t>(STAMP_SIDE) * STAMP_SIDE, 0.0f)
    , mCellRule(cellRule)
    , mSpacingRule(spacingRule)
{
    const std::string prefix = idsName + "::";
    mParameters.Insert(Ids::SIZE,
                       new ParameterFloat(&mSize, Ids::SIZE, prefix + "SIZE", 25.0f, 1.0f, 100.0f));
    mParameters.Insert(Ids::OPACITY,
                       new ParameterFloat(&mOpacity, Ids::OPACITY, prefix + "OPACITY", 0.5f, 0.0f, 1.0f));
    mParameters.Insert(Ids::HARDNESS,
                       new ParameterFloat(&mHardness, Ids::HARDNESS, prefix + "HARDNESS", 0.0f, 0.0f, 5.0f));
    mParameters.Insert(Ids::STEP,
                       new ParameterFloat(&mStep, Ids::STEP, prefix + "STEP", 20.0f, 1.0f, 100.0f));
    GenerateStamp();
    mpMousePosBuffer.reset(new MousePosBuffer(4));
}

template <class Ids>
BrushStamp<Ids>::~BrushStamp() = default;

template <class Ids>
float BrushStamp<Ids>::StampSize() const
{
    float const s = mSize;
    if (!(s >= 1.0f))
        return 1.0f;
    return s < static_cast<float>(StampFootprint::MAX_REACH) ? s
                                                             : static_cast<float>(StampFootprint::MAX_REACH);
}

template <class Ids>
Coord2d<float> BrushStamp<Ids>::PointerOnCanvas() const
{
    // The view's own transform: a scale fixed on the brush (stroke repaint) does not apply.
    return mpViewport->CanvasFromScreen(mpMouse->pos);
}

template <class Ids>
void BrushStamp<Ids>::StartDrawing()
{
    Brush::StartDrawing();
    mIsFirstStamp = true;
    mFinished = false;
    mDistance = 0.0f;
    GenerateStamp();
    Coord2d<float> const p = PointerOnCanvas();
    mCurrentPos = p;
    mLastStampPos = p;
    mPreviousPos = p;
    mpMousePosBuffer->SetAll(p);
    SaveParametersSnapshot();
}

template <class Ids>
void BrushStamp<Ids>::FinishDrawing()
{
    // The passes paint up to the second-newest position (a segment needs the point after it):
    // the stroke's last segment, to where the button went up, is painted now. A stroke whose
    // first pass has not run has painted nothing yet, and its release adds nothing.
    if (mIsDrawing && !mIsFirstStamp) {
        ApplyParameters();
        Coord2d<float> const release = PointerOnCanvas();
        Coord2d<float> const newest = (*mpMousePosBuffer)[mpMousePosBuffer->GetCount() - 1];
        if (release.x != newest.x || release.y != newest.y) {
            mpMousePosBuffer->Push(release);
            PaintSegment();
        }
        // The end point doubled: the segment ends there, without overshoot.
        mpMousePosBuffer->Push(release);
        PaintSegment();
    }
    mIsDrawing = false;
    mFinished = true;
}

template <class Ids>
bool BrushStamp<Ids>::Finished() const
{
    return mFinished;
}

template <class Ids>
void BrushStamp<Ids>::SaveParametersSnapshot()
{
    mParametersSnapshot.SetValuesFrom(mParameters);
}

template <class Ids>
void BrushStamp<Ids>::ApplyParameters()
{
    bool const sizeChanged = mParameters.GetFloat(Ids::SIZE)->Changed();
    bool const opacityChanged = mParameters.GetFloat(Ids::OPACITY)->Changed();
    bool const hardnessChanged = mParameters.GetFloat(Ids::HARDNESS)->Changed();
    for (auto const& entry : mParameters) {
        if (entry.second)
            entry.second->UpdateTargetVar();
    }
    if (sizeChanged || opacityChanged || hardnessChanged)
        GenerateStamp();
}

template <class Ids>
void BrushStamp<Ids>::GenerateStamp()
{
    bool const multiplier = mCellRule == CellRule::MULTIPLIER;
    float const outside = multiplier ? 1.0f : 0.0f;
    std::fill(mStamp.begin(), mStamp.end(), outside);

    float const s = StampSize();
    float o = mOpacity > 1.0f ? 1.0f : (mOpacity > 0.0f ? mOpacity : 0.0f);
    if (multiplier)
        o = static_cast<float>(static_cast<double>(o) * 0.3);
    float const h = std::min(std::max(mHardness, 1.0f), s / 2.0f);
    int const R = static_cast<int>(s + 1.0f);
    float const R2 = static_cast<float>(static_cast<int>(s * s));
    float const pi = static_cast<float>(M_PI);

    // The cell depends on dx² + dy² only: one octant is computed and mirrored.
    for (int dy = 0; dy <= R; ++dy) {
        for (int dx = 0; dx <= dy; ++dx) {
            int const d2 = dx * dx + dy * dy;
            float cell = outside;
            if (!(static_cast<float>(d2) > R2)) {
                float const d = std::sqrt(static_cast<float>(d2));
                float const u = (s - d) * h * h / s;
                float p = 1.0f;
                if (u < 1.0f)
                    p = static_cast<float>(0.5 - 0.5 * std::cos(static_cast<double>(pi * u)));
                cell = multiplier ? 1.0f - p * o : p * o;
            }
            int const offsets[2][2] = {{dx, dy}, {dy, dx}};
            for (auto const& q : offsets) {
                for (int sy = -1; sy <= 1; sy += 2) {
                    for (int sx = -1; sx <= 1; sx += 2) {
                        int const cx = STAMP_CENTER + sx * q[0];
                        int const cy = STAMP_CENTER + sy * q[1];
                        mStamp[static_cast<std::size_t>(cy * STAMP_SIDE + cx)] = cell;
                    }
                }
            }
        }
    }
}

template <class Ids>
std::unique_ptr<Image> BrushStamp<Ids>::StampToImage() const
{
    float const s = StampSize();
    int const side = static_cast<int>(2.0f * s);
    int const r = static_cast<int>(s);
    std::unique_ptr<Image> image(new Image(side, side));
    Image::Pixel* pixels = image->GetPixels();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            float const v = 255.0f * GetStampCell(x - r, y - r);
            unsigned char const g =
                static_cast<unsigned char>(v > 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0));
            pixels[y * side + x] = Image::Pixel{g, g, g, 255};
        }
    }
    return image;
}

template <class Ids>
bool BrushStamp<Ids>::StampDue(Coord2d<float> c, int k, float spacing)
{
    bool const forced = mIsFirstStamp && k == 0;
    if (mSpacingRule == SpacingRule::STRAIGHT) {
        float const dx = c.x - mLastStampPos.x;
        float const dy = c.y - mLastStampPos.y;
        if (!(std::sqrt(dx * dx + dy * dy) >= spacing) && !forced)
            return false;
        mLastStampPos = c;
        return true;
    }
    float const dx = c.x - mPreviousPos.x;
    float const dy = c.y - mPreviousPos.y;
    mDistance += std::sqrt(dx * dx + dy * dy);
    mPreviousPos = c;
    if (!(mDistance >= spacing) && !forced)
        return false;
    mDistance = 0.0f;
    return true;
}

template <class Ids>
void BrushStamp<Ids>::Update()
{
    Brush::Update();
    ApplyParameters();
    if (!mIsDrawing)
        return;
    if (!mIsFirstStamp && !mpMouse->moved)
        return;

    mpMousePosBuffer->Push(PointerOnCanvas());
    PaintSegment();
    mIsFirstStamp = false;
}

template <class Ids>
void BrushStamp<Ids>::PaintSegment()
{
    mDirtyBox.Reset();

    MousePosBuffer const& buffer = *mpMousePosBuffer;
    Coord2d<float> const p0 = buffer[0];
    Coord2d<float> const p1 = buffer[1];
    Coord2d<float> const p2 = buffer[2];
    Coord2d<float> const p3 = buffer[3];
    float const spacing = mSize * mStep / 50.0f;
    float const size = StampSize();
    // Ends that coincide: the pointer did not travel along this segment, as in a stroke's first
    // passes, while the older entries still hold the press point. A spline between equal ends
    // swings out along its neighbours and back (behind the press point, away from the newest
    // position), so the segment is its one point.
    bool const stillEnds = p1.x == p2.x && p1.y == p2.y;
    int const subSteps = stillEnds ? 1 : SUB_STEPS;
    for (int k = 0; k < subSteps; ++k) {
        float const t = static_cast<float>(k) / static_cast<float>(SUB_STEPS);
        Coord2d<float> const c{catmull_rom(p0.x, p1.x, p2.x, p3.x, t),
                               catmull_rom(p0.y, p1.y, p2.y, p3.y, t)};
        mCurrentPos = c;
        if (!StampDue(c, k, spacing) || !brush_stamp_detail::CentreIsPaintable(c))
            continue;
        mDirtyBox.Union(
            BoundingBox<int>{static_cast<int>(c.x - size - 1.0f), static_cast<int>(c.y - size - 1.0f),
                             static_cast<int>(c.x + size + 1.0f), static_cast<int>(c.y + size + 1.0f)});
        PaintStamp();
    }

    if (mpImage && !mDirtyBox.IsEmpty()) {
        mDirtyBox.Clip(mpImage->GetWidth(), mpImage->GetHeight());
        mpImage->AddModifiedRect(mDirtyBox);
    }
}

template <class Ids>
RenderPoints* BrushStamp<Ids>::GenerateCursor()
{
    mCursor.Clear();
    double const cx = static_cast<int>(mpMouse->pos.x);
    double const cy = static_cast<int>(mpMouse->pos.y);
    float const size = StampSize();
    double const radius = size * mScale;
    float const step = static_cast<float>(M_PI) / size;
    // One full turn and a little more, so that the circle closes on itself.
    for (float a = 0.0f; static_cast<double>(a) <= 6.333185482025146; a += step) {
        double const angle = a;
        AddCursorPoint(static_cast<float>(cx + std::cos(angle) * radius),
                       static_cast<float>(cy + std::sin(angle) * radius));
    }
    return &mCursor;
}

template <class Ids>
void BrushStamp<Ids>::IncreaseBrushSize()
{
    ParameterFloat* size = mParameters.GetFloat(Ids::SIZE);
    size->SetOutputValue(static_cast<float>(static_cast<double>(size->GetValue()) * 1.1 + 1.0));
}

template <class Ids>
void BrushStamp<Ids>::DecreaseBrushSize()
{
    ParameterFloat* size = mParameters.GetFloat(Ids::SIZE);
    size->SetOutputValue(static_cast<float>(static_cast<double>(size->GetValue()) / 1.1 - 1.0));
}
