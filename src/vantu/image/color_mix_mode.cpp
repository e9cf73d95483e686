/*
 * Keeps the stored name and the panel label of each blend mode in one table indexed by mode
 * number, and looks them up in both directions. The getters check the range and index directly,
 * while the search by name scans the rows. The breach report at the end serves the dispatcher in
 * the header, which calls it for a mode outside the range and then returns without running a
 * kernel.
 */
#include "vantu/image/color_mix_mode.h"

#include "common/qt/contract_breach.h"

#include <cassert>
#include <iostream>

namespace {

struct ModeText
{
    ColorMixMode::Enum mode;
    char const* name;
    char const* label;
};

// In mode order, one row per mode.
constexpr ModeText kModeTexts[] = {
    {ColorMixMode::NORMAL, "NORMAL", "Normal"},
    {ColorMixMode::ADDITIVE, "ADDITIVE", "Linear Dodge"},
    {ColorMixMode::SUBTRACTIVE, "SUBTRACTIVE", "Subtract"},
    {ColorMixMode::LINEAR_BURN, "LINEAR_BURN", "Linear Burn"},
    {ColorMixMode::DARKEN, "DARKEN", "Darken"},
    {ColorMixMode::LIGHTEN, "LIGHTEN", "Lighten"},
    {ColorMixMode::MULTIPLY, "MULTIPLY", "Multiply"},
    {ColorMixMode::SCREEN, "SCREEN", "Screen"},
    {ColorMixMode::COLOR_DODGE, "COLOR_DODGE", "Color Dodge"},
    {ColorMixMode::COLOR_BURN, "COLOR_BURN", "Color Burn"},
    {ColorMixMode::OVERLAY, "OVERLAY", "Overlay"},
    {ColorMixMode::HARD_LIGHT, "HARD_LIGHT", "Hard Light"},
    {ColorMixMode::SOFT_LIGHT, "SOFT_LIGHT", "Soft Light"},
    {ColorMixMode::VIVID_LIGHT, "VIVID_LIGHT", "Vivid Light"},
    {ColorMixMode::LINEAR_LIGHT, "LINEAR_LIGHT", "Linear Light"},
    {ColorMixMode::PIN_LIGHT, "PIN_LIGHT", "Pin Light"},
    {ColorMixMode::HARD_MIX, "HARD_MIX", "Hard Mix"},
    {ColorMixMode::DIFFERENCE, "DIFFERENCE", "Difference"},
    {ColorMixMode::EXCLUSION, "EXCLUSION", "Exclusion"},
    {ColorMixMode::HUE, "HUE", "Hue"},
    {ColorMixMode::SATURATION, "SATURATION", "Saturation"},
    {ColorMixMode::COLOR, "COLOR", "Color"},
    {ColorMixMode::LUMINOSITY, "LUMINOSITY", "Luminosity"},
};
// Stops the build when a row is missing, surplus or out of place; the lookups below index by mode
// number and would otherwise return another mode's text.
static_assert(ColorMixMode::IsTableInModeOrder(kModeTexts), "one text row per mode, in mode order");

} // namespace

char const* ColorMixMode::GetName(Enum mode)
{
    return IsValid(static_cast<int>(mode)) ? kModeTexts[mode].name : nullptr;
}

char const* ColorMixMode::GetLabel(Enum mode)
{
    return IsValid(static_cast<int>(mode)) ? kModeTexts[mode].label : nullptr;
}

bool ColorMixMode::FromName(std::string const& name, Enum& mode)
{
    // The row index is the mode itself. The whole name must match, case included, so the label
    // "Normal" does not find NORMAL.
    for (int i = 0; i < COUNT; ++i) {
        if (name == kModeTexts[i].name) {
            mode = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

void color_mix_report_breach(char const* what)
{
    report_contract_breach(std::string(what) + "; nothing mixed");
}
