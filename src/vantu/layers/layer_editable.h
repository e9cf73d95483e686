#pragma once

#include "vantu/layers/layer_bitmap.h"

#include <memory>

class BoundingBoxEditor;
class EditorPath;
class Viewport;
struct Mouse;

// A bitmap layer whose pixels are the rendering of one vector stroke that it keeps: the
// stroke's path, a box editor for the whole path and one for its first-frame particle
// string, so that the stroke can be edited and rendered again. While the last render was
// a high-quality one, the thumbnail carries a small marker in its top-right corner.
class LayerEditable : public LayerBitmap
{
public:
    // Throws std::runtime_error when the marker picture is missing from the resources,
    // std::bad_alloc when memory runs out.
    LayerEditable(int width, int height, int id, Mouse* mouse, Viewport* viewport);
    ~LayerEditable() override;

    int GetType() const override;
    // Also the transformed stroke and its refitted box editors.
    std::unique_ptr<PreparedLayerResize> PrepareResize(int width, int height, bool scale, int oldSafeBoundary,
                                                       int newSafeBoundary) override;
    // Also empties the path and drops the marker.
    void Clear() override;
    // Clear without the pixels: the path emptied, the box editors refitted. The
    // polygon-fill marker is left to whoever clears the pixels.
    void ClearPath();
    void UpdateThumbnail() override;

    // A deep copy of other's pixels, parameter values, path, box editors' state and
    // high-quality flag; this layer's box editors aim at this layer's own path and string.
    void CopyFrom(LayerEditable const& other);

    // The marker shared by every editable layer, loaded with the first one.
    static std::unique_ptr<Image> sMarkerImage;

    Mouse* mpMouse;       // not owned: the GUI pointer record
    Viewport* mpViewport; // not owned
    std::unique_ptr<EditorPath> mpPath;
    std::unique_ptr<BoundingBoxEditor> mpStrokeBoxEditor;
    std::unique_ptr<BoundingBoxEditor> mpStringBoxEditor;
    // Written when a stroke render starts on this layer; true for a high-quality one.
    bool mHighQuality = false;
    // Set when the layer's stroke must be rendered again (a resize, a re-render of all).
    bool mNeedsRerender = false;

private:
    void Setup(Mouse* mouse, Viewport* viewport);
    static void LoadMarker();
};
