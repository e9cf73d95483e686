#include "common/qt/data_location.h"

#include <QStandardPaths>

QString GetDataLocation()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}
