#include "vantu/image/color_mix_mode.h"

#include "common/qt/contract_breach.h"

#include <cassert>
#include <iostream>

namespace {

struct ModeText
{
    char const* name;
    char const* label;
};

const ModeText kModeTexts[ColorMixMode::COUNT] = {
    {"NORMAL", "Normal"},
    {"ADDITIVE", "Linear Dodge"},
    {"SUBTRACTIVE", "Subtract"},
    {"LINEAR_BURN", "Linear Burn"},
    {"DARKEN", "Darken"},
    {"LIGHTEN", "Lighten"},
    {"MULTIPLY", "Multiply"},
    {"SCREEN", "Screen"},
    {"COLOR_DODGE", "Color Dodge"},
    {"COLOR_BURN", "Color Burn"},
    {"OVERLAY", "Overlay"},
    {"HARD_LIGHT", "Hard Light"},
    {"SOFT_LIGHT", "Soft Light"},
    {"VIVID_LIGHT", "Vivid Light"},
    {"LINEAR_LIGHT", "Linear Light"},
    {"PIN_LIGHT", "Pin Light"},
    {"HARD_MIX", "Hard Mix"},
    {"DIFFERENCE", "Difference"},
    {"EXCLUSION", "Exclusion"},
    {"HUE", "Hue"},
    {"SATURATION", "Saturation"},
    {"COLOR", "Color"},
    {"LUMINOSITY", "Luminosity"},
};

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
