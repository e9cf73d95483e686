// A save while the repaint thread draws an editable layer stores the finished pass, never a
// half-drawn layer.
#include "files_test_support.h"

#include "vantu/qt/core/repaint/repaint_support.h"

#include "support/test_env.h"
#include "vantu/files/artwork_file.h"
#include "vantu/qt/auto_saver.h"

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

// The two writers of the artwork file: the user's save and the auto-save copy.
struct Writer
{
    char const* name;
    // Saves the core's artwork; returns the path written.
    std::function<QString(CanvasCore&)> save;
};

} // namespace

TEST(ArtworkSaveDuringRepaint, StoresTheFinishedPass)
{
    vz_test::NewHome home;
    Writer const writers[] = {
        {"save",
         [](CanvasCore& core) {
             QString const path = NewFolder("save-during-repaint") + "/during.vpa";
             ArtworkFile(&core).SaveArtwork(path, core.GetQImageSaveWithSafeBoundary());
             return path;
         }},
        {"auto-save copy",
         [](CanvasCore& core) {
             AutoSaver saver;
             saver.mpPainter = &core;
             saver.Save();
             return saver.GetFileName();
         }},
    };
    for (Writer const& writer : writers) {
        SCOPED_TRACE(writer.name);
        repaint_test::GatedCore gated(8);
        gated.Request();
        // The pass holds before its first frame: the layer is still empty.
        ASSERT_TRUE(gated.mGate.WaitForFrameOf(1));

        // The gate opens only once this thread sleeps, that is, waits inside the save; a save
        // that read the layer at once would store it empty.
        pid_t const saver = static_cast<pid_t>(syscall(SYS_gettid));
        std::atomic<bool> saved{false};
        std::thread opener([&] {
            for (int round = 0; round < 600000 && !saved && !thread_sleeps(saver); ++round)
                QThread::usleep(100);
            gated.mGate.Open();
        });
        QString path;
        bool threw = false;
        try {
            path = writer.save(*gated.mCore);
        } catch (std::exception const&) {
            threw = true;
        }
        saved = true;
        opener.join();
        ASSERT_FALSE(threw);
        ASSERT_TRUE(repaint_test::Settle(gated.mpThread));

        // The editable layer is on top: its picture is "layer0.png".
        QImage stored;
        for (Entry const& entry : ReadZip(path)) {
            if (entry.first == "layer0.png")
                stored = QImage::fromData(entry.second).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        ASSERT_FALSE(stored.isNull());
        // Compared premultiplied: a transparent pixel's colour is no part of the picture.
        QImage const finished = vz_stroke::ImageToQImage(*gated.mLayer->GetImage())
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Six moves and the fade: more frames than the one pending when the save began.
        EXPECT_GE(opaque_pixels(finished), 6);
        EXPECT_TRUE(stored == finished);
    }
}
