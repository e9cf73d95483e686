/*
 * Lets the user choose a detail level for the SVG export and shows how many polygons it would
 * produce. The count comes from the current editable layer's stroke and is worked out again at
 * each opening and each change of the detail.
 */
#include "vantu/qt/dialogs/dialog_export_svg.h"

#include "ui_dialog_export_svg.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"

#include <cstdint>

DialogExportSvg::DialogExportSvg(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui::DialogExportSvg)
{
    mpUi->setupUi(this);
    mpUi->spinboxDetail->setRange(1, 4);
}

// Defined here, where the included form header makes the Ui class a complete type.
DialogExportSvg::~DialogExportSvg() = default;

void DialogExportSvg::SetPainter(PainterInterface* painter)
{
    mpPainter = painter;
}

int DialogExportSvg::GetDetail() const
{
    return mpUi->spinboxDetail->value();
}

int DialogExportSvg::exec()
{
    // The current layer or its stroke may differ from the last opening, so the count is refreshed
    // before the dialog's loop starts.
    UpdatePolygonsCount();
    return QDialog::exec();
}

void DialogExportSvg::UpdatePolygonsCount()
{
    if (!mpPainter || !mpPainter->GetBrushVantu())
        return;
    auto* layer = dynamic_cast<LayerEditable*>(mpPainter->GetLayerManager()->GetCurrentLayer());
    // On this and the earlier return the label keeps its previous text.
    if (!layer || !layer->mpPath)
        return;
    auto const points = static_cast<std::int64_t>(layer->mpPath->mPoints.size());
    // At 12 polygons a point, 10 points give (10 - 2) * 12 = 96. The test for fewer than two keeps
    // a single point from giving -12, and 64 bits leave room for long strokes.
    std::int64_t const perPoint = mpPainter->GetBrushVantu()->PolygonsPerPointForSvg(GetDetail());
    // A stroke of fewer than two points has no segment to fill.
    std::int64_t const count = points < 2 ? 0 : (points - 2) * perPoint;
    mpUi->labelPolygonsCount->setText(tr("Number of polygons to render: %1").arg(count));
}

void DialogExportSvg::on_spinboxDetail_valueChanged(int /*value*/)
{
    UpdatePolygonsCount();
}
