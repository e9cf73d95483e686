/*
 * Holds the presets as rows sorted by name, each with its own preset, icon and file path, and
 * serves them to item views. Startup and later additions both go through AddPreset, which settles
 * the name and row, inserts a copy and, when asked, writes the file last. The path is kept in the
 * row and not worked out from the name, because a listed file may show under a numbered name.
 */
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"

#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QRegularExpression>

#include <map>
#include <stdexcept>

BrushPresetsModel::BrushPresetsModel(QDir folder, QObject* parent)
    : QAbstractListModel(parent)
    , mFolder(std::move(folder))
{
    mFolder.setFilter(QDir::Files);
    // Set before LoadPresets runs, because that reads the name filters back from mFolder.
    mFolder.setNameFilters(QStringList() << QStringLiteral("*.png"));
    LoadPresets();
}

BrushPresetsModel::~BrushPresetsModel() = default;

void BrushPresetsModel::LoadPresets()
{
    BrushPreset scratch;
    QFileInfoList const entries =
        mFolder.entryInfoList(mFolder.nameFilters(), QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (QFileInfo const& entry : entries) {
        if (entry.size() > BrushPreset::kMaxFileBytes)
            continue;
        QString const path = entry.absoluteFilePath();
        scratch.SetName(entry.completeBaseName());
        if (!scratch.Load(path))
            continue;
        int row = -1;
        // Two files can give one display name: "soft_fire.png" and "soft fire.png" both give "Soft
        // Fire", so the second is listed under a number. The path must therefore come from the
        // listed file, and the row from AddPreset.
        AddPreset(scratch, false, &row);
        mRows[static_cast<std::size_t>(row)].path = path;
    }
}

int BrushPresetsModel::rowCount(QModelIndex const& parent) const
{
    // A list: its rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

QVariant BrushPresetsModel::data(QModelIndex const& index, int role) const
{
    if (!index.isValid() || !IsRow(index.row()) || index.column() != 0)
        return QVariant();
    Row const& row = mRows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return row.preset->GetName();
        case Qt::DecorationRole:
            return row.icon;
        case Qt::UserRole:
        case Qt::UserRole + 1:
            return row.preset->GetPreview();
        default:
            return QVariant();
    }
}

Qt::ItemFlags BrushPresetsModel::flags(QModelIndex const& index) const
{
    // The invalid index stands for the empty area of the list, so a drop can land there but not on
    // a preset.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

int BrushPresetsModel::FindPreset(QString const& name) const
{
    for (std::size_t i = 0; i < mRows.size(); ++i) {
        if (mRows[i].preset->GetName() == name)
            return static_cast<int>(i);
    }
    return -1;
}

int BrushPresetsModel::GetSortedRow(QString const& name) const
{
    // The strict comparison puts an equal name after the existing one: "Fire" into Ash, Fire,
    // Water gives row 2.
    for (std::size_t i = 0; i < mRows.size(); ++i) {
        if (QString::localeAwareCompare(name, mRows[i].preset->GetName()) < 0)
            return static_cast<int>(i);
    }
    return static_cast<int>(mRows.size());
}

QString BrushPresetsModel::FileBaseName(QString const& name)
{
    QString base = name;
    // Separators go first, then leading dots: "../a" becomes ".._a" and then "_a". Different names
    // can share a result, as "A/B" and "A\B" both give "A_B", so a free row name does not prove a
    // free file.
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    base.replace(QLatin1Char('\\'), QLatin1Char('_'));
    base.replace(QChar(0), QLatin1Char('_'));
    int dots = 0;
    while (dots < base.size() && base.at(dots) == QLatin1Char('.'))
        ++dots;
    base.remove(0, dots);
    base.truncate(kMaxFileBaseLength);
    // A name of nothing but dots would make a hidden file the listing never sees.
    if (base.isEmpty())
        base = QStringLiteral("_");
    return base;
}

QString BrushPresetsModel::FilePath(QString const& name) const
{
    return mFolder.path() + QLatin1Char('/') + FileBaseName(name) + QStringLiteral(".png");
}

bool BrushPresetsModel::IsNameTaken(QString const& name, bool checkFile) const
{
    return FindPreset(name) != -1 || (checkFile && QFileInfo::exists(FilePath(name)));
}

QString BrushPresetsModel::GetUniqueName(QString const& name, int& row) const
{
    // Which numbers "name NN" the rows hold, and where; the name is matched literally.
    QRegularExpression const pattern(QRegularExpression::escape(name) + QStringLiteral(" (\\d{1,2})"));
    std::map<unsigned, int> held;
    for (std::size_t i = 0; i < mRows.size(); ++i) {
        QRegularExpressionMatch const m = pattern.match(mRows[i].preset->GetName());
        if (m.hasMatch())
            held[m.captured(1).toUInt()] = static_cast<int>(i);
    }
    // Counting starts at 2 because the unnumbered name is the first. With that name at row 4 and
    // 02 and 03 at rows 5 and 6, the walk stops at k = 4 with row 6, and the increment after the
    // loop makes it 7, right behind the last sibling.
    int k = 2;
    for (; k <= 999; ++k) {
        auto const it = held.find(static_cast<unsigned>(k));
        if (it == held.end())
            break;
        row = it->second;
    }
    ++row;
    // A number can also be taken by a name the pattern does not see ("Fire 100") or by a file.
    QString candidate = QStringLiteral("%1 %2").arg(name).arg(k, 2, 10, QLatin1Char('0'));
    while (IsNameTaken(candidate, true))
        candidate = QStringLiteral("%1 %2").arg(name).arg(++k, 2, 10, QLatin1Char('0'));
    return candidate;
}

BrushPreset* BrushPresetsModel::AddPreset(BrushPreset const& preset, bool save, int* rowOut)
{
    QString name = preset.GetName();
    int row = FindPreset(name);
    if (row != -1) {
        name = GetUniqueName(name, row);
    } else if (save && QFileInfo::exists(FilePath(name))) {
        // A file that no row lists holds the name: number it from its sorted place.
        row = GetSortedRow(name) - 1;
        name = GetUniqueName(name, row);
    } else {
        row = GetSortedRow(name);
    }

    beginInsertRows(QModelIndex(), row, row);
    auto copy = std::make_unique<BrushPreset>(preset);
    if (name != preset.GetName())
        copy->SetName(name);
    QPixmap const& preview = copy->GetPreview();
    QIcon icon;
    if (!preview.isNull()) {
        QPixmap const scaled =
            preview.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        icon.addPixmap(scaled, QIcon::Normal, QIcon::Off);
        icon.addPixmap(scaled, QIcon::Selected, QIcon::Off);
    }
    // The pointer outlives the move into the row: a growing vector moves the unique_ptr, not the
    // preset, so it holds until the row is removed.
    BrushPreset* stored = copy.get();
    mRows.insert(mRows.begin() + row, Row{std::move(copy), QString(), icon});
    endInsertRows();
    if (rowOut)
        *rowOut = row;

    // The file takes the stored, possibly numbered name. The path is recorded only after the write
    // succeeds, so a row whose save failed has none and RemovePreset deletes no file for it.
    if (save) {
        QString const path = FilePath(stored->GetName());
        if (!stored->SaveNew(path))
            throw std::runtime_error("Failed to save brush to the file '" + path.toStdString() + "'");
        mRows[static_cast<std::size_t>(row)].path = path;
    }
    return stored;
}

bool BrushPresetsModel::RemovePreset(int row)
{
    if (!IsRow(row))
        return false;
    QString const path = mRows[static_cast<std::size_t>(row)].path;
    QFileInfo const info(path);
    // exists() follows links, so a link whose target is gone needs the isSymLink test to be
    // deleted too. A file that has already vanished does not hold the row back. Deleting before
    // the row change lets a failure leave the model as it was.
    if (!path.isEmpty() && (info.exists() || info.isSymLink()) && !QFile::remove(path))
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    mRows.erase(mRows.begin() + row);
    endRemoveRows();
    return true;
}

BrushPreset const* BrushPresetsModel::GetPreset(int row) const
{
    return IsRow(row) ? mRows[static_cast<std::size_t>(row)].preset.get() : nullptr;
}

QString BrushPresetsModel::GetPath(int row) const
{
    return IsRow(row) ? mRows[static_cast<std::size_t>(row)].path : QString();
}
