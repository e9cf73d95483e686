#pragma once

#include "vantu/brushes/layer_type.h"

// Ids of the three observable parameters of a bitmap-family layer.
namespace LayerParameterIds {
enum Enum : int
{
    OPACITY = 0,
    VISIBLE = 1,
    BLENDING_MODE = 2,
};
}

// One layer of the artwork's stack, of canvas size. Layers are made and owned by the
// LayerManager; the stack deletes them through this class.
class Layer
{
public:
    explicit Layer(int type);
    virtual ~Layer();

    Layer(Layer const&) = delete;
    Layer& operator=(Layer const&) = delete;

    // width and height are the new artwork size without the safe boundary; the layer
    // becomes width + 2 × newSafeBoundary by height + 2 × newSafeBoundary.
    virtual void Resize(int width, int height, bool scale, int oldSafeBoundary, int newSafeBoundary) = 0;
    virtual int GetType() const;
    virtual int GetId() const = 0;
    // False keeps the layer out of compositing while its content is being transformed.
    virtual void SetDoRender(bool render);

    bool GetDoRender() const { return mDoRender; }

protected:
    int mType;
    bool mDoRender = true;
};
