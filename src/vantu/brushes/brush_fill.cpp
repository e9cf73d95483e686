#include "vantu/brushes/brush_fill.h"

#include "vantu/brushes/gradient.h"
#include "vantu/brushes/painter_interface.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"

#include <QBrush>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The gradient's active stops painted into an n × 1 straight-alpha strip, as
// Gradient::Draw paints them. Without a gradient the strip runs from black to white.
QImage GradientStrip(Gradient const* gradient, int n)
{
    QImage strip(n, 1, QImage::Format_ARGB32);
    if (strip.isNull())
        throw std::bad_alloc();
    // The painter blends over the strip: start from transparent, not from whatever the
    // new buffer holds.
    strip.fill(Qt::transparent);
    QLinearGradient linear(0.0, 0.0, static_cast<qreal>(n), 0.0);
    if (gradient) {
        int const count = static_cast<int>(std::min(gradient->mColors.size(), gradient->mActive.size()));
        float const last = static_cast<float>(count - 1);
        for (int i = 0; i < count; ++i) {
            if (gradient->mActive[static_cast<std::size_t>(i)])
                linear.setColorAt(count > 1 ? static_cast<float>(i) / last : 0.0f, gradient->mColors[i]);
        }
    }
    QPainter painter(&strip);
    painter.fillRect(QRect(0, 0, n, 1), QBrush(linear));
    return strip;
}

inline Image::Pixel Opaque(QRgb c)
{
    return Image::Pixel{static_cast<unsigned char>(qRed(c)), static_cast<unsigned char>(qGreen(c)),
                        static_cast<unsigned char>(qBlue(c)), 255};
}

} // namespace

BrushFill::BrushFill(Mouse const* mouse, Viewport* viewport, BrushPainterQt* painter)
    : Brush(mouse, viewport)
    , mpPainter(painter)
{}

BrushFill::~BrushFill() = default;

void BrushFill::Draw() {}

void BrushFill::Update()
{
    if (!mIsDrawing)
        return;
    // Whatever happens below, this pass ends the stroke.
    mIsDrawing = false;

    if (!mpPainter || !mpPainter->HasCurrentLayer() || mpPainter->GetCurrentLayerType() != LayerType::BITMAP)
        return;
    Image* image = mpPainter->GetCurrentLayerImage();
    Palette* palette = mpPainter->GetPalette();
    if (!image || !palette)
        return;
    int const w = image->GetWidth();
    int const h = image->GetHeight();
    if (w <= 0 || h <= 0)
        return;

    if (palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue()) {
        const QImage strip = GradientStrip(mpPainter->GetGradient(), mHorizontal ? w : h);
        QRgb const* colors = reinterpret_cast<QRgb const*>(strip.constScanLine(0));
        Image::Pixel* pixels = image->GetPixels();
        const std::size_t rowPixels = static_cast<std::size_t>(w);
        if (mHorizontal) {
            // Every row is the same: build the first, copy it down.
            for (int x = 0; x < w; ++x)
                pixels[x] = Opaque(colors[x]);
            for (int y = 1; y < h; ++y)
                std::memcpy(pixels + y * rowPixels, pixels, rowPixels * sizeof(Image::Pixel));
        } else {
            // Each row one colour: one pixel, then copies of what is already there.
            for (int y = 0; y < h; ++y) {
                Image::Pixel* row = pixels + y * rowPixels;
                row[0] = Opaque(colors[y]);
                for (std::size_t done = 1; done < rowPixels;) {
                    const std::size_t n = std::min(done, rowPixels - done);
                    std::memcpy(row + done, row, n * sizeof(Image::Pixel));
                    done += n;
                }
            }
        }
    } else {
        image->Fill(Premultiplied(palette->mBasicColor));
    }
    image->AddModifiedRect(BoundingBox<int>{0, 0, w - 1, h - 1});
}
