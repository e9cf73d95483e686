/*
 * Builds a repeatable layered artwork in a headless core and times how long a saved file takes to
 * open. The first call of Shared() does the building: PaintLayer fills one QImage per layer, the
 * pixels are copied into the core's layers and composited, and layers and canvas are read back
 * into QImages. TimeDocumentOpen works in a small core of its own, apart from the shared one. Both
 * divert std::cout while a core is constructed, and restore it before the local stream that
 * receives the output goes away.
 */
#include "files_bench_artwork.h"

#include "support/bench_support.h"
#include "vantu/files/artwork_document.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QPainter>
#include <QTemporaryDir>

#include <iostream>
#include <random>
#include <sstream>

namespace vz_files_bench {

void PaintLayer(QImage* picture, int seed)
{
    std::mt19937 random(static_cast<unsigned>(seed));
    // Shared() passes the same image for each layer, so the previous layer's strokes must be
    // cleared first.
    picture->fill(Qt::transparent);
    QPainter painter(picture);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int stroke = 0; stroke < 300; ++stroke) {
        // Alpha runs from 60 to 255, so no stroke is fully transparent.
        QColor const colour(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                            static_cast<int>(random() % 256), 60 + static_cast<int>(random() % 196));
        painter.setPen(QPen(colour, 2 + random() % 40, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPolygonF line;
        // The remainders keep points within 0 to width - 1 and 0 to height - 1; the picture must
        // not be empty, or they would divide by zero.
        for (int i = 0; i < 12; ++i)
            line << QPointF(random() % picture->width(), random() % picture->height());
        painter.drawPolyline(line);
    }
}

using vz_stroke::CoreStrokeFixture;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Width()
{
    return vz_bench::Smoke() ? 300 : 3000;
}
int Height()
{
    return vz_bench::Smoke() ? 200 : 2000;
}

QString FilePath(QString const& name)
{
    static QTemporaryDir folder;
    return folder.path() + "/" + name;
}

Artwork& Shared()
{
    static Artwork artwork = [] {
        Artwork a;
        std::ostringstream sink;
        std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
        a.fixture.reset(new CoreStrokeFixture(Width(), Height(), 0, 400, 300));
        std::cout.rdbuf(saved);
        CanvasCore& core = a.fixture->GetCore();
        LayerManager& layers = a.fixture->GetLayerManager();
        core.SetupNewArtwork(
            Width(), Height(),
            [&] {
                QImage picture(Width(), Height(), QImage::Format_ARGB32_Premultiplied);
                for (int i = 0; i < LAYERS; ++i) {
                    PaintLayer(&picture, i + 1);
                    LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                    qimage_to_image(picture, layer->GetImage(), BoundingBox<int>{0, 0, -1, -1}, {0, 0});
                }
                layers.RecompositeAll();
            },
            false);
        // Runs one step past the layers: with LAYERS at 10, indexes 0 to 9 are layers and index 10
        // is the composited canvas, giving 11 pictures.
        for (int i = 0; i <= LAYERS; ++i) {
            Image const* image = i < LAYERS ? dynamic_cast<LayerBitmap*>(layers.GetLayerAt(i))->GetImage()
                                            : core.Painter().GetCanvas()->GetImage();
            QImage picture(Width(), Height(), QImage::Format_ARGB32);
            image_to_qimage(*image, &picture, BoundingBox<int>{0, 0, -1, -1});
            a.pictures.push_back(picture);
        }
        return a;
    }();
    return artwork;
}

void TimeDocumentOpen(benchmark::State& state, QString const& path)
{
    if (path.isEmpty()) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    auto fixture = std::make_unique<CoreStrokeFixture>(64, 64, 0, 400, 300);
    std::cout.rdbuf(saved);
    ArtworkDocument document(&fixture->GetCore().Painter());
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        if (!document.Open(path).ok) {
            state.SkipWithError("the picture could not be opened");
            return;
        }
        // Only Open is measured; this manual time counts when the benchmark is registered with
        // UseManualTime.
        state.SetIterationTime(Seconds(start));
    }
}

} // namespace vz_files_bench
