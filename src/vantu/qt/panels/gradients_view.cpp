/*
 * Sets its icon size in the constructor, because SetModel hands that size to the model for the
 * previews.
 */
#include "vantu/qt/panels/gradients_view.h"

#include "vantu/qt/panels/gradients_model.h"

GradientsView::GradientsView(QWidget* parent)
    : PanelListView(parent)
{
    setIconSize(QSize(40, 14));
}

void GradientsView::SetModel(GradientsModel* model)
{
    setModel(model);
    mpModel = model;
    if (mpModel)
        mpModel->SetPreviewSize(iconSize());
}
