/*
 * Shows the layer stack as a table and keeps its selection and the painter's current layer in
 * step. A user's selection runs from selectionChanged through Post to HandleSelection, which sets
 * the current layer; changes from the other side arrive through the layer manager's callback or
 * the model's row signals and select the matching row. For a drag, startDrag records mDragRow,
 * dragMoveEvent keeps mDropRow, paintEvent draws the line there and dropEvent posts the move.
 * Selection and move reach the layers inside Guarded, which ties them to an idle stroke repaint
 * thread.
 */
#include "vantu/qt/panels/layers_view.h"

#include "common/qt/if_alive.h"
#include "common/qt/painting_thread.h"
#include "common/qt/qt_widget_helpers.h"
#include "common/qt/thread_guard.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/qt/panels/style_no_focus_rect.h"

#include <boost/function.hpp>

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

LayersSelectionModel::LayersSelectionModel(QAbstractItemModel* model)
    : QItemSelectionModel(model)
    , mpItemModel(model)
{}

// Widens each range to whole rows from column 1 on: cells of rows 2 and 3 in a table of four
// columns become columns 1 to 3 of these rows, and column 0 stays unselected. An empty selection
// is ignored even with a clearing command, so it cannot wipe the selection that is there.
void LayersSelectionModel::select(QItemSelection const& selection,
                                  QItemSelectionModel::SelectionFlags command)
{
    if (mLocked || command == QItemSelectionModel::NoUpdate || selection.isEmpty())
        return;
    int const lastColumn = mpItemModel->columnCount() - 1;
    QItemSelection rows;
    for (QItemSelectionRange const& range : selection) {
        rows.select(mpItemModel->index(range.topLeft().row(), 1),
                    mpItemModel->index(range.bottomRight().row(), lastColumn));
    }
    QItemSelectionModel::select(rows, command);
}

ItemViewDelegatePixmap::ItemViewDelegatePixmap(QObject* parent)
    : QStyledItemDelegate(parent)
{}

void ItemViewDelegatePixmap::paint(QPainter* painter, QStyleOptionViewItem const& option,
                                   QModelIndex const& index) const
{
    // Background and selection only: the picture is drawn centred below, not as an icon.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    opt.icon = QIcon();
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QVariant value = index.data(Qt::DecorationRole);
    if (!value.isValid())
        value = index.data(Qt::DisplayRole);
    QPixmap const pixmap = value.canConvert<QPixmap>() ? value.value<QPixmap>() : QPixmap();
    QRect const cell = option.rect;
    // Half the spare space goes before the picture: 20 wide in a cell 32 wide, it starts 6 in. A
    // larger one starts at the cell's corner.
    int const dx = pixmap.width() < cell.width() ? (cell.width() - pixmap.width()) / 2 : 0;
    int const dy = pixmap.height() < cell.height() ? (cell.height() - pixmap.height()) / 2 : 0;
    painter->drawPixmap(cell.left() + dx, cell.top() + dy, pixmap);
    painter->restore();
}

QSize ItemViewDelegatePixmap::sizeHint(QStyleOptionViewItem const&, QModelIndex const&) const
{
    return QSize(32, 32);
}

LayersView::LayersView(QWidget* parent)
    : QTableView(parent)
{
    // SelectionChanged carries this type; Qt needs it registered to pass it through a queued
    // connection.
    qRegisterMetaType<std::vector<int>>("std::vector<int>");
    setShowGrid(false);
    setDragEnabled(true);
    setDragDropOverwriteMode(false);
    setDragDropMode(QAbstractItemView::InternalMove);
    setAcceptDrops(true);
    // paintEvent draws the drop line instead.
    setDropIndicatorShown(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mpStyle = new StyleNoFocusRect(style());
    setStyle(mpStyle);
    setItemDelegateForColumn(0, new ItemViewDelegatePixmap(this));
    setItemDelegateForColumn(1, new ItemViewDelegatePixmap(this));
}

LayersView::~LayersView()
{
    // The style must outlive the widget's use of it.
    setStyle(nullptr);
    delete mpStyle;
}

void LayersView::SetModel(LayersModel* model)
{
    mpModel = model;
    // setModel gives the view a new default selection model, so a LayersSelectionModel has to be
    // set after this call.
    QTableView::setModel(model);
    connect(model, &QAbstractItemModel::rowsInserted, this, &LayersView::UpdateScrollBars);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &LayersView::UpdateScrollBars);
    // Rows that come, go or move shift the selection without telling it, and a row selected
    // while they were announced may be left where it was: both follow the current layer.
    connect(model, &QAbstractItemModel::rowsInserted, this, &LayersView::FollowCurrentLayer);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &LayersView::FollowCurrentLayer);
    connect(model, &QAbstractItemModel::rowsMoved, this, &LayersView::FollowCurrentLayer);
}

void LayersView::FollowCurrentLayer()
{
    UpdateSelectedRows();
    LayerManager* layers = mpPainter ? mpPainter->GetLayerManager() : nullptr;
    if (!layers || !layers->GetCurrentLayer())
        return;
    int const position = layers->GetCurrentLayerPosition();
    // A selection of several rows is left alone as long as the current layer is among them.
    if (std::find(mSelectedRows.begin(), mSelectedRows.end(), position) == mSelectedRows.end())
        SelectRow(position);
}

void LayersView::PainterInitializationFinished()
{
    SelectCurrentLayer();
    horizontalHeader()->resizeSection(0, 32);
    horizontalHeader()->resizeSection(1, 40);
    horizontalHeader()->resizeSection(3, 30);
    fit_table_column_width(this, 2);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    if (!mpPainter || !mpPainter->GetLayerManager())
        return;
    // A layer set by HandleSelection has its row selected already; the test then keeps the
    // callback from selecting again and starting a loop.
    auto follow = [](LayersView& view, int position) {
        view.UpdateSelectedRows();
        std::vector<int> const& rows = view.mSelectedRows;
        if (std::find(rows.begin(), rows.end(), position) == rows.end())
            view.SelectRow(position);
    };
    mpPainter->GetLayerManager()->AddCurrentLayerCallback(if_alive(this, follow), true);
}

void LayersView::SelectCurrentLayer()
{
    LayerManager* layers = mpPainter ? mpPainter->GetLayerManager() : nullptr;
    if (layers)
        SelectRow(layers->GetCurrentLayerPosition());
}

void LayersView::SelectRow(int row)
{
    if (!mpModel || !selectionModel())
        return;
    // Column 1 is the first that LayersSelectionModel selects. While that model is locked its
    // select ignores both calls below, so only the current index moves.
    QModelIndex const index = mpModel->index(row, 1);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void LayersView::UpdateSelectedRows()
{
    // The set folds the cells of a row into one entry and sorts: cells in rows 3, 3 and 1 give 1,
    // 3.
    std::set<int> rows;
    for (QModelIndex const& index : selectedIndexes()) {
        if (index.row() >= 0)
            rows.insert(index.row());
    }
    mSelectedRows.assign(rows.begin(), rows.end());
}

// Defers the call to the painter's event queue, wrapped by if_alive because the view may be gone
// when it runs. Without a painter the call is dropped.
void LayersView::Post(std::function<void(LayersView&)> call)
{
    if (!mpPainter)
        return;
    mpPainter->AddQueuedEvent(if_alive(this, std::move(call)), true);
}

// Answers whether the body ran; HandleSelection relies on this to undo a click.
template <class F>
bool LayersView::Guarded(F const& body)
{
    return run_while_thread_idle(mpPainter ? mpPainter->GetStrokeRepaintThreadBase() : nullptr, body);
}

void LayersView::selectionChanged(QItemSelection const& selected, QItemSelection const& deselected)
{
    // After rows were removed, the deselected part may name cells that are gone; only those within
    // the present row and column counts go to the base class.
    QItemSelection existing;
    if (mpModel) {
        for (QModelIndex const& index : deselected.indexes()) {
            if (index.column() < mpModel->columnCount() && index.row() < mpModel->rowCount())
                existing.select(index, index);
        }
    }
    QTableView::selectionChanged(selected, existing);
    // An empty selection falls back to the current layer. Selecting it enters this method again,
    // and that inner call does the posting.
    if (selectedIndexes().isEmpty()) {
        SelectCurrentLayer();
        return;
    }
    Post([](LayersView& view) { view.HandleSelection(); });
}

void LayersView::HandleSelection()
{
    bool const done = Guarded([this] {
        UpdateSelectedRows();
        LayerManager* layers = mpPainter->GetLayerManager();
        // Only a single selected row changes the current layer; a multiple selection is just
        // reported. The rows are read when the queue gets here and may differ from those at the
        // click.
        if (layers && mSelectedRows.size() == 1 && mSelectedRows[0] >= 0 &&
            mSelectedRows[0] < layers->GetLayerCount())
            layers->SetCurrentLayer(mSelectedRows[0]);
        emit SelectionChanged(mSelectedRows);
    });
    if (done)
        return;
    // The re-render owns the current layer: the click is taken back, past the lock that
    // may have arrived meanwhile.
    auto* rows = dynamic_cast<LayersSelectionModel*>(selectionModel());
    bool const locked = rows && rows->IsLocked();
    if (rows)
        rows->SetLocked(false);
    // If this changes the selection, it posts HandleSelection once more; a second refusal finds
    // the row already selected, so the repetition ends.
    SelectCurrentLayer();
    if (rows)
        rows->SetLocked(locked);
    UpdateSelectedRows();
}

void LayersView::mousePressEvent(QMouseEvent* event)
{
    if (!mpModel)
        return;
    mPressX = static_cast<int>(std::lround(event->localPos().x()));
    mPressY = static_cast<int>(std::lround(event->localPos().y()));
    QModelIndex const index = indexAt(event->pos());
    // The model gets such a click as an edit; it returns before the base class, so it neither
    // selects a row nor begins a drag.
    if (index.isValid() && index.column() == LayersModel::VISIBILITY_COLUMN) {
        mpModel->setData(index, QVariant(), Qt::EditRole);
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void LayersView::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractItemView::mouseMoveEvent(event);
}

void LayersView::startDrag(Qt::DropActions supportedActions)
{
    if (!mpModel || !selectionModel())
        return;
    QModelIndexList const indexes = selectionModel()->selection().indexes();
    if (indexes.isEmpty())
        return;
    // dropEvent reads this as the source row; with several rows selected, the first index alone
    // counts.
    mDragRow = indexes.first().row();
    QMimeData* data = mpModel->mimeData(indexes);
    if (!data)
        return;
    delete mpDrag;
    mpDrag = new QDrag(this);
    mpDrag->setMimeData(data);
    QRect rect(0, 0, -1, -1);
    mpDrag->setPixmap(RenderDragPixmap(indexes, &rect, 0.3f));
    mpDrag->setHotSpot(
        QPoint(mPressX - horizontalOffset() - rect.left(), mPressY - verticalOffset() - rect.top()));
    // exec returns only when the drag is over, so dropEvent runs inside this call.
    mpDrag->exec(supportedActions, Qt::MoveAction);
}

QPixmap LayersView::RenderDragPixmap(QModelIndexList const& indexes, QRect* rect, float opacity) const
{
    QRect const viewportRect(0, 0, viewport()->width(), viewport()->height());
    std::vector<std::pair<QRect, QModelIndex>> cells;
    for (QModelIndex const& index : indexes) {
        QRect const r = visualRect(index);
        if (r.intersects(viewportRect)) {
            cells.emplace_back(r, index);
            *rect |= r;
        }
    }
    *rect &= viewportRect;
    if (cells.empty())
        return QPixmap();
    QPixmap pixmap(rect->size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(opacity);
    QStyleOptionViewItem option = viewOptions();
    if (wordWrap())
        option.features |= QStyleOptionViewItem::WrapText;
    option.locale = locale();
    option.locale.setNumberOptions(QLocale::OmitGroupSeparator);
    option.widget = this;
    option.state |= QStyle::State_Selected;
    for (auto const& cell : cells) {
        option.rect = cell.first.translated(-rect->topLeft());
        itemDelegate(cell.second)->paint(&painter, option, cell.second);
    }
    return pixmap;
}

// The answer is a gap, not a row: 0 lies above the first row, rowCount() below the last, and -1 is
// no target. With rows 40 high, row 1 covers 40 to 79. At y = 50 a half row further down is still
// row 1, so the gap above it is meant and the result is 1; at y = 65 only the half row upwards
// stays inside, which gives 2.
int LayersView::DropRowAt(int y) const
{
    if (!mpModel)
        return -1;
    int const b = rowAt(y);
    if (b < 0) {
        if (y < 0 || y > viewport()->height() - 1)
            return -1;
        return mpModel->rowCount();
    }
    int const h = rowHeight(b) / 2;
    if (rowAt(y + h) == b)
        return b;
    if (rowAt(y - h) == b)
        return b + 1;
    return -1;
}

void LayersView::dragEnterEvent(QDragEnterEvent* event)
{
    QAbstractItemView::dragEnterEvent(event);
}

void LayersView::dragMoveEvent(QDragMoveEvent* event)
{
    QAbstractItemView::dragMoveEvent(event);
    mDropRow = DropRowAt(static_cast<int>(std::lround(event->posF().y())));
    // Comes after the base class, whose verdict on the position it overrides.
    event->accept();
    viewport()->update();
}

void LayersView::dropEvent(QDropEvent* event)
{
    if (!mpModel)
        return;
    QAbstractItemView::dropEvent(event);
    int const from = mDragRow;
    int const to = mDropRow;
    mDropRow = -1;
    viewport()->update();
    // A gap directly above the dragged row is its present place.
    if (to < 0 || to == from || from < 0)
        return;
    // When Guarded refuses, the move is dropped and not tried again.
    Post([from, to](LayersView& view) {
        view.Guarded([&view, from, to] { view.mpModel->MoveRow_Action(from, to); });
    });
}

void LayersView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (!mpModel || state() != QAbstractItemView::DraggingState || mDropRow < 0 ||
        mDropRow > mpModel->rowCount())
        return;
    // The line lies on the top edge of the target row or, for the gap after the last, on its
    // bottom edge: three rows of 40 and mDropRow 3 give 80 + 40 = 120. An empty table keeps 0.
    int y = 0;
    int const count = mpModel->rowCount();
    if (mDropRow < count) {
        y = rowViewportPosition(mDropRow);
    } else if (count > 0) {
        y = rowViewportPosition(count - 1) + verticalHeader()->sectionSize(count - 1);
    }
    int const x = columnViewportPosition(0);
    int width = 0;
    for (int c = 0; c < mpModel->columnCount(); ++c)
        width += columnWidth(c) - (showGrid() ? 1 : 0);
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(180, 180, 180, 255), 2));
    painter.drawLine(x, y, x + width, y);
}

void LayersView::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    UpdateScrollBars();
}

void LayersView::UpdateScrollBars()
{
    if (!mpModel)
        return;
    // visualRect answers in viewport coordinates, so the rectangle is moved to the origin.
    QRect const contents(QPoint(0, 0), contentsRect().size());
    QRect const last = visualRect(mpModel->index(mpModel->rowCount() - 1, 1));
    // The strict test wants the last row clear of the edge; a row that touches it already allows
    // the bar.
    setVerticalScrollBarPolicy(contents.contains(last, true) ? Qt::ScrollBarAlwaysOff
                                                             : Qt::ScrollBarAsNeeded);
    fit_table_column_width(this, 2);
}
