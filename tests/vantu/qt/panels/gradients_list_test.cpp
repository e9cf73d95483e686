/*
 * Checks the list of gradients, its PNG files and the view over it, along with a style that leaves
 * out the focus frame. The model tests work on a temporary folder: adding with the save flag
 * writes a numbered PNG with the gradient in its comment, a second model over the same folder
 * reads it back, and the rows are compared with the files present. Writing that comment needs the
 * PNG comment handler, process-wide state that the fixture registers before each test and clears
 * afterwards. The view tests build on this fixture with six unsaved gradients and send mouse, key
 * and drag events to the viewport.
 */
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/png_comment_handler.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/input/corpus_seed.h"
#include "vantu/qt/panels/gradients_model.h"
#include "vantu/qt/panels/gradients_view.h"
#include "vantu/qt/panels/style_no_focus_rect.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Rows of a loaded model follow this order, so it decides which file is row 0. With five-digit
// names the alphabetical order is also the numeric one.
QDir sorted_folder(QString const& path)
{
    QDir dir(path);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    return dir;
}

// WriteOnly truncates an existing file. With no bytes given it leaves an empty file, which takes
// up a number but cannot be loaded as a gradient.
void touch(QString const& path, QByteArray const& bytes = QByteArray())
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read_all(QString const& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every name in the folder, hidden ones included (a temporary file left behind shows).
QStringList all_names(QString const& path)
{
    // Sorted by name, so the result can be compared with a literal list; such a comparison catches
    // extra files as well as missing ones.
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The same seed gives the same gradient, so a test can rebuild the expected value instead of
// keeping it. Seed 2 sets stop 1 to (94, 29, 29), switches stop 2 off, turns timing on and sets
// the time to 3; odd seeds leave timing off.
Gradient sample_gradient(int seed)
{
    Gradient g(QColor(0, 0, 0, 0));
    for (int i = 0; i < Gradient::NUM_COLORS; ++i)
        g.SetColor(i, QColor((seed * 37 + i * 20) % 256, (seed * 11 + i * 7) % 256, (i * 29) % 256));
    g.SetColorActive(seed % Gradient::NUM_COLORS, false);
    g.mUseTime = seed % 2 == 0;
    g.mTime = static_cast<float>(seed % 10 + 1);
    return g;
}

class GradientsList : public testing::Test
{
protected:
    void SetUp() override
    {
        register_png_comment_handler();
        ASSERT_TRUE(mDir.isValid());
    }
    // The handler is global, so it is cleared to keep it from reaching tests outside this fixture.
    void TearDown() override { PngCommentHandler::Register(nullptr); }

    QString Path(QString const& name) const { return mDir.path() + "/" + name; }

    QTemporaryDir mDir;
};

TEST_F(GradientsList, NextFileNameFollowsTheHighestNumber)
{
    struct Case
    {
        QStringList files;
        QString next;
    };
    // The number is the part before the first dot and counts only if it is all digits:
    // "00010.old.png" counts as 10, "12x.png" not at all. Gaps stay open, so 1 and 3 lead to 4.
    // Five digits is a minimum width. 4294967296 is 2^32; cut to 32 bits it would become 0, and 5
    // would wrongly be the highest.
    std::vector<Case> const cases = {
        {{}, "00001.png"},
        {{"00001.png", "00003.png"}, "00004.png"},
        {{"abc.png", "00002.png"}, "00003.png"},
        {{"12x.png"}, "00001.png"},
        {{"00010.old.png"}, "00011.png"},
        {{"99999.png"}, "100000.png"},
        {{"00007.txt", "00002.png"}, "00003.png"},
        // Past the 32-bit range: the numbering does not wrap into taken or negative numbers.
        {{"2147483647.png"}, "2147483648.png"},
        {{"4294967296.png", "00005.png"}, "4294967297.png"},
    };
    for (Case const& c : cases) {
        QTemporaryDir dir;
        for (QString const& f : c.files)
            touch(dir.path() + "/" + f);
        GradientsModel model(sorted_folder(dir.path()));
        // The files are empty, so none becomes a row, yet their names still steer the numbering
        // checked next.
        EXPECT_EQ(model.rowCount(), 0) << c.files.join(",").toStdString();
        EXPECT_EQ(model.GetNextFileName(), c.next) << c.files.join(",").toStdString();
    }
}

TEST_F(GradientsList, SavedGradientsReloadEqualAndKeepTheirFiles)
{
    std::vector<std::string> records;
    {
        GradientsModel model(sorted_folder(mDir.path()));
        for (int seed = 1; seed <= 3; ++seed) {
            Gradient const g = sample_gradient(seed);
            Gradient* stored = model.AddGradient(g, true);
            ASSERT_NE(stored, nullptr);
            // The model renames the stored gradient after its new file; the passed-in one is const
            // and stays as it was.
            EXPECT_EQ(stored->mName, QString::asprintf("%05d", seed));
            EXPECT_EQ(model.GetPath(seed - 1), Path(QString::asprintf("%05d.png", seed)));
            // Kept as text because the writing model is gone by the time the reloaded rows are
            // compared.
            records.push_back(stored->ToString().toStdString());
        }
        EXPECT_EQ(model.rowCount(), 3);
    }
    // An exact match, so a temporary file left by a save would show here.
    EXPECT_EQ(all_names(mDir.path()), (QStringList{"00001.png", "00002.png", "00003.png"}));
    QImage const file(Path("00002.png"));
    // The stored picture has a fixed size of its own; this test sets no preview size.
    EXPECT_EQ(file.size(), QSize(160, 22));
    write_corpus_seed("fuzz_gradient_file", "saved", read_all(Path("00002.png")));

    GradientsModel reloaded(sorted_folder(mDir.path()));
    // An assertion, since GetGradient returns null past the end and the loop below dereferences
    // it.
    ASSERT_EQ(reloaded.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(reloaded.GetGradient(row)->ToString().toStdString(),
                  records[static_cast<std::size_t>(row)]);
        EXPECT_EQ(reloaded.GetGradient(row)->mName, QString::asprintf("%05d", row + 1));
    }
}

// A row removes its own file only: not a file of the same base name, not the file of the
// gradient it was copied from.
TEST_F(GradientsList, RemovingARowDeletesExactlyItsFile)
{
    {
        // The inner block ends the writer before its files are renamed, so the model under test
        // learns of them from the folder alone.
        GradientsModel writer(sorted_folder(mDir.path()));
        writer.AddGradient(sample_gradient(1), true); // 00001.png
        writer.AddGradient(sample_gradient(2), true); // 00002.png
    }
    // Both renames lead to the base name "00010", so a removal that built its path from the
    // gradient's name could not tell the two files apart.
    ASSERT_TRUE(QFile::rename(Path("00001.png"), Path("00010.old.png")));
    ASSERT_TRUE(QFile::rename(Path("00002.png"), Path("00010.png")));

    GradientsModel model(sorted_folder(mDir.path()));
    ASSERT_EQ(model.rowCount(), 2);
    // Sorted by name: "00010.old.png" before "00010.png"; both rows are named "00010".
    EXPECT_EQ(model.GetPath(0), Path("00010.old.png"));
    EXPECT_EQ(model.GetGradient(0)->mName, "00010");
    EXPECT_EQ(model.GetGradient(1)->mName, "00010");

    // A copy of a listed gradient carries its name but saves to a file of its own.
    model.AddGradient(*model.GetGradient(1), true);
    // The copy lands at the end as row 2. The highest number in the folder is 10, so its file is
    // 00011.png, although its source came from 00010.png.
    EXPECT_EQ(model.GetPath(2), Path("00011.png"));
    // Had the row kept the path of its source, this would delete 00010.png.
    model.RemoveGradient(2);
    EXPECT_EQ(all_names(mDir.path()), (QStringList{"00010.old.png", "00010.png"}));

    model.RemoveGradient(0);
    EXPECT_EQ(all_names(mDir.path()), (QStringList{"00010.png"}));
    ASSERT_EQ(model.rowCount(), 1);
    // The remaining row moved from 1 to 0 and kept its own path, so paths move with their rows.
    EXPECT_EQ(model.GetPath(0), Path("00010.png"));

    // Rows outside the list change nothing.
    for (int row : {-1, 1, 1000}) {
        // With one row left, 1 is the first index past the end; -1 tries the other side.
        model.RemoveGradient(row);
        EXPECT_EQ(model.GetGradient(row), nullptr);
        EXPECT_FALSE(model.data(model.index(row, 0), Qt::DecorationRole).isValid());
    }
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(all_names(mDir.path()), (QStringList{"00010.png"}));
}

TEST_F(GradientsList, AFailedSaveThrowsAndKeepsTheRowWithoutAFile)
{
    // A regular file in place of the folder stops the save whoever runs the test.
    touch(Path("blocker"));
    struct Case
    {
        char const* name;
        QString folder;
        bool handler;
        char const* message;
    };
    // The two cases fail at different stages. Nothing can be created under "blocker", as it is a
    // regular file; in "plain" the folder is there, but without a handler the metadata cannot be
    // written.
    std::vector<Case> const cases = {
        {"no folder", Path("blocker/Gradients"), true, "Failed to save gradient to file"},
        {"no comment writer", Path("plain"), false, "Failed to save gradient metadata to file"},
    };
    ASSERT_TRUE(QDir().mkpath(Path("plain")));
    for (Case const& c : cases) {
        // Cleared first in each round, so a case gets a handler only by asking for one, whatever
        // the round before left registered.
        PngCommentHandler::Register(nullptr);
        if (c.handler)
            register_png_comment_handler();
        GradientsModel model(sorted_folder(c.folder));
        // Stays empty if nothing is thrown, so the comparison below also fails when the exception
        // is missing.
        std::string message;
        try {
            model.AddGradient(sample_gradient(4), true);
        } catch (std::runtime_error const& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.name;
        // The gradient stays in the list although its save failed. Its path is empty, and that
        // marks a row with no file of its own to delete.
        ASSERT_EQ(model.rowCount(), 1) << c.name;
        EXPECT_TRUE(model.GetPath(0).isEmpty()) << c.name;
        // Removing a row without a file must simply drop it and not throw.
        model.RemoveGradient(0);
        EXPECT_EQ(model.rowCount(), 0) << c.name;
    }
    // Nothing was left behind, not even a temporary file.
    EXPECT_TRUE(all_names(Path("plain")).isEmpty());
}

// Garbage, truncated or oversized files are left out without a message and stay in place;
// they still count for the numbering.
TEST_F(GradientsList, UnreadableFilesAreSkipped)
{
    {
        GradientsModel writer(sorted_folder(mDir.path()));
        writer.AddGradient(sample_gradient(5), true);
    }
    QByteArray const good = read_all(Path("00001.png"));
    // A PNG chunk starts with a 4-byte length before its 4-byte type, so going back 4 from the
    // type gives the start of the chunk.
    int const idat = good.indexOf("IDAT") - 4;
    int const comment = good.indexOf("tEXtComment") - 4;
    // indexOf returns -1 when nothing is found, which becomes -5 here, so this check also catches
    // a file without picture data.
    ASSERT_GT(idat, 0);
    // The cuts below rely on the comment chunk following the picture data.
    ASSERT_GT(comment, idat);
    struct Case
    {
        char const* name;
        QByteArray bytes;
    };
    // With NUL bytes inside: its length comes from the array, not from a count kept by hand.
    static char const kGarbage[] = "not a picture at all, tEXtComment\0\0\0V|150|G|1|3|";
    // "cut_picture" keeps the 8 bytes of length and type plus 10 bytes of data, then goes straight
    // to the comment, so the chunk is shorter than its length says. "oversized" starts with the
    // complete good file, so it has to be turned down for its size and not for its content.
    std::vector<Case> const cases = {
        {"garbage", QByteArray(kGarbage, sizeof(kGarbage) - 1)},
        {"half", good.left(good.size() / 2)},
        // The picture data cut short, the comment intact.
        {"cut_picture", good.left(idat + 8 + 10) + good.mid(comment)},
        {"no_end", good.left(comment)},
        {"empty", QByteArray()},
        {"oversized", good + QByteArray(static_cast<int>(GradientsModel::kMaxFileBytes), '\0')},
    };
    // 00001.png is the writer's file. The six cases take 00002 to 00007, which leaves number at 8
    // after the loop, the next free name checked at the end.
    int number = 2;
    for (Case const& c : cases) {
        touch(Path(QString::asprintf("%05d.png", number++)), c.bytes);
        if (c.bytes.size() < 65536)
            write_corpus_seed("fuzz_gradient_file", c.name, c.bytes);
    }
    GradientsModel model(sorted_folder(mDir.path()));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.GetPath(0), Path("00001.png"));
    EXPECT_EQ(all_names(mDir.path()).size(), 1 + static_cast<int>(cases.size()));
    EXPECT_EQ(model.GetNextFileName(), QString::asprintf("%05d.png", number));
}

TEST_F(GradientsList, ItemDataAndFlags)
{
    GradientsModel model(sorted_folder(mDir.path()));
    model.AddGradient(sample_gradient(6), false);
    // Set after the gradient was added, so the preview has to follow the current size and not the
    // one in force when the row was created.
    model.SetPreviewSize(QSize(40, 14));
    QModelIndex const item = model.index(0, 0);

    QIcon const icon = model.data(item, Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(icon.isNull());
    // Built again from the same seed, so it does not depend on the model's own copy.
    QImage const expected = sample_gradient(6).ToPixmap(QSize(40, 14)).toImage();
    EXPECT_EQ(icon.pixmap(QSize(40, 14), QIcon::Normal).toImage(), expected);
    // Selected items show the plain preview, not a tinted one.
    EXPECT_EQ(icon.pixmap(QSize(40, 14), QIcon::Selected).toImage(), expected);
    // Both user roles hand out the bare preview pixmap, next to the icon under DecorationRole.
    for (int role : {int(Qt::UserRole), int(Qt::UserRole) + 1})
        EXPECT_EQ(model.data(item, role).value<QPixmap>().toImage(), expected) << role;
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::EditRole)})
        EXPECT_FALSE(model.data(item, role).isValid()) << role;

    EXPECT_EQ(model.flags(item),
              Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);
    // The invalid index stands for the empty area around the items; it accepts drops too, but
    // cannot be dragged.
    EXPECT_EQ(model.flags(QModelIndex()), Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);
}

// Records which primitives reach the wrapped style.
class RecordingStyle : public QProxyStyle
{
public:
    void drawPrimitive(PrimitiveElement element, QStyleOption const* option, QPainter* painter,
                       QWidget const* widget) const override
    {
        drawn.push_back(element);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    // Mutable because drawPrimitive is const in QStyle.
    mutable std::vector<PrimitiveElement> drawn;
};

TEST(StyleNoFocusRect, DropsOnlyTheFocusFrame)
{
    RecordingStyle base;
    StyleNoFocusRect style(&base);
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    // Declared after the image, so the painter ends before the image it paints on is destroyed.
    QPainter painter(&image);
    QStyleOption option;
    option.rect = QRect(0, 0, 20, 20);
    style.drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, nullptr);
    style.drawPrimitive(QStyle::PE_PanelItemViewItem, &option, &painter, nullptr);
    // A second frame primitive, to show that the filter matches the focus frame alone and not
    // frames in general.
    style.drawPrimitive(QStyle::PE_Frame, &option, &painter, nullptr);
    EXPECT_EQ(base.drawn,
              (std::vector<QStyle::PrimitiveElement>{QStyle::PE_PanelItemViewItem, QStyle::PE_Frame}));
}

// Adds a shown view over six rows, seeds 0 to 5. They are added without saving, so the folder
// stays empty.
class GradientsViewTest : public GradientsList
{
protected:
    void SetUp() override
    {
        GradientsList::SetUp();
        mpModel = std::make_unique<GradientsModel>(sorted_folder(mDir.path()));
        for (int seed = 0; seed < 6; ++seed)
            mpModel->AddGradient(sample_gradient(seed), false);
        mView.resize(200, 120);
        mView.SetModel(mpModel.get());
        mView.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mView));
    }

    QPoint Centre(int row) { return mView.visualRect(mpModel->index(row, 0)).center(); }

    // Declared before the view and so destroyed after it; the view holds a plain pointer to this
    // model.
    std::unique_ptr<GradientsModel> mpModel;
    GradientsView mView;
};

TEST_F(GradientsViewTest, ClickOnOneItemEmitsItsRow)
{
    EXPECT_EQ(mpModel->GetPreviewSize(), QSize(40, 14));
    EXPECT_EQ(mView.GetSelectedRow(), -1);
    QSignalSpy spy(&mView, &GradientsView::SelectionChanged);
    QTest::mouseClick(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(2));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 2);
    // The row stays selected after the click, which sets up the repeated click below.
    EXPECT_EQ(mView.GetSelectedRow(), 2);
    // Again on the selected item: it emits again.
    QTest::mouseClick(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(2));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 2);

    // Press on one item, release on another or outside the items: nothing.
    QTest::mousePress(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(1));
    // A row is reported only when press and release fall on the same item. The spy was emptied by
    // takeFirst, so the single zero at the end covers both mismatched pairs, the right button and
    // the key.
    QTest::mouseRelease(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(3));
    QTest::mousePress(mView.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(4));
    QTest::mouseRelease(mView.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(195, 115));
    // The right button never reports.
    QTest::mouseClick(mView.viewport(), Qt::RightButton, Qt::NoModifier, Centre(0));
    // Nor does a keyboard move.
    QTest::keyClick(&mView, Qt::Key_Right);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(GradientsViewTest, RefusesAColourDrag)
{
    QMimeData mime;
    mime.setColorData(QColor(10, 200, 30));
    // The items do have the drop flag, so the refusal has to come from the kind of data: colours
    // belong to the swatch view.
    QDragEnterEvent enter(Centre(1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(mView.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(mpModel->rowCount(), 6);
}

TEST_F(GradientsViewTest, ScrollBarOnlyWhileItemsDoNotFit)
{
    EXPECT_EQ(mView.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // At 45 pixels wide at most one 40-pixel preview fits in a row, so six rows of at least 14
    // pixels need 84 or more, against a height of 20.
    mView.resize(45, 20);
    QApplication::processEvents();
    EXPECT_EQ(mView.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Now there is ample room for the six previews, so the vertical bar has to be switched off
    // again and not stay as the small size left it.
    mView.resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(mView.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(mView.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// A focused view with a current item paints no focus frame: its pixels equal those of the
// same view painted without focus.
TEST_F(GradientsViewTest, FocusedViewShowsNoFocusFrame)
{
    mView.setCurrentIndex(mpModel->index(1, 0));
    // setCurrentIndex also selects the item. Clearing the selection keeps the item current, so a
    // focus frame is still possible while selection colours, which can change with focus, cannot
    // disturb the comparison.
    mView.clearSelection();
    mView.setFocus();
    QApplication::processEvents();
    QImage const focused = mView.grab().toImage();
    // Just the focus changes between the two pictures; size, current item and selection stay the
    // same, so a differing pixel would come from the focus.
    mView.clearFocus();
    QApplication::processEvents();
    EXPECT_EQ(mView.grab().toImage(), focused);
}

} // namespace
