#pragma once

// A generative brush with its default settings and the objects it needs, as the painting core
// builds them, without a window: the brush's own follow-mode listener runs as in the program.

#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <map>
#include <string>

namespace vz_test {

struct DefaultBrush
{
    DefaultBrush()
        : canvas(64, 64)
        , renderer(64, 64)
        , viewport(&canvas, &renderer)
        , brush(&mouse, &viewport, &palette, nullptr)
    {}

    Mouse mouse;
    Canvas canvas;
    RendererSoftware renderer;
    Viewport viewport;
    Palette palette;
    BrushVantu brush;
};

// Every value of both parameter sets by name, the colour and the gradient: all that reading a
// preset record may change.
inline std::map<std::string, std::string> brush_state(BrushVantu const& b, ColorAuc const& c,
                                                      Gradient const& g)
{
    std::map<std::string, std::string> out;
    for (auto const& e : b.mParameters)
        out[e.second->GetName()] = e.second->ValueToString();
    for (auto const& e : b.mStrings.mParameters)
        out[e.second->GetName()] = e.second->ValueToString();
    out["colour"] = std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
                    std::to_string(c.a);
    out["gradient"] = g.ToString().toStdString() + std::to_string(g.mTime) + (g.mTimingPresent ? "t" : "f");
    return out;
}

} // namespace vz_test
