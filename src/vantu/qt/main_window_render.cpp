// The HiRes render and the SVG export of a vector layer's stroke: both replay the stroke
// with polygon fill on the repaint thread, the export also writing every polygon to a file.
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/thread_base.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/svg_polygon_writer.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_export_svg.h"
#include "vantu/qt/dialogs/dialog_polygon_filler.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/view/canvas.h"

#include <QFileDialog>

#include <memory>

bool MainWindow::CheckStrokeForPolygonFill(QString const& refusal, QString const& question, bool autoSave)
{
    CanvasCore& core = mpGLWidget->GetCore();
    LayerManager* layers = core.GetLayerManager();
    auto* layer = layers ? dynamic_cast<LayerEditable*>(layers->GetCurrentLayer()) : nullptr;
    if (!layer || !layer->mpPath) {
        show_information_message(refusal);
        return false;
    }
    if (layer->mpPath->mPoints.empty()) {
        show_information_message(tr("The selected layer is empty."));
        return false;
    }
    if (autoSave)
        AutoSaver::GetInstance()->Save();
    bool const filled =
        layer->mpPath->mPaintParams.mBrushParameters.GetBool(BrushVantuParameterIds::DO_FILL)->GetValue();
    // A box closed without an answer goes on as Yes.
    if (!filled &&
        Ask(get_product_name(), question, DialogQuestion::Yes | DialogQuestion::No) == DialogQuestion::No)
        return false;
    return true;
}

void MainWindow::HiresRender()
{
    if (!CheckStrokeForPolygonFill(
            tr("Hires renderer works only for vector layers."),
            tr("Would you like to render and fill the brush stroke with the HiRes renderer?"), false))
        return;
    mpDialogPolygonFiller->exec();
}

void MainWindow::ExportToSvg()
{
    if (!CheckStrokeForPolygonFill(tr("Please select a vector layer first."),
                                   tr("Would you like to export filled brush stroke? SVG export does not "
                                      "currently support the line mode."),
                                   true))
        return;
    mpDialogExportSvg->exec();
}

void MainWindow::DialogPolygonFillerAccepted()
{
    mpGLWidget->GetCore().AddQueuedEvent([this] { DialogPolygonFillerAccepted_Process(); }, true);
}

void MainWindow::DialogExportSvgAccepted()
{
    GetExportSvgFileDialog()->show();
}

void MainWindow::ExportSvgFileDialogAccepted()
{
    QStringList const files = GetExportSvgFileDialog()->selectedFiles();
    if (!files.isEmpty())
        ExportToSvg(files.first());
}

void MainWindow::ExportToSvg(QString const& filename)
{
    mpGLWidget->GetCore().AddQueuedEvent([this, filename] { ExportToSvg_Process(filename); }, true);
}

void MainWindow::SwitchOnPolygonFill(int detail)
{
    CanvasCore& core = mpGLWidget->GetCore();
    mpPanelControls->SetEditorMod(EditorMods::PAINT);
    mpPanelControls->SetEditorButtonsByMod(EditorMods::PAINT);
    core.EnableParametersChanged(false);
    ScopedGuard enable([&core] { core.EnableParametersChanged(true); });
    // A pass still winding down reads these values at its frames.
    ThreadBase::Locker lock(core.GetStrokeRepaintThreadBase());
    core.GetBrushVantu()->SwitchOnPolygonFill(detail);
}

void MainWindow::DialogPolygonFillerAccepted_Process()
{
    // The copy below must not catch a pass half-way through the layer.
    ThreadBase* thread = mpGLWidget->GetCore().GetStrokeRepaintThreadBase();
    if (thread->IsRunning())
        thread->Stop();
    SwitchOnPolygonFill(mpDialogPolygonFiller->GetDetail());
    CanvasCore& core = mpGLWidget->GetCore();
    // A cancel puts back what the layer showed before the render.
    core.Rerender().KeepLayerCopy(-1);
    core.RepaintEditorVantuStroke(false, nullptr, -1);
}

void MainWindow::ExportToSvg_Process(QString filename)
{
    CanvasCore& core = mpGLWidget->GetCore();
    // Throws before anything changed when the file cannot be opened.
    auto writer =
        std::make_unique<SvgPolygonWriter>(filename, core.GetCanvas()->GetBoundingBoxWithoutSafeBoundary());
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    // The worker completes the document at the end of its pass; a failure there (the final
    // write, the rename) is reported with the pass.
    writer->SetOnFailure([thread](QString const& message) { thread->FailPass(message); });
    // A running pass would take the writer as its own at its end: it is handed over only
    // between passes.
    if (thread->IsRunning())
        thread->Stop();
    {
        ThreadBase::Locker lock(thread);
        core.GetBrushVantu()->mpPolygonWriter = writer.release();
    }
    SwitchOnPolygonFill(mpDialogExportSvg->GetDetail());
    core.Rerender().KeepLayerCopy(-1);
    core.RepaintEditorVantuStroke(false, nullptr, -1);
}
