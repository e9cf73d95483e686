#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include <vector>

// The colour swatches: kept in one colour order without duplicates (greys by lightness, then
// bright colours by hue, then dull ones by hue), read from the swatch file at construction and
// written back at destruction. GUI thread only.
//
// The file holds one "#rrggbb" per line; anything QColor names is read, other lines are
// skipped. A missing file starts the list with random colours; a file that exists but cannot
// be read (no permission, a folder, over the size cap) starts it empty and is left untouched.
class ColorsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Swatch files larger than this were not kept by hand; they are not read.
    static constexpr qint64 kMaxFileBytes = 64 * 1024;
    static constexpr int kRandomColorCount = 100;

    explicit ColorsModel(QString file, QObject* parent = nullptr);
    // Saves the swatches when the file was read or missing; a failed save is logged.
    ~ColorsModel() override;

    // Replaces all swatches by the file's colours. Throws std::runtime_error when the file
    // cannot be read; the swatches are then unchanged.
    void Load(QString const& file);
    // Writes all swatches, replacing the file only once the whole list is written. Throws
    // std::runtime_error on failure; the previous file then stays.
    void Save(QString const& file) const;
    // The row of the colour: where it was inserted, or of the equal swatch already listed.
    // An invalid colour adds nothing and answers -1.
    int AddColor(QColor const& color);
    // Rows outside the list are ignored.
    void RemoveColor(int row);
    void Clear();
    // An invalid colour for a row outside the list.
    QColor GetColor(int row) const;
    void PainterInitializationFinished() {}

    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    QVariant data(QModelIndex const& index, int role) const override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;

private:
    struct Swatch
    {
        explicit Swatch(QColor const& c);
        QColor color;
        int hue, saturation, value, lightness;
    };
    // Where to insert: the row, and whether the swatch there equals the colour.
    struct Place
    {
        int row;
        bool present;
    };

    Place FindInsertRow(Swatch const& s) const;
    // -2 the same colour, -1 a goes before b, 0 or 1 a goes after b.
    static int CompareColors(Swatch const& a, Swatch const& b);
    void AddRandomColors();
    bool IsRow(int row) const { return row >= 0 && row < static_cast<int>(mSwatches.size()); }

    std::vector<Swatch> mSwatches;
    QString mFile;
    // False when an existing file could not be read: it is not overwritten.
    bool mSaveAtExit = true;
};
