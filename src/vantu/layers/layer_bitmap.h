#pragma once

#include "common/qt/parameters.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer.h"

#include <memory>
#include <string>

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

    void Resize(int width, int height, bool scale, int oldSafeBoundary, int newSafeBoundary) override;
    int GetType() const override;
    int GetId() const override;

    // Transparent black, the whole image marked modified.
    virtual void Clear();
    // Nearest-neighbour re-sampling of the whole thumbnail, then marks it modified.
    virtual void UpdateThumbnail();

    // Applies the parameters' pending values to the fields; true when any changed. A new
    // opacity also becomes the image's own opacity, which the blend kernels apply.
    bool UpdateParameters();

    // Duplicates other's parameter values and pixels (not its name, id or render flag).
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
    Parameters<LayerParameterIds::Enum> mParameters;

protected:
    // Allocates both images of the new size first, then puts them in place, so that a
    // failed allocation leaves the layer as it was.
    void ResizeImages(int width, int height);

private:
    void Init(int width, int height);
};
