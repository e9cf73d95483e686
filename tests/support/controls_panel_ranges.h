#pragma once

class PainterInterface;

namespace vz_test {

// Stands in for the controls panel's binding of the fifteen pressure parameters' widget
// ranges (upper ends 100; 200 for the SIZE of the basic brush and of the eraser), which the
// preferences read. Replaced by the panel itself once it exists.
void bind_controls_panel_ranges(PainterInterface& painter);

} // namespace vz_test
