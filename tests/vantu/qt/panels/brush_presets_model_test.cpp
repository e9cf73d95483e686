// The brush presets folder: listing beside hostile files, sorted names, numbered duplicates,
// saving without overwriting, removing exactly a row's own file, and the model's roles.
#include "support/presets/default_brush.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/png_comment_handler.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/input/corpus_seed.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

namespace {

// Used by a preset unless a test gives its own record. Some tests edit this text in place, so it
// must keep "V|150" and "K|2", each occurring once.
char const* const kRecord = "V|150|C|230|90|20|P|100|S|2|BRU|A|1|B|100|C|10000|D|1|E|20000|F|90000|G|20000|H|"
                            "25000|I|90000|J|0|K|2|L|10|M|1|N|1|O|1|END";

QPixmap preview(QColor const& colour, int side = 64)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

// The model capitalises words, so a preset named "fire" here is expected back as "Fire".
BrushPreset preset(QString const& name, QString const& record = kRecord)
{
    BrushPreset p;
    p.SetName(name);
    p.SetRecord(record);
    p.SetPreview(preview(Qt::red));
    return p;
}

// A file that cannot be opened reads as empty bytes, so a comparison with non-empty content fails
// for a missing file too.
QByteArray read_all(QString const& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns only from this helper, so the calling test goes on after a failed open. The
// file is closed on return, so a model built afterwards sees all the bytes.
void write(QString const& path, QByteArray const& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Reads through the display role in row order, so comparing the result checks the sorting as well
// as the names.
QStringList names_of(BrushPresetsModel const& model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.data(model.index(i, 0), Qt::DisplayRole).toString();
    return out;
}

// Every name in the folder, hidden ones included (a temporary file left behind shows).
QStringList all_names(QString const& path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// googletest builds a new fixture for each test, so each starts with its own empty folder, which
// goes away with mDir.
class BrushPresetsFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before a preset is saved or read. TearDown passes a null handler so that the
        // registration does not carry over into tests outside this fixture.
        register_png_comment_handler();
        ASSERT_TRUE(mDir.isValid());
    }
    void TearDown() override { PngCommentHandler::Register(nullptr); }

    QString Path(QString const& name) const { return mDir.path() + "/" + name; }
    // A valid preset file under the name.
    QByteArray SavePreset(QString const& fileName, QString const& record = kRecord)
    {
        // The name "x" plays no part in the listing, which takes its names from the files. EXPECT
        // is used because the ASSERT macros need a function returning void.
        EXPECT_TRUE(preset("x", record).Save(Path(fileName)));
        return read_all(Path(fileName));
    }

    QTemporaryDir mDir;
};

TEST_F(BrushPresetsFolder, HostileFilesAreSkippedAndEveryGoodPresetIsListed)
{
    // These bytes are the pattern from which the damaged variants below are cut or altered.
    QByteArray const good = SavePreset("good one.png");
    SavePreset("zz good.png");
    QByteArray plainPng;
    {
        QFile f(Path("plain.png"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(preview(Qt::blue).save(&f, "PNG"));
    }
    // Read only after the block above has closed the file, so that the whole image is on disk.
    plainPng = read_all(Path("plain.png"));
    // A PNG chunk is a four-byte big-endian length, a four-byte type, then its data. The match
    // starts at the type, so the length fills the four bytes before it, and the third of them, at
    // commentAt - 2, counts in units of 256: 0x7f there adds 32512. The assertion below keeps that
    // index inside the array.
    int const commentAt = good.indexOf("tEXtComment");
    ASSERT_GT(commentAt, 4);
    QByteArray pastEnd = good;
    pastEnd[commentAt - 2] = '\x7f'; // the comment's length runs far past the file's end
    QByteArray badUtf8 = good;
    // Both strings are five bytes long, so the comment's length field still fits its data and only
    // the text is damaged.
    badUtf8.replace("V|150", "\xff\xfe|15");
    struct Bad
    {
        char const* name;
        QByteArray bytes;
    };
    // Each name also becomes a file name. Listing would turn "no_comment" into "No Comment", which
    // is the form the checks below look for.
    std::vector<Bad> const bad = {
        {"truncated", good.left(good.size() / 2)},
        {"no_comment", plainPng},
        {"empty", QByteArray()},
        {"length_past_end", pastEnd},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\ngarbage garbage garbage")},
    };
    for (Bad const& b : bad) {
        write(Path(QString(b.name) + ".png"), b.bytes);
        write_corpus_seed("fuzz_brush_preset_file", b.name, b.bytes);
    }
    write_corpus_seed("fuzz_brush_preset_file", "saved", good);
    // A comment that is no record: listed, refused when applied.
    SavePreset("garbage record.png", "not a record at all");
    write(Path("invalid utf8.png"), badUtf8);
    // 20 MiB of a valid preset's bytes and zeros: refused unread.
    write(Path("huge.png"), good + QByteArray(20 * 1024 * 1024, '\0'));
    ASSERT_TRUE(QFile::link(Path("missing.png"), Path("dangling.png")));

    // The constructor reads the folder, so all files must be in place by now. A model made earlier
    // would not serve here.
    BrushPresetsModel model{QDir(mDir.path())};
    QStringList const names = names_of(model);
    EXPECT_TRUE(names.contains("Good One"));
    EXPECT_TRUE(names.contains("Zz Good"));
    for (char const* skipped : {"Truncated", "No Comment", "Empty", "Garbage", "Huge", "Dangling", "Plain"})
        EXPECT_FALSE(names.contains(skipped)) << skipped;

    // FindPreset gives -1 for a name that is not listed. The row is used as an index below, hence
    // ASSERT.
    int const garbageRow = model.FindPreset("Garbage Record");
    ASSERT_NE(garbageRow, -1);
    vz_test::DefaultBrush d;
    ColorAuc colour{0, 0, 0, 0};
    Gradient gradient(QColor(0, 0, 0, 0));
    bool basic = false;
    EXPECT_FALSE(model.GetPreset(garbageRow)->FromString(d.brush, true, &colour, &gradient, &basic));
    // Invalid UTF-8 decodes to replacement characters: the record no longer reads.
    int const utf8Row = model.FindPreset("Invalid Utf8");
    // The altered text no longer matches the chunk's checksum, so the test accepts a file that is
    // not listed at all, but if it is listed its record must be refused.
    if (utf8Row != -1) {
        EXPECT_FALSE(model.GetPreset(utf8Row)->FromString(d.brush, true, &colour, &gradient, &basic));
    }
}

TEST_F(BrushPresetsFolder, ListingSortsAndNamesFiles)
{
    SavePreset("b.png");
    SavePreset("A.png");
    // Text that starts like a record is not enough: without the .png ending the file stays out of
    // the list.
    write(Path("c.txt"), "V|150");
    {
        BrushPresetsModel model{QDir(mDir.path())};
        EXPECT_EQ(names_of(model), (QStringList{"A", "B"}));
    }
    SavePreset("my_fire.png");
    // Only the last suffix is dropped and the letter after the inner dot keeps its case, so this
    // file is listed as "A.b".
    SavePreset("a.b.png");
    BrushPresetsModel model{QDir(mDir.path())};
    EXPECT_EQ(names_of(model), (QStringList{"A", "A.b", "B", "My Fire"}));
    // The path keeps the file's real name and is not rebuilt from the listed one, which would give
    // "My Fire.png".
    EXPECT_EQ(model.GetPath(model.FindPreset("My Fire")), Path("my_fire.png"));
}

TEST_F(BrushPresetsFolder, LongGradientRecordSavesListsAndApplies)
{
    vz_test::DefaultBrush d;
    Gradient gradient(QColor(0, 0, 0, 0));
    // Each entry gets a different red, so the comparison at the end also notices entries that
    // changed places.
    for (int i = 0; i < Gradient::NUM_COLORS; ++i)
        gradient.SetColor(i, QColor(200 + i, 111, 222));
    gradient.mTime = 1234.5f;
    BrushPreset p;
    // Positions at the range's end and long numbers make the record long.
    for (auto const& e : d.brush.mStrings.mParameters) {
        // The parameters are held through a base type, and the cast picks out the float ones.
        // STEP, an integer, is set separately below.
        if (auto* f = dynamic_cast<ParameterFloat*>(e.second))
            f->SetOutputValue(f->GetValueMax());
    }
    d.brush.mParameters.GetInt(BrushVantuParameterIds::STEP)->SetOutputValue(12);
    p.ToString(d.brush, ColorAuc{0, 0, 0, 255}, gradient, false);
    // With a shorter record the test would not cover the long case, so it stops here. The size is
    // counted in UTF-8 bytes, not characters.
    ASSERT_GE(p.GetRecord().toUtf8().size(), 255) << p.GetRecord().toStdString();
    p.SetName("long");
    p.SetPreview(preview(Qt::green));
    {
        // This model only saves. The one built after the block has to read the file, so the record
        // compared below has been through the disk.
        BrushPresetsModel model{QDir(mDir.path())};
        model.AddPreset(p, true);
    }
    BrushPresetsModel model{QDir(mDir.path())};
    ASSERT_EQ(names_of(model), QStringList{"Long"});
    EXPECT_EQ(model.GetPreset(0)->GetRecord(), p.GetRecord());
    vz_test::DefaultBrush target;
    ColorAuc colour{0, 0, 0, 0};
    Gradient read(QColor(0, 0, 0, 0));
    // Starts as the opposite of the expected result, so false afterwards shows that FromString
    // wrote it.
    bool basic = true;
    ASSERT_TRUE(model.GetPreset(0)->FromString(target.brush, true, &colour, &read, &basic));
    EXPECT_FALSE(basic);
    EXPECT_EQ(read.mColors, gradient.mColors);
    EXPECT_EQ(read.mTime, 0.0f); // a time with a fraction reads as 0
}

// Builds the model's rows from names without files.
struct UniqueCase
{
    char const* name;
    std::vector<QString> rows;
    QString added;
    QString expectedName;
    // The row AddPreset should report; a negative value means it is worked out from the model
    // after the insertion.
    int expectedRow;
};

TEST_F(BrushPresetsFolder, UniqueNames)
{
    // Builds 99 names: "Fire", then "Fire 02" to "Fire 99", padded to two digits. The next free
    // one is "Fire 100", expected at row 99, the end. Plain text order would put it right after
    // "Fire 10", at row 10, so the sorting has to compare the numbers by value.
    std::vector<QString> hundred{"Fire"};
    for (int i = 2; i <= 99; ++i)
        hundred.push_back(QString("Fire %1").arg(i, 2, 10, QLatin1Char('0')));
    // The lowest free number from 02 up is taken: with "Fire" and "Fire 05" present, the new one
    // becomes 02, not 06. Names differing only in case do not clash. The last three cases hold
    // characters with a meaning in regular expressions, which must count as plain text; "[a" would
    // not even be a valid pattern.
    std::vector<UniqueCase> const cases = {
        {"after_02", {"Fire", "Fire 02", "Ice"}, "Fire", "Fire 03", 2},
        {"gap", {"Fire", "Fire 05", "Ice"}, "Fire", "Fire 02", 1},
        {"free_numbered", {"Fire", "Ice"}, "Fire 05", "Fire 05", 1},
        {"case_differs", {"Fire", "Ice"}, "FIRE", "FIRE", -1},
        {"hundred", hundred, "Fire", "Fire 100", 99},
        {"parentheses", {"Fire (big)", "Fire (big) 02"}, "Fire (big)", "Fire (big) 03", 2},
        {"plus", {"C++", "C++ 02"}, "C++", "C++ 03", 2},
        {"bracket", {"[a", "[a 02"}, "[a", "[a 03", 2},
    };
    for (UniqueCase const& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        BrushPresetsModel model{QDir(dir.path())};
        for (QString const& n : c.rows) {
            BrushPreset p = preset("");
            p.SetRecord(kRecord);
            BrushPreset named = p;
            named.SetName(n);
            // Added without saving, so the folder stays empty and a clash can come only from the
            // rows.
            model.AddPreset(named, false);
        }
        ASSERT_EQ(model.rowCount(), static_cast<int>(c.rows.size()));
        BrushPreset added = preset("");
        added.SetName(c.added);
        // Neither a row nor -1, so it shows if AddPreset leaves the row unset.
        int row = -2;
        BrushPreset* stored = model.AddPreset(added, true, &row);
        EXPECT_EQ(stored->GetName(), c.expectedName);
        // With the name already in the list, GetSortedRow gives the place just behind it, hence
        // one less.
        int const expectedRow = c.expectedRow >= 0 ? c.expectedRow : model.GetSortedRow(c.added) - 1;
        EXPECT_EQ(row, expectedRow);
        EXPECT_EQ(model.data(model.index(row, 0), Qt::DisplayRole).toString(), c.expectedName);
        EXPECT_TRUE(QFile::exists(dir.path() + "/" + c.expectedName + ".png"));
    }
}

TEST_F(BrushPresetsFolder, AFileNobodyListsIsNeverOverwritten)
{
    QByteArray const other = "not a preset, but someone's file";
    write(Path("Fire.png"), other);
    BrushPresetsModel model{QDir(mDir.path())};
    // No row holds the name, so the number in "Fire 02" can come only from a look at the folder
    // itself.
    ASSERT_EQ(model.rowCount(), 0);
    BrushPreset* stored = model.AddPreset(preset("fire"), true);
    EXPECT_EQ(stored->GetName(), "Fire 02");
    EXPECT_EQ(read_all(Path("Fire.png")), other);
    EXPECT_TRUE(QFile::exists(Path("Fire 02.png")));
}

TEST_F(BrushPresetsFolder, TypedNamesNeverLeaveTheFolder)
{
    QTemporaryDir outer;
    // The folder lies one level down so that a name such as "../x" would land in outer, where the
    // listing below shows it.
    QString const folder = outer.path() + "/Brushes";
    ASSERT_TRUE(QDir().mkpath(folder));
    BrushPresetsModel model{QDir(folder)};
    for (char const* name : {"../x", "a/b", "..\\y", "...", "/etc/z"}) {
        SCOPED_TRACE(name);
        BrushPreset p = preset("");
        p.SetName(name);
        model.AddPreset(p, true);
    }
    EXPECT_EQ(all_names(outer.path()), QStringList{"Brushes"});
    QStringList const files = all_names(folder);
    // Five names give exactly five files: none replaced another and no temporary file remained.
    EXPECT_EQ(files.size(), 5) << files.join(", ").toStdString();
    for (QString const& f : files)
        EXPECT_FALSE(f.startsWith('.')) << f.toStdString();
    QString const longName(300, QLatin1Char('w'));
    EXPECT_EQ(BrushPresetsModel::FileBaseName(longName).size(), BrushPresetsModel::kMaxFileBaseLength);
}

TEST_F(BrushPresetsFolder, RemoveDeletesTheRowsOwnFile)
{
    SavePreset("fire.png");
    {
        BrushPresetsModel model{QDir(mDir.path())};
        ASSERT_EQ(names_of(model), QStringList{"Fire"});
        EXPECT_TRUE(model.RemovePreset(0));
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_FALSE(QFile::exists(Path("fire.png")));
    }
    QByteArray const lower = SavePreset("fire.png");
    // A different record makes the two files' bytes differ, so the later comparison tells which
    // one survived. Having both files needs a file system that respects case.
    QByteArray const upper = SavePreset("Fire.png", QString(kRecord).replace("K|2", "K|3"));
    BrushPresetsModel model{QDir(mDir.path())};
    ASSERT_EQ(names_of(model), (QStringList{"Fire", "Fire 02"}));
    // Both files are listed as "Fire", so one gets a number. Which one is left open, and the path
    // tells the row to remove.
    int const lowerRow = model.GetPath(0) == Path("fire.png") ? 0 : 1;
    EXPECT_TRUE(model.RemovePreset(lowerRow));
    EXPECT_FALSE(QFile::exists(Path("fire.png")));
    EXPECT_EQ(read_all(Path("Fire.png")), upper);
    BrushPresetsModel again{QDir(mDir.path())};
    EXPECT_EQ(again.rowCount(), 1);
}

TEST_F(BrushPresetsFolder, FailedDeletionKeepsTheRow)
{
    SavePreset("stuck.png");
    BrushPresetsModel model{QDir(mDir.path())};
    ASSERT_EQ(model.rowCount(), 1);
    // A non-empty folder where the file was: no one, root included, deletes it as a file.
    ASSERT_TRUE(QFile::remove(Path("stuck.png")));
    // Creates stuck.png as a folder too, which is possible only once the file of that name is
    // gone.
    ASSERT_TRUE(QDir().mkpath(Path("stuck.png/inside")));
    EXPECT_FALSE(model.RemovePreset(0));
    EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(BrushPresetsFolder, FailedSaveThrowsWithThePathAndKeepsTheRow)
{
    QString const folder = Path("Brushes");
    // A plain file stands where the folder should be, so nothing can be created beneath it, while
    // the model itself still starts, with no rows.
    write(folder, "a file where the folder should be");
    BrushPresetsModel model{QDir(folder)};
    try {
        model.AddPreset(preset("fire"), true);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to save brush to the file '" + folder.toStdString() + "/Fire.png'");
    }
    // The preset stays in the list although saving threw, and its empty path marks it as having no
    // file.
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.GetPath(0).isEmpty());
}

TEST_F(BrushPresetsFolder, ModelContract)
{
    SavePreset("a.png");
    BrushPresetsModel model{QDir(mDir.path())};
    // Attached before the changes below, so it checks the model's row signals on every insertion
    // and removal; in Fatal mode a breach ends the program.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    BrushPreset wide = preset("wide");
    // A preview that is not square shows whether the roles return it at full size and the icon
    // keeps its proportions.
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    wide.SetPreview(QPixmap::fromImage(image));
    model.AddPreset(wide, true);
    model.AddPreset(preset("b"), false);
    // Duplicates are numbered even when nothing is saved: this one becomes "B 02".
    model.AddPreset(preset("b"), false);
    ASSERT_EQ(names_of(model), (QStringList{"A", "B", "B 02", "Wide"}));
    QModelIndex const index = model.index(3, 0);
    EXPECT_EQ(model.data(index, Qt::UserRole).value<QPixmap>().size(), QSize(200, 100));
    EXPECT_EQ(model.data(index, Qt::UserRole + 1).value<QPixmap>().size(), QSize(200, 100));
    EXPECT_FALSE(model.data(index, Qt::EditRole).isValid());
    QIcon const icon = model.data(index, Qt::DecorationRole).value<QIcon>();
    // The icon equals the preview scaled to fit at every call.
    QImage const expected = QPixmap::fromImage(image)
                                .scaled(58, 58, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    // Fitting 200 × 100 into 58 × 58 gives 58 × 29. Both sides are converted to one format because
    // QImage comparison depends on it.
    EXPECT_EQ(icon.pixmap(QSize(58, 29)).toImage().convertToFormat(QImage::Format_ARGB32), expected);
    // Drops are accepted by the root but not by a row, so a drop cannot land on a preset.
    EXPECT_EQ(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
    EXPECT_EQ(model.flags(index), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // "B" has no file, yet its removal succeeds. Row 1 goes first so that "A" keeps row 0, and "B
    // 02" is not renumbered afterwards.
    EXPECT_TRUE(model.RemovePreset(1));
    EXPECT_TRUE(model.RemovePreset(0));
    EXPECT_EQ(names_of(model), (QStringList{"B 02", "Wide"}));
}

} // namespace
