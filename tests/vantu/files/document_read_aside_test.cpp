// A document read on a worker thread, as the window opens one, while the painter's thread goes
// on changing the brush: the read touches nothing of the painter (the thread sanitizer watches
// this test), reports every layer it decodes once, and gives what a read at home gives.
#include "files_test_support.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// The number of layer pictures the artwork file holds.
int LayerEntries(QString const& path)
{
    int count = 0;
    for (Entry const& entry : ReadZip(path))
        count += entry.first.startsWith(QLatin1String("layer")) ? 1 : 0;
    return count;
}

} // namespace

TEST(DocumentReadAside, AWorkerReadsWithoutThePainterAndReportsEveryLayer)
{
    QString const folder = NewFolder("document_read_aside");
    CoreStrokeFixture source(120, 90, 0);
    PaintArtwork(source);
    // More layers than decoding threads, so that several threads report.
    LayerManager& sourceLayers = source.GetLayerManager();
    for (int i = 0; i < 12; ++i) {
        LayerBitmap* layer = sourceLayers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        layer->GetImage()->FillRectangle(4 * i, 3 * i, 30, 20,
                                         Image::Pixel{static_cast<unsigned char>(20 * i), 90, 40, 255});
    }
    sourceLayers.RecompositeAll();
    ArtworkDocument sourceFiles(&source.GetCore().Painter());

    for (QString const name : {"Aside.vpa", "Aside.psd"}) {
        SCOPED_TRACE(name.toStdString());
        QString const path = folder + "/" + name;
        ASSERT_EQ(sourceFiles.Save(path).message, QString());

        CoreStrokeFixture target(40, 30, 0);
        PainterQtInterface* painter = &target.GetCore().Painter();
        ArtworkFile artwork(painter);
        artwork.TakeStrokeDefaults();
        PreparedDocument document;
        std::mutex reportsLock;
        std::vector<std::pair<int, int>> reports;
        std::set<std::thread::id> reporters;
        std::atomic<bool> done{false};
        bool prepared = false;
        std::thread worker([&] {
            prepared = prepare_document(painter, artwork, path, &document, [&](int decoded, int total) {
                std::lock_guard<std::mutex> lock(reportsLock);
                reports.emplace_back(decoded, total);
                reporters.insert(std::this_thread::get_id());
            });
            done = true;
        });
        // The painter's thread meanwhile, as panels and strokes change the brush.
        BrushVantu* brush = painter->GetBrushVantu();
        for (int round = 0; !done; ++round)
            for (auto const& entry : brush->mParameters)
                if (auto* value = dynamic_cast<ParameterFloat*>(entry.second))
                    value->SetOutputValue(round % 2 ? value->GetValueMin() : value->GetValueMax());
        worker.join();
        ASSERT_TRUE(prepared) << artwork.GetLastError().toStdString();

        // Every layer once, counted against a total given from the start.
        int const total =
            name.endsWith(".vpa") ? LayerEntries(path) : static_cast<int>(document.psd->layers.size());
        ASSERT_GE(total, 15);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), std::make_pair(0, total)) << "the count before any layer";
        std::vector<int> decoded;
        for (auto const& report : reports) {
            EXPECT_EQ(report.second, total);
            if (report.first > 0)
                decoded.push_back(report.first);
        }
        std::sort(decoded.begin(), decoded.end());
        std::vector<int> everyOne(static_cast<std::size_t>(total));
        for (int i = 0; i < total; ++i)
            everyOne[static_cast<std::size_t>(i)] = i + 1;
        EXPECT_EQ(decoded, everyOne);
        EXPECT_EQ(reporters.count(std::this_thread::get_id()), 0u) << "a report from the painter's thread";

        // Put in on the painter's thread: what a read at home gives.
        PsdFile psd(painter);
        bool applied = false;
        target.GetCore().SetupNewArtwork(
            document.width, document.height,
            [&] { applied = apply_document(painter, artwork, psd, path, document); }, false);
        ASSERT_TRUE(applied);
        CoreStrokeFixture home(40, 30, 0);
        ArtworkDocument homeFiles(&home.GetCore().Painter());
        ASSERT_TRUE(homeFiles.Open(path).ok);
        EXPECT_EQ(target.GetLayerManager().GetLayerCount(), home.GetLayerManager().GetLayerCount());
        EXPECT_EQ(target.CanvasHash(), home.CanvasHash());
        if (name.endsWith(".vpa")) {
            EXPECT_EQ(target.CanvasHash(), source.CanvasHash());
        }
    }
}
