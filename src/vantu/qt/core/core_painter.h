#pragma once

#include "vantu/qt/core/core_objects.h"

#include <atomic>
#include <functional>
#include <memory>

class Canvas;
class CanvasCore;

// The painter interface of a canvas core: what brushes, layers, files, panels and the
// stroke-repaint thread reach the core through. A member of its core, built before and
// destroyed after everything it is handed to. It answers from the core's objects and parts
// under the same locks as the core, and owns only what the interface alone reads: the
// statistics, the tablet controller, the images for saving, the saved flags, the gradient
// callbacks and the parameters-changed counter.
class CorePainter : public CoreObjectsPainter
{
public:
    CorePainter(CanvasCore& core, CoreObjects const& objects);
    ~CorePainter() override;
    CorePainter(CorePainter const&) = delete;
    CorePainter& operator=(CorePainter const&) = delete;

    // Posts its first settings load to the fixed queue, which must exist by then.
    void CreateWacomController();
    // For the canvas's size, without and (with a safe boundary) with its margin.
    void AllocateSaveImages(Canvas const& canvas);
    // The main window's: the gradients panel's gradient, SetGradient and SetBasicColor.
    void SetGradientCallbacks(std::function<Gradient const*()> get, std::function<void(Gradient const&)> set,
                              std::function<void(QColor const&)> setBasicColor);
    int GetParametersChangedCounter() const { return mParametersChangedCounter.load(); }

    Mouse* GetMouse() override;
    Mouse* GetMouseGui() override;
    StatisticsBunch* GetStatistics() override;
    WacomController* GetWacomController() override;
    bool IsArtworkInitialized() override;
    void ActionBitmapBegin() override;
    void ActionBitmapEnd() override;
    void SetIsSaved(bool saved) override;
    bool IsSaved() const override { return mIsSaved; }
    // Whether the artwork's file keeps everything it holds (the close question reads it).
    bool IsSavedInArtworkFormat() const override { return mIsArtworkFormat; }
    void SetSavedInArtworkFormat(bool kept) override { mIsArtworkFormat = kept; }
    void SetupNewArtwork(int width, int height, boost::function<void()> funAfter, bool keepLayers) override;
    void AddQueuedEvent(boost::function<void()> f, bool runNowIfPossible) override;
    void AddFixedEvent(boost::function<void()> f, bool runNowIfPossible) override;
    void SetIsDrawingBrushIcon(bool drawing) override;
    void PreferencesChanged() override;
    QImage* GetQImageSave() override;
    QImage* GetQImageSaveWithSafeBoundary() override;
    void Undo() override;
    void Redo() override;
    // Forward to the main window's callbacks; throw std::bad_function_call while unset.
    void SetGradient(Gradient const& gradient) override;
    Gradient const* GetGradient() const override;
    void SetBasicColor(QColor const& color) override;
    void RepaintEditorVantuStroke(bool highQuality, EditorPath* pPath, int layerId) override;
    StrokeRepaintThread* GetStrokeRepaintThread() override;
    ThreadBase* GetStrokeRepaintThreadBase() override;
    void EnableParametersChanged(bool enable) override;
    void CreateActionAfterRepaint(bool create) override;
    void SetPaintParamsOldSnap(EditorPathPaintParams params) override;
    void OnParametersChanged() override;
    void ClearCurrentLayer() override;
    void StartMovingLayer() override;
    void CancelScalableImage() override;
    void PlaceScalableImage() override;
    ScalableImage* GetScalableImage() override;

private:
    CanvasCore& mCore;
    std::unique_ptr<StatisticsBunch> mpStatistics;
    std::unique_ptr<WacomController> mpWacomController;
    std::unique_ptr<QImage> mpQImageSave;
    std::unique_ptr<QImage> mpQImageSaveWithSafeBoundary;
    std::function<Gradient const*()> mGetGradientCallback;
    std::function<void(Gradient const&)> mSetGradientCallback;
    std::function<void(QColor const&)> mSetBasicColorCallback;
    bool mIsSaved = false;
    bool mIsArtworkFormat = true;
    std::atomic<int> mParametersChangedCounter{0};
};
