// A save that fails or is killed at any moment leaves the previous file whole.
#include "files_test_support.h"

#include "common/qt/atomic_file.h"
#include "support/scripted_child.h"
#include "vantu/files/artwork_file.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// Hidden entries are listed because the temporary files start with a dot, so one left behind shows
// up here. Folders are left out. The order is by name, so a list to compare with must be sorted
// too.
QStringList FolderEntries(QString const& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Changes what the next save writes, so a file still equal to the old bytes proves that the save
// did not replace it. Every layer must be a LayerBitmap or derive from it, since the cast's result
// is used directly.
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
    // 0640 differs from the temporary file's 0600 and from the 0644 a new file gets under umask
    // 022, so the mode check below can tell that it came from the replaced file.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    // The writer fails with bytes already written, and its own exception must reach the caller.
    EXPECT_THROW(write_file_atomically(target,
                                       [](QFileDevice& f) {
                                           f.write("partial");
                                           throw std::runtime_error("writer failed");
                                       }),
                 std::runtime_error);
    // Here the writing succeeds and the check passed as third argument turns the file down by
    // returning false.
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
    // Put back before the ASSERT, which leaves the test on failure and would otherwise leave later
    // tests with the changed mask.
    umask(mask);
    ASSERT_EQ(0, stat(QFile::encodeName(folder + "/fresh.bin").constData(), &st));
    // 0666 without the mask's 022 is 0644.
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
    ArtworkFile file(&fixture.GetCore().Painter());
    file.SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    QByteArray const old = ReadFile(path);

    struct Case
    {
        QImage buffer;
        QString path;
        std::string message;
    };
    // Each case has one thing wrong: the first two have a usable path, the third a buffer of the
    // right size and format, so the message can have only one cause. 13 is the numeric value of
    // QImage::Format_RGB888.
    std::vector<Case> const cases = {
        {QImage(40, 30, QImage::Format_RGB888), path, "Invalid image format (13)."},
        {QImage(41, 30, QImage::Format_ARGB32), path, "Invalid image size (41 x 30)."},
        {QImage(40, 30, QImage::Format_ARGB32), folder + "/missing/a.vpa",
         "Can not create the file: No such file or directory"},
    };
    // Copied by value because SaveArtwork takes a pointer to a non-const image and the table is
    // const.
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
    // An image without pixels is what QImage gives when it cannot allocate. It must end as
    // bad_alloc, which is no runtime_error and so cannot be a row of the table above.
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
    ArtworkFile file(&fixture.GetCore().Painter());
    file.SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    QByteArray const old = ReadFile(path);
    // The cuts below derive from this: for a file of 5000 bytes the limits are 100, 2500 and 4960.
    qint64 const size = old.size();
    std::vector<Entry> const entries = ReadZip(path);
    ASSERT_GE(entries.size(), 3u);

    NameAllLayers(fixture, "changed");
    // Each names the step and the system's reason (a file-size limit gives EFBIG).
    std::set<std::string> const messages = {
        "Can not write xml to the file: File too large", "Can not add new image to the file: File too large",
        "Can not write layer images to the file: File too large", "Can not close the file: File too large",
        "Can not write the file: File too large"};
    // Cut in the description, in a picture and in the central directory.
    for (qint64 limit : {qint64(100), size / 2, size - 40}) {
        SCOPED_TRACE(limit);
        rlimit saved = {};
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
        rlimit cut = saved;
        // Only the soft limit is lowered. The hard one stays, so the process may raise the soft
        // limit again afterwards without privileges.
        cut.rlim_cur = static_cast<rlim_t>(limit);
        // By default SIGXFSZ ends the process at the first write beyond the limit. Ignored, it
        // lets the write fail with EFBIG, which the save can report.
        auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &cut));
        // Stays empty if the save does not throw. The empty text is not in the set, so the count
        // below is 0 and the test fails.
        std::string message;
        try {
            file.SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
        } catch (std::runtime_error const& e) {
            message = e.what();
        }
        // The limit goes first and the handler second: in the other order a long write in between
        // could still raise the signal. Both precede the checks, whose output may itself go to a
        // file.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(1u, messages.count(message)) << message;
        EXPECT_EQ(old, ReadFile(path));
        EXPECT_EQ(QStringList{"art.vpa"}, FolderEntries(folder));
    }
}

TEST(AtomicFile, NewFileNeverReplacesAnExistingOne)
{
    QString const folder = NewFolder("atomic_new");
    QString const taken = folder + "/00001.png";
    ASSERT_TRUE(WriteFile(taken, "first save"));

    try {
        write_new_file_atomically(taken, [](QFileDevice& f) { f.write("second save"); });
        ADD_FAILURE() << "no exception";
    } catch (AtomicFileError const& e) {
        // The name is refused when the finished file is to take its place, not when the temporary
        // one is created.
        EXPECT_EQ(AtomicFileError::Stage::Commit, e.GetStage());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("already exists")) << e.what();
    }
    EXPECT_EQ(QByteArray("first save"), ReadFile(taken));
    EXPECT_EQ(QStringList{"00001.png"}, FolderEntries(folder));

    // The same writer succeeds under a free name, so the refusal above was due to the existing
    // file alone.
    write_new_file_atomically(folder + "/00002.png", [](QFileDevice& f) { f.write("second save"); });
    EXPECT_EQ(QByteArray("second save"), ReadFile(folder + "/00002.png"));
    // The outer parentheses keep the macro from taking the comma inside the braces as a separator
    // of its arguments.
    EXPECT_EQ((QStringList{"00001.png", "00002.png"}), FolderEntries(folder));

    // A writer that fails leaves no name behind, neither the target nor a temporary one.
    EXPECT_THROW(write_new_file_atomically(folder + "/00003.png",
                                           [](QFileDevice&) { throw std::runtime_error("no preview"); }),
                 std::runtime_error);
    EXPECT_EQ((QStringList{"00001.png", "00002.png"}), FolderEntries(folder));
}

// Run as a child by the next test: a save that stops for good when its file is written and
// about to be read back.
TEST(AtomicFileChild, StopsAtTheReadBack)
{
    // Without the variable, as in an ordinary run of all tests, the test must skip, or it would
    // wait forever in the hook below.
    QString const target = qEnvironmentVariable("VZ_ATOMIC_STOP_TARGET");
    if (target.isEmpty())
        GTEST_SKIP() << "runs as the child of AKilledSaveLeavesNothingForTheNextOne";
    CoreStrokeFixture fixture(120, 90, 0, 200, 150);
    PaintArtwork(fixture);
    g_atomic_file_before_check = [](QString const&) {
        // endl flushes: text held in the buffer would never reach the parent, as this process does
        // not get any further.
        std::cout << "read-back" << std::endl;
        // pause returns after a handled signal, hence the loop.
        for (;;)
            pause();
    };
    ArtworkFile(&fixture.GetCore().Painter())
        .SaveArtwork(target, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
}

TEST(AtomicFile, AKilledSaveLeavesNothingForTheNextOne)
{
    QString const folder = NewFolder("leftovers");
    QString const target = folder + "/art.vpa";
    CoreStrokeFixture fixture(120, 90, 0, 200, 150);
    PaintArtwork(fixture);
    ArtworkFile file(&fixture.GetCore().Painter());
    file.SaveArtwork(target, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());

    // A killed child cannot remove its scratch folder: put it inside ours, which goes.
    QByteArray const scratch = qgetenv("VZ_TEST_TMP");
    QString const childScratch = NewFolder("leftovers_child");
    qputenv("VZ_TEST_TMP", childScratch.toLocal8Bit());
    qputenv("VZ_ATOMIC_STOP_TARGET", target.toLocal8Bit());
    vz_test::ScriptedChild child(QCoreApplication::applicationFilePath(), childScratch,
                                 {"--gtest_filter=AtomicFileChild.StopsAtTheReadBack"});
    // Both variables are put back before the first ASSERT below, which could leave the test early
    // and pass them on to later tests.
    qunsetenv("VZ_ATOMIC_STOP_TARGET");
    // A null value means the variable was not set, which differs from set but empty.
    if (scratch.isNull())
        qunsetenv("VZ_TEST_TMP");
    else
        qputenv("VZ_TEST_TMP", scratch);
    // Killing only after this line makes sure that the new file is written but still has its
    // temporary name.
    ASSERT_FALSE(child.WaitFor("read-back").isNull()) << child.Lines().join("\n").toStdString();
    child.Kill();
    QStringList const killed = FolderEntries(folder);
    // The two are art.vpa from the first save and the killed child's temporary file.
    ASSERT_EQ(killed.size(), 2) << killed.join(", ").toStdString();
    QString const leftover = killed.filter(QRegularExpression("^\\.art\\.vpa\\.\\d+\\.\\w{6}$")).value(0);
    ASSERT_FALSE(leftover.isEmpty()) << killed.join(", ").toStdString();
    EXPECT_GT(QFileInfo(folder + "/" + leftover).size(), 0);
    // The leading dot makes field 0 empty: '.art.vpa.4711.aB3xYz' splits into '', 'art', 'vpa',
    // '4711' and 'aB3xYz', so the process number is field 3.
    QString const deadPid = leftover.section('.', 3, 3);

    // What the next save must keep: files of a process that still runs (this one, init),
    // another file's leftover, names that only look alike, a folder.
    QString const self = QString::number(QCoreApplication::applicationPid());
    // The names with the dead process's number each miss the pattern in one place: another base
    // name, seven characters at the end instead of six, no leading dot. Process 1 is init.
    QStringList const kept = {".art.vpa." + self + ".abcdef",      ".art.vpa.1.abcdef",
                              ".other.vpa." + deadPid + ".abcdef", ".art.vpa.backup",
                              ".art.vpa." + deadPid + ".abcdefg",  "art.vpa." + deadPid + ".abcdef"};
    for (QString const& name : kept)
        ASSERT_TRUE(WriteFile(folder + "/" + name, "keep"));
    // This name fits the pattern completely, so being a folder is all that keeps it.
    ASSERT_TRUE(QDir(folder).mkdir(".art.vpa." + deadPid + ".zyxwvu"));

    NameAllLayers(fixture, "after the kill");
    file.SaveArtwork(target, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    // The leftover is not in the expected list, so the comparison fails unless the save removed
    // it.
    QStringList expected = kept;
    expected << "art.vpa";
    expected.sort();
    EXPECT_EQ(FolderEntries(folder), expected);
    // Needs its own check, because FolderEntries lists no folders.
    EXPECT_TRUE(QFileInfo(folder + "/.art.vpa." + deadPid + ".zyxwvu").isDir());
}
