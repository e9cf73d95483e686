#pragma once

#include <QListView>
#include <QPoint>
#include <QVariant>

class QPixmap;
class StyleNoFocusRect;

// What the panels' swatch and gradient lists share: a wrapping icon grid with single selection
// and no focus frame, SelectionChanged(row) for a left press and release over the same item
// (keyboard moves send none), and a vertical scroll bar only while the items do not fit.
class PanelListView : public QListView
{
    Q_OBJECT

public:
    explicit PanelListView(QWidget* parent = nullptr);
    ~PanelListView() override;

    // The first selected row, -1 when none.
    int GetSelectedRow() const;
    // The vertical scroll bar only while the last item does not fit; nothing without a model.
    void UpdateScrollBars();
    void PainterInitializationFinished() {}

signals:
    void SelectionChanged(int selectedRow);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    QPoint mPressPos;

private:
    StyleNoFocusRect* mpStyle = nullptr;
};

// A list item's picture by role: an icon that shows it also when selected (not tinted) for
// the decoration role, the pixmap itself for the two user roles, nothing otherwise.
QVariant list_item_picture(QPixmap const& pixmap, int role);
// Whether data() answers the role with a picture.
bool is_list_picture_role(int role);
