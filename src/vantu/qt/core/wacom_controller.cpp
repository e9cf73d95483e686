/*
 * Decides which tablet events change the stored pressure, and passes the value on to
 * ApplyPressure.
 */
#include "vantu/qt/core/wacom_controller.h"

#include "common/qt/settings.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/layers/painter_interface.h"

#include <QTabletEvent>

void WacomController::TabletEvent(QTabletEvent const& event)
{
    if (!mpPainter || !mpPainter->IsArtworkInitialized())
        return;
    // Handled before the drawing check, so the pressure returns to 0 even if the brush has already
    // stopped drawing.
    if (event.type() == QEvent::TabletRelease) {
        ApplyPressure(0.0f);
        return;
    }
    if (event.type() != QEvent::TabletMove)
        return;
    BrushManager* manager = mpPainter->GetBrushManager();
    if (!manager || !manager->mpCurrentBrush || !manager->mpCurrentBrush->IsDrawing())
        return;
    // Looked up on each accepted move; this class caches no setting.
    Settings settings;
    settings.beginGroup("wacom");
    if (settings.value("use_pressure").toBool())
        ApplyPressure(static_cast<float>(event.pressure()));
}
