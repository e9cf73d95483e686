#include "vantu/qt/auto_saver.h"

#include "common/qt/atomic_file.h"
#include "common/qt/data_location.h"
#include "common/qt/qt_widget_helpers.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/artwork_file.h"
#include "vantu/layers/painter_interface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    // Called inside passes (a PSD open, a resize): the cursor only.
    BusyScope busy(false);
    // The copy only protects the operation that follows; failing it must not stop that
    // operation, and the atomic commit has left the previous copy whole.
    try {
        if (!QDir().mkpath(GetFolder()))
            return;
        ArtworkFile file(mpPainter);
        file.SaveArtwork(GetFileName(), mpPainter->GetQImageSaveWithSafeBoundary(),
                         mpDocument ? mpDocument->GetCarry().colour.profile : QByteArray());
    } catch (std::exception const&) {}
}

void AutoSaver::Remove()
{
    QString const file = GetFileName();
    QFile::remove(file);
    // A copy killed before its commit leaves its temporary file beside the copy; left there
    // it would keep the folder and pile up with every crash.
    RemoveLeftovers();
    QDir().rmpath(GetFolder());
}

void AutoSaver::RemoveLeftovers()
{
    remove_atomic_file_leftovers(GetFileName());
}
