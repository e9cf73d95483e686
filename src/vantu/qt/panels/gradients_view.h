#pragma once

#include <QListView>
#include <QPoint>

class GradientsModel;
class StyleNoFocusRect;

// The saved gradients as a wrapping grid of previews with single selection. A left press and
// release over the same item reports that row with SelectionChanged; keyboard moves do not.
// It takes only its own internal drags.
class GradientsView : public QListView
{
    Q_OBJECT

public:
    explicit GradientsView(QWidget* parent = nullptr);
    ~GradientsView() override;

    // Shows the model and renders its previews at this view's icon size.
    void SetModel(GradientsModel* model);
    // The first selected row, -1 when none.
    int GetSelectedRow() const;
    // The vertical scroll bar only while the last item does not fit.
    void UpdateScrollBars();
    void PainterInitializationFinished() {}

signals:
    void SelectionChanged(int selectedRow);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    GradientsModel* mpModel = nullptr;
    StyleNoFocusRect* mpStyle = nullptr;
    QPoint mPressPos;
};

// The shared behaviour of the panels' list views: the set-up, the click that reports a row
// and the scroll bar fit.
namespace list_view_helpers {

void setup_icon_grid(QListView* view);
int selected_row(QListView const* view);
void update_scroll_bars(QListView* view);
// The row clicked when the press at pressPos and the release at releasePos hit the same item,
// else -1.
int clicked_row(QListView const* view, QPoint const& pressPos, QPoint const& releasePos);

} // namespace list_view_helpers
