// A brush preset's record read into a generative brush with default settings, a colour and a
// gradient. A read either succeeds, leaving every parameter inside its range and no value NaN,
// or changes nothing at all. What a successful read left is written again and must read back.
#include "fuzz_gui_support.h"
#include "support/presets/default_brush.h"
#include "vantu/brushes/gradient.h"
#include "vantu/qt/panels/brush_presets/brush_preset.h"

#include <QGuiApplication>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

template <class P>
void check_range(P const* p)
{
    float const v = static_cast<float>(p->GetValue());
    float const lo = std::min(p->GetValueMin(), p->GetValueMax());
    float const hi = std::max(p->GetValueMin(), p->GetValueMax());
    if (std::isnan(v) || v < lo || v > hi)
        std::abort();
}

template <class Set>
void check_set(Set const& set)
{
    for (auto const& e : set) {
        if (auto const* f = dynamic_cast<ParameterFloat const*>(e.second))
            check_range(f);
        if (auto const* i = dynamic_cast<ParameterInt const*>(e.second))
            check_range(i);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    vz_fuzz_gui::StartApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    // One brush for all inputs: a read starts from whatever valid state the last one left.
    static vz_test::DefaultBrush d;
    static vz_test::DefaultBrush other;
    ColorAuc colour{1, 2, 3, 4};
    Gradient gradient(QColor(0, 0, 0, 0));
    bool basic = false;
    bool const applyBlend = size % 2 == 0;
    auto const before = vz_test::brush_state(d.brush, colour, gradient);
    BrushPreset preset;
    preset.SetRecord(QString::fromUtf8(reinterpret_cast<char const*>(data), static_cast<int>(size)));
    if (!preset.FromString(d.brush, applyBlend, &colour, &gradient, &basic)) {
        if (vz_test::brush_state(d.brush, colour, gradient) != before)
            std::abort();
        return 0;
    }
    check_set(d.brush.mParameters);
    check_set(d.brush.mStrings.mParameters);
    BrushPreset again;
    again.ToString(d.brush, colour, gradient, basic);
    if (!again.FromString(other.brush, true, &colour, &gradient, &basic))
        std::abort();
    return 0;
}
