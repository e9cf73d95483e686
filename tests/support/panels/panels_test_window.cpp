#include "support/panels/panels_test_window.h"

#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_layers.h"

#include <QDockWidget>
#include <QTest>

namespace vz_test {

PanelsTestWindow::PanelsTestWindow()
    : mGradient(QColor(0, 0, 0, 0))
{
    setWindowTitle("panels");
    mpControls = new PanelControls;
    mpToolsDock = new QDockWidget(tr("Tools"), this);
    mpToolsDock->setObjectName("dockTools");
    mpToolsDock->setWidget(mpControls);
    addDockWidget(Qt::LeftDockWidgetArea, mpToolsDock);

    mpCanvas = new GLWidget(this);
    setCentralWidget(mpCanvas);
    CanvasCore& core = mpCanvas->GetCore();
    core.SetGradientCallbacks([this] { return &mGradient; },
                              [this](Gradient const& gradient) { mGradient = gradient; },
                              [](QColor const&) {});
    core.SetSplashScreenVisible(false);

    PanelControls* controls = mpControls;
    connect(mpCanvas, &GLWidget::PainterCoreInitialized, controls, [this, controls] {
        controls->SetPainter(&mpCanvas->GetCore());
        controls->PainterInitializationFinished();
    });
    connect(mpCanvas, &GLWidget::FpsChanged, controls, &PanelControls::PrintFrameRate);
    connect(mpCanvas, &GLWidget::DrawingBrushIconModeChanged, controls,
            &PanelControls::DrawingBrushIconModeChanged);
    connect(mpCanvas, &GLWidget::DrawingBrushIconModeChanged, controls, &QWidget::setDisabled);
    connect(mpCanvas, &GLWidget::ScalableImageStarted, controls, &PanelControls::OnScalableImageStarted);
    connect(mpCanvas, &GLWidget::ScalableImagePlaced, controls,
            &PanelControls::OnScalableImagePlacedOrCanceled);
    connect(mpCanvas, &GLWidget::ScalableImageCanceled, controls,
            &PanelControls::OnScalableImagePlacedOrCanceled);
    connect(controls, &PanelControls::ParametersChanged, &core, [&core] { core.OnParametersChanged(); });

    // The layers panel on the right.
    mpLayers = new PanelLayers;
    AddRightDock(tr("Layers"), mpLayers)->setObjectName("dockLayers");
    PanelLayers* layers = mpLayers;
    connect(mpCanvas, &GLWidget::PainterCoreInitialized, layers, [this, layers] {
        CanvasCore& c = mpCanvas->GetCore();
        layers->SetPainter(&c);
        layers->PainterInitializationFinished();
        connect(c.GetStrokeRepaintThread(), &PaintingThread::Progress, layers,
                &PanelLayers::CreateProgressBar, Qt::QueuedConnection);
    });
    connect(mpCanvas, &GLWidget::PainterArtworkInitialized, layers, &PanelLayers::PainterArtworkInitialized);
    connect(mpCanvas, &GLWidget::LayerChanged, layers, &PanelLayers::LayerChanged);
    connect(mpCanvas, &GLWidget::MouseClicked, layers, &PanelLayers::SelectCurrentLayer);
}

PanelsTestWindow::~PanelsTestWindow() = default;

QDockWidget* PanelsTestWindow::AddRightDock(QString const& title, QWidget* panel)
{
    auto* dock = new QDockWidget(title, this);
    dock->setWidget(panel);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    return dock;
}

bool PanelsTestWindow::ShowAndWaitForCore(int width, int height)
{
    resize(width, height);
    move(0, 0);
    show();
    if (!QTest::qWaitForWindowExposed(this))
        return false;
    for (int i = 0; i < 500 && !mpCanvas->GetCore().IsPainterCoreInitialized(); ++i)
        QTest::qWait(10);
    QTest::qWait(100);
    return mpCanvas->GetCore().IsPainterCoreInitialized();
}

} // namespace vz_test
