// A save, a copy or an export while the repaint thread draws an editable layer takes the
// finished pass, never a half-drawn layer.
#include "files_test_support.h"

#include "vantu/qt/core/repaint/repaint_support.h"

#include "support/test_env.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/view/canvas.h"

#include <QFile>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vz_files_test;

namespace {

// True while the thread sleeps in the kernel (a futex wait, for one).
bool thread_sleeps(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    QByteArray const text = stat.readAll();
    int const end = text.lastIndexOf(')');
    return end >= 0 && end + 2 < text.size() && text[end + 2] == 'S';
}

int opaque_pixels(QImage const& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) == 255 ? 1 : 0;
    }
    return count;
}

// The editable layer's picture as stored in the artwork file (the top layer is "layer0.png").
QImage stored_top_layer(QString const& path)
{
    for (Entry const& entry : ReadZip(path)) {
        if (entry.first == "layer0.png")
            return QImage::fromData(entry.second);
    }
    return QImage();
}

// Everything that reads a layer for the user while a re-render may run: the save and the
// auto-save copy of the artwork file, the clipboard copy's picture and the layer export.
struct Reader
{
    char const* name;
    // Reads the core's editable layer (the current one); returns its picture as stored.
    std::function<QImage(CanvasCore&)> read;
};

Image const& current_layer_image(CanvasCore& core)
{
    return *core.Painter().GetLayerManager()->GetCurrentLayerBitmap()->GetImage();
}

} // namespace

TEST(ReadDuringRepaint, TakesTheFinishedPass)
{
    vz_test::NewHome home;
    Reader const readers[] = {
        {"save",
         [](CanvasCore& core) {
             QString const path = NewFolder("save-during-repaint") + "/during.vpa";
             ArtworkFile(&core.Painter()).SaveArtwork(path, core.Painter().GetQImageSaveWithSafeBoundary());
             return stored_top_layer(path);
         }},
        {"auto-save copy",
         [](CanvasCore& core) {
             AutoSaver saver;
             saver.mpPainter = &core.Painter();
             saver.Save();
             return stored_top_layer(saver.GetFileName());
         }},
        {"copy",
         [](CanvasCore& core) {
             return artwork_area_picture(&core.Painter(), current_layer_image(core)).copy();
         }},
        {"export",
         [](CanvasCore& core) {
             QString const path = NewFolder("export-during-repaint") + "/layer.png";
             write_picture(artwork_area_picture(&core.Painter(), current_layer_image(core)), path);
             return QImage(path);
         }},
    };
    for (Reader const& reader : readers) {
        SCOPED_TRACE(reader.name);
        repaint_test::GatedCore gated(8);
        // The brush marks the layer's first row: with a margin the artwork area would hold none.
        ASSERT_EQ(0, gated.mCore->Painter().GetCanvas()->mSafeBoundary);
        gated.Request();
        // The pass holds before its first frame: the layer is still empty.
        ASSERT_TRUE(gated.mGate.WaitForFrameOf(1));

        // The gate opens only once this thread sleeps, that is, waits inside the reader; one
        // that read the layer at once would take it empty.
        pid_t const reading = static_cast<pid_t>(syscall(SYS_gettid));
        std::atomic<bool> done{false};
        std::thread opener([&] {
            for (int round = 0; round < 600000 && !done && !thread_sleeps(reading); ++round)
                QThread::usleep(100);
            gated.mGate.Open();
        });
        QImage stored;
        bool threw = false;
        try {
            stored = reader.read(*gated.mCore);
        } catch (std::exception const&) {
            threw = true;
        }
        done = true;
        opener.join();
        ASSERT_FALSE(threw);
        ASSERT_TRUE(repaint_test::Settle(gated.mpThread));

        ASSERT_FALSE(stored.isNull());
        // Compared premultiplied: a transparent pixel's colour is no part of the picture.
        QImage const finished = vz_stroke::ImageToQImage(*gated.mLayer->GetImage())
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Six moves and the fade: more frames than the one pending when the reader began.
        EXPECT_GE(opaque_pixels(finished), 6);
        EXPECT_TRUE(stored.convertToFormat(QImage::Format_ARGB32_Premultiplied) == finished);
    }
}
