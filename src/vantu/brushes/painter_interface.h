#pragma once

#include "vantu/brushes/layer_type.h"

class Gradient;
class Image;
class Palette;

// What the brushes need of the layer stack above them: the current layer's kind and
// pixels, and the view scale of the current editable layer's stroke. The layer manager
// implements it; so does every painter, by asking its layer manager.
class BrushLayerStack
{
public:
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

    // No current layer counts as not VECTOR.
    bool IsCurrentLayerVector() const
    {
        return HasCurrentLayer() && GetCurrentLayerType() == LayerType::VECTOR;
    }

protected:
    // Never deleted through this seam.
    ~BrushLayerStack() = default;
};

// What the brushes need of the painting core above them: the layer stack and the
// palette. The painting core's PainterInterface derives from it; tests use stand-ins.
class BrushPainter : public BrushLayerStack
{
public:
    virtual ~BrushPainter() = default;

    virtual Palette* GetPalette() = 0;
};

// Adds what the fill tool reads: the current gradient. Virtual base, so that the
// painting core's PainterQtInterface is one BrushPainter through both of its bases.
class BrushPainterQt : public virtual BrushPainter
{
public:
    // The current gradient, read only; never null once the core is set up.
    virtual Gradient const* GetGradient() const = 0;
};
