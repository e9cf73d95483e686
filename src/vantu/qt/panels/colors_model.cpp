/*
 * Keeps the swatches in a sorted vector that is filled line by line from a text file and written
 * back at destruction. Loaded, dropped and random colours all pass through AddColor, which asks
 * FindInsertRow for a place; that scan relies on CompareColors and on the list already being in
 * order. mSaveAtExit is cleared when an existing file could not be read, so that the destructor
 * leaves it alone.
 */
#include "vantu/qt/panels/colors_model.h"

#include "common/qt/atomic_file.h"
#include "vantu/qt/panels/panel_list_view.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTextStream>

#include <chrono>
#include <random>
#include <stdexcept>

namespace {

// Colours at 9 or below in either component are sorted as greys, whatever hue they carry.
bool is_chromatic(int saturation, int value)
{
    return saturation > 9 && value > 9;
}

bool is_bright(int saturation, int value)
{
    return saturation > 9 && value >= 160;
}

std::string open_error(QString const& file)
{
    return "Can not open file '" + file.toUtf8().toStdString() + "'";
}

} // namespace

ColorsModel::Swatch::Swatch(QColor const& c)
    : color(c)
    , hue(c.hsvHue())
    , saturation(c.hsvSaturation())
    , value(c.value())
    , lightness(c.lightness())
{}

// exists() follows a symbolic link and is false for a dangling one, hence the extra isSymLink
// test: such a link also turns off saving at exit.
ColorsModel::ColorsModel(QString file, QObject* parent)
    : QAbstractListModel(parent)
    , mFile(std::move(file))
{
    try {
        Load(mFile);
    } catch (std::exception const&) {
        Clear();
        // Only a first start has no file; one that exists unread keeps the user's swatches.
        if (QFileInfo(mFile).exists() || QFileInfo(mFile).isSymLink())
            mSaveAtExit = false;
        else
            AddRandomColors();
    }
}

ColorsModel::~ColorsModel()
{
    if (!mSaveAtExit)
        return;
    // An exception must not leave a destructor, so a failed save ends in the log.
    try {
        Save(mFile);
    } catch (std::exception const& e) {
        qWarning().noquote() << "Swatches not saved:" << e.what();
    }
}

void ColorsModel::AddRandomColors()
{
    std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> channel(0, 254);
    // AddColor skips a colour that is already listed, so fewer than 100 rows may result.
    for (int i = 0; i < kRandomColorCount; ++i) {
        int const r = channel(random);
        int const g = channel(random);
        int const b = channel(random);
        AddColor(QColor(r, g, b));
    }
}

void ColorsModel::Load(QString const& file)
{
    QFileInfo const info(file);
    // Checked before reading: a folder or an oversized file is no swatch list.
    if (!info.isFile() || info.size() > kMaxFileBytes)
        throw std::runtime_error(open_error(file));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(open_error(file));
    // Asking for one byte more than the cap reveals a file that grew after the size check.
    QByteArray const bytes = in.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        throw std::runtime_error(open_error(file));
    Clear();
    QTextStream stream(bytes);
    QColor color;
    while (!stream.atEnd()) {
        // An unknown name makes the colour invalid, so the one from the line before is not added
        // again.
        color.setNamedColor(stream.readLine().trimmed());
        AddColor(color); // a line that names no colour adds nothing
    }
}

void ColorsModel::Save(QString const& file) const
{
    QByteArray text;
    // Seven characters of "#rrggbb" and a line feed make 8 bytes a swatch.
    text.reserve(static_cast<int>(mSwatches.size()) * 8);
    for (Swatch const& s : mSwatches)
        text += s.color.name().toLatin1() + '\n';
    try {
        write_file_atomically(file, text);
    } catch (AtomicFileError const& e) {
        throw std::runtime_error(open_error(file) + " for writing: " + e.what());
    }
}

// The tests build on each other: equality, then greys before chromatic colours, then bright before
// dull, then hue. Pure red (hue 0, saturation 255, value 255) yields 1 against a grey, -1 against
// a red of value 100 and -1 against green (hue 120). FindInsertRow acts only on -1 and -2, so 0
// and 1 both mean that the search goes on.
int ColorsModel::CompareColors(Swatch const& a, Swatch const& b)
{
    // Hue means nothing at saturation 0, and neither hue nor saturation at value 0, so such
    // colours count as equal.
    if ((a.hue == b.hue && a.saturation == b.saturation && a.value == b.value) ||
        (a.saturation == 0 && b.saturation == 0 && a.value == b.value) || (a.value == 0 && b.value == 0))
        return -2;
    bool const aChromatic = is_chromatic(a.saturation, a.value);
    bool const bChromatic = is_chromatic(b.saturation, b.value);
    if (!aChromatic && bChromatic)
        return -1;
    if (!aChromatic && !bChromatic)
        return a.lightness < b.lightness ? -1 : (a.lightness > b.lightness ? 1 : 0);
    bool const aBright = is_bright(a.saturation, a.value);
    if (!bChromatic)
        return aBright ? 1 : 0;
    bool const bBright = is_bright(b.saturation, b.value);
    if (aBright != bBright)
        return aBright ? -1 : 0;
    return a.hue == b.hue ? 0 : (a.hue < b.hue ? -1 : 1);
}

ColorsModel::Place ColorsModel::FindInsertRow(Swatch const& s) const
{
    int const count = static_cast<int>(mSwatches.size());
    for (int i = 0; i < count; ++i) {
        int const order = CompareColors(s, mSwatches[static_cast<std::size_t>(i)]);
        if (order == -1)
            return Place{i, false};
        if (order == -2)
            return Place{i, true};
    }
    return Place{count, false};
}

int ColorsModel::AddColor(QColor const& color)
{
    if (!color.isValid())
        return -1;
    Swatch const swatch(color);
    Place const place = FindInsertRow(swatch);
    if (place.present)
        return place.row;
    beginInsertRows(QModelIndex(), place.row, place.row);
    mSwatches.insert(mSwatches.begin() + place.row, swatch);
    endInsertRows();
    return place.row;
}

void ColorsModel::RemoveColor(int row)
{
    if (!IsRow(row))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    mSwatches.erase(mSwatches.begin() + row);
    endRemoveRows();
}

void ColorsModel::Clear()
{
    // An empty list has no row range to announce: it would run from 0 to -1.
    if (mSwatches.empty())
        return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(mSwatches.size()) - 1);
    mSwatches.clear();
    endRemoveRows();
}

QColor ColorsModel::GetColor(int row) const
{
    return IsRow(row) ? mSwatches[static_cast<std::size_t>(row)].color : QColor();
}

int ColorsModel::rowCount(QModelIndex const& /*parent*/) const
{
    return static_cast<int>(mSwatches.size());
}

QVariant ColorsModel::data(QModelIndex const& index, int role) const
{
    if (!index.isValid() || !IsRow(index.row()) || index.column() != 0)
        return QVariant();
    if (!is_list_picture_role(role))
        return QVariant();
    QPixmap pixmap(14, 14);
    pixmap.fill(mSwatches[static_cast<std::size_t>(index.row())].color);
    return list_item_picture(pixmap, role);
}

// Items carry no drag flag; ColorsView starts its drags from mouse moves instead.
Qt::ItemFlags ColorsModel::flags(QModelIndex const& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
