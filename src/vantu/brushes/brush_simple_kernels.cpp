// The simple brush's 23 stamp kernels. Every pixel is mixed by the image core's mixing
// of the mode (color_mix_pixel, or its weighted row kernel, which gives the same bytes);
// no blend formula is written here.

#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_pixel.h"
#include "vantu/image/image.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

using Pixel = Image::Pixel;

} // namespace

// Per visited pixel inside the image, rows then columns: a cell weight w > 0 draws one
// number r and gives the opacity C = max(w + noise(r), 0); the pixel is mixed with the
// premultiplied basic colour P at opacity C (unless P is transparent).
//
// Where a stamp row covers distinct, consecutive columns, the row's opacities are made
// first (pixels without weight marked to be left alone) and the image core's weighted row
// kernel scales P by each and mixes it in one pass, with the bytes of the pixel rule.
// Otherwise, and at the reference level, each pixel goes through the pixel rule.
template <class Mode>
void BrushSimple::Render_Impl<Mode>::f(BrushSimple* const brush)
{
    constexpr ColorMixMode::Enum M = Mode::value;
    Image* image = brush->mpImage;
    if (!image || !brush->mpPalette || image->GetCount() == 0)
        return;
    int const width = image->GetWidth();
    StampFootprint fp;
    if (!fp.Set(brush->mCurrentPos.x, brush->mCurrentPos.y, brush->GetStampReach(), width,
                image->GetHeight()))
        return;

    // Premultiplied once per stamp.
    const Pixel P = Premultiplied(brush->mpPalette->mBasicColor);
    std::uint32_t colour;
    std::memcpy(&colour, &P, sizeof colour);
    const BlendWeightedRowFunction rowKernel = fp.consecutive ? blend_weighted_row_function(M) : nullptr;

    Pixel* pixels = image->GetPixels();
    Pixel const* pixelsEnd = pixels + image->GetCount();
    int const n = fp.last - fp.first + 1;
    int const dxFirst = fp.first - fp.reach;
    StampNoise& noise = brush->mNoise;
    stamp_rows::Functions const& rows = stamp_rows::Current();
    // The row functions work in whole blocks: room for one more past the widest row.
    constexpr int kRoom = StampFootprint::MAX_SPAN + stamp_rows::BLOCK;
    std::uint32_t draws[kRoom];
    std::uint32_t packed[kRoom];
    float weights[kRoom];

    for (int j = 0; j < 2 * fp.reach + 1; ++j) {
        int const row = fp.rows[j];
        if (row < 0)
            continue;
        // The table's rows lie one after the other, so reading a block past the end of
        // this one stays inside the table.
        float const* cells = brush->GetStampRow(j - fp.reach) + STAMP_CENTER + dxFirst;
        int a = 0;
        int b = -1;
        if (!rows.findRun(cells, n, true, &a, &b))
            continue;
        int const length = b - a + 1;

        Pixel* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        // The row kernel's pixels: whole blocks where the image goes on that far (the weights
        // past the run leave those pixels as they are), so that it needs no tail.
        Pixel* d = rowKernel ? line + fp.columns[fp.first] + a : nullptr;
        int const blocks = (length + stamp_rows::BLOCK - 1) / stamp_rows::BLOCK * stamp_rows::BLOCK;
        int const span = d && d + blocks <= pixelsEnd ? blocks : length;

        // One draw per weighted pixel, in column order. Inside a disc the weighted pixels
        // are one run, and so are their draws: made in the lanes (NORMAL makes and mixes
        // them in one pass). Otherwise (a gap in the run, or a fixed noise value) the draws
        // are taken one per weighted pixel.
        bool made = false;
        bool mixed = false;
        std::uint32_t noiseBase = 0;
        const StampNoise before = noise;
        if (noise.TakeRun(length, &noiseBase)) {
            if (M == ColorMixMode::NORMAL && rowKernel) {
                made = mixed = rows.normalRun(reinterpret_cast<std::uint32_t*>(d), colour, cells + a,
                                              noiseBase, length, span);
            } else {
                int gaps = 0;
                rows.weights(cells + a, nullptr, noiseBase, length, weights + a, &gaps);
                made = gaps == 0;
            }
            if (!made)
                noise = before;
        }
        if (!made) {
            int first = 0;
            int last = -1;
            int const count = rows.scanRow(cells + a, length, true, &first, &last);
            noise.Draw(packed, count);
            for (int i = a, k = 0; i <= b; ++i)
                draws[i] = cells[i] > 0.0f ? packed[k++] : 0u;
            rows.weights(cells + a, draws + a, 0u, length, weights + a, nullptr);
        }
        if (P.a == 0 || mixed)
            continue;

        if (rowKernel) {
            rowKernel(reinterpret_cast<std::uint32_t*>(d), colour, weights + a, span);
        } else {
            // Columns shared by two offsets are mixed twice, in offset order.
            for (int i = a; i <= b; ++i) {
                if (cells[i] > 0.0f)
                    color_mix_pixel<M>(line[fp.columns[fp.first + i]], P, weights[i]);
            }
        }
    }
}

void BrushSimple::PaintStamp()
{
    // Presets and files carry the mode as unchecked text: a value outside the table
    // stamps as NORMAL instead of indexing past it.
    const ColorMixMode::Enum mode =
        ColorMixMode::IsValid(static_cast<int>(mBlendingMode)) ? mBlendingMode : ColorMixMode::NORMAL;
    ColorMixMode::EnumToFunctionTemplateArg<BrushSimple::Render_Impl, BrushSimple* const>(mode, this);
}
