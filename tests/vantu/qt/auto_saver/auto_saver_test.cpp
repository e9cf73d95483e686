// The auto-save copy over a headless core: what it stores, when it is there, and that a
// failing copy neither reports nor harms the previous one.
#include "files_test_support.h"

#include "support/test_env.h"
#include "vantu/files/artwork_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/auto_saver.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <vector>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// Every layer's pixels, bottom to top.
std::vector<QByteArray> LayerPixels(CoreStrokeFixture& fixture)
{
    std::vector<QByteArray> out;
    LayerManager& layers = fixture.GetLayerManager();
    for (int i = 0; i < layers.GetLayerCount(); ++i) {
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(i));
        if (!layer) {
            out.emplace_back("not a bitmap layer");
            continue;
        }
        Image const* image = layer->GetImage();
        out.emplace_back(reinterpret_cast<char const*>(image->GetPixels()),
                         image->GetWidth() * image->GetHeight() * 4);
    }
    return out;
}

// The copy as the crash recovery reads it.
std::vector<QByteArray> CopyPixels(QString const& path)
{
    CoreStrokeFixture reader(20, 20, 0);
    ArtworkFile file(&reader.GetCore().Painter());
    QString error;
    EXPECT_TRUE(OpenArtwork(reader, file, path, &error)) << error.toStdString();
    return LayerPixels(reader);
}

QStringList Entries(QString const& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(AutoSaver, TheCopyIsTheArtworkAsItWasWhenSaved)
{
    vz_test::NewHome home;
    CoreStrokeFixture fixture(120, 90, 10);
    PaintArtwork(fixture);
    AutoSaver saver;
    saver.mpPainter = &fixture.GetCore().Painter();
    saver.Save();
    ASSERT_TRUE(saver.Exists());
    EXPECT_EQ(saver.GetFileName(), saver.GetFolder() + "/AutoSave.vpa");
    EXPECT_TRUE(saver.GetFolder().startsWith(home.Path()));
    std::vector<QByteArray> const first = LayerPixels(fixture);
    EXPECT_EQ(CopyPixels(saver.GetFileName()), first);

    // A later copy replaces the earlier one and leaves nothing else in the folder.
    PaintArtwork(fixture);
    std::vector<QByteArray> const second = LayerPixels(fixture);
    ASSERT_NE(second, first);
    saver.Save();
    EXPECT_EQ(CopyPixels(saver.GetFileName()), second);
    EXPECT_EQ(Entries(saver.GetFolder()), QStringList{"AutoSave.vpa"});
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// When the copy is there, and what goes with it.
TEST(AutoSaver, Lifecycle)
{
    struct Case
    {
        char const* name;
        bool painter;     // the hand-over happened
        bool otherFile;   // the folder holds a file of someone else
        bool killedWrite; // an earlier write died before its commit
        bool remove;      // a clean return of the event loop
        bool copyAfter;   // the copy exists afterwards
        bool folderAfter; // the folder exists afterwards
    };
    Case const cases[] = {
        {"no painter yet: nothing is written", false, false, false, false, false, false},
        {"clean quit: copy and folder go", true, false, false, true, false, false},
        {"fatal error, the saver destroyed: the copy stays", true, false, false, false, true, true},
        {"folder holding another file: the copy goes, the folder stays", true, true, false, true, false,
         true},
        {"a killed write's temporary goes too", true, false, true, true, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        vz_test::NewHome home;
        CoreStrokeFixture fixture(40, 30, 0);
        QString folder;
        {
            AutoSaver saver;
            folder = saver.GetFolder();
            if (c.painter)
                saver.mpPainter = &fixture.GetCore().Painter();
            saver.Save();
            if (c.otherFile) {
                ASSERT_TRUE(WriteFile(folder + "/mine.txt", "mine"));
            }
            if (c.killedWrite) {
                // Named as the atomic writer names it, by a process that runs no more.
                ASSERT_TRUE(WriteFile(folder + "/.AutoSave.vpa.2147483646.a1B2c3", "half a copy"));
            }
            // A second instance of the program sees the first one's copy.
            EXPECT_EQ(AutoSaver().Exists(), c.painter);
            if (c.remove)
                saver.Remove();
        }
        EXPECT_EQ(QFileInfo::exists(folder + "/AutoSave.vpa"), c.copyAfter);
        EXPECT_EQ(QFileInfo::exists(folder), c.folderAfter);
        if (c.otherFile) {
            EXPECT_EQ(ReadFile(folder + "/mine.txt"), QByteArray("mine"));
        }
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// A folder that cannot be made: nothing reported, nothing written, the cursor given back.
TEST(AutoSaver, AFolderThatCannotBeMadeIsDropped)
{
    vz_test::NewHome home;
    CoreStrokeFixture fixture(40, 30, 0);
    AutoSaver saver;
    saver.mpPainter = &fixture.GetCore().Painter();
    QString const folder = saver.GetFolder();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(WriteFile(folder, "a file where the folder belongs"));
    QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
    EXPECT_NO_THROW(saver.Save());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(ReadFile(folder), QByteArray("a file where the folder belongs"));
    EXPECT_FALSE(saver.Exists());
}

// Runs inside a 64 KiB file system that AutoSaver.AFullDiskKeepsThePreviousCopy mounts as the
// copy's folder.
TEST(AutoSaverChild, CopiesIntoAFullDisk)
{
    if (qEnvironmentVariable("VZ_AUTOSAVE_FULL_DISK").isEmpty())
        GTEST_SKIP() << "runs inside AutoSaver.AFullDiskKeepsThePreviousCopy";
    AutoSaver saver;
    // The previous copy: a small artwork that fits.
    {
        CoreStrokeFixture small(20, 20, 0);
        saver.mpPainter = &small.GetCore().Painter();
        saver.Save();
        saver.mpPainter = nullptr;
    }
    ASSERT_TRUE(saver.Exists());
    QByteArray const previous = ReadFile(saver.GetFileName());

    CoreStrokeFixture fixture(300, 300, 0);
    // Noise: no encoding squeezes it below the disk's size.
    FillWithNoise(*fixture.GetCurrentLayerImage(), 12345);
    fixture.GetLayerManager().RecompositeAll();
    saver.mpPainter = &fixture.GetCore().Painter();
    EXPECT_NO_THROW(saver.Save());
    EXPECT_EQ(ReadFile(saver.GetFileName()), previous);
    EXPECT_EQ(Entries(saver.GetFolder()), QStringList{"AutoSave.vpa"});
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(AutoSaver, AFullDiskKeepsThePreviousCopy)
{
    QString output;
    if (RunProgram("unshare", {"-Urm", "true"}, &output) != 0)
        GTEST_SKIP() << "user namespaces are off here, so no small file system can be mounted: "
                     << output.toStdString();
    vz_test::NewHome home;
    QString const folder = AutoSaver().GetFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    QString const script =
        QString("mount -t tmpfs -o size=64k tmpfs '%1' && VZ_AUTOSAVE_FULL_DISK=1 exec '%2' "
                "--gtest_filter=AutoSaverChild.CopiesIntoAFullDisk")
            .arg(folder, QCoreApplication::applicationFilePath());
    int const code = RunProgram("unshare", {"-Urm", "sh", "-c", script}, &output);
    EXPECT_EQ(code, 0) << output.right(3000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(3000).toStdString();
}
