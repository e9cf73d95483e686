/*
 * Moves colours between the swatch grid and drag and drop. A mouse move past the platform's drag
 * distance wraps the selected swatch's colour in MIME data and runs a copy drag; a drop goes
 * through AcceptsDrop into ColorsModel::AddColor, and the row it returns becomes the current one.
 * SetModel has to run first: without a model no drag starts and no drop is taken.
 */
#include "vantu/qt/panels/colors_view.h"

#include "vantu/qt/panels/colors_model.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

ColorsView::ColorsView(QWidget* parent)
    : PanelListView(parent)
{}

void ColorsView::SetModel(ColorsModel* model)
{
    setModel(model);
    mpModel = model;
}

// The caller owns the result; StartColorDrag passes it on to the QDrag.
QMimeData* ColorsView::CreateDragMimeData() const
{
    int const row = GetSelectedRow();
    if (row < 0 || !mpModel)
        return nullptr;
    auto* mime = new QMimeData;
    mime->setColorData(mpModel->GetColor(row));
    return mime;
}

void ColorsView::StartColorDrag()
{
    QMimeData* mime = CreateDragMimeData();
    if (!mime)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    ExecDrag(drag);
}

void ColorsView::ExecDrag(QDrag* drag)
{
    drag->exec(Qt::CopyAction);
}

void ColorsView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if ((event->pos() - mPressPos).manhattanLength() >= QApplication::startDragDistance())
        StartColorDrag();
}

bool ColorsView::AcceptsDrop(QDropEvent const* event) const
{
    // source() is null for a drag from another application, so those pass while this view's own
    // are refused.
    return event->mimeData() && event->mimeData()->hasColor() && event->source() != this;
}

void ColorsView::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsDrop(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ColorsView::dragMoveEvent(QDragMoveEvent* event)
{
    // The list view's own move handling takes only internal moves; colours are welcome anywhere.
    if (AcceptsDrop(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ColorsView::dropEvent(QDropEvent* event)
{
    if (!AcceptsDrop(event) || !mpModel) {
        event->ignore();
        return;
    }
    QColor const color = qvariant_cast<QColor>(event->mimeData()->colorData());
    int const row = mpModel->AddColor(color);
    // Colour data that holds no colour adds nothing.
    if (row < 0) {
        event->ignore();
        return;
    }
    // AddColor also answers the row of an equal swatch, so dropping a listed colour selects the
    // existing one.
    setCurrentIndex(mpModel->index(row, 0));
    event->acceptProposedAction();
}
