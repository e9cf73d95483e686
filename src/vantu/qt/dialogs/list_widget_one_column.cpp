/*
 * Measures the items in one pass, then applies the largest size to all of them.
 */
#include "vantu/qt/dialogs/list_widget_one_column.h"

#include <QStyledItemDelegate>

ListWidgetOneColumn::ListWidgetOneColumn(QWidget* parent)
    : QListWidget(parent)
{}

ListWidgetOneColumn::~ListWidgetOneColumn() = default;

void ListWidgetOneColumn::FitWidthToItems()
{
    int width = -1;
    int height = -1;
    QStyledItemDelegate delegate;
    QStyleOptionViewItem const options = viewOptions();
    for (int i = 0; i < count(); ++i) {
        QSize const hint = delegate.sizeHint(options, indexFromItem(item(i)));
        width = qMax(width, hint.width());
        height = qMax(height, hint.height());
    }
    width += 5;
    QSize const cell(width, height);
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(cell);
    setGridSize(cell);
    // Adds back the frame around the contents: a widget 104 wide with contents 100 wide and cells
    // of 85 is fixed at 89.
    int const fixed = this->width() - contentsRect().width() + cell.width();
    setMaximumWidth(fixed);
    setMinimumWidth(fixed);
}
