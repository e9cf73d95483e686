// The main window's layer and effect commands, and the developer's image dumps.
#include "common/qt/message_box.h"
#include "common/qt/thread_base.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QAction>
#include <QImage>

namespace {

// False also when there is no layer manager or no current layer, so callers need no null test of
// their own.
bool current_layer_is(CanvasCore& core, LayerType::Enum type)
{
    Layer* layer =
        core.Painter().GetLayerManager() ? core.Painter().GetLayerManager()->GetCurrentLayer() : nullptr;
    return layer && layer->GetType() == type;
}

void save_png(Image const* image, QString const& name)
{
    if (image)
        qimage_from_image(*image, BoundingBox<int>{}).save(name);
}

} // namespace

// The modal dialog does the rest; here only the layer's type is checked, so a vector layer gets a
// message instead of the dialog.
void MainWindow::EffectGlow()
{
    if (!current_layer_is(mpGLWidget->GetCore(), LayerType::BITMAP)) {
        show_information_message(tr("Filters can be applied only on bitmap layers."));
        return;
    }
    mpDialogEffectGlow->exec();
}

void MainWindow::EffectBlur()
{
    if (!current_layer_is(mpGLWidget->GetCore(), LayerType::BITMAP)) {
        show_information_message(tr("Filters can be applied only on bitmap layers."));
        return;
    }
    mpDialogEffectBlur->exec();
}

void MainWindow::ConvertLayerToBitmap()
{
    if (current_layer_is(mpGLWidget->GetCore(), LayerType::VECTOR))
        mpPanelLayers->ConvertLayerToBitmap();
    else
        show_information_message(tr("Only vector layers can be rasterized."));
}

// Flips the flag on the one-frame image and then copies the result to the menu item, so the check
// mark shows the flag itself and not a second toggle of its own.
void MainWindow::SetTiling()
{
    CanvasCore& core = mpGLWidget->GetCore();
    ImageOneFrame* frame = core.Painter().GetImageOneFrame();
    if (!frame)
        return;
    // Declared outside the block so that the menu item is updated after the lock is released; the
    // lock covers just the read and the write of the flag.
    bool tiling = false;
    {
        // The repaint thread's pass reads the flag at every frame.
        ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
        tiling = !frame->GetTiling();
        frame->SetTiling(tiling);
    }
    if (mpActionTileLayer)
        mpActionTileLayer->setChecked(tiling);
}

void MainWindow::SwitchSafeBoundary()
{
    // The flag lives in the viewport and is flipped there; with no viewport nothing happens.
    Viewport* viewport = mpGLWidget->GetCore().Painter().GetViewport();
    if (viewport)
        viewport->SetShowSafeBoundary(!viewport->GetShowSafeBoundary());
}

void MainWindow::SwitchFillPolygons()
{
    CanvasCore& core = mpGLWidget->GetCore();
    BrushVantu* brush = core.Painter().GetBrushVantu();
    if (!brush)
        return;
    // The lock is held to the end of the function: the new value and its ProcessOnChange belong
    // together, and no pass of the repaint thread should fall between them.
    ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
    ParameterBool* fillPolygons = brush->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
    fillPolygons->SetValue(!fillPolygons->GetValue());
    fillPolygons->ProcessOnChange();
}

// ---- Developer image dumps (relative names: the working directory) ----

void MainWindow::DebugSaveCurrentLayer()
{
    LayerManager* layers = mpGLWidget->GetCore().Painter().GetLayerManager();
    // No manager, no current layer and a layer that is no bitmap all end as null here, and then no
    // file is written.
    auto* layer = layers ? dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer()) : nullptr;
    if (layer)
        save_png(layer->GetImage(), "layer.png");
}

void MainWindow::DebugSaveCanvas()
{
    Canvas* canvas = mpGLWidget->GetCore().Painter().GetCanvas();
    if (canvas)
        save_png(canvas->GetImage(), "canvas.png");
}

void MainWindow::DebugSaveViewport()
{
    Viewport* viewport = mpGLWidget->GetCore().Painter().GetViewport();
    if (viewport)
        save_png(viewport->mpViewportImage, "viewport.png");
}

void MainWindow::DebugSaveImageOneFrame()
{
    ImageOneFrame* frame = mpGLWidget->GetCore().Painter().GetImageOneFrame();
    // Unlike the other dumps, this one is written by the frame itself, as text rather than PNG.
    if (frame)
        frame->SaveAsText("image_one_frame.dat");
}
