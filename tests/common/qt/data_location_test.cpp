#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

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
