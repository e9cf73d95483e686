/*
 * Carries out the painter interface for a canvas core, mostly by passing requests on to the core's
 * parts. Some calls act at once, while undo, redo, clearing a layer and switching the icon mode
 * are handed over as closures to event queues, so their effect may come after the call returns.
 * Construction only stores references; the tablet controller, the save images and the gradient
 * callbacks are supplied by separate calls, and the methods that use them depend on those calls
 * having been made. A direct change to a bitmap layer is bracketed by ActionBitmapBegin and
 * ActionBitmapEnd, which share the core's pending snapshot.
 */
#include "vantu/qt/core/core_painter.h"

#include "common/qt/statistics.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QImage>

#include <new>
#include <utility>

// The core may still be under construction at this point, so nothing is called on it here.
CorePainter::CorePainter(CanvasCore& core, CoreObjects const& objects)
    : CoreObjectsPainter(objects)
    , mCore(core)
    , mpStatistics(new StatisticsBunch)
{}

CorePainter::~CorePainter() = default;

void CorePainter::CreateWacomController()
{
    mpWacomController.reset(new WacomController(this));
}

namespace {

// Untouched until a save writes it; its pages then come in cheaply. A failure is the
// set-up's to report, once, for the whole artwork.
std::unique_ptr<QImage> allocate_save_image(int width, int height)
{
    std::unique_ptr<QImage> image(new QImage(allocate_qimage(width, height, QImage::Format_ARGB32)));
    // A null image is turned into an exception, so a caller never receives an image without
    // pixels.
    if (image->isNull())
        throw std::bad_alloc();
    return image;
}

} // namespace

// The canvas size includes the margin on both sides. A canvas of 1000 by 800 with a boundary of 50
// gives a save image of 900 by 700 and a second one of 1000 by 800.
void CorePainter::AllocateSaveImages(Canvas const& canvas)
{
    // Runs before either image is touched, so an exception from the hook leaves the previous pair
    // in place.
    if (g_artwork_failure_hook)
        g_artwork_failure_hook("save images", -1);
    int const boundary = canvas.mSafeBoundary;
    int const width = canvas.GetWidth();
    int const height = canvas.GetHeight();
    mpQImageSave = allocate_save_image(width - 2 * boundary, height - 2 * boundary);
    // Releases the old margin image before a new one is allocated, so the two do not occupy memory
    // together. With a boundary of 0 it stays null.
    mpQImageSaveWithSafeBoundary.reset();
    if (boundary > 0)
        mpQImageSaveWithSafeBoundary = allocate_save_image(width, height);
}

void CorePainter::SetGradientCallbacks(std::function<Gradient const*()> get,
                                       std::function<void(Gradient const&)> set,
                                       std::function<void(QColor const&)> setBasicColor)
{
    mGetGradientCallback = std::move(get);
    mSetGradientCallback = std::move(set);
    mSetBasicColorCallback = std::move(setBasicColor);
}

// ---- PainterInterface ----

Mouse* CorePainter::GetMouse()
{
    return &mCore.Input().GetMouse();
}
Mouse* CorePainter::GetMouseGui()
{
    return &mCore.Input().GetMouseGui();
}
StatisticsBunch* CorePainter::GetStatistics()
{
    return mpStatistics.get();
}
WacomController* CorePainter::GetWacomController()
{
    return mpWacomController.get();
}
bool CorePainter::IsArtworkInitialized()
{
    return mCore.IsArtworkInitialized();
}

// Refreshes the snapshot before the caller changes the pixels; ActionBitmapEnd hands that snapshot
// to the undo step.
void CorePainter::ActionBitmapBegin()
{
    mCore.UpdateOldSnapPix();
}

// Records the change made since ActionBitmapBegin as one undo step. Without a layer manager or a
// current bitmap layer it returns and records nothing.
void CorePainter::ActionBitmapEnd()
{
    CoreObjects& objects = mCore.Objects();
    if (!objects.layerManager)
        return;
    LayerBitmap* layer = objects.layerManager->GetCurrentLayerBitmap();
    if (!layer)
        return;
    Image* image = layer->GetImage();
    // Owned here until the history takes it; a failure leaves nothing pending.
    std::unique_ptr<ActionBrushStrokeBitmap> action(new ActionBrushStrokeBitmap(
        layer->GetId(), objects.layerManager.get(), mCore.GetPendingStroke().GetSnapshot(),
        ActionBrushStrokeBitmap::KIND_STROKE, {}));
    // The caller does not say which pixels changed, so the box covers the whole image. Its corners
    // are inclusive: 1000 by 800 gives 0, 0, 999, 799.
    action->AddDirtyBox(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
    action->Finish();
    objects.actions->Add(action.release());
    // Brings the snapshot up to the new pixels; otherwise the next step would start from the state
    // before this one.
    mCore.UpdateOldSnapPix();
}

void CorePainter::SetIsSaved(bool saved)
{
    mIsSaved = saved;
}

void CorePainter::SetupNewArtwork(int width, int height, boost::function<void()> funAfter, bool keepLayers)
{
    mCore.SetupNewArtwork(width, height, std::move(funAfter), keepLayers);
}

void CorePainter::AddQueuedEvent(boost::function<void()> f, bool runNowIfPossible)
{
    mCore.GetQueuedEvents().Add(f, runNowIfPossible);
}

void CorePainter::AddFixedEvent(boost::function<void()> f, bool runNowIfPossible)
{
    mCore.GetFixedEvents().Add(f, runNowIfPossible);
}

// The flag is captured by value because the closure may run after this call has returned.
void CorePainter::SetIsDrawingBrushIcon(bool drawing)
{
    AddFixedEvent([this, drawing] { mCore.BrushIcon().Set(drawing); }, true);
}

// The viewport may not be built yet and is skipped then; the frame interface and the tablet
// controller must already exist.
void CorePainter::PreferencesChanged()
{
    if (Viewport* viewport = GetViewport())
        viewport->LoadSettings();
    mCore.GetFrameInterface()->ReloadHandTracking(mCore);
    mpWacomController->LoadSettings();
}

// ---- PainterQtInterface ----

QImage* CorePainter::GetQImageSave()
{
    return mpQImageSave.get();
}

// Without a margin image the plain one serves, since with a boundary of 0 both would have the same
// size.
QImage* CorePainter::GetQImageSaveWithSafeBoundary()
{
    return mpQImageSaveWithSafeBoundary ? mpQImageSaveWithSafeBoundary.get() : mpQImageSave.get();
}

// Undo_Process is handed to the input events, so callers should not count on the artwork having
// changed on return. Redo works the same way.
void CorePainter::Undo()
{
    mCore.Input().GetEvents().mUndo.Add([this] { mCore.Undo_Process(); });
}

void CorePainter::Redo()
{
    mCore.Input().GetEvents().mRedo.Add([this] { mCore.Redo_Process(); });
}

void CorePainter::SetGradient(Gradient const& gradient)
{
    mSetGradientCallback(gradient);
}

Gradient const* CorePainter::GetGradient() const
{
    return mGetGradientCallback();
}

void CorePainter::SetBasicColor(QColor const& color)
{
    mSetBasicColorCallback(color);
}

void CorePainter::RepaintEditorVantuStroke(bool highQuality, EditorPath* pPath, int layerId)
{
    mCore.Rerender().Park(highQuality, pPath, layerId);
}

StrokeRepaintThread* CorePainter::GetStrokeRepaintThread()
{
    return mCore.GetStrokeRepaintThread();
}

// Returns the same thread as GetStrokeRepaintThread, for callers that know only its base class.
ThreadBase* CorePainter::GetStrokeRepaintThreadBase()
{
    return mCore.GetStrokeRepaintThread();
}

// Calls nest and must be balanced: two calls with false bring the counter from 0 to -2, and it
// takes two with true to return to 0. The counter is atomic, so changes from different threads are
// not lost.
void CorePainter::EnableParametersChanged(bool enable)
{
    mParametersChangedCounter += enable ? 1 : -1;
}

void CorePainter::CreateActionAfterRepaint(bool create)
{
    mCore.Rerender().SetCreateActionAfterRepaint(create);
}

// The parameters arrive by value and are moved on, which saves a second copy.
void CorePainter::SetPaintParamsOldSnap(EditorPathPaintParams params)
{
    mCore.Rerender().SetPaintParamsOldSnap(std::move(params));
}

// The counter kept by EnableParametersChanged is not tested here; the call is passed on whatever
// its value.
void CorePainter::OnParametersChanged()
{
    mCore.Rerender().OnParametersChanged();
}

// Goes through the fixed queue with leave to run at once, so the layer may be cleared now or
// later.
void CorePainter::ClearCurrentLayer()
{
    AddFixedEvent([this] { mCore.ClearCurrentLayer_Process(); }, true);
}

void CorePainter::StartMovingLayer()
{
    mCore.Placing().StartMovingLayer();
}

void CorePainter::PlaceScalableImage()
{
    mCore.Placing().PlaceScalableImage();
}

void CorePainter::CancelScalableImage()
{
    mCore.Placing().CancelScalableImage();
}

ScalableImage* CorePainter::GetScalableImage()
{
    return mCore.Placing().Get();
}
