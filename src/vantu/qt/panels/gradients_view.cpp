#include "vantu/qt/panels/gradients_view.h"

#include "vantu/qt/panels/gradients_model.h"
#include "vantu/qt/panels/style_no_focus_rect.h"

#include <QMouseEvent>
#include <QResizeEvent>

namespace list_view_helpers {

void setup_icon_grid(QListView* view)
{
    view->setDragEnabled(true);
    view->setDragDropOverwriteMode(false);
    view->setDragDropMode(QAbstractItemView::InternalMove);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setViewMode(QListView::IconMode);
    view->setSpacing(0);
    view->setResizeMode(QListView::Adjust);
    view->setWordWrap(true);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int selected_row(QListView const* view)
{
    QModelIndexList const selected =
        view->selectionModel() ? view->selectionModel()->selectedIndexes() : QModelIndexList();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void update_scroll_bars(QListView* view)
{
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    int const count = model->rowCount();
    QRect const last = count > 0 ? view->visualRect(model->index(count - 1, 0)) : QRect();
    QRect const own(0, 0, view->width(), view->height());
    bool const fits = count > 0 && own.contains(last, false);
    view->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    view->doItemsLayout();
}

int clicked_row(QListView const* view, QPoint const& pressPos, QPoint const& releasePos)
{
    int const pressed = view->indexAt(pressPos).row();
    int const released = view->indexAt(releasePos).row();
    return pressed == released ? pressed : -1;
}

} // namespace list_view_helpers

GradientsView::GradientsView(QWidget* parent)
    : QListView(parent)
{
    list_view_helpers::setup_icon_grid(this);
    mpStyle = new StyleNoFocusRect(style());
    setStyle(mpStyle);
    setIconSize(QSize(40, 14));
}

GradientsView::~GradientsView()
{
    // The style must outlive its use by this widget.
    setStyle(nullptr);
    delete mpStyle;
}

void GradientsView::SetModel(GradientsModel* model)
{
    setModel(model);
    mpModel = model;
    if (mpModel)
        mpModel->SetPreviewSize(iconSize());
}

int GradientsView::GetSelectedRow() const
{
    return list_view_helpers::selected_row(this);
}

void GradientsView::UpdateScrollBars()
{
    if (mpModel)
        list_view_helpers::update_scroll_bars(this);
}

void GradientsView::mousePressEvent(QMouseEvent* event)
{
    QAbstractItemView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        mPressPos = event->pos();
}

void GradientsView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    int const row = list_view_helpers::clicked_row(this, mPressPos, event->pos());
    if (row != -1)
        emit SelectionChanged(row);
}

void GradientsView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    UpdateScrollBars();
}
