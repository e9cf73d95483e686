#pragma once

#include "vantu/brushes/brush_stamp.h"
#include "vantu/image/color_mix_mode.h"

class Palette;

namespace BrushSimpleParameterIds {
enum Enum : int
{
    SIZE = 0,
    OPACITY = 1,
    HARDNESS = 2,
    STEP = 3,
    BLENDING_MODE = 4,
};
}

// The simple brush: soft disc stamps of the palette's basic colour, blended into the
// target image in one of the 23 blend modes. Stamps fall due every SIZE × STEP / 50
// canvas pixels of path length along the smoothed pointer path.
class BrushSimple : public BrushStamp<BrushSimpleParameterIds::Enum>
{
public:
    BrushSimple(Mouse const* mouse, Viewport* viewport, Palette* palette);
    ~BrushSimple() override;

    // The stamp kernel of one blend mode (Mode is std::integral_constant of the mode):
    // mixes the premultiplied basic colour into every visited pixel of positive weight
    // exactly as the image core mixes a source pixel of that mode, with the stamp weight
    // plus noise (never below 0) as the source opacity. Reached through
    // ColorMixMode::EnumToFunctionTemplateArg with mBlendingMode.
    template <class Mode>
    struct Render_Impl
    {
        static void f(BrushSimple* const brush);
    };

    // One stamp centred on mCurrentPos in mBlendingMode; a value outside the 23 modes
    // (the enumeration's text form is not checked on its way in) stamps as NORMAL.
    void PaintStamp() override;

    Palette* mpPalette;
    ColorMixMode::Enum mBlendingMode = ColorMixMode::NORMAL;
};
