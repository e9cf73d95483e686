#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "common/qt/data_location.h"

namespace {

TEST(DataLocationTest, WritableDataFolderWithoutTrailingSlash)
{
    const QString path = GetDataLocation();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_FALSE(path.endsWith('/')) << path.toStdString();
    // Callers append "/Data/..." and the like: the folder is the application's own.
    EXPECT_TRUE(path.contains(QCoreApplication::applicationName())) << path.toStdString();
    EXPECT_EQ(path + "/", QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/");
}

} // namespace

namespace {

TEST(DataLocationTest, OtherFoldersFollowTheEnvironment)
{
    // The temporary folder follows TMPDIR, so the tests' sandbox holds the application's
    // temporary files too.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray const saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder.path() + "/"));
    EXPECT_EQ(folder.path(), GetTempLocation());
    qputenv("TMPDIR", saved);
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::HomeLocation), GetHomeLocation());
    EXPECT_FALSE(GetPicturesLocation().isEmpty());
    EXPECT_FALSE(GetPicturesLocation().endsWith('/'));
}

} // namespace

namespace {

TEST(DataLocationTest, ResourcesFolderSitsBesideTheApplicationFolderUncleaned)
{
    // Joined as text: a cleaned path would hide where the defaults were looked for.
    QString const dir = QCoreApplication::applicationDirPath();
    EXPECT_EQ(GetResourcesFolder(), dir + "/../Resources");
    EXPECT_EQ(GetBundleParentFolder(), dir + "/../..");
}

} // namespace
