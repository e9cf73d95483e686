/*
 * Gives the pen-pressure tests a prepared core and lookups that hide two differences between
 * parameters: which list holds them and whether they are float or integer. A name is searched in
 * the brush's own list first and then in that of its strings, in the same way for live and
 * snapshot values. The Core struct ties these helpers to one painter, so a test needs only the
 * parameter's name.
 */
#pragma once

// A whole painting core on a small canvas for the pen-pressure tests, with the real brushes.
// The linked parameters of the generative brush get the widget range 0 to 100, as the
// controls panel's sliders give them.

#include "common/qt/parameter.h"
#include "common/qt/settings.h"
#include "support/headless_core.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/view/renderer_software.h"

#include <QColor>
#include <QTabletEvent>

#include <memory>

namespace wacom_test {

// The eight linkable parameters of the generative brush by name, live and snapshot.
inline Parameter* live_parameter(BrushVantu& brush, std::string const& name)
{
    // The result is null when neither list has the name. The value helpers below need a found
    // parameter, so callers pass names that exist.
    if (Parameter* p = brush.mParameters.FindByName(name))
        return p;
    return brush.mStrings.mParameters.FindByName(name);
}

inline Parameter* snapshot_parameter(BrushVantu& brush, std::string const& name)
{
    if (Parameter* p = brush.mParametersSnapshot.FindByName(name))
        return p;
    return brush.mStringsParametersSnapshot.FindByName(name);
}

inline float input_value(Parameter* p)
{
    if (auto* f = dynamic_cast<ParameterFloat*>(p))
        return f->GetInputValue();
    // A parameter that is not a ParameterFloat has to be a ParameterInt, since the result of this
    // cast is used directly.
    return dynamic_cast<ParameterInt*>(p)->GetInputValue();
}

inline float value(Parameter* p)
{
    if (auto* f = dynamic_cast<ParameterFloat*>(p))
        return f->GetValue();
    return static_cast<float>(dynamic_cast<ParameterInt*>(p)->GetValue());
}

inline void set_widget_range(Parameter* p, float lo, float hi)
{
    if (auto* f = dynamic_cast<ParameterFloat*>(p))
        f->SetWidgetRange(lo, hi);
    else
        dynamic_cast<ParameterInt*>(p)->SetWidgetRange(lo, hi);
}

// The array itself is const and so has internal linkage, which lets several test files include
// this header without a clash.
char const* const VANTU_LINKED[] = {
    "BrushVantuParameterIds::OPACITY", "StringsParameterIds::PART_NUM", "StringsParameterIds::VEL_INF",
    "StringsParameterIds::SLOW_1",     "StringsParameterIds::MASS_1",   "StringsParameterIds::MASS_2",
    "StringsParameterIds::DIST_Z",     "StringsParameterIds::RANDD",
};

struct Core : vz_test::HeadlessCore
{
    explicit Core(int width = 120, int height = 90)
        : vz_test::HeadlessCore(width, height)
    {
        // Creates the artwork. The ranges are set afterwards, on the finished core's live
        // parameters.
        SetUp(width, height);
        for (char const* name : VANTU_LINKED)
            set_widget_range(Live(name), 0.0f, 100.0f);
    }

    WacomController& Tablet() { return *mpCore->Painter().GetWacomController(); }
    BrushVantu& Vantu() { return *mpCore->Painter().GetBrushVantu(); }
    Parameter* Live(std::string const& name) { return live_parameter(Vantu(), name); }
    Parameter* Snapshot(std::string const& name) { return snapshot_parameter(Vantu(), name); }
};

inline QTabletEvent tablet_event(QEvent::Type type, float pressure)
{
    // The position is the same for each event, and the left button counts as held even in a
    // release; callers vary type and pressure only.
    return QTabletEvent(type, QPointF(10, 10), QPointF(10, 10), QTabletEvent::Stylus, QTabletEvent::Pen,
                        pressure, 0, 0, 0.0, 0.0, 0, Qt::NoModifier, 1, Qt::LeftButton, Qt::LeftButton);
}

} // namespace wacom_test
