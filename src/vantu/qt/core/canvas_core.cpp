#include "vantu/qt/core/canvas_core.h"

#include "common/qt/memory_manager.h"
#include "common/qt/statistics.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_fill.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/mouse_pos_buffer.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/input/mouse_recorder.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/discard_question.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <utility>

void NullFrame::SetFrameRate(CanvasCore& core, float fps)
{
    if (RendererSoftware* renderer = dynamic_cast<RendererSoftware*>(core.GetRenderer()))
        renderer->mFrameRate = fps;
}

CanvasCore::CanvasCore(Renderer* renderer, QObject* parent)
    : QObject(parent)
    , mpRenderer(renderer)
    , mMainLoopMutex("MainLoopMutex", QMutex::NonRecursive)
    , mpStatistics(new StatisticsBunch)
    , mpMouseRecorder(new MouseRecorder)
    , mpStrokeRepaintThread(new StrokeRepaintThread(this, nullptr))
    , mpFrame(nullptr)
    , mpNullFrame(new NullFrame)
    , mQueuedEvents("")
    , mFixedEvents("")
    , mStrokeRepaintThreadFinishedEvents("mStrokeRepaintThreadFinishedEvents")
{
    mpFrame = mpNullFrame.get();
    // Here, not in the member list: the controller posts its first settings load to the fixed
    // queue, which must exist by then.
    mpWacomController.reset(new WacomController(this));

    // A call posted with run-now from inside the fixed queue or any parked request runs at
    // once; the fixed queue itself has no links.
    mQueuedEvents.AddLinked(&mFixedEvents);
    for (DelayedEvent* holder :
         {&mEvents.mMouseMove, &mEvents.mMousePress, &mEvents.mMouseRelease, &mEvents.mTabletMove,
          &mEvents.mTabletPress, &mEvents.mTabletRelease, &mEvents.mResizeGL, &mEvents.mUndo, &mEvents.mRedo,
          &mEvents.mZoomIn, &mEvents.mZoomOut, &mEvents.mRepaintEditorVantuStroke})
        mQueuedEvents.AddLinked(holder);

    ConnectStrokeRepaintThread();
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CanvasCore::OnAboutToQuit);
}

CanvasCore::~CanvasCore()
{
    // The thread may use everything below; it goes first.
    if (mpStrokeRepaintThread)
        mpStrokeRepaintThread->Stop();
    mpStrokeRepaintThread.reset();
    mPendingStroke.RevertAll();
    // Its box editor points at the GUI mouse and the viewport.
    mpScalableImage.reset();
    // The memory manager must not keep freeing steps of a history that is gone.
    if (mObjects.actions && MemoryManager::GetInstance().GetHistory() == mObjects.actions.get())
        MemoryManager::GetInstance().SetHistory(nullptr);
}

void CanvasCore::SetFrameInterface(FrameInterface* frame)
{
    mpFrame = frame ? frame : mpNullFrame.get();
}

void CanvasCore::SetStrokeRepaintThread(std::unique_ptr<StrokeRepaintThread> thread)
{
    if (mpStrokeRepaintThread)
        mpStrokeRepaintThread->Stop();
    mpStrokeRepaintThread = std::move(thread);
    ConnectStrokeRepaintThread();
    if (mObjects.layersModel)
        mObjects.layersModel->SetRepaintThread(mpStrokeRepaintThread.get());
}

void CanvasCore::DeletePendingActions()
{
    mPendingStroke.RevertEditorGestures();
}

void CanvasCore::SetGradientCallbacks(std::function<Gradient const*()> get,
                                      std::function<void(Gradient const&)> set,
                                      std::function<void(QColor const&)> setBasicColor)
{
    mGetGradientCallback = std::move(get);
    mSetGradientCallback = std::move(set);
    mSetBasicColorCallback = std::move(setBasicColor);
}

void CanvasCore::SetIconSwatches(BoundingBox<int> const& white, BoundingBox<int> const& black)
{
    mWhiteSwatch = white;
    mBlackSwatch = black;
}

// ---- PainterInterface ----

BrushManager* CanvasCore::GetBrushManager()
{
    return mObjects.brushManager.get();
}
BrushEraser* CanvasCore::GetBrushEraser()
{
    return mObjects.brushEraser.get();
}
BrushSimple* CanvasCore::GetBrushSimple()
{
    return mObjects.brushSimple.get();
}
BrushVantu* CanvasCore::GetBrushVantu()
{
    return mObjects.brushVantu.get();
}
BrushFill* CanvasCore::GetBrushFill()
{
    return mObjects.brushFill.get();
}
Palette* CanvasCore::GetPalette()
{
    return mObjects.palette.get();
}
Canvas* CanvasCore::GetCanvas()
{
    return mObjects.canvas.get();
}
LayerManager* CanvasCore::GetLayerManager()
{
    return mObjects.layerManager.get();
}
Viewport* CanvasCore::GetViewport()
{
    return mObjects.viewport.get();
}
Mouse* CanvasCore::GetMouse()
{
    return &mMouse;
}
Mouse* CanvasCore::GetMouseGui()
{
    return &mMouseGui;
}
StatisticsBunch* CanvasCore::GetStatistics()
{
    return mpStatistics.get();
}
ImageOneFrame* CanvasCore::GetImageOneFrame()
{
    return mObjects.imageOneFrame.get();
}
WacomController* CanvasCore::GetWacomController()
{
    return mpWacomController.get();
}
bool CanvasCore::IsArtworkInitialized()
{
    return mArtworkInitialized;
}

void CanvasCore::ActionBitmapBegin()
{
    UpdateOldSnapPix();
}

void CanvasCore::ActionBitmapEnd()
{
    if (!mObjects.layerManager)
        return;
    LayerBitmap* layer = mObjects.layerManager->GetCurrentLayerBitmap();
    if (!layer)
        return;
    Image* image = layer->GetImage();
    // Owned here until the history takes it; a failure leaves nothing pending.
    std::unique_ptr<ActionBrushStrokeBitmap> action(
        new ActionBrushStrokeBitmap(layer->GetId(), mObjects.layerManager.get(), mPendingStroke.GetSnapshot(),
                                    ActionBrushStrokeBitmap::KIND_STROKE, {}));
    action->AddDirtyBox(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
    action->Finish();
    mObjects.actions->Add(action.release());
    UpdateOldSnapPix();
}

void CanvasCore::SetIsSaved(bool saved)
{
    mIsSaved = saved;
}

void CanvasCore::AddQueuedEvent(boost::function<void()> f, bool runNowIfPossible)
{
    mQueuedEvents.Add(f, runNowIfPossible);
}

void CanvasCore::AddFixedEvent(boost::function<void()> f, bool runNowIfPossible)
{
    mFixedEvents.Add(f, runNowIfPossible);
}

void CanvasCore::SetIsDrawingBrushIcon(bool drawing)
{
    AddFixedEvent([this, drawing] { SetIsDrawingBrushIcon_Process(drawing); }, true);
}

void CanvasCore::SetIsDrawingBrushIcon_Process(bool icon)
{
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    if (IsStrokeRepaintThreadRunning())
        return;
    mIsDrawingBrushIcon = icon;
    mObjects.viewport->SetBrushIconMode(icon);
    mObjects.viewport->SetCanvas(icon ? mObjects.canvasIcon.get() : mObjects.canvas.get());
    UpdateBrushTarget();
    // The new-brush bar is the widget's; it follows DrawingBrushIconModeChanged.
    if (mObjects.layerManager->GetCurrentLayer())
        mObjects.brushManager->mCanDraw = icon ? true : mObjects.layerManager->IsCurrentLayerVisible();
    emit DrawingBrushIconModeChanged(icon);
}

void CanvasCore::PreferencesChanged()
{
    if (mObjects.viewport)
        mObjects.viewport->LoadSettings();
    mpFrame->ReloadHandTracking(*this);
    mpWacomController->LoadSettings();
}

bool CanvasCore::HasCurrentLayer() const
{
    return mObjects.layerManager && mObjects.layerManager->HasCurrentLayer();
}

LayerType::Enum CanvasCore::GetCurrentLayerType() const
{
    return mObjects.layerManager->GetCurrentLayerType();
}

Image* CanvasCore::GetCurrentLayerImage()
{
    return mObjects.layerManager ? mObjects.layerManager->GetCurrentLayerImage() : nullptr;
}

float CanvasCore::GetCurrentStrokeViewScale() const
{
    return mObjects.layerManager ? mObjects.layerManager->GetCurrentStrokeViewScale() : 1.0f;
}

// ---- PainterQtInterface ----

Actions* CanvasCore::GetActions()
{
    return mObjects.actions.get();
}
Editor* CanvasCore::GetEditor()
{
    return mObjects.editor.get();
}
LayersModel* CanvasCore::GetLayersModel()
{
    return mObjects.layersModel;
}
QImage* CanvasCore::GetQImageSave()
{
    return mpQImageSave.get();
}

QImage* CanvasCore::GetQImageSaveWithSafeBoundary()
{
    return mpQImageSaveWithSafeBoundary ? mpQImageSaveWithSafeBoundary.get() : mpQImageSave.get();
}

void CanvasCore::Undo()
{
    mEvents.mUndo.Add([this] { Undo_Process(); });
}

void CanvasCore::Redo()
{
    mEvents.mRedo.Add([this] { Redo_Process(); });
}

void CanvasCore::SetGradient(Gradient const& gradient)
{
    mSetGradientCallback(gradient);
}

Gradient const* CanvasCore::GetGradient() const
{
    return mGetGradientCallback();
}

void CanvasCore::SetBasicColor(QColor const& color)
{
    mSetBasicColorCallback(color);
}

void CanvasCore::RepaintEditorVantuStroke(bool highQuality, EditorPath* pPath, int layerId)
{
    bool const createAction = mCreateActionAfterRepaint;
    mEvents.mRepaintEditorVantuStroke.Add([this, highQuality, pPath, layerId, createAction] {
        RepaintEditorVantuStroke_Process(highQuality, pPath, layerId, createAction);
    });
}

void CanvasCore::RepaintEditorVantuStroke_Process(bool highQuality, EditorPath* pPath, int layerId,
                                                  bool doCreateActionAfterRepaint)
{
    if (!pPath && mObjects.editor)
        pPath = mObjects.editor->GetPath();
    if (layerId == -1 && mObjects.layerManager && mObjects.layerManager->GetCurrentLayer())
        layerId = mObjects.layerManager->GetCurrentLayer()->GetId();
    mLastRepaintRequest.highQuality = highQuality;
    mLastRepaintRequest.path = pPath;
    mLastRepaintRequest.layerId = layerId;
    mLastRepaintRequest.createAction = doCreateActionAfterRepaint;
    ++mLastRepaintRequest.count;
    // The quality of each pass is the thread's to decide.
    if (pPath && mpStrokeRepaintThread)
        mpStrokeRepaintThread->Request(pPath, layerId, doCreateActionAfterRepaint);
}

StrokeRepaintThread* CanvasCore::GetStrokeRepaintThread()
{
    return mpStrokeRepaintThread.get();
}

ThreadBase* CanvasCore::GetStrokeRepaintThreadBase()
{
    return mpStrokeRepaintThread.get();
}

void CanvasCore::EnableParametersChanged(bool enable)
{
    mParametersChangedCounter += enable ? 1 : -1;
}

void CanvasCore::CreateActionAfterRepaint(bool create)
{
    mCreateActionAfterRepaint = create;
}

void CanvasCore::SetPaintParamsOldSnap(EditorPathPaintParams params)
{
    mPaintParamsOldSnap = std::move(params);
    mRestylePending = false;
}

void CanvasCore::OnParametersChanged()
{
    // The re-render's own writes (tablet pressure) are not the user's changes.
    if (!mObjects.editor || StrokeRepaintThread::IsWorkerWriting())
        return;
    EditorPath* path = mObjects.editor->GetPath();
    if (!path || mIsDrawingBrushIcon || !mObjects.layerManager->IsCurrentLayerVisible() ||
        mObjects.editor->GetMod() == EditorMods::NONE || path->mPoints.empty() ||
        mParametersChangedCounter.load() != 0)
        return;

    // The worker reads these values under the thread's mutex.
    ThreadBase::Locker lock(mpStrokeRepaintThread.get());
    ParameterBool* fillPolygons =
        mObjects.brushVantu->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS);
    if (fillPolygons->GetValue())
        fillPolygons->SetValue(false);
    // The step's "before" is the stroke as this change finds it, unless a change of the same
    // stroke is already on its way to a step (a slider being dragged).
    if (!mRestylePending || mpRestylePath != path) {
        mPaintParamsOldSnap = path->mPaintParams;
        mRestylePending = true;
        mpRestylePath = path;
    }
    ParameterBool* useGradient = mObjects.palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT);
    ColorAuc const basic = mObjects.palette->GetBasicColorToDraw();
    path->mPaintParams.CopyValuesFrom(mObjects.brushVantu->mParameters,
                                      mObjects.brushVantu->mStrings.mParameters, *GetGradient(),
                                      QColor(basic.r, basic.g, basic.b, basic.a), useGradient->GetValue());
    emit EditorPathPaintParamsChanged(path);
    RepaintEditorVantuStroke(false, nullptr, -1);
    if (BoundingBoxEditor* box = mObjects.editor->GetStrokeBoxEditor())
        box->UpdateFromObject();
}

void CanvasCore::ClearCurrentLayer()
{
    AddFixedEvent([this] { ClearCurrentLayer_Process(); }, true);
}

ScalableImage* CanvasCore::GetScalableImage()
{
    return mpScalableImage.get();
}

LayerRows* CanvasCore::GetLayerRows()
{
    return mObjects.layersModel;
}

void CanvasCore::ScalableImageButtonOk_clicked()
{
    PlaceScalableImage();
}

void CanvasCore::ScalableImageButtonCancel_clicked()
{
    CancelScalableImage();
}
