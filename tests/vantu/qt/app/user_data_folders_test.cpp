/*
 * These tests run the start-up preparation of the user's data folder on real files and compare the
 * folder before and after. The fixture builds a small resources folder, and a test then shapes the
 * data folder, constructs PrepareUserDataFolders and inspects what is on disk. Problems are
 * expected as text on standard error, while a replaced message sink records boxes that would
 * otherwise be shown. The last test stands apart from the fixture and looks at the manual in the
 * real resources folder.
 */
#include <gtest/gtest.h>

#include "common/qt/data_location.h"
#include "common/qt/message_box.h"
#include "support/test_env.h"
#include "vantu/qt/app/user_data_folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Missing parent folders are created first, so a test can name a deep path directly. The ASSERT
// only leaves this helper: the calling test is marked as failed but carries on.
void write(QString const& path, QByteArray const& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened gives the marker "<missing>", which keeps it apart from an empty
// file, whose content is an empty array.
QByteArray read(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry under root (hidden ones too) with its content digest; folders map to "/".
QMap<QString, QByteArray> tree(QString const& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString const path = it.next();
        // Relative keys let trees under different roots be compared. For example,
        // Colors/default.colors has the same key below the resources folder and below the data
        // folder.
        QString const rel = QDir(root).relativeFilePath(path);
        // A folder's "/" can never equal a file's digest of 64 hex digits, so a file that took the
        // place of a folder shows up as a difference.
        out[rel] = it.fileInfo().isDir()
                       ? QByteArray("/")
                       : QCryptographicHash::hash(read(path), QCryptographicHash::Sha256).toHex();
    }
    return out;
}

// A resources folder with the four defaults and a fresh home for the data location.
class UserDataFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mResources.isValid());
        write(mResources.path() + "/Colors/default.colors", "#ff0000\n#00ff00\n");
        write(mResources.path() + "/Brushes/Chalk.png", "chalk");
        write(mResources.path() + "/Brushes/Ink.png", "ink");
        write(mResources.path() + "/Gradients/00001.png", "gradient");
        write(mResources.path() + "/Documents/Vantu_Manual_v.3.2.pdf", "manual");
        write(mResources.path() + "/Documents/Notes/readme.txt", "notes");
        // The sink captures this fixture, so TearDown must put the earlier one back before the
        // fixture is destroyed.
        mSavedSink = set_message_sink([this](MessageKind::Enum, QString const& text) { mBoxes << text; });
    }
    void TearDown() override { set_message_sink(mSavedSink); }

    QString Data() const { return GetDataLocation(); }
    // The work happens in the constructor, so a temporary is enough and each call stands for one
    // program start.
    void Prepare() { PrepareUserDataFolders{mResources.path()}; }

    vz_test::NewHome mHome;
    QTemporaryDir mResources{vz_test::ScratchDir() + "/resources-XXXXXX"};
    QStringList mBoxes;
    MessageSink mSavedSink;
};

TEST_F(UserDataFoldersTest, FirstStartCopiesTheFourDefaultsAndAnEmptyData)
{
    Prepare();
    QMap<QString, QByteArray> expected = tree(mResources.path());
    // The resources have no Data folder, so it is added by hand. The comparison is exact: a
    // missing file, a changed byte or an extra entry would fail it.
    expected["Data"] = "/";
    EXPECT_EQ(tree(Data()), expected);
}

TEST_F(UserDataFoldersTest, LaterStartsKeepWhatTheArtistChanged)
{
    Prepare();
    // One default is deleted, one is edited and one file is added, so the second start must
    // neither restore, overwrite nor clean up.
    QFile::remove(Data() + "/Brushes/Ink.png");
    write(Data() + "/Colors/default.colors", "#123456\n");
    write(Data() + "/Gradients/mine.png", "mine");
    QMap<QString, QByteArray> const before = tree(Data());
    Prepare();
    EXPECT_EQ(tree(Data()), before);
}

TEST_F(UserDataFoldersTest, AnEmptyFolderStaysEmpty)
{
    // The folder exists but holds nothing, which must count as the user's choice: existence
    // decides whether defaults are copied, not content.
    QDir().mkpath(Data() + "/Brushes");
    Prepare();
    EXPECT_TRUE(QDir(Data() + "/Brushes").isEmpty());
}

// What decides is whether a file with the current manual's name exists, not what it holds. With
// only the 3.1 manual, mine.txt disappears and the 3.2 manual comes from the resources; with an
// empty 3.2 manual, everything stays, the empty file included.
TEST_F(UserDataFoldersTest, DocumentsWithoutThisManualAreReplacedWithItKept)
{
    struct Case
    {
        char const* name;
        // QByteArray() is null while QByteArray("") is empty but not null, and that difference
        // separates the first two cases.
        QByteArray manual; // null: no manual in the user's folder
        bool kept;
    };
    Case const cases[] = {
        {"old manual only", QByteArray(), false},
        {"empty manual file", QByteArray(""), true},
        {"own manual", QByteArray("edited"), true},
    };
    for (Case const& c : cases) {
        // The cases share one fixture, so each begins by deleting what the case before it left
        // behind.
        QDir(Data()).removeRecursively();
        write(Data() + "/Documents/Vantu_Manual_v.3.1.pdf", "old");
        write(Data() + "/Documents/mine.txt", "mine");
        if (!c.manual.isNull())
            write(Data() + "/Documents/Vantu_Manual_v.3.2.pdf", c.manual);
        Prepare();
        EXPECT_EQ(QFile::exists(Data() + "/Documents/mine.txt"), c.kept) << c.name;
        EXPECT_EQ(QFile::exists(Data() + "/Documents/Vantu_Manual_v.3.1.pdf"), c.kept) << c.name;
        EXPECT_EQ(read(Data() + "/Documents/Vantu_Manual_v.3.2.pdf"),
                  c.kept ? c.manual : QByteArray("manual"))
            << c.name;
        if (!c.kept) {
            EXPECT_EQ(read(Data() + "/Documents/Notes/readme.txt"), "notes") << c.name;
        }
    }
}

// The old file is moved only when the new place is free. In the "both" case neither file changes,
// so data.ufj still reads "old" and data.vpg still reads "new".
TEST_F(UserDataFoldersTest, GalleryConfigurationMovesIntoDataUnlessAlreadyThere)
{
    struct Case
    {
        char const* name;
        QByteArray old; // null: absent
        QByteArray current;
        QByteArray oldAfter;
        QByteArray currentAfter;
    };
    QByteArray const none;
    Case const cases[] = {
        {"old only", "old", none, none, "old"},
        {"new only", none, "new", none, "new"},
        {"both", "old", "new", "old", "new"},
    };
    for (Case const& c : cases) {
        QDir(Data()).removeRecursively();
        if (!c.old.isNull())
            write(Data() + "/data.ufj", c.old);
        if (!c.current.isNull())
            write(Data() + "/Data/data.vpg", c.current);
        Prepare();
        auto const content = [](QString const& path) {
            return QFile::exists(path) ? read(path) : QByteArray();
        };
        EXPECT_EQ(content(Data() + "/data.ufj"), c.oldAfter) << c.name;
        // QByteArray compares null and empty as equal, so the content check alone would accept an
        // empty file left at the old path; this line checks that the file is really gone.
        EXPECT_EQ(QFile::exists(Data() + "/data.ufj"), !c.oldAfter.isNull()) << c.name;
        EXPECT_EQ(content(Data() + "/Data/data.vpg"), c.currentAfter) << c.name;
    }
}

TEST_F(UserDataFoldersTest, ObsoleteSplashGoesWithHiddenFilesTheCacheStays)
{
    write(Data() + "/Splash/news.png", "old");
    write(Data() + "/Splash/.hidden", "h");
    // A hidden file inside a subfolder matters because a folder that still holds an unlisted entry
    // cannot be removed.
    write(Data() + "/Splash/deep/.more", "m");
    // The folder of the same name one level down, inside Data, must survive.
    write(Data() + "/Data/Splash/news.png", "cached");
    Prepare();
    EXPECT_FALSE(QFileInfo::exists(Data() + "/Splash"));
    EXPECT_EQ(read(Data() + "/Data/Splash/news.png"), "cached");
}

// A recursive removal that followed links would delete the sentinel files outside the data folder.
// One link is hidden and one stands for a whole default folder, so both ways of meeting a link are
// covered.
TEST_F(UserDataFoldersTest, LinksToOutsideFoldersAreRemovedAsLinks)
{
    QTemporaryDir outside(vz_test::ScratchDir() + "/outside-XXXXXX");
    write(outside.path() + "/sentinel", "keep");
    write(outside.path() + "/sub/sentinel", "keep");
    QDir().mkpath(Data() + "/Splash");
    ASSERT_TRUE(QFile::link(outside.path(), Data() + "/Splash/link"));
    ASSERT_TRUE(QFile::link(outside.path() + "/sub", Data() + "/Splash/.hidden_link"));
    // "Documents" itself a link, without this version's manual: replaced, the target untouched.
    ASSERT_TRUE(QFile::link(outside.path(), Data() + "/Documents"));
    Prepare();
    EXPECT_EQ(read(outside.path() + "/sentinel"), "keep");
    EXPECT_EQ(read(outside.path() + "/sub/sentinel"), "keep");
    EXPECT_FALSE(QFileInfo::exists(Data() + "/Splash"));
    // Documents must now be a real folder; were it still the link, the defaults would have been
    // copied into the outside folder.
    EXPECT_FALSE(QFileInfo(Data() + "/Documents").isSymLink());
    EXPECT_EQ(read(Data() + "/Documents/Vantu_Manual_v.3.2.pdf"), "manual");
}

TEST_F(UserDataFoldersTest, RemovingAMissingFolderFails)
{
    // The constructor already runs a whole preparation, so the data folder exists here and only
    // the named subfolder is missing.
    PrepareUserDataFolders folders(mResources.path());
    EXPECT_FALSE(folders.RemoveFolderRecursively(Data() + "/nothing"));
}

TEST_F(UserDataFoldersTest, AnUnusableDataFolderIsNamedOnceOnStandardErrorAndTheStartGoesOn)
{
    // The data location's parent is a regular file: nothing can be made there.
    QString const data = Data();
    QString const blocker = QFileInfo(data).path();
    QDir().mkpath(QFileInfo(blocker).path());
    // A regular file where a folder is needed makes creation fail for every user, an administrator
    // too, so no permission check is needed here.
    write(blocker, "a file");
    ::testing::internal::CaptureStderr();
    Prepare();
    std::string const err = ::testing::internal::GetCapturedStderr();
    QStringList const lines = QString::fromStdString(err).split('\n', Qt::SkipEmptyParts);
    // Exactly one line is expected although several folders could not be made. It is an ASSERT
    // because the next checks read lines[0].
    ASSERT_EQ(lines.size(), 1) << err;
    EXPECT_TRUE(lines[0].contains(data)) << err;
    EXPECT_TRUE(lines[0].contains("cannot be created")) << err;
    EXPECT_TRUE(mBoxes.isEmpty());
}

TEST_F(UserDataFoldersTest, AReadOnlyDataFolderIsNamedOnStandardError)
{
    // Permission bits do not stop the root user from writing, so the expected failure would not
    // occur.
    if (geteuid() == 0)
        GTEST_SKIP() << "an administrator writes into read-only folders";
    QDir().mkpath(Data());
    QFile::setPermissions(Data(), QFile::ReadOwner | QFile::ExeOwner);
    ::testing::internal::CaptureStderr();
    Prepare();
    std::string const err = ::testing::internal::GetCapturedStderr();
    // Write permission comes back before the checks, so that the folder can be cleaned up
    // afterwards whatever their result.
    QFile::setPermissions(Data(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_NE(err.find("cannot be written"), std::string::npos) << err;
    EXPECT_NE(err.find(Data().toStdString()), std::string::npos) << err;
    EXPECT_TRUE(mBoxes.isEmpty());
}

TEST_F(UserDataFoldersTest, AMissingDefaultFolderIsNamedAndStartsEmpty)
{
    QDir(mResources.path() + "/Gradients").removeRecursively();
    ::testing::internal::CaptureStderr();
    Prepare();
    std::string const err = ::testing::internal::GetCapturedStderr();
    // The message has to name the source folder in the resources, not the empty one made for the
    // user.
    EXPECT_NE(err.find((mResources.path() + "/Gradients").toStdString()), std::string::npos) << err;
    EXPECT_TRUE(QDir(Data() + "/Gradients").exists());
    EXPECT_TRUE(QDir(Data() + "/Gradients").isEmpty());
    // A later start is silent: the folder is the user's now.
    ::testing::internal::CaptureStderr();
    Prepare();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace

namespace {

// This reads the real file from the resources folder, whose path is joined to the name at compile
// time. If it is absent, read returns "<missing>" and the header check fails.
TEST(DefaultFoldersTest, TheManualIsARenderedDocumentOfSeveralPages)
{
    // Without this file every start would replace the user's "Documents" folder.
    QByteArray const pdf = read(QStringLiteral(VZ_RESOURCES_DIR "/Documents/Vantu_Manual_v.3.2.pdf"));
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    // The character after "Page" is part of the search so that the page tree node, "/Type /Pages",
    // is not counted as a page.
    EXPECT_GE(pdf.count("/Type /Page\n") + pdf.count("/Type /Page "), 2);
}

} // namespace
