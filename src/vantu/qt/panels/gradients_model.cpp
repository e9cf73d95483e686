/*
 * Holds gradients in rows and ties them to the PNG files they were loaded from or saved to. The
 * constructor sets the folder filter first, as both LoadGradients and GetNextFileName list through
 * it. AddGradient appends the row, then, when asked to save, picks a number, writes the file and
 * records its path last; RemoveGradient uses that path to delete the file. An empty path marks a
 * row without a file.
 */
#include "vantu/qt/panels/gradients_model.h"

#include "common/qt/atomic_file.h"
#include "vantu/brushes/gradient.h"
#include "vantu/qt/panels/panel_list_view.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QPixmap>

#include <limits>
#include <stdexcept>

QSize const GradientsModel::kFilePreviewSize(160, 22);

GradientsModel::GradientsModel(QDir folder, QObject* parent)
    : QAbstractListModel(parent)
    , mFolder(std::move(folder))
{
    mFolder.setFilter(QDir::Files);
    mFolder.setNameFilters(QStringList() << QStringLiteral("*.png"));
    LoadGradients();
}

// Defined here, where Gradient is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete.
GradientsModel::~GradientsModel() = default;

void GradientsModel::LoadGradients()
{
    // One scratch record for all files: a record sets every field it holds.
    Gradient scratch(QColor(0, 0, 0, 0));
    QFileInfoList const entries = mFolder.entryInfoList();
    for (QFileInfo const& entry : entries) {
        if (entry.size() > kMaxFileBytes)
            continue;
        QString const path = entry.absoluteFilePath();
        scratch.mName = entry.baseName();
        if (!scratch.Load(path))
            continue;
        AddGradient(scratch, false);
        // AddGradient leaves the path empty when it does not save.
        mRows.back().path = path;
    }
}

QString GradientsModel::GetNextFileName()
{
    // QDir caches its listing; without the refresh, files added since would be missed.
    mFolder.refresh();
    quint64 highest = 0;
    QFileInfoList const entries = mFolder.entryInfoList();
    for (QFileInfo const& entry : entries) {
        bool ok = false;
        quint64 const number = entry.baseName().toULongLong(&ok, 10);
        if (ok && number > highest)
            highest = number;
    }
    // The last number there is has no successor; its name is taken, so the save fails.
    quint64 const next = highest == std::numeric_limits<quint64>::max() ? highest : highest + 1;
    return QString::asprintf("%05llu.png", static_cast<unsigned long long>(next));
}

Gradient* GradientsModel::AddGradient(Gradient const& gradient, bool save)
{
    int const row = static_cast<int>(mRows.size());
    beginInsertRows(QModelIndex(), row, row);
    mRows.push_back(Row{std::make_unique<Gradient>(gradient), QString()});
    endInsertRows();
    // The gradient lives on the heap, so this pointer outlasts later growth of mRows and dies with
    // its row.
    Gradient* copy = mRows.back().gradient.get();
    if (!save)
        return copy;

    QPixmap const preview = copy->ToPixmap(kFilePreviewSize);
    QString path;
    // Another save may take the number between the listing and the rename: take the next one.
    for (int attempt = 0;; ++attempt) {
        QString const fileName = GetNextFileName();
        copy->mName = QFileInfo(fileName).completeBaseName();
        path = mFolder.path() + QLatin1Char('/') + fileName;
        bool metadataFailed = false;
        try {
            write_new_file_atomically(
                path,
                [&](QFileDevice& device) {
                    if (!preview.save(&device, "PNG"))
                        throw AtomicFileError(AtomicFileError::Stage::Create, "preview not written");
                },
                [&](QString const& tempPath) {
                    // Remembered for the catch block, which words the error by the step that
                    // failed.
                    metadataFailed = !copy->Save(tempPath);
                    return !metadataFailed;
                });
            break;
        } catch (AtomicFileError const& error) {
            // Only a taken number is worth another round, and at most three times, so no more than
            // four names are tried.
            if (error.GetStage() == AtomicFileError::Stage::Commit && attempt < 3 && QFile::exists(path))
                continue;
            if (metadataFailed)
                throw std::runtime_error(tr("Failed to save gradient metadata to file").toStdString());
            throw std::runtime_error(tr("Failed to save gradient to file").toStdString());
        }
    }
    // The row owns the file only once it exists under its number.
    mRows[static_cast<std::size_t>(row)].path = path;
    return copy;
}

void GradientsModel::RemoveGradient(int row)
{
    if (!IsRow(row))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    QString const path = mRows[static_cast<std::size_t>(row)].path;
    if (!path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
    mRows.erase(mRows.begin() + row);
    endRemoveRows();
}

Gradient* GradientsModel::GetGradient(int row) const
{
    return IsRow(row) ? mRows[static_cast<std::size_t>(row)].gradient.get() : nullptr;
}

QString GradientsModel::GetPath(int row) const
{
    return IsRow(row) ? mRows[static_cast<std::size_t>(row)].path : QString();
}

int GradientsModel::rowCount(QModelIndex const& /*parent*/) const
{
    return static_cast<int>(mRows.size());
}

QVariant GradientsModel::data(QModelIndex const& index, int role) const
{
    if (!index.isValid() || !IsRow(index.row()) || index.column() != 0)
        return QVariant();
    if (!is_list_picture_role(role))
        return QVariant();
    // SetPreviewSize sends no signal, so a new size shows from the next request on.
    QPixmap const pixmap = mRows[static_cast<std::size_t>(index.row())].gradient->ToPixmap(mPreviewSize);
    return list_item_picture(pixmap, role);
}

Qt::ItemFlags GradientsModel::flags(QModelIndex const& index) const
{
    if (!index.isValid())
        return Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
}
