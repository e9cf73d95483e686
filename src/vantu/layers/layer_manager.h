#pragma once

#include "common/qt/callbacks.h"
#include "vantu/brushes/painter_interface.h"
#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/layers/layer.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

class Canvas;
class Image;
class ImageOneFrame_PixelsIndicesIterator;
class LayerBitmap;
class LayerEditable;
class Parameter;
class Viewport;
struct Mouse;

// The layer stack of the open artwork. It owns its layers, gives each a unique id, keeps
// their display order (position 0 is the top of the stack, the last position its bottom)
// and the current layer, tells listeners when the current layer, a parameter of the
// current layer or the background colour changes, and composites the visible layers over
// the background colour into the canvas image, from the bottom up, per box or over the
// generative brush's touched-pixel list.
//
// It is also the brushes' view of the stack (BrushLayerStack). No lock: the main loop and
// the stroke-repaint thread serialise their use.
//
// Positions given to the operations lie in 0 .. count - 1 (AddLayer and MoveLayer also
// take count, the slot below the bottom); operations given a position outside do nothing.
class LayerManager : public BrushLayerStack
{
public:
    LayerManager(Canvas* canvas, Mouse* mouse, Viewport* viewport);
    virtual ~LayerManager();

    LayerManager(LayerManager const&) = delete;
    LayerManager& operator=(LayerManager const&) = delete;

    // Deletes every layer; no current layer, empty dirty box, ids start again at 0.
    // Listeners and the background colour stay.
    void Clear();

    // Creating and adding. A new layer has the canvas size and is filled with the colour
    // (premultiplied); it is not in the stack yet. Null for another type (the id is used up).
    std::unique_ptr<Layer> CreateNewLayer(LayerType::Enum type, ColorAuc color);
    std::unique_ptr<LayerEditable> MakeEditableLayer();
    std::unique_ptr<LayerBitmap> MakeBitmapLayer(ColorAuc color);
    // Puts the layer at the position (negative: the bottom) and makes it current. Ignores
    // null and a layer whose id the stack already holds.
    void AddLayer(std::unique_ptr<Layer> layer, int position);
    // Puts the layers below the bottom in their order and makes the one at index current of
    // the list current (the last one by default): the current-layer listeners run once, not
    // once a layer. Ignores null and known ids.
    void AddLayersAtBottom(std::vector<std::unique_ptr<Layer>> layers, std::size_t current = SIZE_MAX);
    // Make a layer, add it at the bottom, make it current; null when creation failed.
    LayerBitmap* AddNewBitmapLayer(ColorAuc color);
    LayerEditable* AddNewEditableLayer();

    // Removing, moving, duplicating, merging. A removed layer is handed to the caller.
    // Removing the current layer makes the one beneath it current (the one above, at the
    // bottom). Nothing happens without a current layer.
    std::unique_ptr<Layer> DeleteLayerAt(int position);
    std::unique_ptr<Layer> DeleteLayer(int id, int position);
    std::unique_ptr<Layer> DeleteLayerById(int id);
    // Deletes in list order; later entries above a deleted position move up by one.
    std::vector<std::unique_ptr<Layer>> DeleteLayersAt(std::vector<int>& positions);
    // Puts the layer at `from` before the slot `to`, counted in the order before the move
    // (the convention of a row move in Qt's item models). Always true.
    bool MoveLayer(int from, int to);
    // Blends the visible listed layers, bottom first, onto target (of the canvas size).
    // Sorts the caller's positions.
    void MergeLayersInto(std::vector<int>& positions, Image* target);
    LayerBitmap* MergeLayersToNewLayer(std::vector<int> positions);
    // A copy of the layer at the position, added at the bottom and made current.
    Layer* DuplicateLayerAt(int position);

    // Current layer.
    void SetCurrentLayer(int position);
    // The current layer's position; -1 without one.
    int GetCurrentLayerPosition() const;
    // The VISIBLE parameter's value (not the field) of the current layer; false without one.
    bool IsCurrentLayerVisible() const;
    Layer* GetCurrentLayer() const { return mpCurrentLayer; }
    // The current layer as a bitmap-family layer, else null.
    LayerBitmap* GetCurrentLayerBitmap() const;

    // Lookup.
    int GetLayerCount() const { return static_cast<int>(mLayers.size()); }
    std::vector<int> const& GetOrder() const { return mOrder; }
    std::map<int, int> const& GetPositions() const { return mPositions; }
    // Null for an unknown id or a position outside the stack.
    Layer* GetLayer(int id) const;
    Layer* GetLayerAt(int position) const;
    // -1 for an unknown id.
    int GetLayerPosition(int id) const;
    // The layer with the lowest id of the type, else null.
    Layer* GetFirstLayerOfType(int type) const;

    // Listeners; with callNow a listener is called at once when there is something to tell.
    void AddParameterCallback(std::function<void(Parameter*)> f, bool callNow);
    void AddCurrentLayerCallback(std::function<void(int)> f, bool callNow);
    void AddCurrentLayerChangingCallback(std::function<void(int)> f, bool callNow);
    void AddBackgroundColorCallback(std::function<void(ColorAuc)> f, bool callNow);

    // Straight colour laid under the layers; listeners run only when it changes.
    void SetBackgroundColor(ColorAuc color);
    ColorAuc GetBackgroundColor() const { return mBackgroundColor; }

    // Compositing. The pixel list, when given, names the pixels to composite (the box is
    // then only what the canvas image reports as modified).
    void Composite(BoundingBox<int> const& box, ImageOneFrame_PixelsIndicesIterator const* pixels);
    // The whole stack inside the box (dirty box := box, clipped), then the named layer's
    // thumbnail; nothing for a null layer.
    void CompositeLayer(Layer* layer, BoundingBox<int> const& box,
                        ImageOneFrame_PixelsIndicesIterator const* pixels);
    void RecompositeCurrentLayerBox(BoundingBox<int> const& box,
                                    ImageOneFrame_PixelsIndicesIterator const* pixels);
    void RecompositeLayer(Layer* layer);
    void RecompositeCurrentLayer();
    void RecompositeLayerAt(int position);
    void RecompositeLayerAtBox(int position, BoundingBox<int> const& box,
                               ImageOneFrame_PixelsIndicesIterator const* pixels);
    // The whole canvas, leaving the dirty box and the thumbnails alone.
    void RecompositeAll();
    // Applies every layer's pending parameter values; recomposites all when any changed.
    void UpdateLayerParameters();

    // The canvas area composited in this main-loop pass.
    void ResetDirtyBox();
    void SetDirtyBox(BoundingBox<int> const& box);
    void AddDirtyBox(BoundingBox<int> const& box);
    BoundingBox<int> const& GetDirtyBox() const { return mDirtyBox; }

    // True when layers, order and positions agree and the current layer is in the stack.
    bool CheckConsistency() const;

    Canvas* GetCanvas() const { return mpCanvas; }
    Mouse* GetMouse() const { return mpMouse; }
    Viewport* GetViewport() const { return mpViewport; }

    // BrushLayerStack.
    bool HasCurrentLayer() const override;
    LayerType::Enum GetCurrentLayerType() const override;
    Image* GetCurrentLayerImage() override;
    float GetCurrentStrokeViewScale() const override;

private:
    void RebuildPositionMap();
    void FireCurrentLayerChanged(int position);
    void RelayParameterChange(int id, Parameter* parameter);
    bool IsValidPosition(int position) const { return position >= 0 && position < GetLayerCount(); }

    Canvas* mpCanvas;
    Mouse* mpMouse;
    Viewport* mpViewport;
    std::map<int, std::unique_ptr<Layer>> mLayers;
    std::vector<int> mOrder;
    std::map<int, int> mPositions;
    int mLastId = -1;
    Layer* mpCurrentLayer = nullptr;
    BoundingBox<int> mDirtyBox;
    Callbacks<Parameter*> mParameterCallbacks;
    Callbacks<int> mCurrentLayerCallbacks;
    Callbacks<int> mCurrentLayerChangingCallbacks;
    Callbacks<ColorAuc> mBackgroundColorCallbacks;
    ColorAuc mBackgroundColor = {0, 0, 0, 0};
};

// For each layer in id order: "total:" count " id:" id " pos:" position " type:" type "\n".
std::ostream& operator<<(std::ostream& out, LayerManager const& manager);
