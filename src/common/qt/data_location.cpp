/*
 * Wraps Qt's standard folders and finds the program's own file, from which the resource and bundle
 * folders are derived as text. The program path is cached on first use, so its first caller fixes
 * it for the rest of the run.
 */
#include "common/qt/data_location.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <climits>
#include <cstdlib>

#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace {

QString writable_location(QStandardPaths::StandardLocation location)
{
    QString path = QStandardPaths::writableLocation(location);
    // The size test keeps the root folder "/" from becoming empty, while "/tmp//" ends as "/tmp".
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

bool resolve_started_file(char* path)
{
#if defined(__linux__)
    auto const* started = reinterpret_cast<char const*>(getauxval(AT_EXECFN));
    // A relative name is resolved against the current folder at this moment, so a change of folder
    // before the first call would break it.
    return started && realpath(started, path);
#else
    (void)path;
    return false;
#endif
}

QString GetProgramFilePath()
{
    // Resolved once, at the first ask during the start-up: a relative name is taken from the
    // folder the program was started in.
    static QString const program = [] {
        char started[PATH_MAX];
        if (resolve_started_file(started))
            return QFile::decodeName(started);
        return QCoreApplication::applicationFilePath();
    }();
    return program;
}

QString GetResourcesFolder()
{
    // For a program at "/opt/x/bin/app" this gives "/opt/x/bin/../Resources".
    return QFileInfo(GetProgramFilePath()).path() + "/../Resources";
}

QString GetBundleParentFolder()
{
    return QFileInfo(GetProgramFilePath()).path() + "/../..";
}
