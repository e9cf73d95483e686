/*
 * Prepares the per-user data folder, with all the work done in the constructor. It first creates
 * and probes the location, then copies in the default folders that are absent, and last moves an
 * old data file and drops an old folder. Problems go to stderr and do not stop the later steps.
 */
#include "vantu/qt/app/user_data_folders.h"

#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "common/qt/qt_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

namespace {

void report(QString const& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

PrepareUserDataFolders::PrepareUserDataFolders()
    : PrepareUserDataFolders(GetResourcesFolder())
{}

PrepareUserDataFolders::PrepareUserDataFolders(QString const& resourcesFolder)
    : mResourcesFolder(resourcesFolder)
{
    CheckDataLocation();
    CopyDefaultFolder("Colors");
    CopyDefaultFolder("Brushes");
    CopyDefaultFolder("Gradients");

    QString const documents = GetDataLocation() + "/Documents";
    if (QDir(documents).exists()) {
        // Any kind of entry counts, a broken link included.
        QFileInfo const manual(documents + "/" + get_manual_file_name());
        // Without the manual under its current name the whole Documents folder is replaced, along
        // with anything else stored in it. The removal must come first, since CopyDefaultFolder
        // leaves an existing folder alone.
        if (!manual.exists() && !manual.isSymLink()) {
            RemoveFolderRecursively(documents);
            CopyDefaultFolder("Documents");
        }
    } else {
        CopyDefaultFolder("Documents");
    }

    // QFile::copy does not create folders, so Data must exist before the move.
    QDir().mkpath(GetDataLocation() + "/Data");
    MoveDataFile("data.ufj", "Data/data.vpg");
    RemoveFolderRecursively(GetDataLocation() + "/Splash");
}

void PrepareUserDataFolders::CheckDataLocation()
{
    QString const location = GetDataLocation();
    QFileInfo const info(location);
    QString reason;
    // exists() follows links and is false for a broken one; the second test sends that case to the
    // "not a folder" branch instead of mkpath.
    if (!info.exists() && !info.isSymLink()) {
        if (!QDir().mkpath(location))
            reason = QStringLiteral("it does not exist and cannot be created");
    } else if (!info.isDir()) {
        reason = QStringLiteral("it is not a folder");
    }
    if (reason.isEmpty()) {
        // Permissions alone do not tell (an administrator writes anywhere, a read-only file
        // system refuses everyone): try it.
        QTemporaryFile probe(location + "/.write_probe_XXXXXX");
        // The probe file is deleted again when it goes out of scope.
        if (!probe.open())
            reason = QStringLiteral("it cannot be written (%1)").arg(probe.errorString());
    }
    if (!reason.isEmpty())
        report(QStringLiteral("%1: the data folder \"%2\" is unusable, because %3; presets, swatches and "
                              "the crash-recovery copy will not be kept.")
                   .arg(get_application_title(), location, reason));
}

void PrepareUserDataFolders::CopyDefaultFolder(QString const& name)
{
    QString const source = mResourcesFolder + "/" + name;
    QString const target = GetDataLocation() + "/" + name;
    // A folder that is already there stays as it is, even when empty, so the user's edits and
    // deletions survive the next start.
    if (QFileInfo(target).isDir())
        return;
    if (!QFileInfo(source).isDir())
        report(QStringLiteral("%1: the default folder \"%2\" is missing; \"%3\" starts empty.")
                   .arg(get_application_title(), source, target));
    copy_directory(source, target);
}

// Works depth first and returns true only when the path itself is gone. The first entry that
// cannot be removed stops it, with earlier ones already deleted; a missing path or a plain file
// gives false.
bool PrepareUserDataFolders::RemoveFolderRecursively(QString const& path)
{
    QFileInfo const top(path);
    // QDir would follow a link to a folder and empty its target: remove the link itself.
    if (top.isSymLink())
        return QFile::remove(path);
    if (!top.isDir())
        return false;
    QDir const dir(path);
    // rmdir takes only an empty folder, so hidden entries and, through QDir::System, broken links
    // must be listed too.
    QFileInfoList const entries =
        dir.entryInfoList(QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDir::Name | QDir::DirsFirst);
    for (QFileInfo const& entry : entries) {
        QString const entryPath = entry.absoluteFilePath();
        bool const removed = (entry.isDir() && !entry.isSymLink()) ? RemoveFolderRecursively(entryPath)
                                                                   : QFile::remove(entryPath);
        if (!removed)
            return false;
    }
    return QDir().rmdir(path);
}

void PrepareUserDataFolders::MoveDataFile(QString const& from, QString const& to)
{
    QString const source = GetDataLocation() + "/" + from;
    QString const target = GetDataLocation() + "/" + to;
    // QFile::copy refuses an existing target, so newer data is not overwritten and the source then
    // stays. The source is removed only after a successful copy.
    if (QFile::exists(source) && QFile::copy(source, target))
        QFile::remove(source);
}
