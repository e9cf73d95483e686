#include "vantu/brushes/brush_eraser.h"

#include "vantu/brushes/brush_stamp_impl.h"

#include <cstdint>

template class BrushStamp<BrushEraserParameterIds::Enum>;

namespace {

using Pixel = Image::Pixel;

// One pixel times the multiplier v (0 .. 1): alpha' = int(alpha × v), each colour
// int(colour × v) limited to alpha', so that a premultiplied pixel stays premultiplied.
inline Pixel Erase(Pixel p, float v)
{
    const int a = static_cast<int>(static_cast<float>(p.a) * v);
    const int r = static_cast<int>(static_cast<float>(p.r) * v);
    const int g = static_cast<int>(static_cast<float>(p.g) * v);
    const int b = static_cast<int>(static_cast<float>(p.b) * v);
    return Pixel{static_cast<unsigned char>(r < a ? r : a), static_cast<unsigned char>(g < a ? g : a),
                 static_cast<unsigned char>(b < a ? b : a), static_cast<unsigned char>(a)};
}

// The multiplier of a cell below 1 with the noise of its draw, limited to 0 .. 1.
inline float Multiplier(float cell, float noise)
{
    const float v = cell + noise;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace

BrushEraser::BrushEraser(Mouse const* mouse, Viewport* viewport)
    : BrushStamp(mouse, viewport, "BrushEraserParameterIds", CellRule::MULTIPLIER, SpacingRule::STRAIGHT)
{
}

BrushEraser::~BrushEraser() = default;

void BrushEraser::PaintStamp()
{
    Image* image = mpImage;
    if (!image || image->GetCount() == 0)
        return;
    const int width = image->GetWidth();
    StampFootprint fp;
    if (!fp.Set(mCurrentPos.x, mCurrentPos.y, GetStampReach(), width, image->GetHeight()))
        return;

    Pixel* pixels = image->GetPixels();
    const int n = fp.last - fp.first + 1;
    const int dxFirst = fp.first - fp.reach;
    std::uint32_t draws[StampFootprint::MAX_SPAN];
    float noise[StampFootprint::MAX_SPAN];

    for (int j = 0; j < 2 * fp.reach + 1; ++j) {
        const int row = fp.rows[j];
        if (row < 0)
            continue;
        float const* cells = GetStampRow(j - fp.reach) + STAMP_CENTER + dxFirst;
        // One draw per pixel whose cell is below 1, in column order. Inside a disc those
        // pixels are one run; the draws then line up with it directly.
        int count = 0;
        int a = n;
        int b = -1;
        for (int i = 0; i < n; ++i) {
            if (cells[i] < 1.0f) {
                ++count;
                a = i < a ? i : a;
                b = i;
            }
        }
        if (count == 0)
            continue;
        mNoise.Draw(draws, count);
        if (count == b - a + 1) {
            for (int i = 0; i < count; ++i)
                noise[a + i] = StampNoise::Offset(draws[i]);
        } else {
            for (int i = a, k = 0; i <= b; ++i) {
                if (cells[i] < 1.0f)
                    noise[i] = StampNoise::Offset(draws[k++]);
            }
        }

        Pixel* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        if (fp.consecutive) {
            Pixel* p = line + fp.columns[fp.first];
            for (int i = a; i <= b; ++i) {
                if (cells[i] < 1.0f)
                    p[i] = Erase(p[i], Multiplier(cells[i], noise[i]));
            }
        } else {
            // Columns shared by two offsets are scaled twice, in offset order.
            for (int i = a; i <= b; ++i) {
                if (cells[i] < 1.0f) {
                    Pixel& p = line[fp.columns[fp.first + i]];
                    p = Erase(p, Multiplier(cells[i], noise[i]));
                }
            }
        }
    }
}
