#pragma once

#include "vantu/qt/window_commands.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>

class DialogExportSvg;
class DialogPolygonFiller;
class PanelControls;
class QFileDialog;

// The HiRes render and the SVG export of a vector layer's stroke: both replay the stroke
// with polygon fill on the repaint thread, the export also writing every polygon to a
// file. Esc stops such a render.
//
// A QObject so that the dialogs' connections end with it; its messages keep the main
// window's translation context.
class RenderCommands : public QObject
{
    Q_DECLARE_TR_FUNCTIONS(MainWindow)

public:
    // Makes the detail dialogs of both commands, children of the context's window.
    // svgFileDialog: the window's SVG file dialog, made on its first use.
    RenderCommands(WindowCommandContext context, PanelControls& controls,
                   std::function<QFileDialog*()> svgFileDialog);

    // The detail dialogs work on the painter once it is there.
    void PainterCoreInitialized();

    void HiresRender();
    // The detail dialog, then the file dialog, then the export.
    void ExportToSvg();
    // The SVG file dialog was accepted: the export into its file.
    void ExportSvgFileDialogAccepted();
    // Posts the SVG export of the current vector layer's stroke into that file.
    void ExportToSvg(QString const& filename);
    // Esc: a polygon-fill render (or the re-render of every vector layer after a resize)
    // stops and the interrupted layer gets back what it showed before.
    void StopRenderOnEscape();

    DialogPolygonFiller* GetDialogPolygonFiller() const { return mpDialogPolygonFiller; }
    DialogExportSvg* GetDialogExportSvg() const { return mpDialogExportSvg; }

private:
    // The checks and question the HiRes render and the SVG export share; false: stop.
    bool CheckStrokeForPolygonFill(QString const& refusal, QString const& question, bool autoSave);
    void DialogPolygonFillerAccepted_Process();
    void ExportToSvg_Process(QString filename);
    // Fill-polygon parameters on at the given detail, the editor in PAINT mode.
    void SwitchOnPolygonFill(int detail);

    WindowCommandContext mContext;
    PanelControls& mControls;
    std::function<QFileDialog*()> mSvgFileDialog;
    DialogPolygonFiller* mpDialogPolygonFiller = nullptr;
    DialogExportSvg* mpDialogExportSvg = nullptr;
};
