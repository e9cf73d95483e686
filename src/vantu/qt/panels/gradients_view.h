#pragma once

#include "vantu/qt/panels/panel_list_view.h"

class GradientsModel;

// The saved gradients as a wrapping grid of 40 × 14 previews. It takes only its own internal
// drags, so a colour dragged onto it is refused.
class GradientsView : public PanelListView
{
    Q_OBJECT

public:
    explicit GradientsView(QWidget* parent = nullptr);

    // Shows the model and renders its previews at this view's icon size.
    void SetModel(GradientsModel* model);

private:
    GradientsModel* mpModel = nullptr;
};
