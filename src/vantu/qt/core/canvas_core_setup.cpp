// The one-time construction of the painting core for a canvas size, its fallback when the
// first attempt fails, and the re-initialisation of the generative brush's strings.
#include "vantu/qt/core/canvas_core.h"

#include "common/qt/identity.h"
#include "common/qt/memory_manager.h"
#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/settings.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_fill.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/mouse_pos_buffer.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QColor>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

// The set-up's first artwork: what funAfter makes, or one opaque black layer.
void add_first_layers(CoreObjects const& objects, boost::function<void()> const& funAfter,
                      SetupStepTimer& timer)
{
    objects.layersModel->beginResetModel();
    // The reset ends also when the continuation throws.
    LayersModel* model = objects.layersModel;
    ScopedGuard endReset([model] { model->endResetModel(); });
    funAfter();
    timer.Line("26");
    LayerManager& layers = *objects.layerManager;
    if (layers.GetLayerCount() == 0) {
        layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 255});
        timer.Line("27");
        layers.SetCurrentLayer(0);
        timer.Line("28");
        layers.RecompositeLayerAt(0);
        timer.Line("29");
    }
}

} // namespace

int CanvasCore::InitializePainterCore()
{
    try {
        SetupPainterCore();
        return 0;
    } catch (std::exception const& e) {
        try {
            SetupPainterCore(100, 100);
        } catch (std::exception const& e2) {
            show_error_message(e2, tr("Unable to initialize the application."));
            return 1;
        }
        show_error_message(
            e, tr("Unable to initialize the canvas with default dimensions. Downscaling to 100x100 canvas."));
        return 0;
    }
}

void CanvasCore::SetupPainterCore()
{
    std::pair<int, int> const size = get_default_canvas_size();

    Settings settings;
    settings.beginGroup("safe_boundary");
    // Text that is no number reads as 0. The preferences offer 0..100; anything outside
    // would give a negative margin (a boundary box larger than the image) or a huge canvas.
    int const percent = std::clamp(settings.value("size_percent").toInt(), 0, 100);
    settings.endGroup();

    int const margin = static_cast<int>(static_cast<float>(size.first + size.second) * 0.5f *
                                        (static_cast<float>(percent) / 100.0f));
    // The new artwork re-creates the canvas image (boundary 0) before its continuation
    // runs, so the boundary is set for good by the second call.
    SetupPainterCore(size.first + 2 * margin, size.second + 2 * margin,
                     [this, margin] { mObjects.canvas->mSafeBoundary = margin; });
}

void CanvasCore::SetupPainterCore(int canvasWidth, int canvasHeight)
{
    SetupPainterCore(canvasWidth, canvasHeight, [] {});
}

void CanvasCore::SetupPainterCore(int canvasWidth, int canvasHeight, boost::function<void()> funAfter)
{
    SetupStepTimer timer("SetupPainterCore");
    check_canvas_size(canvasWidth, canvasHeight);

    mPainterCoreInitialized = false;
    timer.Line("2");

    // Pending steps of an earlier core belong to objects about to be replaced; they are the
    // core's until handed to a history, so they go, and the earlier objects with them.
    mPendingStroke.RevertAll();
    mObjects.Clear();
    CoreObjectsContext context;
    context.renderer = mpRenderer;
    context.mouse = &mInput.GetMouse();
    context.mouseGui = &mInput.GetMouseGui();
    context.painter = &mPainter;
    context.fillPainter = &mPainter;
    context.modelParent = this;
    mObjects = build_core_objects(canvasWidth, canvasHeight, context, timer);

    InstallCoreListeners();
    timer.Line("19");
    timer.Line("20");

    mPendingStroke.AllocateSnapshot(mObjects.canvas->GetWidth(), mObjects.canvas->GetHeight());
    timer.Line("21");

    // The frame makes both textures: the view picture's and the checkerboard's.
    mpFrame->CreateTextures(*this, mObjects.imageStaging.get());
    timer.Line("22");
    timer.Line("23");
    timer.Line("24");
    timer.Line("25");

    add_first_layers(mObjects, funAfter, timer);
    InstallStringsListeners();
    timer.Line("30");
    timer.Line("31");
    timer.Line("32");

    mRerender.TakePaintParamsOldSnapFromBrushes();
    timer.Line("33");

    UpdateBrushTarget();
    timer.Line("34");

    mPainterCoreInitialized = true;
    mPainter.EnableParametersChanged(false);
    emit PainterCoreInitialized();
    mPainter.EnableParametersChanged(true);
    timer.Line("35");
    timer.Line("36");

    mPainter.SetupNewArtwork(canvasWidth, canvasHeight, funAfter, false);
    timer.Line("37");

    StartTimerAndFit();
    timer.Line("38");
    mObjects.actions->EnableRecording(true);
}

void CanvasCore::StartTimerAndFit()
{
    mpTimer.reset(new QTimer(this));
    connect(mpTimer.get(), &QTimer::timeout, this, &CanvasCore::animate);
    mpTimer->setInterval(25);
    if (mStartPeriodicUpdateRequested)
        StartPeriodicUpdate();

    // Fit once more when the window has its final size: A runs in the first pass and
    // queues B, which runs in the second.
    mPainter.AddFixedEvent(
        [this] { mPainter.AddFixedEvent([this] { mPainter.GetViewport()->FitToWindow(); }, false); }, false);
}

void CanvasCore::ReinitStrings()
{
    mPainter.AddQueuedEvent([this] { ReinitStrings_Process(); }, true);
}

void CanvasCore::ReinitStrings_Process()
{
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    if (IsStrokeRepaintThreadRunning()) {
        // The chain and the mouse it starts from are the pass's; one waiting reset stands
        // for any number asked meanwhile.
        if (!mStringsResetWaiting) {
            mStringsResetWaiting = true;
            mPainter.AddQueuedEvent(
                [this] {
                    mStringsResetWaiting = false;
                    ReinitStrings_Process();
                },
                false);
        }
        return;
    }
    mObjects.brushVantu->mStrings.Reset();
}
