#pragma once

#include "vantu/brushes/layer_type.h"

class Gradient;
class Image;
class Palette;

// What the brushes need of the painting core above them: the current layer's kind and
// pixels, the view scale of the current editable layer's stroke, and the palette. The
// painting core implements it (and adds what other users need); tests use stand-ins.
class PainterInterface
{
public:
    virtual ~PainterInterface() = default;

    // Whether the layer stack has a current layer.
    virtual bool HasCurrentLayer() const = 0;
    // Kind of the current layer; only asked when there is one.
    virtual LayerType::Enum GetCurrentLayerType() const = 0;
    // Pixels of the current layer when it is a bitmap layer (an editable layer is one
    // too); null without a current layer.
    virtual Image* GetCurrentLayerImage() = 0;
    // View scale at which the current editable layer's stroke was recorded; only asked
    // while the current layer is VECTOR.
    virtual float GetCurrentStrokeViewScale() const = 0;
    virtual Palette* GetPalette() = 0;

    // No current layer counts as not VECTOR.
    bool IsCurrentLayerVector() const { return HasCurrentLayer() && GetCurrentLayerType() == LayerType::VECTOR; }
};

// Adds what the panels and the fill tool read: the current gradient.
class PainterQtInterface : public PainterInterface
{
public:
    // The current gradient, read only; never null once the core is set up.
    virtual Gradient const* GetGradient() const = 0;
};
