/*
 * Maps a cursor kind to a picture and hot spot in a fixed table and sets the resulting cursor on a
 * widget. The single instance is built on the first GetInstance call, and its constructor
 * registers the picture resources, so they are available before SetCursor can load one. The target
 * widget is held through a QPointer, which SetCursor reads at each call.
 */
#include "vantu/qt/cursor_manager.h"

#include <QCursor>
#include <QPixmap>
#include <QWidget>

namespace {

// One row of the table below. Rows are matched to kinds by position alone, so a new kind needs its
// row at the same place as in the enum; a row left out at the end would compile and have a null
// path.
struct CursorPicture
{
    char const* path;
    int hotX; // -1: the centre of the picture
    // Counted from the top left corner, as hotX is; the dropper's 1, 32 puts the active point near
    // the left edge, 32 pixels down.
    int hotY;
};

// Indexed by CursorType::Enum; entry 0 (NONE) is the blank cursor and has no picture.
const CursorPicture kPictures[CursorType::COUNT] = {
    {nullptr, 0, 0},
    {":/cursors/brush.png", 5, 5},
    {":/cursors/basic.png", 1, 1},
    {":/cursors/basic_disabled.png", 1, 1},
    {":/cursors/basic_edit.png", 1, 1},
    {":/cursors/basic_edit_soft.png", 1, 1},
    {":/cursors/basic_add_remove.png", 1, 1},
    {":/cursors/basic_trans_curve.png", 1, 1},
    {":/cursors/basic_trans_string.png", 1, 1},
    {":/cursors/basic_edit1.png", 1, 1},
    {":/cursors/basic_edit2.png", 1, 1},
    {":/cursors/move1.png", -1, -1},
    {":/cursors/rotate1.png", -1, -1},
    {":/cursors/scale_vert.png", -1, -1},
    {":/cursors/scale_horiz.png", -1, -1},
    {":/cursors/scale_cross1.png", -1, -1},
    {":/cursors/scale_cross2.png", -1, -1},
    {":/cursors/basic_plus.png", 1, 1},
    {":/cursors/basic_minus.png", 1, 1},
    {":/icons/final/eye-invisible.png", -1, -1},
    {":/icons/final/eye-invisible-vector.png", -1, -1},
    {":/cursors/bucket.png", -1, -1},
    {":/cursors/dropper.png", 1, 32},
};

} // namespace

// Resources of a static library must be registered by name, outside any namespace.
static void InitCursorResources()
{
    Q_INIT_RESOURCE(cursors_resources);
}

CursorManager& CursorManager::GetInstance()
{
    static CursorManager instance;
    return instance;
}

CursorManager::CursorManager()
{
    InitCursorResources();
}

void CursorManager::SetCursor(CursorType::Enum type, QWidget* widget)
{
    QWidget* target = widget ? widget : mpTargetWidget.data();
    if (!target)
        return;
    int const kind = static_cast<int>(type);
    // Tested before the range check, which starts at 1 because row 0 has no picture to load.
    if (kind == CursorType::NONE) {
        target->setCursor(QCursor(Qt::BlankCursor));
        return;
    }
    // Keeps the index inside the table: -1 or COUNT, cast to the enum, returns here and the widget
    // keeps its cursor.
    if (kind < 1 || kind >= CursorType::COUNT)
        return;
    CursorPicture const& picture = kPictures[kind];
    target->setCursor(QCursor(QPixmap(QString::fromLatin1(picture.path)), picture.hotX, picture.hotY));
}

void CursorManager::SetTargetWidget(QWidget* widget)
{
    mpTargetWidget = widget;
}

QWidget* CursorManager::GetTargetWidget() const
{
    return mpTargetWidget.data();
}
