#include "vantu/qt/auto_saver.h"

#include "common/qt/data_location.h"
#include "common/qt/scoped_guard.h"
#include "vantu/files/artwork_file.h"
#include "vantu/layers/painter_interface.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <exception>
#include <new>

QString AutoSaver::GetFolder() const
{
    return GetDataLocation() + QStringLiteral("/AutoSave");
}

QString AutoSaver::GetFileName() const
{
    return GetFolder() + QStringLiteral("/AutoSave.") + ArtworkFile::GetExtension();
}

bool AutoSaver::Exists() const
{
    return QFileInfo(GetFileName()).isFile();
}

void AutoSaver::Save()
{
    if (!mpPainter)
        return;
    // Headless callers (the benchmark, tests without a GUI application) have no cursor.
    bool const cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    ScopedGuard restore([cursor] {
        if (cursor)
            QGuiApplication::restoreOverrideCursor();
    });
    // The copy only protects the operation that follows; failing it must not stop that
    // operation, and the atomic commit has left the previous copy whole.
    try {
        if (!QDir().mkpath(GetFolder()))
            return;
        ArtworkFile file(mpPainter);
        file.SaveArtwork(GetFileName(), mpPainter->GetQImageSaveWithSafeBoundary());
    } catch (std::exception const&) {}
}

void AutoSaver::Remove()
{
    QString const folder = GetFolder();
    QFileInfo const file(GetFileName());
    QFile::remove(file.filePath());
    // A write killed before its commit leaves its temporary file (".AutoSave.vpa.XXXXXX")
    // beside the copy; left there it would keep the folder and pile up with every crash.
    QDir const dir(folder);
    QString const pattern = QLatin1Char('.') + file.fileName() + QStringLiteral(".??????");
    for (QString const& name : dir.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.filePath(name));
    QDir().rmpath(folder);
}
