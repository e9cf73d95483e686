/*
 * Builds the canvas and its dock panels and connects them through signals. The panels exist before
 * the painting core does, so each gets its painter in a PainterCoreInitialized handler, SetPainter
 * first and PainterInitializationFinished after it. From then on canvas signals update the panels,
 * and parameter changes in the controls and the palette go back to the painter. ShowAndWaitForCore
 * has to succeed before a test relies on any of this.
 */
#include "support/panels/panels_test_window.h"

#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/panels/panel_brush_presets.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/qt/panels/panel_layers.h"

#include <QApplication>
#include <QDockWidget>
#include <QTest>

namespace vz_test {

PanelsTestWindow::PanelsTestWindow()
{
    setWindowTitle("panels");
    mpControls = new PanelControls;
    mpToolsDock = new QDockWidget(tr("Tools"), this);
    mpToolsDock->setObjectName("dockTools");
    mpToolsDock->setWidget(mpControls);
    addDockWidget(Qt::LeftDockWidgetArea, mpToolsDock);

    // The panels ask their questions with the question dialog, as in the main window.
    mOldQuestionHook = set_panel_question_hook(
        [](QWidget* parent, QString const& title, QString const& text, int buttons, int defaultButton) {
            // exec() blocks until the question is answered, so the panel that asked gets the
            // result as a plain return value.
            DialogQuestion question(title, text, buttons, defaultButton, parent);
            question.exec();
            return question.mResult;
        });
    // The right docks are added in the order palette, brushes, layers, which is also their order
    // from top to bottom.
    mpPalette = new PanelGradients;
    mpPaletteDock = AddRightDock(tr("Palette"), mpPalette);
    mpPaletteDock->setObjectName("dockPalette");
    mpBrushPresets = new PanelBrushPresets;
    mpBrushesDock = AddRightDock(tr("Brushes"), mpBrushPresets);
    mpBrushesDock->setObjectName("dockBrushes");

    mpCanvas = new GLWidget(this);
    setCentralWidget(mpCanvas);
    CanvasCore& core = mpCanvas->GetCore();
    PanelGradients* palette = mpPalette;
    // The painter asks the palette for the gradient when it needs it and hands changed gradients
    // and colours back through the other two. The lambdas hold the panel's pointer, so the palette
    // has to outlive the painter's use of them.
    core.Painter().SetGradientCallbacks(
        [palette] { return palette->GetGradient(); },
        [palette](Gradient const& gradient) { palette->SetGradient(gradient); },
        [palette](QColor const& c) { palette->SetBasicColor(c); });
    core.SetSplashScreenVisible(false);

    PanelControls* controls = mpControls;
    // The panel is the connection's context object, so the lambda is no longer called once the
    // panel is destroyed.
    connect(mpCanvas, &GLWidget::PainterCoreInitialized, controls, [this, controls] {
        controls->SetPainter(&mpCanvas->GetCore().Painter());
        controls->PainterInitializationFinished();
    });
    connect(mpCanvas, &GLWidget::FpsChanged, controls, &PanelControls::PrintFrameRate);
    connect(mpCanvas, &GLWidget::DrawingBrushIconModeChanged, controls,
            &PanelControls::DrawingBrushIconModeChanged);
    // The signal's flag goes straight into setDisabled: the controls are disabled while the mode
    // is on and enabled again when it ends.
    connect(mpCanvas, &GLWidget::DrawingBrushIconModeChanged, controls, &QWidget::setDisabled);
    connect(mpCanvas, &GLWidget::ScalableImageStarted, controls, &PanelControls::OnScalableImageStarted);
    // Placing and cancelling both end the placement, so they share one slot.
    connect(mpCanvas, &GLWidget::ScalableImagePlaced, controls,
            &PanelControls::OnScalableImagePlacedOrCanceled);
    connect(mpCanvas, &GLWidget::ScalableImageCanceled, controls,
            &PanelControls::OnScalableImagePlacedOrCanceled);
    // The lambda drops whatever the signal carries; the painter is only told that something
    // changed.
    connect(controls, &PanelControls::ParametersChanged, &core,
            [&core] { core.Painter().OnParametersChanged(); });

    // The layers panel on the right.
    mpLayers = new PanelLayers;
    AddRightDock(tr("Layers"), mpLayers)->setObjectName("dockLayers");
    PanelLayers* layers = mpLayers;
    connect(mpCanvas, &GLWidget::PainterCoreInitialized, layers, [this, layers] {
        CanvasCore& c = mpCanvas->GetCore();
        layers->SetPainter(&c.Painter());
        layers->PainterInitializationFinished();
        // Connected here because the thread is reached through the core. Queued, so the slot runs
        // from the event loop of the panel's thread, as widget code must, even when Progress is
        // emitted on the painting thread.
        connect(c.GetStrokeRepaintThread(), &PaintingThread::Progress, layers,
                &PanelLayers::CreateProgressBar, Qt::QueuedConnection);
    });
    connect(mpCanvas, &GLWidget::PainterArtworkInitialized, layers, &PanelLayers::PainterArtworkInitialized);
    connect(mpCanvas, &GLWidget::LayerChanged, layers, &PanelLayers::LayerChanged);
    connect(mpCanvas, &GLWidget::MouseClicked, layers, &PanelLayers::SelectCurrentLayer);

    // Has to be connected before the presets' handler of the same signal. Slots run in the order
    // of connection, and the presets read the palette's gradient in theirs, which must come after
    // the palette's own initialisation.
    connect(mpCanvas, &GLWidget::PainterCoreInitialized, palette, [this, palette] {
        palette->SetPainter(&mpCanvas->GetCore().Painter());
        palette->PainterInitializationFinished();
    });
    connect(palette, &PanelGradients::ParametersChanged, &core,
            [&core] { core.Painter().OnParametersChanged(); });

    // The brush presets: the palette's gradient after the hand-over, then the panels' wiring.
    PanelBrushPresets* presets = mpBrushPresets;
    connect(mpCanvas, &GLWidget::PainterCoreInitialized, presets, [this, presets, palette] {
        presets->SetPainter(&mpCanvas->GetCore().Painter());
        presets->PainterInitializationFinished();
        // A copy of the state at start-up; later the presets send their gradients to the palette
        // through ChangeGradient.
        presets->SetGradient(palette->GetGradient());
        // Asked anew at each call, so the answer follows the palette's current mode.
        presets->SetIsBasicColorUsed([palette] { return !palette->IsGradientUsed(); });
    });
    connect(presets, &PanelBrushPresets::BrushParametersChanged, controls,
            &PanelControls::BrushParametersChanged);
    // SetBasicColor also takes a QColor, as in the painter's callback above, so the overload has
    // to be named.
    connect(presets, &PanelBrushPresets::ChangeBasicColor, palette,
            qOverload<ColorAuc const&>(&PanelGradients::SetBasicColor));
    // Setting the gradient alone would not make the palette use it; it is switched on as well.
    connect(presets, &PanelBrushPresets::ChangeGradient, palette, [palette](Gradient const& gradient) {
        palette->SetGradient(gradient);
        palette->SwitchOnGradient();
    });
    connect(mpCanvas, &GLWidget::SaveNewBrush, presets, &PanelBrushPresets::SaveNewBrush);
    connect(mpCanvas, &GLWidget::DrawingBrushIconModeChanged, presets, &QWidget::setDisabled);
    // A new artwork's background colour becomes the background swatch; "none" shows black.
    connect(mpCanvas, &GLWidget::PainterArtworkInitialized, palette, [this, palette] {
        LayerManager* layers = mpCanvas->GetCore().Painter().GetLayerManager();
        // Without a layer manager the alpha is 0, which gives black as "none" does. Any other
        // alpha is dropped: {200, 100, 50, 128} becomes the opaque colour 200, 100, 50.
        ColorAuc const bg = layers ? layers->GetBackgroundColor() : ColorAuc{0, 0, 0, 0};
        palette->SetBgColor(bg.a != 0 ? QColor(bg.r, bg.g, bg.b) : QColor(0, 0, 0));
    });
}

// Runs before the base class deletes the docks, so the former hook is already back while the
// panels are destroyed. Windows that overlap in time must go in reverse order of creation, or an
// older hook is put back too early.
PanelsTestWindow::~PanelsTestWindow()
{
    set_panel_question_hook(mOldQuestionHook);
}

// Both the dock and, through setWidget, the panel become children of the window, which deletes
// them.
QDockWidget* PanelsTestWindow::AddRightDock(QString const& title, QWidget* panel)
{
    auto* dock = new QDockWidget(title, this);
    dock->setWidget(panel);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    return dock;
}

// Each wait has its own time limit, and the first to fail ends the call. The window has to be
// exposed first, as the canvas sets up its core only while events run.
bool PanelsTestWindow::ShowAndWaitForCore(int width, int height)
{
    resize(width, height);
    move(0, 0);
    show();
    if (!QTest::qWaitForWindowExposed(this))
        return false;
    if (!QTest::qWaitFor([&] { return mpCanvas->GetCore().IsPainterCoreInitialized(); }, WAIT_CAP_MS))
        return false;
    // The tool keys and shortcuts go to the active window, and no window manager makes it so.
    activateWindow();
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == this; }, WAIT_CAP_MS);
}

} // namespace vz_test
