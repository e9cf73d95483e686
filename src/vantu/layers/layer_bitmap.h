#pragma once

#include "common/qt/parameters.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer.h"

#include <memory>
#include <string>

class LayerBitmap;

// A layer's resize made in two steps, so that a whole stack changes all or nothing: the
// layer's PrepareResize builds everything new and may throw, changing nothing; Swap
// exchanges it with the layer's state and cannot throw (a second Swap undoes the first);
// Announce, after the swaps of the whole stack, marks the image modified, and its
// listeners re-sample the thumbnail.
class PreparedLayerResize
{
public:
    explicit PreparedLayerResize(LayerBitmap* layer);
    virtual ~PreparedLayerResize();
    PreparedLayerResize(PreparedLayerResize const&) = delete;
    PreparedLayerResize& operator=(PreparedLayerResize const&) = delete;

    virtual void Swap() noexcept;
    void Announce();

    LayerBitmap* mpLayer; // not owned
    std::unique_ptr<Image> mpImage;
    std::unique_ptr<Image> mpThumbnail;
};

// A layer of pixels: a premultiplied RGBA image of canvas size (safe boundary included),
// a thumbnail for the layers panel, and three parameters (opacity, visibility, blend
// mode) whose values reach the layer's fields only in UpdateParameters, at the owner's
// safe point. Compositing reads the fields, never the parameters.
//
// The fields are read and written directly by the layer manager, the undo actions, the
// canvas and the artwork file.
class LayerBitmap : public Layer
{
public:
    // Throws std::bad_alloc when the images cannot be had.
    LayerBitmap(int width, int height, int id);
    ~LayerBitmap() override;

    // PrepareResize, Swap and Announce in one.
    void Resize(int width, int height, bool scale, int oldSafeBoundary, int newSafeBoundary) override;
    int GetType() const override;
    int GetId() const override;
    // The first step of Resize; reads the layer only, so layers prepare in parallel.
    // Throws std::bad_alloc when an image cannot be had.
    virtual std::unique_ptr<PreparedLayerResize> PrepareResize(int width, int height, bool scale,
                                                               int oldSafeBoundary, int newSafeBoundary);

    // Transparent black, the whole image marked modified.
    virtual void Clear();
    // Nearest-neighbour re-sampling of the whole thumbnail, then marks it modified.
    virtual void UpdateThumbnail();

    // Applies the parameters' pending values to the fields; true when any changed. A new
    // opacity also becomes the image's own opacity, which the blend kernels apply.
    bool UpdateParameters();

    // Duplicates other's parameter values, pixels and PSD lock flags (not its name, id or render
    // flag).
    // Throws std::invalid_argument when the images differ in size.
    void CopyFrom(LayerBitmap const& other);

    Image* GetImage() { return mpImage.get(); }
    Image const* GetImage() const { return mpImage.get(); }
    Image* GetThumbnail() { return mpThumbnail.get(); }
    Image const* GetThumbnail() const { return mpThumbnail.get(); }

    // The thumbnail size of a width × height layer: its longer side 28 pixels (27 where
    // the single-precision product falls just short).
    static void ThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight);

    std::unique_ptr<Image> mpImage;
    // Replaced (with its listeners) by a resize of the layer: read it through the layer.
    std::unique_ptr<Image> mpThumbnail;
    ColorMixMode::Enum mBlendMode = ColorMixMode::NORMAL;
    int mId;
    float mOpacity = 1.0f;
    bool mVisible = true;
    std::string mName; // UTF-8
    // The lock flags of the PSD layer this one was opened from, as its 'lspf' block holds them
    // (empty: none). Written back with the layer; the program itself locks nothing.
    std::string mPsdLockFlags;
    // Its record's flag that locks the layer's transparency, kept the same way.
    bool mPsdTransparencyLocked = false;
    Parameters<LayerParameterIds::Enum> mParameters;

protected:
    // The scaled pixels and a thumbnail (with the panel's listeners) for the new size.
    void PrepareImages(PreparedLayerResize& prepared, int width, int height, int oldSafeBoundary,
                       int newSafeBoundary) const;

private:
    void Init(int width, int height);
};
