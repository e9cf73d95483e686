#pragma once

#include "vantu/layers/layer_rows.h"

#include <QItemSelectionModel>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>

#include <vector>

class LayersModel;
class PainterQtInterface;
class QDrag;
class StyleNoFocusRect;

// A selection model that widens every selection to whole rows from column 1 (the eye cell
// is never selected) and ignores every request while it is locked: the layers panel locks
// it while the stroke re-render runs, so that the current layer cannot change under it.
class LayersSelectionModel : public QItemSelectionModel
{
public:
    explicit LayersSelectionModel(QAbstractItemModel* model);

    void select(QItemSelection const& selection, QItemSelectionModel::SelectionFlags command) override;
    using QItemSelectionModel::select;

    void SetLocked(bool locked) { mLocked = locked; }
    bool IsLocked() const { return mLocked; }

private:
    QAbstractItemModel* mpItemModel;
    bool mLocked = false;
};

// Draws a cell's picture (the eye, the thumbnail) centred in the cell, over the usual
// background and selection.
class ItemViewDelegatePixmap : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ItemViewDelegatePixmap(QObject* parent);

    void paint(QPainter* painter, QStyleOptionViewItem const& option,
               QModelIndex const& index) const override;
    QSize sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const override;
};

// The layer list: row r is the layer at display position r. It keeps the selection and the
// current layer in step both ways, reorders layers by dragging rows (drawing its own drop
// line), toggles visibility by a press on the eye, and keeps the sorted selected rows that
// the panel's commands read.
//
// Changes of the layer stack are never made in the event handlers: they are posted into
// the canvas's main loop, where they are refused while the stroke re-render runs.
class LayersView : public QTableView, public LayerSelectionView
{
    Q_OBJECT

public:
    explicit LayersView(QWidget* parent = nullptr);
    ~LayersView() override;

    void SetModel(LayersModel* model);
    void SetPainter(PainterQtInterface* painter) { mpPainter = painter; }
    void PainterInitializationFinished();

    void SelectRow(int row);
    void UpdateSelectedRows() override;
    std::vector<int> const& GetSelectedRows() const { return mSelectedRows; }

    // The insertion boundary at viewport height y: 0 before the first row, the row count
    // after the last, -1 for none.
    int DropRowAt(int y) const;
    int GetDropRow() const { return mDropRow; }
    int GetDragRow() const { return mDragRow; }
    // Sets the row a drag started from (as startDrag does), for a drop made without one.
    void SetDragRow(int row) { mDragRow = row; }
    QPixmap RenderDragPixmap(QModelIndexList const& indexes, QRect* rect, float opacity) const;

public slots:
    void SelectCurrentLayer();

signals:
    void SelectionChanged(std::vector<int> selectedRows);

protected slots:
    void UpdateScrollBars();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void selectionChanged(QItemSelection const& selected, QItemSelection const& deselected) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    // Runs the call in the next main-loop pass (at once inside one) while the view lives.
    void Post(std::function<void(LayersView&)> call);
    // Inside a pass: holds the re-render's lock; false (and nothing done) while it runs.
    template <class F>
    bool Guarded(F const& body);
    void HandleSelection();
    // The list mirrors the view's selection again, with the current layer's row in it.
    void FollowCurrentLayer();

    int mDragRow = -1;
    LayersModel* mpModel = nullptr;
    int mDropRow = -1;
    int mPressX = 0;
    int mPressY = 0;
    QDrag* mpDrag = nullptr;
    PainterQtInterface* mpPainter = nullptr;
    std::vector<int> mSelectedRows;
    StyleNoFocusRect* mpStyle = nullptr;
};
