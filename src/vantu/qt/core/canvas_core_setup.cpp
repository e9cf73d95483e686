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
#include "vantu/qt/core/core_stand_ins.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QColor>
#include <QTimer>

#include <algorithm>
#include <exception>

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
                     [this, margin] { mpCanvas->mSafeBoundary = margin; });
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

    // A history of its own, suspended until the first artwork exists.
    {
        MemoryManager& memory = MemoryManager::GetInstance();
        if (mpActions && memory.GetHistory() == mpActions.get())
            memory.SetHistory(nullptr);
    }
    mpActions.reset(new Actions);
    mpActions->EnableRecording(false);

    // Pending steps of an earlier core belong to objects about to be replaced; they are the
    // core's until handed to a history, so they go (the box step is left to its gesture).
    delete mpActionBrushStrokeBitmap;
    mpActionBrushStrokeBitmap = nullptr;
    delete mpActionBrushStrokeEditable;
    mpActionBrushStrokeEditable = nullptr;
    delete mpActionMovePoints;
    mpActionMovePoints = nullptr;
    delete mpActionVectorStrokeParametersChange;
    mpActionVectorStrokeParametersChange = nullptr;

    MemoryManager::GetInstance().SetHistory(mpActions.get());
    timer.Line("3");
    timer.Line("4");

    // The renderer is the widget's; its projection is part of the frame set-up.
    timer.Line("5");

    mpPalette.reset(new Palette);
    mpPalette->mBasicColor = ColorAuc{255, 255, 255, 255};
    timer.Line("6");

    mpCanvas.reset(new Canvas(canvasWidth, canvasHeight));
    mpCanvasIcon.reset(new Canvas(256, 256));
    mpCanvasIcon->GetImage()->Fill(Image::Pixel{0, 0, 0, 255});
    mpCanvasIcon->GetImage()->AddOnModifiedCallback(
        [this](BoundingBox<int> const& box) { OnIconCanvasChanged(box); }, true);
    timer.Line("7");

    mpViewport.reset(new Viewport(mpCanvas.get(), mpRenderer));
    mpViewport->FitToWindow();
    timer.Line("8");

    // Position 0 is the top of the stack: the manager composites from the last position up.
    mpLayerManager.reset(new LayerManager(mpCanvas.get(), &mMouseGui, mpViewport.get()));
    timer.Line("9");

    // A Qt child: an earlier model stays with the core until it goes.
    mpLayersModel = new LayersModel(mpLayerManager.get(), mpActions.get(), this);
    timer.Line("10");

    mpImageOneFrame.reset(new ImageOneFrame(mpCanvas->GetWidth(), mpCanvas->GetHeight(), mpPalette.get()));
    mpImageOneFrameIcon.reset(
        new ImageOneFrame(mpCanvasIcon->GetWidth(), mpCanvasIcon->GetHeight(), mpPalette.get()));
    timer.Line("11");

    mpBrushEraser.reset(new BrushEraser(&mMouse, mpViewport.get()));
    mpBrushEraser->SetImageOneFrame(mpImageOneFrame.get());
    timer.Line("12");

    mpBrushSimple.reset(new BrushSimple(&mMouse, mpViewport.get(), mpPalette.get()));
    mpBrushSimple->SetImageOneFrame(mpImageOneFrame.get());
    timer.Line("12a");

    mpBrushFill.reset(new BrushFill(&mMouse, mpViewport.get(), static_cast<BrushPainterQt*>(this)));
    mpBrushFill->SetImageOneFrame(mpImageOneFrame.get());
    timer.Line("13");

    mpBrushVantu.reset(new BrushVantu(&mMouse, mpViewport.get(), mpPalette.get(), mpLayerManager.get()));
    mpBrushVantu->SetImageOneFrame(mpImageOneFrame.get());
    mpBrushVantu->mDrawImageOneFrame = [this](ImageOneFrame* frame, ImageOneFrameMixMode::Enum mode,
                                              bool recomposite) {
        return OnMixImageOneFrame(frame, mode, recomposite);
    };
    timer.Line("14");
    timer.Line("15");

    // The manager is new and has no current layer: none of these runs now.
    mpLayerManager->AddParameterCallback([this](Parameter* parameter) { OnLayerParameterChanged(parameter); },
                                         true);
    timer.Line("16");

    // Fires before the switch: a stroke still fading is completed against its own layer.
    mpLayerManager->AddCurrentLayerChangingCallback(
        [this](int position) { OnCurrentLayerChanging(position); }, true);
    mpLayerManager->AddCurrentLayerCallback([this](int position) { OnCurrentLayerChangedSnapshot(position); },
                                            true);
    timer.Line("17");

    mpLayerManager->AddCurrentLayerCallback(
        [this](int position) { OnCurrentLayerChangedBrushTarget(position); }, true);
    timer.Line("18");

    mpBrushManager.reset(new BrushManager);
    mpBrushManager->AddBrush(BrushId::ERASER, mpBrushEraser.get());
    mpBrushManager->AddBrush(BrushId::VANTU, mpBrushVantu.get());
    mpBrushManager->AddBrush(BrushId::FILL, mpBrushFill.get());
    mpBrushManager->AddBrush(BrushId::SIMPLE, mpBrushSimple.get());
    mpBrushManager->SetCurrentBrush(BrushId::VANTU);
    timer.Line("19");

    // An upload box can be as large as the viewport's buffer (a window larger than the
    // screen), so the staging buffer is that large, not the screen's size.
    {
        Coord2d<int> const buffer = mpViewport->GetBufferSize();
        mpImageStaging.reset(new Image(buffer.x, buffer.y));
    }
    timer.Line("20");

    AllocateOldSnapPix(mpCanvas->GetWidth(), mpCanvas->GetHeight());
    timer.Line("21");

    // The frame makes both textures: the view picture's and the checkerboard's.
    mpFrame->CreateTextures(*this, mpImageStaging.get());
    timer.Line("22");
    timer.Line("23");

    mpEditor.reset(new Editor(this, &mMouseGui, GetLayerManager(), GetViewport()));
    timer.Line("24");

    mpMousePosBuffer.reset(new MousePosBuffer(3));
    timer.Line("25");

    {
        mpLayersModel->beginResetModel();
        // The reset ends also when the continuation throws.
        LayersModel* model = mpLayersModel;
        ScopedGuard endReset([model] { model->endResetModel(); });
        funAfter();
        timer.Line("26");
        if (mpLayerManager->GetLayerCount() == 0) {
            mpLayerManager->AddNewBitmapLayer(ColorAuc{0, 0, 0, 255});
            timer.Line("27");
            mpLayerManager->SetCurrentLayer(0);
            timer.Line("28");
            mpLayerManager->RecompositeLayerAt(0);
            timer.Line("29");
        }
    }

    {
        ParameterInt* partNum = mpBrushVantu->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);
        partNum->AddOnChangeCallback([this](ParameterInt* parameter) { OnStringCountChanged(parameter); });
        // At once: an editable layer added by the continuation takes the current count.
        OnStringCountChanged(partNum);
    }
    timer.Line("30");

    for (auto const& entry : mpBrushVantu->mParameters) {
        if (Parameter* parameter = entry.second) {
            parameter->GetOnChangeCallbacks().Add([this](Parameter* p) { ReinitStringsIfIdle(p); });
            ReinitStringsIfIdle(parameter);
        }
    }
    timer.Line("31");

    for (auto const& entry : mpBrushVantu->mStrings.mParameters) {
        if (Parameter* parameter = entry.second) {
            parameter->GetOnChangeCallbacks().Add([this](Parameter* p) { ReinitStringsIfIdle(p); });
            ReinitStringsIfIdle(parameter);
        }
    }
    timer.Line("32");

    {
        BrushVantu* brush = GetBrushVantu();
        Palette* palette = GetPalette();
        ColorAuc const basic = palette->mBasicColor;
        mPaintParamsOldSnap.CopyValuesFrom(
            brush->mParameters, brush->mStrings.mParameters, *GetGradient(),
            QColor(basic.r, basic.g, basic.b, basic.a),
            palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue());
    }
    timer.Line("33");

    UpdateBrushTarget();
    timer.Line("34");

    mPainterCoreInitialized = true;
    EnableParametersChanged(false);
    emit PainterCoreInitialized();
    EnableParametersChanged(true);
    timer.Line("35");
    timer.Line("36");

    static_cast<PainterInterface*>(this)->SetupNewArtwork(canvasWidth, canvasHeight, funAfter, false);
    timer.Line("37");

    mpTimer.reset(new QTimer(this));
    connect(mpTimer.get(), &QTimer::timeout, this, &CanvasCore::animate);
    mpTimer->setInterval(25);
    if (mStartPeriodicUpdateRequested)
        StartPeriodicUpdate();
    timer.Line("38");

    // Fit once more when the window has its final size: A runs in the first pass and
    // queues B, which runs in the second.
    AddFixedEvent([this] { AddFixedEvent([this] { GetViewport()->FitToWindow(); }, false); }, false);

    mpActions->EnableRecording(true);
}

void CanvasCore::ReinitStrings()
{
    AddQueuedEvent([this] { ReinitStrings_Process(); }, true);
}

void CanvasCore::ReinitStrings_Process()
{
    mpBrushVantu->mStrings.Reset();
}
