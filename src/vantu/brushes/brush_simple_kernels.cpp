// The simple brush's 23 stamp kernels. Every pixel is mixed by the image core's mixing
// of the mode (color_mix_pixel, or its vector row kernel where it gives the same bytes);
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

// A premultiplied pixel: no colour byte above the alpha byte (none at all at alpha 0).
inline bool IsPremultiplied(Pixel const& p)
{
    return p.r <= p.a && p.g <= p.a && p.b <= p.a;
}

} // namespace

// Per visited pixel inside the image, rows then columns: a cell weight w > 0 draws one
// number r and gives the opacity C = max(w + noise(r), 0); the pixel is mixed with the
// premultiplied basic colour P at opacity C (unless P is transparent).
//
// Mixing at opacity C is scaling P by C (the mixing's opacity step) and mixing the result
// as it is. So where a stamp row covers distinct, consecutive columns and the mode has a
// vector row kernel, the row's scaled sources are made first and mixed at opacity 1.
// Pixels without weight get a transparent source, which every kernel leaves alone. A
// source scaled to transparent is passed over by the row kernel, while the mixing applies
// it: in a separable mode that leaves a premultiplied destination exactly as it is, so
// only a destination that is not premultiplied is mixed pixel by pixel. An HSV mode
// rounds the destination's colour through its straight form even then, so there every
// such pixel is mixed pixel by pixel.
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
    const BlendRowFunction rowKernel = fp.consecutive ? blend_row_function(M, BLEND_SCALE_NONE) : nullptr;

    Pixel* pixels = image->GetPixels();
    Pixel const* pixelsEnd = pixels + image->GetCount();
    int const n = fp.last - fp.first + 1;
    int const dxFirst = fp.first - fp.reach;
    StampNoise& noise = brush->mNoise;
    stamp_rows::Functions const& rows = stamp_rows::Current();
    // The row functions work in whole blocks: room for one more past the widest row.
    constexpr int kBlock = stamp_rows::BLOCK;
    constexpr int kRoom = StampFootprint::MAX_SPAN + kBlock;
    std::uint32_t draws[kRoom];
    std::uint32_t packed[kRoom];
    float opacity[kRoom];
    std::uint32_t source[kRoom];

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
        Pixel* d = line + fp.columns[fp.first];
        // Null counts every weighted pixel whose source came out transparent (HSV modes).
        std::uint32_t const* destination =
            rowKernel && !ColorMixMode::IsHsv(M) ? reinterpret_cast<std::uint32_t const*>(d + a) : nullptr;

        // One draw per weighted pixel, in column order. Inside a disc the weighted pixels
        // are one run, and so are their draws: made in the lanes. Otherwise (a gap in the
        // run, or a fixed noise value) the draws are taken one per weighted pixel.
        int transparent = 0;
        bool mixed = false;
        std::uint32_t noiseBase = 0;
        const StampNoise before = noise;
        if (noise.TakeRun(length, &noiseBase)) {
            int gaps = 0;
            transparent = rows.weightedSources(colour, cells + a, nullptr, noiseBase, destination, length,
                                               opacity + a, source + a, &gaps);
            mixed = gaps == 0;
            if (!mixed)
                noise = before;
        }
        if (!mixed) {
            int first = 0;
            int last = -1;
            int const count = rows.scanRow(cells + a, length, true, &first, &last);
            noise.Draw(packed, count);
            for (int i = a, k = 0; i <= b; ++i)
                draws[i] = cells[i] > 0.0f ? packed[k++] : 0u;
            transparent = rows.weightedSources(colour, cells + a, draws + a, 0u, destination, length,
                                               opacity + a, source + a, nullptr);
        }
        if (P.a == 0)
            continue;

        if (rowKernel) {
            // Mixed first: the row kernel passes over those pixels.
            if (transparent > 0) {
                for (int i = a; i <= b; ++i) {
                    if (source[i] == 0u && cells[i] > 0.0f &&
                        (ColorMixMode::IsHsv(M) || !IsPremultiplied(d[i])))
                        color_mix_pixel<M>(d[i], P, opacity[i]);
                }
            }
            // Whole blocks where the image goes on that far: the transparent sources past
            // the run leave those pixels as they are, and the kernel needs no tail.
            int const blocks = (length + kBlock - 1) / kBlock * kBlock;
            int const span = d + a + blocks <= pixelsEnd ? blocks : length;
            rowKernel(reinterpret_cast<std::uint32_t*>(d + a), source + a, span, 1.0f, 0u);
        } else {
            // Columns shared by two offsets are mixed twice, in offset order.
            for (int i = a; i <= b; ++i) {
                if (cells[i] > 0.0f)
                    color_mix_pixel<M>(line[fp.columns[fp.first + i]], P, opacity[i]);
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
