#include "common/qt/settings_defaults.h"

#include <utility>

SettingsDefaults* SettingsDefaults::GetInstance()
{
    static SettingsDefaults instance;
    return &instance;
}

SettingsDefaults::SettingsDefaults()
{
    static const std::pair<char const*, char const*> table[] = {
        {"new/canvas_width", "800"},
        {"new/canvas_height", "600"},
        {"new/dpi", "72"},
        {"new/custom_bg_color", "#ff9900"},
        {"new/background_index", "0"},
        {"safe_boundary/size_percent", "10"},
        {"safe_boundary/visible", "1"},
        {"safe_boundary/color", "#666666"},
        {"safe_boundary/opacity", "20"},
        {"leap/enabled", "1"},
        {"leap/mouse_press", "0"},
        {"wacom/use_pressure", "1"},
        {"wacom/checked_BrushVantuParameterIds::OPACITY", "1"},
        {"wacom/val_BrushVantuParameterIds::OPACITY", "100"},
        {"wacom/checked_StringsParameterIds::PART_NUM", "1"},
        {"wacom/val_StringsParameterIds::PART_NUM", "0"},
        {"wacom/checked_StringsParameterIds::VEL_INF", "1"},
        {"wacom/val_StringsParameterIds::VEL_INF", "0"},
        {"wacom/checked_StringsParameterIds::SLOW_1", "1"},
        {"wacom/val_StringsParameterIds::SLOW_1", "0"},
        {"wacom/checked_StringsParameterIds::MASS_1", "1"},
        {"wacom/val_StringsParameterIds::MASS_1", "70"},
        {"wacom/checked_StringsParameterIds::MASS_2", "1"},
        {"wacom/val_StringsParameterIds::MASS_2", "70"},
        {"wacom/checked_StringsParameterIds::DIST_Z", "1"},
        {"wacom/val_StringsParameterIds::DIST_Z", "100"},
        {"wacom/checked_StringsParameterIds::RANDD", "1"},
        {"wacom/val_StringsParameterIds::RANDD", "100"},
        {"wacom/checked_BrushSimpleParameterIds::OPACITY", "1"},
        {"wacom/val_BrushSimpleParameterIds::OPACITY", "0"},
        {"wacom/checked_BrushSimpleParameterIds::SIZE", "1"},
        {"wacom/val_BrushSimpleParameterIds::SIZE", "100"},
        {"wacom/checked_BrushSimpleParameterIds::HARDNESS", "1"},
        {"wacom/val_BrushSimpleParameterIds::HARDNESS", "0"},
        {"wacom/checked_BrushSimpleParameterIds::STEP", "1"},
        {"wacom/val_BrushSimpleParameterIds::STEP", "0"},
        {"wacom/checked_BrushEraserParameterIds::OPACITY", "1"},
        {"wacom/val_BrushEraserParameterIds::OPACITY", "0"},
        {"wacom/checked_BrushEraserParameterIds::SIZE", "1"},
        {"wacom/val_BrushEraserParameterIds::SIZE", "100"},
        {"wacom/checked_BrushEraserParameterIds::HARDNESS", "1"},
        {"wacom/val_BrushEraserParameterIds::HARDNESS", "0"},
        {"wacom/checked_BrushEraserParameterIds::STEP", "1"},
        {"wacom/val_BrushEraserParameterIds::STEP", "0"},
        {"dialog_info/show_dialog_id_0", "1"},
        // Closes the list; no lookup can reach it, since every lookup contains a "/".
        {"END", ""},
    };
    for (auto const& entry : table)
        mDefaults.emplace(entry.first, entry.second);
}

QString SettingsDefaults::Get(QString const& group, QString const& key) const
{
    auto const it = mDefaults.find((group + "/" + key).toUtf8().toStdString());
    if (it == mDefaults.end())
        return QString();
    return QString::fromUtf8(it->second.c_str(), static_cast<int>(it->second.size()));
}
