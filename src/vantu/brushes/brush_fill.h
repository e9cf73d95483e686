#pragma once

#include "vantu/brushes/brush.h"

class BrushPainterQt;

// The fill tool: one press fills the whole current bitmap layer, with the palette's basic
// colour, or, while the palette uses its gradient, with the current gradient from the top
// row to the bottom row (from the left column to the right one when mHorizontal). The
// pass after the press does the fill and ends the stroke; holding the button does not
// repeat it. An editable or missing layer is left alone. The painter seam (the painting
// core's PainterQtInterface) gives the current layer, the palette and the gradient.
class BrushFill : public Brush
{
public:
    BrushFill(Mouse const* mouse, Viewport* viewport, BrushPainterQt* painter);
    ~BrushFill() override;

    // The fill, in the first pass after StartDrawing; reports the whole layer modified.
    void Update() override;
    void Draw() override;

    BrushPainterQt* mpPainter;
    // Set by the controls panel's direction buttons.
    bool mHorizontal = false;
};
