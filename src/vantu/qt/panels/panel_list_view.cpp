/*
 * Sets up a drag-enabled icon grid and turns a left press and release into one signal. The press
 * stores its position, the release compares the items under both points, and a resize decides anew
 * whether the vertical scroll bar may show. The view owns the style object that drops the focus
 * frame. Two free functions answer the picture roles.
 */
#include "vantu/qt/panels/panel_list_view.h"

#include "vantu/qt/panels/style_no_focus_rect.h"

#include <QIcon>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>

PanelListView::PanelListView(QWidget* parent)
    : QListView(parent)
{
    setDragEnabled(true);
    setDragDropOverwriteMode(false);
    setDragDropMode(QAbstractItemView::InternalMove);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setViewMode(QListView::IconMode);
    setSpacing(0);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mpStyle = new StyleNoFocusRect(style());
    // setStyle does not take ownership, hence the delete in the destructor.
    setStyle(mpStyle);
}

PanelListView::~PanelListView()
{
    // The style must outlive its use by this widget.
    setStyle(nullptr);
    delete mpStyle;
}

int PanelListView::GetSelectedRow() const
{
    QModelIndexList const selected =
        selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void PanelListView::UpdateScrollBars()
{
    if (!model())
        return;
    int const count = model()->rowCount();
    QRect const last = count > 0 ? rectForIndex(model()->index(count - 1, 0)) : QRect();
    // Both rectangles ignore scrolling, so the answer does not change with the scroll position.
    // Touching edges count as inside: in a view 100 high, a last item 40 high fits at y 60 but not
    // at y 61.
    bool const fits = count > 0 && QRect(0, 0, width(), height()).contains(last, false);
    setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    doItemsLayout();
}

void PanelListView::mousePressEvent(QMouseEvent* event)
{
    QAbstractItemView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        mPressPos = event->pos();
}

void PanelListView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Empty space gives row -1 at both points, so the test against -1 keeps such a click from
    // emitting. A press on row 3 released over row 5 emits nothing either.
    int const pressed = indexAt(mPressPos).row();
    if (pressed != -1 && pressed == indexAt(event->pos()).row())
        emit SelectionChanged(pressed);
}

void PanelListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    UpdateScrollBars();
}

bool is_list_picture_role(int role)
{
    return role == Qt::DecorationRole || role == Qt::UserRole || role == Qt::UserRole + 1;
}

QVariant list_item_picture(QPixmap const& pixmap, int role)
{
    if (role == Qt::DecorationRole) {
        QIcon icon;
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
        icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
        return icon;
    }
    if (role == Qt::UserRole || role == Qt::UserRole + 1)
        return pixmap;
    return QVariant();
}
