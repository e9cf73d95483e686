#pragma once

#include "vantu/qt/panels/panel_list_view.h"

class ColorsModel;
class QDrag;
class QMimeData;

// The swatches as a wrapping grid of small squares with single selection. A left press and
// release over the same swatch reports its row with SelectionChanged. A drag from a selected
// swatch carries its colour (a copy); a colour dropped from elsewhere is added and selected.
// Its own drags are refused, so swatches keep their colour order.
class ColorsView : public PanelListView
{
    Q_OBJECT

public:
    explicit ColorsView(QWidget* parent = nullptr);

    void SetModel(ColorsModel* model);
    // Drags the selected swatch's colour; nothing without a selection.
    void StartColorDrag();
    // The colour payload of the selected swatch; null without a selection.
    QMimeData* CreateDragMimeData() const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Runs the drag; tests take it over instead of entering the platform's drag loop.
    virtual void ExecDrag(QDrag* drag);

private:
    bool AcceptsDrop(QDropEvent const* event) const;

    ColorsModel* mpModel = nullptr;
};
