// The brush presets list over a folder of 500 presets (256 x 256 previews carrying records),
// offscreen.
//
// "brush_presets_list:model": the model built over the folder (every file's comment and
// picture read, the icon scaled) and every row's decoration fetched. Reference
// "ref_qimage_load": QImage::load of the same 500 files alone. Aim: within 1.5x of it.
#include "support/bench_application.h"
#include "support/bench_support.h"

#include "vantu/files/metadata_handler.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

char const* const kRecord = "V|150|C|230|90|20|P|100|S|2|BRU|A|1|B|100|C|10000|D|1|E|20000|F|90000|G|20000|H|"
                            "25000|I|90000|J|0|K|2|L|10|M|1|N|1|O|1|END";

// The folder, written once per run: icons like the ones drawn on the icon canvas (strokes of
// soft colour on black), so that their files compress as real ones do.
QTemporaryDir& Folder(int* count)
{
    static int written = 0;
    static QTemporaryDir dir;
    int const wanted = vz_bench::Smoke() ? 5 : 500;
    if (written == 0) {
        vz_bench::EnsurePanelsApplication();
        register_png_comment_handler();
        std::mt19937 random(500);
        for (int i = 0; i < wanted; ++i) {
            QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
            icon.fill(Qt::black);
            QPainter painter(&icon);
            painter.setRenderHint(QPainter::Antialiasing);
            for (int s = 0; s < 40; ++s) {
                QColor const c = QColor::fromHsv(static_cast<int>(random() % 360), 200, 255, 120);
                painter.setPen(QPen(c, 1 + random() % 6));
                painter.drawLine(random() % 256, random() % 256, random() % 256, random() % 256);
            }
            painter.end();
            BrushPreset preset;
            preset.SetRecord(kRecord);
            preset.SetPreview(QPixmap::fromImage(icon));
            preset.Save(dir.path() + QStringLiteral("/preset %1.png").arg(i, 3, 10, QLatin1Char('0')));
        }
        written = wanted;
        // Once untimed: the first pass pays for the image plug-ins and freshly written pages.
        BrushPresetsModel warm{QDir(dir.path())};
    }
    *count = written;
    return dir;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ListModel(benchmark::State& state)
{
    int count = 0;
    QTemporaryDir& dir = Folder(&count);
    for (auto _ : state) {
        auto const start = Clock::now();
        BrushPresetsModel model{QDir(dir.path())};
        for (int row = 0; row < model.rowCount(); ++row)
            benchmark::DoNotOptimize(model.data(model.index(row, 0), Qt::DecorationRole));
        state.SetIterationTime(SecondsSince(start));
        if (model.rowCount() != count)
            state.SkipWithError("not every preset was listed");
    }
}

void ListReference(benchmark::State& state)
{
    int count = 0;
    QTemporaryDir& dir = Folder(&count);
    QStringList const files =
        QDir(dir.path()).entryList(QStringList() << QStringLiteral("*.png"), QDir::Files);
    for (auto _ : state) {
        auto const start = Clock::now();
        for (QString const& f : files) {
            QImage image;
            benchmark::DoNotOptimize(image.load(dir.path() + QLatin1Char('/') + f));
        }
        state.SetIterationTime(SecondsSince(start));
    }
}

} // namespace

BENCHMARK(ListModel)->Name("brush_presets_list:model")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ListReference)
    ->Name("brush_presets_list:ref_qimage_load")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
