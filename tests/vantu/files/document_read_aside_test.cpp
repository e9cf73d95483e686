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

// Adds that many small painted layers above the artwork, each a step further in and a shade
// redder, and composites the stack.
void AddPaintedLayers(CoreStrokeFixture& fixture, int count)
{
    LayerManager& layers = fixture.GetLayerManager();
    for (int i = 0; i < count; ++i) {
        LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        layer->GetImage()->FillRectangle(
            2 * i, i, 30, 20, Image::Pixel{static_cast<unsigned char>(255 * i / count), 90, 40, 255});
    }
    layers.RecompositeAll();
}

} // namespace

TEST(DocumentReadAside, AWorkerReadsWithoutThePainterAndReportsEveryLayer)
{
    QString const folder = NewFolder("document_read_aside");
    CoreStrokeFixture source(120, 90, 0);
    PaintArtwork(source);
    // More layers than decoding threads, so that several threads report.
    AddPaintedLayers(source, 12);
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

// An open the user stops, before its read or while the layers are decoded on their threads:
// it ends as CANCELLED with nothing to tell, the readers stop before the last layer, and the
// artwork, its file name and its saved marks stay as they were. The same file then opens.
TEST(DocumentReadAside, AStoppedOpenEndsCancelledAndLeavesTheArtworkAsItWas)
{
    QString const folder = NewFolder("document_read_stopped");
    CoreStrokeFixture source(160, 120, 0);
    PaintArtwork(source);
    // Far more layers than decoding threads: a stop after the first leaves most undecoded.
    AddPaintedLayers(source, 60);
    ArtworkDocument sourceFiles(&source.GetCore().Painter());
    for (char const* name : {"Stop.vpa", "Stop.psd", "Stop.png"})
        ASSERT_EQ(sourceFiles.Save(folder + "/" + name).message, QString()) << name;

    struct Case
    {
        char const* file;
        // Else before the read starts.
        bool whileDecoding;
    };
    Case const cases[] = {
        {"Stop.vpa", false}, {"Stop.vpa", true}, {"Stop.psd", false}, {"Stop.psd", true}, {"Stop.png", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.whileDecoding ? ", while decoding" : ", before the read"));
        QString const path = folder + "/" + c.file;
        CoreStrokeFixture target(70, 50, 0);
        PaintArtwork(target);
        PainterQtInterface* painter = &target.GetCore().Painter();
        ArtworkDocument files(painter);
        QString const current = folder + "/Current.vpa";
        ASSERT_EQ(files.Save(current).message, QString());
        auto const hash = target.CanvasHash();
        int const layers = target.GetLayerManager().GetLayerCount();

        DecodeStop stop;
        std::atomic<int> decoded{0};
        std::atomic<int> total{0};
        bool psdCopy = false;
        // Read on a worker, as the window reads; the stop asked for from the decoding threads.
        DocumentReader const reader = [&](std::function<void(DecodeProgress const&)> const& read) {
            std::exception_ptr failure;
            std::thread worker([&] {
                try {
                    read([&](int done, int count) {
                        total = count;
                        if (done > 0)
                            ++decoded;
                        if (c.whileDecoding && done > 0)
                            stop.Request();
                    });
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            worker.join();
            if (failure)
                std::rethrow_exception(failure);
        };
        if (!c.whileDecoding)
            stop.Request();
        OpenDocumentResult const result = files.Open(
            path, [&] { psdCopy = true; }, reader, &stop);
        EXPECT_EQ(result.outcome, OpenResult::CANCELLED);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, QString());
        if (c.whileDecoding) {
            ASSERT_GT(total, 0);
            EXPECT_GE(decoded, 1);
            // The PSD reader reports the layers it skips after the stop as well.
            if (QString(c.file).endsWith(".vpa")) {
                EXPECT_LT(decoded, total) << "the read went on to the last layer";
            }
        } else {
            EXPECT_EQ(decoded, 0);
        }
        EXPECT_EQ(psdCopy, QString(c.file).endsWith(".psd"));
        EXPECT_EQ(target.CanvasHash(), hash);
        EXPECT_EQ(target.GetLayerManager().GetLayerCount(), layers);
        EXPECT_EQ(files.GetFileName(), current);
        EXPECT_TRUE(painter->IsSaved());
        EXPECT_TRUE(files.Close().ok) << "the saved marks changed";

        // Nothing of the stopped read stays in the way of the next one.
        DecodeStop fresh;
        OpenDocumentResult const again = files.Open(path, {}, reader, &fresh);
        EXPECT_EQ(again.outcome, OpenResult::OPENED) << again.message.toStdString();
        EXPECT_EQ(files.GetFileName(), path);
    }
}
