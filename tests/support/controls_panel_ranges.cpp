/*
 * Sets widget ranges directly on the parameters of the painter's three brushes, with no widget
 * involved. The public function looks parameters up by id and hands them to a helper that picks
 * the setter by concrete type. The painter must already have its brushes, since their parameters
 * are reached through the returned pointers.
 */
#include "support/controls_panel_ranges.h"

#include "common/qt/parameter.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/painter_interface.h"

namespace vz_test {

namespace {

// The lower end is fixed at zero. A null pointer, or a parameter that is neither ParameterInt nor
// ParameterFloat, fails both casts and is left as it was.
void bind(Parameter* parameter, float max)
{
    if (auto* p = dynamic_cast<ParameterInt*>(parameter))
        p->SetWidgetRange(0.0f, max);
    else if (auto* p = dynamic_cast<ParameterFloat*>(parameter))
        p->SetWidgetRange(0.0f, max);
}

} // namespace

void bind_controls_panel_ranges(PainterInterface& painter)
{
    BrushVantu* vantu = painter.GetBrushVantu();
    bind(vantu->mParameters.Get(BrushVantuParameterIds::OPACITY), 100);
    for (auto id : {StringsParameterIds::VEL_INF, StringsParameterIds::SLOW_1, StringsParameterIds::MASS_1,
                    StringsParameterIds::MASS_2, StringsParameterIds::DIST_Z, StringsParameterIds::RANDD})
        bind(vantu->mStrings.mParameters.Get(id), 100);
    BrushSimple* simple = painter.GetBrushSimple();
    for (auto id :
         {BrushSimpleParameterIds::OPACITY, BrushSimpleParameterIds::HARDNESS, BrushSimpleParameterIds::STEP})
        bind(simple->mParameters.Get(id), 100);
    bind(simple->mParameters.Get(BrushSimpleParameterIds::SIZE), 200);
    BrushEraser* eraser = painter.GetBrushEraser();
    for (auto id :
         {BrushEraserParameterIds::OPACITY, BrushEraserParameterIds::HARDNESS, BrushEraserParameterIds::STEP})
        bind(eraser->mParameters.Get(id), 100);
    bind(eraser->mParameters.Get(BrushEraserParameterIds::SIZE), 200);
}

} // namespace vz_test
