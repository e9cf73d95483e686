/*
 * Gives the painter calls below an inert default, so that a test double can be built by overriding
 * just the few calls it watches. It holds no state: what a setter receives never shows in a later
 * getter, and calls may come in any order. Callbacks handed in are dropped without being run, so
 * work that waits for one never finishes here. Code driven through this class must cope with null
 * from the pointer getters.
 */
#pragma once

// A painter interface that owns nothing and does nothing: every getter answers null (or no
// layer), every command is ignored. Test fakes derive from it and override what they watch.
#include "vantu/layers/editor_path_paint_params.h"
#include "vantu/layers/painter_interface.h"

#include <QColor>
#include <boost/function.hpp>

namespace vz_test {

class NullPainter : public PainterQtInterface
{
public:
    bool HasCurrentLayer() const override { return false; }
    // The return type has no null, so some value has to be named; HasCurrentLayer() is what says
    // there is no layer.
    LayerType::Enum GetCurrentLayerType() const override { return LayerType::BITMAP; }
    Image* GetCurrentLayerImage() override { return nullptr; }
    // One is the neutral factor: multiplying or dividing by it leaves a size as it was, where zero
    // would not.
    float GetCurrentStrokeViewScale() const override { return 1.0f; }
    Palette* GetPalette() override { return nullptr; }
    Gradient const* GetGradient() const override { return nullptr; }

    BrushManager* GetBrushManager() override { return nullptr; }
    BrushVantu* GetBrushVantu() override { return nullptr; }
    Canvas* GetCanvas() override { return nullptr; }
    LayerManager* GetLayerManager() override { return nullptr; }
    Viewport* GetViewport() override { return nullptr; }
    Mouse* GetMouse() override { return nullptr; }
    Mouse* GetMouseGui() override { return nullptr; }
    StatisticsBunch* GetStatistics() override { return nullptr; }
    ImageOneFrame* GetImageOneFrame() override { return nullptr; }
    WacomController* GetWacomController() override { return nullptr; }
    // True although GetCanvas() and GetLayerManager() answer null, so this is no promise that
    // either exists.
    bool IsArtworkInitialized() override { return true; }
    void SetupNewArtwork(int, int, boost::function<void()>, bool) override {}
    // The event is not stored, so a fake whose test depends on its effect must override this and
    // run it.
    void AddQueuedEvent(boost::function<void()>, bool) override {}
    void AddFixedEvent(boost::function<void()>, bool) override {}
    void SetIsDrawingBrushIcon(bool) override {}

    Actions* GetActions() override { return nullptr; }
    Editor* GetEditor() override { return nullptr; }
    LayersModel* GetLayersModel() override { return nullptr; }
    QImage* GetQImageSave() override { return nullptr; }
    QImage* GetQImageSaveWithSafeBoundary() override { return nullptr; }
    void Undo() override {}
    void Redo() override {}
    void SetGradient(Gradient const&) override {}
    void SetBasicColor(QColor const&) override {}
    void RepaintEditorVantuStroke(bool, EditorPath*, int) override {}
    StrokeRepaintThread* GetStrokeRepaintThread() override { return nullptr; }
    void EnableParametersChanged(bool) override {}
    void CreateActionAfterRepaint(bool) override {}
    void SetPaintParamsOldSnap(EditorPathPaintParams) override {}
    void OnParametersChanged() override {}
    void ClearCurrentLayer() override {}
    void StartMovingLayer() override {}
    void CancelScalableImage() override {}
    void PlaceScalableImage() override {}
    ScalableImage* GetScalableImage() override { return nullptr; }
};

} // namespace vz_test
