#include "vantu/input/wacom_controller.h"

#include "common/qt/parameter.h"
#include "common/qt/scoped_guard.h"
#include "common/qt/settings.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/painter_interface.h"

#include <QTabletEvent>

#include <boost/function.hpp>

#include <cmath>
#include <vector>

namespace {

// One linked parameter: its live parameter and the snapshot of the same id.
struct Linked
{
    Parameter* live;
    Parameter* snapshot;
};

// The linkable parameters of the generative brush, in the order they are read and applied.
std::vector<Linked> linked_parameters(BrushVantu& brush)
{
    std::vector<Linked> out;
    out.push_back({brush.mParameters.Get(BrushVantuParameterIds::OPACITY),
                   brush.mParametersSnapshot.Get(BrushVantuParameterIds::OPACITY)});
    for (StringsParameterIds::Enum const id :
         {StringsParameterIds::PART_NUM, StringsParameterIds::VEL_INF, StringsParameterIds::SLOW_1,
          StringsParameterIds::MASS_1, StringsParameterIds::MASS_2, StringsParameterIds::DIST_Z,
          StringsParameterIds::RANDD})
        out.push_back({brush.mStrings.mParameters.Get(id), brush.mStringsParametersSnapshot.Get(id)});
    return out;
}

// The four linkable parameters of a stamp brush (the simple brush and the eraser).
template <class Brush>
std::vector<Linked> linked_parameters(Brush& brush)
{
    using Ids = typename Brush::ParameterIds;
    std::vector<Linked> out;
    for (auto const id : {Ids::OPACITY, Ids::SIZE, Ids::HARDNESS, Ids::STEP})
        out.push_back({brush.mParameters.Get(id), brush.mParametersSnapshot.Get(id)});
    return out;
}

// A brush's linked parameters for applying pressure; the snapshot is taken first when the brush
// has none yet. None without the brush.
template <class Brush>
std::vector<Linked> linked_from_snapshot(Brush* brush)
{
    if (!brush)
        return {};
    if (brush->mParametersSnapshot.Size() == 0)
        brush->SaveParametersSnapshot();
    return linked_parameters(*brush);
}

// Both ranges of a numeric parameter have width; the mapping divides by them.
template <class P>
bool has_ranges(P const& p)
{
    return p.GetWidgetMax() != p.GetWidgetMin() && p.GetValueMax() != p.GetValueMin();
}

// Whole widget units beyond this are far outside any parameter's range; clamping here first keeps
// the later float-to-int steps defined.
constexpr float WIDGET_LIMIT = 1073741824.0f;

float clamp_widget(float v)
{
    return std::fmax(-WIDGET_LIMIT, std::fmin(WIDGET_LIMIT, v));
}

// Live value = snapshot's widget value + weight × pressure, in the live parameter's widget units.
void apply_one(Linked const& p, float weight, float pressure)
{
    if (!p.live || !p.snapshot)
        return;
    if (auto* live = dynamic_cast<ParameterFloat*>(p.live)) {
        auto const* snap = dynamic_cast<ParameterFloat const*>(p.snapshot);
        if (!snap || !has_ranges(*live) || !has_ranges(*snap))
            return;
        float const offset = weight * pressure;
        // No offset (the pen lifted): the snapshot's own value, not its round trip through the
        // widget range, which can miss it by a unit in the last place.
        if (offset == 0.0f)
            live->SetOutputValue(snap->GetValue());
        else
            live->SetInputValue(clamp_widget(offset + snap->GetInputValue()));
    } else if (auto* live = dynamic_cast<ParameterInt*>(p.live)) {
        auto const* snap = dynamic_cast<ParameterInt const*>(p.snapshot);
        if (!snap || !has_ranges(*live) || !has_ranges(*snap))
            return;
        float const base = std::round(snap->GetInputValue());
        live->SetInputValue(std::trunc(clamp_widget(base + weight * pressure)));
    }
}

} // namespace

WacomController::WacomController(PainterQtInterface* painter)
    : mpPainter(painter)
{
    mPressureWeights.reserve(10);
    mpPainter->AddFixedEvent([this] { LoadSettings(); }, true);
}

float WacomController::GetWeight(std::string const& name) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto const it = mPressureWeights.find(name);
    return it == mPressureWeights.end() ? 0.0f : it->second;
}

void WacomController::LoadSettings()
{
    Settings settings;
    settings.beginGroup(QStringLiteral("wacom"));
    bool const usePressure = settings.value(QStringLiteral("use_pressure")).toBool();
    std::vector<Linked> all;
    if (BrushVantu* brush = mpPainter->GetBrushVantu())
        for (Linked const& p : linked_parameters(*brush))
            all.push_back(p);
    if (BrushSimple* brush = mpPainter->GetBrushSimple())
        for (Linked const& p : linked_parameters(*brush))
            all.push_back(p);
    if (BrushEraser* brush = mpPainter->GetBrushEraser())
        for (Linked const& p : linked_parameters(*brush))
            all.push_back(p);
    std::unordered_map<std::string, float> weights;
    {
        // Entries are never removed: a later load overwrites them.
        std::lock_guard<std::mutex> lock(mMutex);
        weights = mPressureWeights;
    }
    for (Linked const& p : all) {
        if (!p.live)
            continue;
        std::string const& name = p.live->GetName();
        QString const key = QString::fromStdString(name);
        bool const checked = settings.value(QStringLiteral("checked_") + key).toBool();
        int const weight = settings.value(QStringLiteral("val_") + key).toInt();
        weights[name] = checked ? static_cast<float>(weight) : 0.0f;
    }
    settings.endGroup();
    std::lock_guard<std::mutex> lock(mMutex);
    mPressureWeights.swap(weights);
    mUsePressure = usePressure;
}

void WacomController::ApplyPressure(float pressure)
{
    if (!mpPainter->IsArtworkInitialized())
        return;
    // A NaN passes every clamp; a stroke point replayed from an artwork may carry anything.
    if (!std::isfinite(pressure))
        pressure = 0.0f;
    std::lock_guard<std::mutex> lock(mMutex);
    mpPainter->EnableParametersChanged(false);
    ScopedGuard enable([this] { mpPainter->EnableParametersChanged(true); });
    mPressure = pressure;

    BrushManager* manager = mpPainter->GetBrushManager();
    if (!manager)
        return;
    std::vector<Linked> linked;
    switch (manager->mCurrentBrushId) {
        case BrushId::VANTU:
            linked = linked_from_snapshot(mpPainter->GetBrushVantu());
            break;
        case BrushId::SIMPLE:
            linked = linked_from_snapshot(mpPainter->GetBrushSimple());
            break;
        case BrushId::ERASER:
            linked = linked_from_snapshot(mpPainter->GetBrushEraser());
            break;
        default:
            // The fill tool links nothing.
            break;
    }
    for (Linked const& p : linked) {
        if (!p.live)
            continue;
        auto const it = mPressureWeights.find(p.live->GetName());
        float const weight = it == mPressureWeights.end() ? 0.0f : std::trunc(it->second);
        if (weight != 0.0f)
            apply_one(p, weight, pressure);
    }
}

void WacomController::TabletEvent(QTabletEvent const& event)
{
    if (!mpPainter->IsArtworkInitialized())
        return;
    if (event.type() == QEvent::TabletRelease) {
        ApplyPressure(0.0f);
    } else if (event.type() == QEvent::TabletMove || event.type() == QEvent::TabletPress) {
        BrushManager* manager = mpPainter->GetBrushManager();
        if (manager && manager->mpCurrentBrush && manager->mpCurrentBrush->IsDrawing() && mUsePressure)
            ApplyPressure(static_cast<float>(event.pressure()));
    }
}
