#include "vantu/qt/render_commands.h"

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
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/view/canvas.h"

#include <QFileDialog>

#include <memory>
#include <utility>

RenderCommands::RenderCommands(WindowCommandContext context, PanelControls& controls,
                               std::function<QFileDialog*()> svgFileDialog)
    : mContext(std::move(context))
    , mControls(controls)
    , mSvgFileDialog(std::move(svgFileDialog))
{
    mpDialogPolygonFiller = new DialogPolygonFiller(&mContext.window);
    connect(mpDialogPolygonFiller, &QDialog::accepted, this, [this] {
        mContext.core.Painter().AddQueuedEvent([this] { DialogPolygonFillerAccepted_Process(); }, true);
    });
    mpDialogExportSvg = new DialogExportSvg(&mContext.window);
    connect(mpDialogExportSvg, &QDialog::accepted, this, [this] { mSvgFileDialog()->show(); });
}

void RenderCommands::PainterCoreInitialized()
{
    mpDialogPolygonFiller->mpPainter = &mContext.core.Painter();
    mpDialogExportSvg->SetPainter(&mContext.core.Painter());
}

bool RenderCommands::CheckStrokeForPolygonFill(QString const& refusal, QString const& question, bool autoSave)
{
    LayerManager* layers = mContext.core.Painter().GetLayerManager();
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
    if (!filled && mContext.ask(get_product_name(), question, DialogQuestion::Yes | DialogQuestion::No) ==
                       DialogQuestion::No)
        return false;
    return true;
}

void RenderCommands::HiresRender()
{
    if (!CheckStrokeForPolygonFill(
            tr("Hires renderer works only for vector layers."),
            tr("Would you like to render and fill the brush stroke with the HiRes renderer?"), false))
        return;
    mpDialogPolygonFiller->exec();
}

void RenderCommands::ExportToSvg()
{
    if (!CheckStrokeForPolygonFill(tr("Please select a vector layer first."),
                                   tr("Would you like to export filled brush stroke? SVG export does not "
                                      "currently support the line mode."),
                                   true))
        return;
    mpDialogExportSvg->exec();
}

void RenderCommands::ExportSvgFileDialogAccepted()
{
    QStringList const files = mSvgFileDialog()->selectedFiles();
    if (!files.isEmpty())
        ExportToSvg(files.first());
}

void RenderCommands::ExportToSvg(QString const& filename)
{
    mContext.core.Painter().AddQueuedEvent([this, filename] { ExportToSvg_Process(filename); }, true);
}

void RenderCommands::SwitchOnPolygonFill(int detail)
{
    CanvasCore& core = mContext.core;
    mControls.SetEditorMod(EditorMods::PAINT);
    mControls.SetEditorButtonsByMod(EditorMods::PAINT);
    core.Painter().EnableParametersChanged(false);
    ScopedGuard enable([&core] { core.Painter().EnableParametersChanged(true); });
    // A pass still winding down reads these values at its frames.
    ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
    core.Painter().GetBrushVantu()->SwitchOnPolygonFill(detail);
}

void RenderCommands::DialogPolygonFillerAccepted_Process()
{
    CanvasCore& core = mContext.core;
    // The copy below must not catch a pass half-way through the layer.
    ThreadBase* thread = core.Painter().GetStrokeRepaintThreadBase();
    if (thread->IsRunning())
        thread->Stop();
    SwitchOnPolygonFill(mpDialogPolygonFiller->GetDetail());
    // A cancel puts back what the layer showed before the render.
    core.Rerender().KeepLayerCopy(-1);
    core.Painter().RepaintEditorVantuStroke(false, nullptr, -1);
}

void RenderCommands::ExportToSvg_Process(QString filename)
{
    CanvasCore& core = mContext.core;
    // Throws before anything changed when the file cannot be opened.
    auto writer = std::make_unique<SvgPolygonWriter>(
        filename, core.Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary());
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
        core.Painter().GetBrushVantu()->mpPolygonWriter = writer.release();
    }
    SwitchOnPolygonFill(mpDialogExportSvg->GetDetail());
    core.Rerender().KeepLayerCopy(-1);
    core.Painter().RepaintEditorVantuStroke(false, nullptr, -1);
}

void RenderCommands::StopRenderOnEscape()
{
    CanvasCore& core = mContext.core;
    ThreadBase* thread = core.Painter().GetStrokeRepaintThreadBase();
    BrushVantu* brush = core.Painter().GetBrushVantu();
    if (!thread || !brush)
        return;
    bool stop = false;
    {
        ThreadBase::Locker lock(thread);
        stop = thread->IsRunning() &&
               brush->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS)->GetValue();
    }
    // The re-render of every vector layer after a resize stops too, whatever it renders with.
    bool const chain = core.Rerender().IsRepaintingAllEditableLayers();
    if (!stop && !chain)
        return;
    // Stop waits for the worker, which takes the mutex at every frame: never hold it here.
    if (thread->IsRunning())
        thread->Stop();
    core.Painter().EnableParametersChanged(false);
    {
        ThreadBase::Locker lock(thread);
        ParameterBool* fillPolygons = brush->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
        fillPolygons->SetValue(false);
        fillPolygons->ProcessOnChange();
    }
    core.Painter().EnableParametersChanged(true);
    // The interrupted layer gets back the pixels it had before the pass; a pass that ended
    // before the Esc keeps what it rendered.
    core.Rerender().RestoreLayerCopyOfCutPass();
    if (chain)
        core.Rerender().CancelRepaintAllEditableLayers();
    core.Painter().GetLayerManager()->RecompositeCurrentLayer();
}
