#pragma once

#include <QListWidget>

// A list widget whose width is fixed to its widest item, so that the items stand in one
// column.
class ListWidgetOneColumn : public QListWidget
{
    Q_OBJECT

public:
    explicit ListWidgetOneColumn(QWidget* parent);
    ~ListWidgetOneColumn() override;

    // Sizes every item and the grid to the largest item (width + 5) and fixes the widget's
    // width to that. Call once the items exist.
    void FitWidthToItems();
};
