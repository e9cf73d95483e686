// A save that fails or is killed at any moment leaves the previous file whole.
#include "files_test_support.h"

#include "common/qt/atomic_file.h"
#include "vantu/files/artwork_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

QStringList FolderEntries(QString const& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void NameAllLayers(CoreStrokeFixture& fixture, std::string const& name)
{
    LayerManager& layers = fixture.GetLayerManager();
    for (int i = 0; i < layers.GetLayerCount(); ++i)
        dynamic_cast<LayerBitmap*>(layers.GetLayerAt(i))->mName = name;
}

} // namespace

TEST(AtomicFile, FailuresKeepTheOldFileAndItsMode)
{
    QString const folder = NewFolder("atomic");
    QString const target = folder + "/target.bin";
    ASSERT_TRUE(WriteFile(target, "old content"));
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    EXPECT_THROW(write_file_atomically(target,
                                       [](QFileDevice& f) {
                                           f.write("partial");
                                           throw std::runtime_error("writer failed");
                                       }),
                 std::runtime_error);
    EXPECT_THROW(write_file_atomically(target, QByteArray("new"), [](QString const&) { return false; }),
                 AtomicFileError);
    EXPECT_EQ(QByteArray("old content"), ReadFile(target));
    EXPECT_EQ(QStringList{"target.bin"}, FolderEntries(folder));

    write_file_atomically(target, QByteArray("new content"));
    EXPECT_EQ(QByteArray("new content"), ReadFile(target));
    struct stat st = {};
    ASSERT_EQ(0, stat(QFile::encodeName(target).constData(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777u);

    // A new file gets the umask default, not the temporary file's 0600.
    mode_t const mask = umask(022);
    write_file_atomically(folder + "/fresh.bin", QByteArray("x"));
    umask(mask);
    ASSERT_EQ(0, stat(QFile::encodeName(folder + "/fresh.bin").constData(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777u);

    try {
        write_file_atomically(folder + "/missing/target.bin", QByteArray("x"));
        ADD_FAILURE() << "no exception";
    } catch (AtomicFileError const& e) {
        EXPECT_EQ(AtomicFileError::Stage::Create, e.GetStage());
    }
}

TEST(ArtworkSave, RefusesWrongBuffersAndMissingFolders)
{
    CoreStrokeFixture fixture(40, 30, 0, 200, 150);
    QString const folder = NewFolder("save");
    QString const path = folder + "/a.vpa";
    ArtworkFile file(&fixture.GetCore());
    file.SaveArtwork(path, fixture.GetCore().GetQImageSaveWithSafeBoundary());
    QByteArray const old = ReadFile(path);

    struct Case
    {
        QImage buffer;
        QString path;
        std::string message;
    };
    std::vector<Case> const cases = {
        {QImage(40, 30, QImage::Format_RGB888), path, "Invalid image format (13)."},
        {QImage(41, 30, QImage::Format_ARGB32), path, "Invalid image size (41 x 30)."},
        {QImage(40, 30, QImage::Format_ARGB32), folder + "/missing/a.vpa", "Can not create the file."},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.message);
        try {
            file.SaveArtwork(c.path, &c.buffer);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(c.message, e.what());
        }
        EXPECT_EQ(old, ReadFile(path));
    }
    QImage null;
    EXPECT_THROW(file.SaveArtwork(path, &null), std::bad_alloc);
    EXPECT_EQ(QStringList{"a.vpa"}, FolderEntries(folder));
}

TEST(ArtworkSave, FullDiskAtAnyPointKeepsTheOldFile)
{
    CoreStrokeFixture fixture(120, 90, 0, 200, 150);
    PaintArtwork(fixture);
    QString const folder = NewFolder("fullDisk");
    QString const path = folder + "/art.vpa";
    ArtworkFile file(&fixture.GetCore());
    file.SaveArtwork(path, fixture.GetCore().GetQImageSaveWithSafeBoundary());
    QByteArray const old = ReadFile(path);
    qint64 const size = old.size();
    std::vector<Entry> const entries = ReadZip(path);
    ASSERT_GE(entries.size(), 3u);

    NameAllLayers(fixture, "changed");
    std::set<std::string> const messages = {
        "Can not write xml to the file.", "Can not add new image to the file.",
        "Can not write layer images to the file.", "Can not close the file."};
    // Cut in the description, in a picture and in the central directory.
    for (qint64 limit : {qint64(100), size / 2, size - 40}) {
        SCOPED_TRACE(limit);
        rlimit saved = {};
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
        rlimit cut = saved;
        cut.rlim_cur = static_cast<rlim_t>(limit);
        auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &cut));
        std::string message;
        try {
            file.SaveArtwork(path, fixture.GetCore().GetQImageSaveWithSafeBoundary());
        } catch (std::runtime_error const& e) {
            message = e.what();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(1u, messages.count(message)) << message;
        EXPECT_EQ(old, ReadFile(path));
        EXPECT_EQ(QStringList{"art.vpa"}, FolderEntries(folder));
    }
}

// Run as a child by the next test: saves two artworks in turn, for ever.
TEST(ArtworkSaveChild, SavesInALoop)
{
    QString const target = qEnvironmentVariable("VZ_FILES_SAVE_LOOP");
    if (target.isEmpty())
        GTEST_SKIP() << "runs as the child of KilledSavesLeaveAWholeFile";
    CoreStrokeFixture fixture(400, 300, 0, 200, 150);
    // Noise, so that every save takes a while to encode.
    std::mt19937 random(5);
    for (int layer = 0; layer < 3; ++layer) {
        Image* image = fixture.GetLayerManager().AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->GetImage();
        auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
        for (int i = 0; i < image->GetWidth() * image->GetHeight() * 4; ++i)
            bytes[i] = static_cast<unsigned char>(random() & 0x7f);
    }
    ArtworkFile file(&fixture.GetCore());
    for (int i = 0;; ++i) {
        NameAllLayers(fixture, i % 2 ? "odd" : "even");
        file.SaveArtwork(target, fixture.GetCore().GetQImageSaveWithSafeBoundary());
    }
}

TEST(ArtworkSave, KilledSavesLeaveAWholeFile)
{
    QString const folder = NewFolder("killed");
    QString const target = folder + "/loop.vpa";
    std::mt19937 random(40);
    CoreStrokeFixture fixture(16, 16, 0, 200, 150);
    for (int kill = 0; kill < 40; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VZ_FILES_SAVE_LOOP", target);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ArtworkSaveChild.SavesInALoop"});
        ASSERT_TRUE(child.waitForStarted(-1));
        // The first kill waits for a first whole file; the others land anywhere in a save.
        while (kill == 0 && !QFile::exists(target) && child.state() == QProcess::Running)
            QThread::msleep(20);
        QThread::msleep(20 + random() % 250);
        child.kill();
        child.waitForFinished(-1);

        ArtworkFile file(&fixture.GetCore());
        QString error;
        ASSERT_TRUE(OpenArtwork(fixture, file, target, &error)) << error.toStdString();
        std::string const name = dynamic_cast<LayerBitmap*>(fixture.GetLayerManager().GetLayerAt(0))->mName;
        EXPECT_TRUE(name == "odd" || name == "even") << name;
    }
}
