// The simple brush's 23 stamp kernels. Every pixel is mixed by the image core's mixing
// of the mode (color_mix_pixel, or its vector row kernel where it gives the same bytes);
// no blend formula is written here.

#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_pixel.h"
#include "vantu/image/image.h"

#include <cstdint>
#include <type_traits>

namespace {

using Pixel = Image::Pixel;

// The image core's vector row kernel of a separable mode at its current level, taking
// the source as it is (opacity 1); null for the HSV modes and the reference level.
BlendRowFunction RowKernel(int mode)
{
    switch (blend_kernel_level()) {
    case BlendKernelLevel::AVX512:
        return blend_row_function_avx512(mode, BLEND_SCALE_NONE);
    case BlendKernelLevel::AVX2:
        return blend_row_function_avx2(mode, BLEND_SCALE_NONE);
    case BlendKernelLevel::SSE2:
        return blend_row_function_sse2(mode, BLEND_SCALE_NONE);
    case BlendKernelLevel::REFERENCE:
        break;
    }
    return nullptr;
}

}  // namespace

// Per visited pixel inside the image, rows then columns: a cell weight w > 0 draws one
// number r and gives the opacity C = max(w + noise(r), 0); the pixel is mixed with the
// premultiplied basic colour P at opacity C (unless P is transparent).
//
// Where a stamp row covers distinct, consecutive columns and the mode has a vector row
// kernel, P is scaled by each pixel's C first (the mixing's own opacity step) and the row
// is mixed at opacity 1: the same bytes, since mixing at opacity C is scaling by C and
// mixing the result as it is. A source scaled to alpha 0, which the row kernel would pass
// over but the mixing still applies, is mixed pixel by pixel afterwards; pixels without
// weight get a transparent source, which every kernel leaves alone.
template <class Mode>
void BrushSimple::Render_Impl<Mode>::f(BrushSimple* const brush)
{
    constexpr ColorMixMode::Enum M = Mode::value;
    Image* image = brush->mpImage;
    if (!image || !brush->mpPalette || image->GetCount() == 0)
        return;
    const int width = image->GetWidth();
    StampFootprint fp;
    if (!fp.Set(brush->mCurrentPos.x, brush->mCurrentPos.y, brush->GetStampReach(), width, image->GetHeight()))
        return;

    // Premultiplied once per stamp.
    const Pixel P = Premultiplied(brush->mpPalette->mBasicColor);
    const BlendRowFunction rowKernel = fp.consecutive ? RowKernel(M) : nullptr;

    Pixel* pixels = image->GetPixels();
    const int n = fp.last - fp.first + 1;
    const int dxFirst = fp.first - fp.reach;
    StampNoise& noise = brush->mNoise;
    std::uint32_t draws[StampFootprint::MAX_SPAN];
    float opacity[StampFootprint::MAX_SPAN];
    Pixel source[StampFootprint::MAX_SPAN];

    for (int j = 0; j < 2 * fp.reach + 1; ++j) {
        const int row = fp.rows[j];
        if (row < 0)
            continue;
        float const* cells = brush->GetStampRow(j - fp.reach) + STAMP_CENTER + dxFirst;
        // One draw per weighted pixel, in column order; inside a disc those pixels form
        // one run and the draws line up with it directly.
        int count = 0;
        int a = n;
        int b = -1;
        for (int i = 0; i < n; ++i) {
            if (cells[i] > 0.0f) {
                ++count;
                a = i < a ? i : a;
                b = i;
            }
        }
        if (count == 0)
            continue;
        noise.Draw(draws, count);
        if (count == b - a + 1) {
            for (int i = 0; i < count; ++i) {
                const float c = cells[a + i] + StampNoise::Offset(draws[i]);
                opacity[a + i] = c < 0.0f ? 0.0f : c;
            }
        } else {
            for (int i = a, k = 0; i <= b; ++i) {
                if (cells[i] > 0.0f) {
                    const float c = cells[i] + StampNoise::Offset(draws[k++]);
                    opacity[i] = c < 0.0f ? 0.0f : c;
                }
            }
        }
        if (P.a == 0)
            continue;

        Pixel* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        if (rowKernel) {
            Pixel* d = line + fp.columns[fp.first];
            for (int i = a; i <= b; ++i) {
                Pixel s = Pixel{0, 0, 0, 0};
                if (cells[i] > 0.0f) {
                    s = P;
                    color_mix_detail::PrepareSource(s, opacity[i]);
                }
                source[i] = s;
            }
            rowKernel(reinterpret_cast<std::uint32_t*>(d + a), reinterpret_cast<std::uint32_t const*>(source + a),
                      b - a + 1, 1.0f, 0u);
            for (int i = a; i <= b; ++i) {
                if (source[i].a == 0 && cells[i] > 0.0f)
                    color_mix_pixel<M>(d[i], P, opacity[i]);
            }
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
