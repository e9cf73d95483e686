#include "vantu/brushes/brush_eraser.h"

#include "vantu/brushes/brush_stamp_impl.h"
#include "vantu/brushes/brush_stamp_rows.h"

#include <cstdint>

template class BrushStamp<BrushEraserParameterIds::Enum>;

BrushEraser::BrushEraser(Mouse const* mouse, Viewport* viewport)
    : BrushStamp(mouse, viewport, "BrushEraserParameterIds", CellRule::MULTIPLIER, SpacingRule::STRAIGHT)
{}

BrushEraser::~BrushEraser() = default;

// Per visited pixel inside the image, rows then columns: a cell below 1 draws one number
// and scales the pixel (stamp_rows::Functions::eraseRun). Rows of distinct, consecutive columns go
// through the rule as one run; otherwise pixel by pixel, in offset order.
void BrushEraser::PaintStamp()
{
    Image* image = mpImage;
    if (!image || image->GetCount() == 0)
        return;
    int const width = image->GetWidth();
    StampFootprint fp;
    if (!fp.Set(mCurrentPos.x, mCurrentPos.y, GetStampReach(), width, image->GetHeight()))
        return;

    Image::Pixel* pixels = image->GetPixels();
    int const n = fp.last - fp.first + 1;
    int const dxFirst = fp.first - fp.reach;
    stamp_rows::Functions const& rows = stamp_rows::Current();
    std::uint32_t draws[StampFootprint::MAX_SPAN];
    std::uint32_t packed[StampFootprint::MAX_SPAN];

    for (int j = 0; j < 2 * fp.reach + 1; ++j) {
        int const row = fp.rows[j];
        if (row < 0)
            continue;
        // The table's rows lie one after the other, so the scan's blocks past the end of
        // this one stay inside the table.
        float const* cells = GetStampRow(j - fp.reach) + STAMP_CENTER + dxFirst;
        // One draw per pixel whose cell is below 1, in column order. Inside a disc those
        // pixels are one run, whose draws the lanes make as they go; otherwise (a gap in the
        // run, or a fixed noise value) they are taken one per such pixel.
        int a = 0;
        int b = -1;
        int const count = rows.scanRow(cells, n, false, &a, &b);
        if (count == 0)
            continue;
        std::uint32_t noiseBase = 0;
        std::uint32_t const* runDraws = nullptr;
        if (!(count == b - a + 1 && fp.consecutive && mNoise.TakeRun(count, &noiseBase))) {
            mNoise.Draw(packed, count);
            for (int i = a, k = 0; i <= b; ++i)
                draws[i] = cells[i] < 1.0f ? packed[k++] : 0u;
            runDraws = draws + a;
        }

        std::uint32_t* line =
            reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(row) * width);
        if (fp.consecutive) {
            rows.eraseRun(line + fp.columns[fp.first] + a, cells + a, runDraws, noiseBase, b - a + 1);
        } else {
            // Columns shared by two offsets are scaled twice.
            for (int i = a; i <= b; ++i) {
                if (cells[i] < 1.0f)
                    rows.eraseRun(line + fp.columns[fp.first + i], cells + i, draws + i, 0u, 1);
            }
        }
    }
}
