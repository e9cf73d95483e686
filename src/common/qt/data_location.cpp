#include "common/qt/data_location.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

QString writable_location(QStandardPaths::StandardLocation location)
{
    QString path = QStandardPaths::writableLocation(location);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

QString GetDataLocation()
{
    return writable_location(QStandardPaths::DataLocation);
}

QString GetHomeLocation()
{
    return writable_location(QStandardPaths::HomeLocation);
}

QString GetTempLocation()
{
    return writable_location(QStandardPaths::TempLocation);
}

QString GetPicturesLocation()
{
    return writable_location(QStandardPaths::PicturesLocation);
}

QString GetResourcesFolder()
{
    return QCoreApplication::applicationDirPath() + "/../Resources";
}

QString GetBundleParentFolder()
{
    return QCoreApplication::applicationDirPath() + "/../..";
}
