#pragma once

#include "common/qt/parameters.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/mouse_pos_buffer.h"
#include "vantu/brushes/stamp_noise.h"
#include "vantu/image/coord2d.h"

#include <memory>
#include <string>
#include <vector>

class Image;

// Where the offsets of one stamp land in the target image. A stamp of size s visits
// the offsets dx, dy = -int(s) .. int(s); offset dx lands on column int(x + dx) and dy
// on row int(y + dy), float sums truncated toward zero (so offsets just left of 0 and
// just right of it can share column 0).
struct StampFootprint
{
    // Largest reach painted; the stamp table holds offsets up to 250.
    static constexpr int MAX_REACH = 249;
    static constexpr int MAX_SPAN = 2 * MAX_REACH + 1;
    static_assert(MAX_SPAN <= stamp_rows::MAX_ROW, "a stamp row fits the row steps");

    // Fills the footprint of a stamp centred at (x, y) on a width × height image.
    // False when no offset lands inside (then nothing else is valid).
    bool Set(float x, float y, int reachIn, int width, int height);

    int reach = 0;
    // Image column of offset dx at columns[dx + reach] and row of dy at rows[dy + reach];
    // -1 outside the image.
    int columns[MAX_SPAN];
    int rows[MAX_SPAN];
    // The offsets dx + reach whose columns lie inside the image: first .. last.
    int first = 0;
    int last = -1;
    // Those columns are consecutive (columns[first], columns[first] + 1, ...), so each
    // row of the stamp is one run of distinct pixels.
    bool consecutive = false;
};

// Shared implementation of the two stamp brushes (the eraser and the simple brush): their
// parameters SIZE, OPACITY, HARDNESS and STEP, the stamp table, the path sampling along a
// Catmull-Rom segment of the last four pointer positions, the cursor, the size steps and
// the stroke-start snapshot. The two differ only in the stamp cell rule, the spacing rule
// and what a stamp does to the pixels (PaintStamp).
//
// Ids is the brush's parameter id enumeration (SIZE 0, OPACITY 1, HARDNESS 2, STEP 3).
template <class Ids>
class BrushStamp : public Brush
{
public:
    using ParameterIds = Ids;
    using ParameterSet = Parameters<Ids>;

    // Cell (STAMP_CENTER + dx, STAMP_CENTER + dy) of the table belongs to offset (dx, dy).
    static constexpr int STAMP_CENTER = 250;
    static constexpr int STAMP_SIDE = 2 * STAMP_CENTER + 1;
    // Sub-steps per path segment; at most one stamp falls due per sub-step.
    static constexpr int SUB_STEPS = 1000;

    ~BrushStamp() override;

    void StartDrawing() override;
    // Ends the stroke normally (Finished() becomes true), painting its last segment: from the
    // newest position a pass painted to the pointer's position now.
    void FinishDrawing() override;
    // One main-loop pass: parameters, and while drawing one path segment of stamps.
    void Update() override;
    // A circle of the stamp's size about the pointer, in contrasting dots.
    RenderPoints* GenerateCursor() override;
    // SIZE × 1.1 + 1, or SIZE / 1.1 - 1, limited to the parameter's range.
    void IncreaseBrushSize() override;
    void DecreaseBrushSize() override;
    // No stroke since construction, or the last one ended with FinishDrawing.
    virtual bool Finished() const;

    // Paints one stamp centred on mCurrentPos into mpImage (nothing without an image).
    virtual void PaintStamp() = 0;

    // The live values into the stroke-start snapshot (listener-free copies).
    void SaveParametersSnapshot();
    // Working copies from the parameters; a new stamp table when SIZE, OPACITY or
    // HARDNESS changed.
    void ApplyParameters();
    // Fills the stamp table from the working copies.
    void GenerateStamp();
    // Diagnostic picture of the table: int(2 s) square, grey 255 × cell, opaque.
    std::unique_ptr<Image> StampToImage() const;

    // The table cell of offset (dx, dy), |dx|, |dy| <= 250.
    float GetStampCell(int dx, int dy) const
    {
        return mStamp[static_cast<std::size_t>((STAMP_CENTER + dy) * STAMP_SIDE + STAMP_CENTER + dx)];
    }
    // Row dy of the table, indexed by STAMP_CENTER + dx.
    float const* GetStampRow(int dy) const
    {
        return mStamp.data() + static_cast<std::size_t>((STAMP_CENTER + dy) * STAMP_SIDE);
    }
    // Reach of the stamp in whole pixels: int(SIZE), at most StampFootprint::MAX_REACH.
    int GetStampReach() const { return static_cast<int>(StampSize()); }
    // The working size as painting uses it: limited to 1 .. MAX_REACH (any other value
    // cannot come from the parameter's range).
    float StampSize() const;

    bool mIsFirstStamp = true;
    std::vector<float> mStamp; // STAMP_SIDE × STAMP_SIDE
    bool mFinished = true;
    Coord2d<float> mCurrentPos{0.0f, 0.0f};
    float mSize = 25.0f;
    float mOpacity = 0.5f;
    float mHardness = 0.0f;
    float mStep = 20.0f;
    std::unique_ptr<MousePosBuffer> mpMousePosBuffer;
    ParameterSet mParameters;
    ParameterSet mParametersSnapshot;
    // The dithering source of the stamps.
    StampNoise mNoise;

protected:
    // MULTIPLIER: inside the disc 1 - profile × 0.3 × opacity, outside 1 (the eraser).
    // WEIGHT: inside profile × opacity, outside 0 (the simple brush).
    enum class CellRule
    {
        MULTIPLIER,
        WEIGHT,
    };
    // STRAIGHT: a stamp is due once the straight distance from the last stamp's centre
    // reaches the spacing. PATH: once the path length travelled since it does.
    enum class SpacingRule
    {
        STRAIGHT,
        PATH,
    };

    // idsName is the prefix of the parameter names ("BrushEraserParameterIds").
    BrushStamp(Mouse const* mouse, Viewport* viewport, std::string const& idsName, CellRule cellRule,
               SpacingRule spacingRule);

    // The pointer's current position in canvas pixels, with the view's own scale and offset.
    Coord2d<float> PointerOnCanvas() const;

private:
    // Stamps the Catmull-Rom segment between the buffer's middle two positions (their one
    // point when they coincide) and reports the painted box to the target image.
    void PaintSegment();
    // Whether a stamp falls due at spline point c (sub-step k).
    bool StampDue(Coord2d<float> c, int k, float spacing);

    const CellRule mCellRule;
    const SpacingRule mSpacingRule;
    // STRAIGHT: centre of the last stamp.
    Coord2d<float> mLastStampPos{0.0f, 0.0f};
    // PATH: length travelled since the last stamp, and the previous spline point.
    float mDistance = 0.0f;
    Coord2d<float> mPreviousPos{0.0f, 0.0f};
};
