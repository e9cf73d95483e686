// The colour swatches: their order, their file and its faults, and the swatch view.
#include "support/scripted_child.h"
#include "vantu/input/corpus_seed.h"
#include "vantu/qt/panels/colors_model.h"
#include "vantu/qt/panels/colors_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives an empty array both for a file that cannot be opened and for one that holds nothing, so a
// test that expects "" cannot tell the two apart.
QByteArray read_all(QString const& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs it; a failed open leaves this helper but not the calling
// test. The QFile closes as it goes out of scope, so the bytes are on disk before a model reads
// the path.
void write_all(QString const& path, QByteArray const& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// QColor::name() gives "#rrggbb" in lower case and drops alpha, so lists compared through this
// helper can differ in alpha and still be equal.
std::vector<std::string> names_of(ColorsModel const& model)
{
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.push_back(model.GetColor(row).name().toStdString());
    return out;
}

class Swatches : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }
    QString Path(QString const& name) const { return mDir.path() + "/" + name; }
    QTemporaryDir mDir;
};

TEST_F(Swatches, OneOrderWhateverTheInsertionOrder)
{
    // The file has to exist: a missing one makes the model start with random swatches, as a later
    // test shows.
    write_all(Path("empty.colors"), QByteArray());
    std::vector<QColor> colours = {QColor(0, 0, 0), QColor(255, 255, 255), QColor(255, 0, 0),
                                   QColor(255, 165, 0), QColor(128, 0, 0)};
    // Black and white come before the strong colours. Dark red (hue 0) stands after orange (hue
    // about 39), so hue is not what first ranks the strong colours.
    std::vector<std::string> const expected = {"#000000", "#ffffff", "#ff0000", "#ffa500", "#800000"};
    // std::next_permutation visits the whole set only from ascending order. Five distinct indices
    // give 5! = 120 rounds, and the call returns false when the order wraps round to the start.
    std::vector<int> order = {0, 1, 2, 3, 4};
    int permutations = 0;
    do {
        ColorsModel model(Path("empty.colors"));
        for (int i : order)
            model.AddColor(colours[static_cast<std::size_t>(i)]);
        ASSERT_EQ(names_of(model), expected) << permutations;
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(permutations, 120);
}

// Colours that count as one swatch: the second returns the first's row and adds nothing.
TEST_F(Swatches, SameColoursAreOneSwatch)
{
    write_all(Path("empty.colors"), QByteArray());
    struct Case
    {
        char const* name;
        QColor first;
        QColor second;
    };
    // QColor's own == also compares the colour spec, so an RGB grey and the same grey from fromHsv
    // are unequal to it. fromHsv(200, 180, 0) is black and fromHsv(40, 0, 90) is (90, 90, 90),
    // whatever hue they carry; the model has to see through that.
    std::vector<Case> const cases = {
        {"value 0, any hue", QColor(0, 0, 0), QColor::fromHsv(200, 180, 0)},
        {"greys of one value", QColor(90, 90, 90), QColor::fromHsv(40, 0, 90)},
        {"alpha only", QColor(10, 120, 200, 255), QColor(10, 120, 200, 100)},
    };
    for (Case const& c : cases) {
        // The previous round's model wrote its swatches here when it was destroyed, so the file is
        // emptied again before the next case.
        write_all(Path("empty.colors"), QByteArray());
        ColorsModel model(Path("empty.colors"));
        model.AddColor(QColor(255, 255, 255));
        model.AddColor(QColor(255, 0, 0));
        int const row = model.AddColor(c.first);
        // Counted after the first colour went in, so the second add has to leave exactly this
        // number.
        int const count = model.rowCount();
        EXPECT_EQ(model.AddColor(c.second), row) << c.name;
        EXPECT_EQ(model.rowCount(), count) << c.name;
    }
    // Equal to row 0 and to row 2 of black, white, red.
    write_all(Path("empty.colors"), QByteArray());
    ColorsModel model(Path("empty.colors"));
    for (QColor const& c : {QColor(255, 0, 0), QColor(0, 0, 0), QColor(255, 255, 255)})
        model.AddColor(c);
    ASSERT_EQ(names_of(model), (std::vector<std::string>{"#000000", "#ffffff", "#ff0000"}));
    // Value 0 makes this black in spite of hue 300, so it meets row 0; the next line is red but
    // for its alpha and meets row 2. Together they try the first and the last row of the list.
    EXPECT_EQ(model.AddColor(QColor::fromHsv(300, 255, 0)), 0);
    EXPECT_EQ(model.AddColor(QColor(255, 0, 0, 10)), 2);
    EXPECT_EQ(model.rowCount(), 3);
    // An invalid colour adds nothing.
    EXPECT_EQ(model.AddColor(QColor()), -1);
    EXPECT_EQ(model.rowCount(), 3);
}

// What the file holds, read and written back: one table of contents and results.
TEST_F(Swatches, FileReadAndRewritten)
{
    // The swatches are compared while the model is alive, the saved bytes after it is gone.
    struct Case
    {
        char const* name;
        QByteArray content;
        std::vector<std::string> swatches;
        QByteArray saved;
    };
    // "#80102030" is Qt's #AARRGGBB form: alpha 0x80 is dropped and "#102030" remains. "#12345"
    // has five digits, which fits no Qt colour form. The three spellings of red fold into one
    // swatch, and CRLF input is written back with plain LF.
    std::vector<Case> const cases = {
        {"three forms of red", "#FF0000\nred\n#f00\n", {"#ff0000"}, "#ff0000\n"},
        // Lines that name no colour are skipped, not read as black.
        {"bad lines", "#ff0000\n\nzzz\n#12345\nred\n", {"#ff0000"}, "#ff0000\n"},
        {"empty", "", {}, ""},
        {"alpha not stored", "#80102030\n", {"#102030"}, "#102030\n"},
        {"crlf and order", "#0000ff\r\n#ffffff\r\n", {"#ffffff", "#0000ff"}, "#ffffff\n#0000ff\n"},
    };
    for (Case const& c : cases) {
        QString const path = Path(QString(c.name).replace(' ', '_') + ".colors");
        write_all(path, c.content);
        write_corpus_seed("fuzz_swatch_file", QString(c.name).replace(' ', '_'), c.content);
        {
            ColorsModel model(path);
            EXPECT_EQ(names_of(model), c.swatches) << c.name;
        }
        // The inner block has destroyed the model by now, and that is when the list is written
        // back; a read inside the block would still see the original content.
        EXPECT_EQ(read_all(path), c.saved) << c.name;
    }
}

TEST_F(Swatches, AMissingFileStartsWithRandomSwatchesAndIsCreated)
{
    QString const path = Path("missing.colors");
    std::vector<QColor> colours;
    {
        ColorsModel model(path);
        EXPECT_GT(model.rowCount(), 0);
        // An upper bound and not an exact count, since random colours may coincide and equal ones
        // share a swatch.
        EXPECT_LE(model.rowCount(), ColorsModel::kRandomColorCount);
        for (int row = 0; row < model.rowCount(); ++row) {
            QColor const c = model.GetColor(row);
            // The largest channel is the HSV value, so a random swatch stays below full
            // brightness.
            EXPECT_LT(std::max({c.red(), c.green(), c.blue()}), 255);
            colours.push_back(c);
        }
        // Already in swatch order: added again in that order, each lands after the one before.
        write_all(Path("empty.colors"), QByteArray());
        ColorsModel again(Path("empty.colors"));
        for (std::size_t i = 0; i < colours.size(); ++i)
            EXPECT_EQ(again.AddColor(colours[i]), static_cast<int>(i));
        // The model is still alive here: loading a missing file does not create it, the destructor
        // does.
        EXPECT_FALSE(QFile::exists(path));
    }
    // One line feed per swatch, so the count of '\n' is the number of colours saved.
    EXPECT_EQ(read_all(path).count('\n'), static_cast<int>(colours.size()));
}

// A file that exists but is not read keeps the user's swatches: no random ones, and nothing
// written over it at exit. Both cases hold for any user, root included.
TEST_F(Swatches, AnExistingUnreadFileIsLeftUntouched)
{
    QByteArray big;
    // Adds whole 8-byte lines until the limit is first exceeded. The lines are valid colours, so
    // size alone explains an empty list; had the file been read, it would show one swatch,
    // #102030.
    while (big.size() <= ColorsModel::kMaxFileBytes)
        big += "#102030\n";
    write_all(Path("big.colors"), big);
    {
        ColorsModel model(Path("big.colors"));
        EXPECT_EQ(model.rowCount(), 0);
        // Gives the model something to save, so the check below proves that the write is withheld
        // and not merely that there was nothing to write.
        model.AddColor(QColor(1, 2, 3));
    }
    EXPECT_EQ(read_all(Path("big.colors")), big);

    // A folder at the path exists but cannot be opened as a file, and that does not depend on
    // permissions.
    ASSERT_TRUE(QDir().mkpath(Path("folder.colors")));
    {
        ColorsModel model(Path("folder.colors"));
        EXPECT_EQ(model.rowCount(), 0);
    }
    EXPECT_TRUE(QFileInfo(Path("folder.colors")).isDir());
    // Unlike the silent skip at destruction, a direct Save to a path that cannot be written
    // reports the failure by throwing.
    EXPECT_THROW(ColorsModel(Path("x.colors")).Save(Path("folder.colors")), std::runtime_error);
}

// Run as a child by the next test: saves two lists in turn, for ever.
TEST(SwatchSaveChild, SavesInALoop)
{
    // Unset in an ordinary run, which gives an empty string and skips the test; without this check
    // the endless loop below would hang the whole suite.
    QString const target = qEnvironmentVariable("VZ_SWATCH_SAVE_LOOP");
    if (target.isEmpty())
        GTEST_SKIP() << "runs as the child of KilledSavesLeaveTheOldOrTheNewList";
    ColorsModel a(target + ".a");
    ColorsModel b(target + ".b");
    // Starts with b at i = 0, then a, b and so on. The parent's target begins as list a, so the
    // first save already replaces it with other content.
    for (int i = 0;; ++i)
        (i % 2 ? a : b).Save(target);
}

TEST_F(Swatches, KilledSavesLeaveTheOldOrTheNewList)
{
    QString const target = Path("loop.colors");
    QByteArray listA, listB;
    // Saturation 200 against 90 keeps the two lists apart. The hue wraps after 360 entries while
    // the value wraps after 200 or 210: entry 360 of listA has hue 0 again, but value 50 + 160 =
    // 210.
    for (int i = 0; i < 400; ++i) {
        listA += QColor::fromHsv(i % 360, 200, 50 + i % 200).name().toLatin1() + "\n";
        listB += QColor::fromHsv(i % 360, 90, 40 + i % 210).name().toLatin1() + "\n";
    }
    // The lists as the models will write them: sorted and without repeats.
    for (auto* list : {&listA, &listB}) {
        QString const source = target + (list == &listA ? ".a" : ".b");
        write_all(source, *list);
        {
            // Loading and destroying the model rewrites the source in the model's own form. The
            // child loads these same .a and .b files, so what it saves can be compared byte for
            // byte.
            ColorsModel sorted(source);
        }
        *list = read_all(source);
    }
    // A kill that comes before the child's first save must still find a complete list.
    write_all(target, listA);
    // A fixed seed repeats the same random sequence on each run.
    std::mt19937 random(23);
    // The target is not reset between rounds, so each child starts on whatever the previous kill
    // left.
    for (int kill = 0; kill < 6; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VZ_SWATCH_SAVE_LOOP", target);
        env.insert("VZ_TEST_TMP", mDir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same test binary again, with the filter narrowed to the looping test.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SwatchSaveChild.SavesInALoop"});
        ASSERT_TRUE(child.waitForStarted(-1));
        vz_test::KillAfter(child, random, 20, 169);
        QByteArray const now = read_all(target);
        // Either list is right, as the kill may fall before or after a replacement. A missing file
        // reads as empty and matches neither. On failure the size is printed, not the whole
        // content.
        EXPECT_TRUE(now == listA || now == listB) << now.size();
    }
}

// The view's drag payload is taken here instead of entering the platform's drag loop.
class RecordingColorsView : public ColorsView
{
public:
    using ColorsView::ColorsView;
    std::vector<QColor> drags;

protected:
    // QDrag owns its mime data, so the colour is copied out before the drag is deleted. The delete
    // is needed here because the platform's drag loop, which would otherwise dispose of the
    // object, is not entered.
    void ExecDrag(QDrag* drag) override
    {
        drags.push_back(qvariant_cast<QColor>(drag->mimeData()->colorData()));
        delete drag;
    }
};

// Adds a shown view over five known swatches; black, white and red are rows 0, 1 and 2, and the
// tests rely on those numbers.
class SwatchView : public Swatches
{
protected:
    void SetUp() override
    {
        Swatches::SetUp();
        write_all(Path("view.colors"), "#000000\n#ffffff\n#ff0000\n#00ff00\n#0000ff\n");
        mpModel = std::make_unique<ColorsModel>(Path("view.colors"));
        mView.resize(200, 100);
        mView.SetModel(mpModel.get());
        mView.show();
        // visualRect gives useful positions only once the view is laid out, so the tests wait
        // until the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mView));
    }
    // visualRect is in viewport coordinates, which is why the events go to viewport() and not to
    // the view itself.
    QPoint Centre(int row) { return mView.visualRect(mpModel->index(row, 0)).center(); }
    // A drop of colour data from another widget.
    bool Drop(QVariant const& colour, QPoint const& at)
    {
        // The events hold just a pointer to the mime data, so it has to outlive both of them. A
        // refused enter ends the attempt without a drop, as in a real drag; the caller sees false
        // in either case.
        QMimeData mime;
        mime.setColorData(colour);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(mView.viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(mView.viewport(), &drop);
        return drop.isAccepted();
    }

    // Declared before the view, so it is destroyed after it and the view does not outlive its
    // model.
    std::unique_ptr<ColorsModel> mpModel;
    RecordingColorsView mView;
};

TEST_F(SwatchView, ADropAddsAndSelectsItsRowWithoutASignal)
{
    QSignalSpy spy(&mView, &ColorsView::SelectionChanged);
    ASSERT_EQ(mpModel->rowCount(), 5);
    EXPECT_TRUE(Drop(QColor(255, 255, 0), Centre(4)));
    EXPECT_EQ(mpModel->rowCount(), 6);
    // The model's order decides the new row, not the drop point over row 4, so the row is taken
    // from the selection.
    EXPECT_EQ(mpModel->GetColor(mView.GetSelectedRow()), QColor(255, 255, 0));
    // A colour already there: its row is selected, nothing is added.
    EXPECT_TRUE(Drop(QColor(255, 255, 255), Centre(0)));
    EXPECT_EQ(mpModel->rowCount(), 6);
    EXPECT_EQ(mView.GetSelectedRow(), 1);
    // Colour data holding no colour adds nothing and is refused.
    EXPECT_FALSE(Drop(QVariant(QString("not a colour")), Centre(0)));
    EXPECT_EQ(mpModel->rowCount(), 6);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(SwatchView, DragCarriesTheSelectedColour)
{
    // No selection: moving with the button held starts no drag.
    QTest::mousePress(mView.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(195, 95));
    // From (195, 95) to (150, 60) is 80 pixels in Manhattan length, far beyond Qt's default drag
    // distance of 10. The missing selection is therefore what holds the drag back.
    QMouseEvent move(QEvent::MouseMove, QPoint(150, 60), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(mView.viewport(), &move);
    QTest::mouseRelease(mView.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
    EXPECT_TRUE(mView.drags.empty());
    EXPECT_EQ(mView.CreateDragMimeData(), nullptr);

    QTest::mousePress(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(2));
    // One pixel past the threshold, so a single move starts the drag. The point may already lie on
    // the neighbouring swatch, hence the comparison with the selected row below and not with row
    // 2.
    QPoint const far = Centre(2) + QPoint(QApplication::startDragDistance() + 1, 0);
    QMouseEvent drag(QEvent::MouseMove, far, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(mView.viewport(), &drag);
    // The selection follows the pointer until the drag starts; the drag takes the selected swatch.
    ASSERT_EQ(mView.drags.size(), 1u);
    ASSERT_NE(mView.GetSelectedRow(), -1);
    EXPECT_EQ(mView.drags[0], mpModel->GetColor(mView.GetSelectedRow()));
    QTest::mouseRelease(mView.viewport(), Qt::LeftButton, Qt::NoModifier, far);
}

TEST_F(SwatchView, ClickOnOneSwatchEmitsItsRow)
{
    QSignalSpy spy(&mView, &ColorsView::SelectionChanged);
    QTest::mouseClick(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(3));
    ASSERT_EQ(spy.count(), 1);
    // takeFirst also empties the spy, so the zero expected below covers just the press on one
    // swatch and the release on another.
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 3);
    QTest::mousePress(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(1));
    QTest::mouseRelease(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(2));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(SwatchView, ItemsArePlainSquaresOfTheirColour)
{
    QModelIndex const item = mpModel->index(2, 0);
    QIcon const icon = mpModel->data(item, Qt::DecorationRole).value<QIcon>();
    // From a plain pixmap Qt would derive a tinted version for Selected mode; the exact colour at
    // the centre pixel shows that none is applied.
    QImage const selected = icon.pixmap(QSize(14, 14), QIcon::Selected).toImage();
    EXPECT_EQ(selected.size(), QSize(14, 14));
    EXPECT_EQ(QColor(selected.pixel(7, 7)), mpModel->GetColor(2));
    EXPECT_FALSE(mpModel->data(item, Qt::DisplayRole).isValid());
    // index(99, 0) is out of range and yields an invalid index, so this checks data() on an
    // invalid index.
    EXPECT_FALSE(mpModel->data(mpModel->index(99, 0), Qt::DecorationRole).isValid());
    // The items carry neither drag nor drop flags, yet the tests above drag from and drop onto
    // them: the view handles both itself.
    EXPECT_EQ(mpModel->flags(item), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(mpModel->flags(QModelIndex()), Qt::ItemIsDropEnabled);
    // Rows outside the list are ignored.
    mpModel->RemoveColor(99);
    mpModel->RemoveColor(-1);
    EXPECT_EQ(mpModel->rowCount(), 5);
    // Row 5 is one past the end and gives an invalid QColor, not black.
    EXPECT_FALSE(mpModel->GetColor(5).isValid());
}

} // namespace
