#pragma once

#include "vantu/qt/panels/brush_presets/brush_preset.h"

#include <QAbstractListModel>
#include <QDir>
#include <QIcon>
#include <QString>

#include <memory>
#include <vector>

// The brush presets of one folder, one PNG file each, in the order of
// QString::localeAwareCompare on their names. The folder is listed once, at construction;
// later presets go to their sorted row (a numbered duplicate right after its siblings). Each
// row keeps the path of its own file, so removing a row removes exactly that file. GUI thread
// only.
class BrushPresetsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Side of the square the list's icons fit in.
    static constexpr int kIconSide = 58;
    // Longest file base name a new preset gets.
    static constexpr int kMaxFileBaseLength = 100;

    explicit BrushPresetsModel(QDir folder, QObject* parent = nullptr);
    ~BrushPresetsModel() override;

    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    // Display: the name; decoration: the preview fitted into kIconSide (scaled once, when the
    // row was added); the first two user roles: the preview as it is.
    QVariant data(QModelIndex const& index, int role) const override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;

    void PainterInitializationFinished() {}

    // The first row named exactly name, or -1.
    int FindPreset(QString const& name) const;
    // The first row whose name sorts after name; the row count when none does.
    int GetSortedRow(QString const& name) const;
    // A numbered form "name NN" of a taken name that neither a row nor a file has yet; row
    // comes in as the taken name's row and leaves as the row to insert at.
    QString GetUniqueName(QString const& name, int& row) const;
    // Inserts a copy (numbered when its name is taken by a row or, with save, by a file) and,
    // with save, writes its file under a name that must not exist yet. Throws
    // std::runtime_error when that fails; the row then stays, without a file.
    BrushPreset* AddPreset(BrushPreset const& preset, bool save, int* rowOut = nullptr);
    // Deletes the row's own file, then the row. False, with the row kept, when the file
    // exists and cannot be deleted.
    bool RemovePreset(int row);

    // Null for a row outside the list.
    BrushPreset const* GetPreset(int row) const;
    // The row's file; empty when it has none.
    QString GetPath(int row) const;
    // The file name (without ".png") that a preset named name is saved under.
    static QString FileBaseName(QString const& name);
    QString GetFolderPath() const { return mFolder.path(); }

private:
    struct Row
    {
        std::unique_ptr<BrushPreset> preset;
        QString path;
        QIcon icon;
    };

    void LoadPresets();
    bool IsRow(int row) const { return row >= 0 && row < static_cast<int>(mRows.size()); }
    QString FilePath(QString const& name) const;
    bool IsNameTaken(QString const& name, bool checkFile) const;

    QDir mFolder;
    std::vector<Row> mRows;
};
