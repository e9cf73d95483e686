#pragma once

#include <QAbstractListModel>
#include <QDir>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

class Gradient;

// The saved gradients: one numbered PNG per gradient in a folder, the picture its preview and
// its comment the gradient record. Rows keep the path of the file they came from, so removing
// a row removes exactly that file. GUI thread only.
class GradientsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Size of a saved file's preview.
    static QSize const kFilePreviewSize;
    // Files above this size are not gradients this program wrote; they are skipped unread.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

    // Lists every readable gradient of the folder (PNG files, in the folder's sort order).
    explicit GradientsModel(QDir folder, QObject* parent = nullptr);
    ~GradientsModel() override;

    // Appends a copy. With save, writes it as the next numbered file first into a temporary
    // file, then under its number, which must not exist yet. Throws std::runtime_error when
    // the save fails; the row then stays, without a file.
    Gradient* AddGradient(Gradient const& gradient, bool save);
    // Removes the row and its file; rows outside the list are ignored.
    void RemoveGradient(int row);
    // The next free number after the highest one in the folder, as "%05d.png".
    QString GetNextFileName();
    // Null for a row outside the list.
    Gradient* GetGradient(int row) const;
    // The file a row came from or was saved to; empty when it has none.
    QString GetPath(int row) const;
    void SetPreviewSize(QSize const& size) { mPreviewSize = size; }
    QSize GetPreviewSize() const { return mPreviewSize; }
    void PainterInitializationFinished() {}

    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    QVariant data(QModelIndex const& index, int role) const override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;

private:
    struct Row
    {
        std::unique_ptr<Gradient> gradient;
        QString path;
    };

    void LoadGradients();
    bool IsRow(int row) const { return row >= 0 && row < static_cast<int>(mRows.size()); }

    QDir mFolder;
    std::vector<Row> mRows;
    QSize mPreviewSize{10, 10};
};
