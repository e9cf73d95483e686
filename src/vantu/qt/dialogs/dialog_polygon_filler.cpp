#include "vantu/qt/dialogs/dialog_polygon_filler.h"

#include "common/qt/thread_base.h"
#include "ui_dialog_polygon_filler.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"

#include <QLayout>

#include <memory>

DialogPolygonFiller::DialogPolygonFiller(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui::DialogPolygonFiller)
{
    mpUi->setupUi(this);
    mpUi->spinboxDetail->setMinimum(1);
    mpUi->spinboxDetail->setMaximum(5);
}

DialogPolygonFiller::~DialogPolygonFiller()
{
    delete mpUi;
}

int DialogPolygonFiller::GetDetail() const
{
    return mpUi->spinboxDetail->value();
}

int DialogPolygonFiller::exec()
{
    UpdatePolygonsCount();
    return QDialog::exec();
}

void DialogPolygonFiller::on_spinboxDetail_valueChanged(int /*value*/)
{
    UpdatePolygonsCount();
}

void DialogPolygonFiller::UpdatePolygonsCount()
{
    if (!mpPainter)
        return;
    LayerManager* layers = mpPainter->GetLayerManager();
    auto* layer = layers ? dynamic_cast<LayerEditable*>(layers->GetCurrentLayer()) : nullptr;
    BrushVantu* brush = mpPainter->GetBrushVantu();
    if (!layer || !layer->mpPath || !brush)
        return;

    long long points = 0;
    long long perPoint = 0;
    {
        // A background re-render writes the brush state that the count reads.
        std::unique_ptr<ThreadBase::Locker> lock;
        if (ThreadBase* thread = mpPainter->GetStrokeRepaintThreadBase())
            lock = std::make_unique<ThreadBase::Locker>(thread);
        points = static_cast<long long>(layer->mpPath->mPoints.size());
        perPoint = brush->PolygonsPerPointForFill(mpUi->spinboxDetail->value());
    }
    // Counted in 64 bits: a long stroke at a high detail passes the int range. Below two
    // points there is nothing to render.
    long long const count = points >= 2 ? (points - 2) * perPoint : 0;
    mpUi->labelPolygonsCount->setText(tr("Number of polygons to render: %1").arg(count));
    // A longer count widens the dialog; the wrapped note under it may then need more lines
    // than the height left for it, which would cut off its last line.
    if (QLayout* layout = this->layout()) {
        layout->activate();
        int const needed = layout->totalHeightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
}
