#pragma once

// The one way in which the painting core and the Qt-side users reach the canvas widget.
// Only forward declarations here: the implementation (the canvas core) sees every type.

#include "vantu/brushes/painter_interface.h"

#include <boost/function/function_fwd.hpp>

class Actions;
class Brush;
class BrushEraser;
class BrushFill;
class BrushManager;
class BrushSimple;
class BrushVantu;
class Canvas;
class CoronaFieldEditor;
class Editor;
class EditorPath;
class EditorPathPaintParams;
class Gradient;
class ImageOneFrame;
class LayerManager;
class LayerRows;
class LayersModel;
class PaintingThread;
class Palette;
class QColor;
class QImage;
class ScalableImage;
class StatisticsBunch;
class StrokeRepaintThread;
class ThreadBase;
class Viewport;
class WacomController;
struct Mouse;

// Core-level operations: core objects, deferred work, undo snapshots, new artwork.
// The brushes' seam (current layer, palette) comes with the base: an implementation
// answers the layer questions from its LayerManager, which implements them too.
// Objects are never deleted through this interface.
class PainterInterface : public virtual BrushPainter
{
public:
    virtual BrushManager* GetBrushManager() = 0;
    virtual BrushEraser* GetBrushEraser() { return nullptr; }
    virtual BrushSimple* GetBrushSimple() { return nullptr; }
    virtual BrushVantu* GetBrushVantu() { return nullptr; }
    virtual BrushFill* GetBrushFill() { return nullptr; }
    virtual Brush* GetBrushCorona() { return nullptr; }
    Palette* GetPalette() override = 0;
    virtual Canvas* GetCanvas() = 0;
    virtual LayerManager* GetLayerManager() = 0;
    virtual Viewport* GetViewport() = 0;
    // The frame record the brushes read, and the live record input processing writes.
    virtual Mouse* GetMouse() = 0;
    virtual Mouse* GetMouseGui() = 0;
    virtual StatisticsBunch* GetStatistics() = 0;
    virtual ImageOneFrame* GetImageOneFrame() = 0;
    virtual WacomController* GetWacomController() = 0;
    // False while a new artwork is being set up.
    virtual bool IsArtworkInitialized() = 0;
    // Snapshot of the current layer before a whole-layer change, and its undo step after.
    virtual void ActionBitmapBegin() {}
    virtual void ActionBitmapEnd() {}
    virtual void SetIsSaved(bool /*saved*/) {}
    virtual bool IsSaved() const { return false; }
    // Whether everything the artwork holds is kept in the file it was saved to or opened
    // from.
    virtual bool IsSavedInArtworkFormat() const { return false; }
    virtual void SetSavedInArtworkFormat(bool /*kept*/) {}
    virtual void SetupNewArtwork(int width, int height, boost::function<void()> funAfter,
                                 bool keepLayers) = 0;
    virtual void AddQueuedEvent(boost::function<void()> f, bool runNowIfPossible) = 0;
    virtual void AddFixedEvent(boost::function<void()> f, bool runNowIfPossible) = 0;
    virtual void SetIsDrawingBrushIcon(bool drawing) = 0;
    virtual void PreferencesChanged() {}

protected:
    ~PainterInterface() override = default;
};

// Adds what Qt-side users need: history, editor, layers model, images for saving,
// gradient and colour, undo and redo, stroke re-render, placing pictures.
class PainterQtInterface : public PainterInterface, public BrushPainterQt
{
public:
    virtual Actions* GetActions() = 0;
    virtual Editor* GetEditor() = 0;
    virtual LayersModel* GetLayersModel() = 0;
    // The layers model's row operations, for users below the model's library.
    virtual LayerRows* GetLayerRows() { return nullptr; }
    // The artwork without its safe boundary, and the whole canvas (the same image when
    // there is no safe boundary).
    virtual QImage* GetQImageSave() = 0;
    virtual QImage* GetQImageSaveWithSafeBoundary() = 0;
    virtual CoronaFieldEditor* GetCoronaFieldEditor() { return nullptr; }
    virtual PaintingThread* GetCoronaPaintingThread() { return nullptr; }
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual void SetGradient(Gradient const& gradient) = 0;
    Gradient const* GetGradient() const override = 0;
    virtual void SetBasicColor(QColor const& color) = 0;
    virtual void RepaintEditorVantuStroke(bool highQuality, EditorPath* pPath, int layerId) = 0;
    virtual StrokeRepaintThread* GetStrokeRepaintThread() = 0;
    // The same thread as its base, for code below the canvas that only locks it or asks
    // whether it runs; null without one.
    virtual ThreadBase* GetStrokeRepaintThreadBase() { return nullptr; }
    virtual void EnableParametersChanged(bool enable) = 0;
    virtual void CreateActionAfterRepaint(bool create) = 0;
    virtual void SetPaintParamsOldSnap(EditorPathPaintParams params) = 0;
    virtual void OnParametersChanged() = 0;
    virtual void ClearCurrentLayer() = 0;
    virtual void StartMovingLayer() = 0;
    virtual void CancelScalableImage() = 0;
    virtual void PlaceScalableImage() = 0;
    virtual ScalableImage* GetScalableImage() = 0;

protected:
    ~PainterQtInterface() override = default;
};
