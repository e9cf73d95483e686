/*
 * Stores a layer's type and its compositing flag for the concrete layers.
 */
#include "vantu/layers/layer.h"

Layer::Layer(int type)
    : mType(type)
{}

Layer::~Layer() = default;

int Layer::GetType() const
{
    return mType;
}

void Layer::SetDoRender(bool render)
{
    mDoRender = render;
}
