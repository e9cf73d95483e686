#pragma once

#include "vantu/brushes/brush_stamp.h"

namespace BrushEraserParameterIds {
enum Enum : int
{
    SIZE = 0,
    OPACITY = 1,
    HARDNESS = 2,
    STEP = 3,
};
}

// The eraser: soft disc stamps that scale the alpha (and with it the premultiplied colour)
// of the target image down. A stamp at full OPACITY keeps 70 per cent of the alpha at its
// centre; overlapping stamps compound. Stamps fall due every SIZE × STEP / 50 canvas
// pixels of straight distance from the last one.
class BrushEraser : public BrushStamp<BrushEraserParameterIds::Enum>
{
public:
    BrushEraser(Mouse const* mouse, Viewport* viewport);
    ~BrushEraser() override;

    // Each pixel whose multiplier cell is below 1 is scaled by the cell plus a little
    // noise, limited to 0 .. 1; its colour stays at most its alpha.
    void PaintStamp() override;
};
