/*
 * Sets up the simple brush on the shared stamp code, with cells that are weights (0 outside the
 * disc) and spacing by path length, and adds the blend mode parameter.
 */
#include "vantu/brushes/brush_simple.h"

#include "vantu/brushes/brush_stamp_impl.h"

// Emits the BrushStamp members for this id type from the definitions in brush_stamp_impl.h.
template class BrushStamp<BrushSimpleParameterIds::Enum>;

BrushSimple::BrushSimple(Mouse const* mouse, Viewport* viewport, Palette* palette)
    : BrushStamp(mouse, viewport, "BrushSimpleParameterIds", CellRule::WEIGHT, SpacingRule::PATH)
    , mpPalette(palette)
{
    mParameters.Insert(BrushSimpleParameterIds::BLENDING_MODE,
                       new ParameterEnumTarget<ColorMixMode::Enum>(
                           &mBlendingMode, BrushSimpleParameterIds::BLENDING_MODE,
                           "BrushSimpleParameterIds::BLENDING_MODE", ColorMixMode::NORMAL));
}

BrushSimple::~BrushSimple() = default;
