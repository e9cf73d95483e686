/*
 * Sets the picture cursor kinds on a widget through the CursorManager singleton and compares the
 * cursor the widget ends up with against the picture in the resources. kTable pairs each kind with
 * its resource path and hot spot, and the first test walks it row by row. The other tests cover
 * the blank cursor, values that name no kind, and the choice between a widget given in the call
 * and the stored target. The manager outlives each test, so the fixture clears the target
 * afterwards.
 */
#include "vantu/qt/cursor_manager.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <memory>

namespace {

// hotX decides for both coordinates: when it is -1, hotY is not read.
struct Expected
{
    CursorType::Enum type;
    char const* path;
    int hotX; // -1: centre
    int hotY;
};

const Expected kTable[] = {
    {CursorType::BRUSH, ":/cursors/brush.png", 5, 5},
    {CursorType::BASIC, ":/cursors/basic.png", 1, 1},
    {CursorType::BASIC_DISABLED, ":/cursors/basic_disabled.png", 1, 1},
    {CursorType::BASIC_EDIT, ":/cursors/basic_edit.png", 1, 1},
    {CursorType::BASIC_EDIT_SOFT, ":/cursors/basic_edit_soft.png", 1, 1},
    {CursorType::BASIC_ADD_REMOVE, ":/cursors/basic_add_remove.png", 1, 1},
    {CursorType::BASIC_TRANS_CURVE, ":/cursors/basic_trans_curve.png", 1, 1},
    {CursorType::BASIC_TRANS_STRING, ":/cursors/basic_trans_string.png", 1, 1},
    {CursorType::BASIC_EDIT1, ":/cursors/basic_edit1.png", 1, 1},
    {CursorType::BASIC_EDIT2, ":/cursors/basic_edit2.png", 1, 1},
    {CursorType::MOVE, ":/cursors/move1.png", -1, -1},
    {CursorType::ROTATE, ":/cursors/rotate1.png", -1, -1},
    {CursorType::SCALE_VERT, ":/cursors/scale_vert.png", -1, -1},
    {CursorType::SCALE_HORIZ, ":/cursors/scale_horiz.png", -1, -1},
    {CursorType::SCALE_CROSS1, ":/cursors/scale_cross1.png", -1, -1},
    {CursorType::SCALE_CROSS2, ":/cursors/scale_cross2.png", -1, -1},
    {CursorType::BASIC_PLUS, ":/cursors/basic_plus.png", 1, 1},
    {CursorType::BASIC_MINUS, ":/cursors/basic_minus.png", 1, 1},
    {CursorType::EYE_INVISIBLE, ":/icons/final/eye-invisible.png", -1, -1},
    {CursorType::EYE_INVISIBLE_VECTOR, ":/icons/final/eye-invisible-vector.png", -1, -1},
    {CursorType::BUCKET, ":/cursors/bucket.png", -1, -1},
    {CursorType::DROPPER, ":/cursors/dropper.png", 1, 32},
};

// Leaves the singleton without a target for the next test.
struct CursorTest : ::testing::Test
{
    CursorManager& manager = CursorManager::GetInstance();
    // Runs even after an ASSERT has cut a test short; the widgets local to the test body are gone
    // by then.
    ~CursorTest() override { manager.SetTargetWidget(nullptr); }
};

TEST_F(CursorTest, EveryKindShowsItsPictureWithItsHotSpot)
{
    // A new kind needs a row and a new count here, and 23 in the next test would then no longer
    // lie outside the kinds.
    static_assert(sizeof(kTable) / sizeof(kTable[0]) == 22, "kinds 1 to 22");
    QWidget widget;
    for (Expected const& e : kTable) {
        const QPixmap picture(QString::fromLatin1(e.path));
        // A picture that fails to load is null, and the comparisons below would mean nothing.
        ASSERT_FALSE(picture.isNull()) << e.path;
        // The dropper's hot spot must lie on its picture.
        if (e.hotX >= 0) {
            EXPECT_LT(e.hotX, picture.width()) << e.path;
            EXPECT_LT(e.hotY, picture.height()) << e.path;
        }
        manager.SetCursor(e.type, &widget);
        const QCursor cursor = widget.cursor();
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << e.path;
        // QImage equality depends on the pixel format too, so both sides are brought to ARGB32
        // first.
        EXPECT_EQ(cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                  picture.toImage().convertToFormat(QImage::Format_ARGB32))
            << e.path;
        // Integer division rounds the centre down: a picture 25 pixels wide expects x 12.
        const QPoint hot =
            e.hotX >= 0 ? QPoint(e.hotX, e.hotY) : QPoint(picture.width() / 2, picture.height() / 2);
        EXPECT_EQ(cursor.hotSpot(), hot) << e.path;
    }
}

TEST_F(CursorTest, BlankCursorAndValuesOutsideTheKinds)
{
    QWidget widget;
    manager.SetCursor(CursorType::NONE, &widget);
    EXPECT_EQ(widget.cursor().shape(), Qt::BlankCursor);

    manager.SetCursor(CursorType::BASIC, &widget);
    EXPECT_EQ(widget.cursor().hotSpot(), QPoint(1, 1));
    // A shape the manager was not asked for, so a value that fell back to some kind would show.
    widget.setCursor(Qt::CrossCursor);
    for (int value : {23, 24, 1000, -1})
        manager.SetCursor(static_cast<CursorType::Enum>(value), &widget);
    EXPECT_EQ(widget.cursor().shape(), Qt::CrossCursor);
}

TEST_F(CursorTest, TargetWidget)
{
    // Without a target and without a widget nothing happens.
    manager.SetTargetWidget(nullptr);
    manager.SetCursor(CursorType::BASIC);

    QWidget other;
    other.setCursor(Qt::CrossCursor);
    // Held by pointer so that it can be destroyed while it is still the target.
    auto canvas = std::make_unique<QWidget>();
    canvas->setCursor(Qt::IBeamCursor);
    manager.SetTargetWidget(canvas.get());
    manager.SetCursor(CursorType::NONE);
    EXPECT_EQ(canvas->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(other.cursor().shape(), Qt::CrossCursor);
    // A widget given wins over the target.
    manager.SetCursor(CursorType::BASIC, &other);
    EXPECT_EQ(other.cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(canvas->cursor().shape(), Qt::BlankCursor);

    // The target gone, the manager forgets it.
    canvas.reset();
    EXPECT_EQ(manager.GetTargetWidget(), nullptr);
    // Passes by returning: a pointer kept to the destroyed canvas would be used here.
    manager.SetCursor(CursorType::BASIC);
}

} // namespace
