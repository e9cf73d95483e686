// Writes blend-modes.png (or the path given): the 23 blend modes side by side. In each
// 256 × 256 tile the source's hue runs across (0° to 360°, full saturation and value)
// and its alpha down (0 at the top, 255 at the bottom), mixed over an opaque grey ramp
// that runs along the other diagonal (black at the bottom left, white at the top right).
#include "vantu/image/blend_modes.h"
#include "vantu/image/color.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/color_space.h"
#include "vantu/image/image.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("blend-modes.png");

    int const tile = 256, caption = 20, gap = 4, columns = 6;
    int const rows = (ColorMixMode::COUNT + columns - 1) / columns;
    Image source(tile, tile), ramp(tile, tile);
    for (int y = 0; y < tile; ++y) {
        for (int x = 0; x < tile; ++x) {
            ColorAuc straight{0, 0, 0, static_cast<unsigned char>(y)};
            HsvToRgb(straight.r, straight.g, straight.b, 360.0f * x / tile, 1.0f, 1.0f);
            source.GetPixels()[x + y * tile] = Premultiplied(straight);
            auto const grey = static_cast<unsigned char>((x + (tile - 1 - y)) / 2);
            ramp.GetPixels()[x + y * tile] = ColorAucP{grey, grey, grey, 255};
        }
    }

    QImage sheet(columns * (tile + gap) + gap, rows * (tile + caption + gap) + gap,
                 QImage::Format_RGBA8888_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        auto const mode = static_cast<ColorMixMode::Enum>(m);
        Image mixed(tile, tile);
        std::memcpy(mixed.GetPixels(), ramp.GetPixels(), static_cast<std::size_t>(tile) * tile * 4);
        Image const* s = &source;
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, &mixed, s,
                                                               BoundingBox<int>{0, 0, tile - 1, tile - 1});
        // Same byte order (red, green, blue, alpha; premultiplied) as the QImage format.
        QImage view(reinterpret_cast<uchar const*>(mixed.GetPixels()), tile, tile, tile * 4,
                    QImage::Format_RGBA8888_Premultiplied);
        int const left = gap + (m % columns) * (tile + gap);
        int const top = gap + (m / columns) * (tile + caption + gap);
        painter.setPen(Qt::black);
        painter.drawText(left, top, tile, caption, Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(m) + " " + QString::fromLatin1(ColorMixMode::GetLabel(mode)));
        painter.drawImage(left, top + caption, view);
    }
    painter.end();
    if (!sheet.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
