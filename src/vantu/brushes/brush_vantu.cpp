/*
 * Sets up the generative brush's parameters, remembers a set of their values for each follow mode,
 * and handles the start and end of strokes, the chain length and the cursor. Values are edited in
 * the live parameter sets and reach the plain members when ApplyParameters runs. A change of the
 * chains' MOUSE_FOLLOW_MODE calls back into the brush, which stores the live values under the old
 * mode and loads those of the new one. The constructor depends on its order: live parameters,
 * clones per mode, the modes' own values, then the listener.
 */
#include "vantu/brushes/brush_vantu.h"

#include "vantu/brushes/palette.h"

#include <algorithm>
#include <cmath>

namespace {

using BrushIds = BrushVantuParameterIds::Enum;
using StringsIds = StringsParameterIds::Enum;

// The set must hold a float parameter under this id, as the lookup is dereferenced unchecked.
template <class Set, class Id>
void set_float(Set& set, Id id, float value)
{
    set.GetFloat(id)->SetOutputValue(value);
}

template <class Set, class Id>
void set_int(Set& set, Id id, float value)
{
    // Whole values only: clamping and truncation equal clamping and rounding here.
    set.GetInt(id)->SetOutputValue(value);
}

} // namespace

BrushVantu::BrushVantu(Mouse const* mouse, Viewport* viewport, Palette* palette, BrushLayerStack* painter)
    : Brush(mouse, viewport)
    , mStrings(mouse)
    , mpPalette(palette)
    , mpPainter(painter)
{
    mStrings.Reset();

    using namespace BrushVantuParameterIds;
    // Each parameter receives the address of the member it drives, and ApplyParameters writes
    // through it, so the brush must stay where it was built.
    mParameters.Insert(DO_FILL,
                       new ParameterBool(&mDoFill, DO_FILL, "BrushVantuParameterIds::DO_FILL", true));
    // The three numbers are the starting value, the lowest and the highest.
    mParameters.Insert(FADE,
                       new ParameterFloat(&mFade, FADE, "BrushVantuParameterIds::FADE", 1.0f, 0.0f, 10.0f));
    mParameters.Insert(DETAIL, new ParameterInt(&mDetail, DETAIL, "BrushVantuParameterIds::DETAIL", 1, 1, 4));
    mParameters.Insert(
        OPACITY, new ParameterFloat(&mOpacity, OPACITY, "BrushVantuParameterIds::OPACITY", 0.3f, 0.0f, 1.0f));
    mParameters.Insert(USE_SPLINES, new ParameterBool(&mUseSplines, USE_SPLINES,
                                                      "BrushVantuParameterIds::USE_SPLINES", true));
    mParameters.Insert(STEP, new ParameterInt(&mStep, STEP, "BrushVantuParameterIds::STEP", 1, 1, 20));
    mParameters.Insert(USE_ANTI_ALIASING,
                       new ParameterBool(&mUseAntiAliasing, USE_ANTI_ALIASING,
                                         "BrushVantuParameterIds::USE_ANTI_ALIASING", true));
    mParameters.Insert(BLENDING_MODE,
                       new ParameterEnumTarget<ImageOneFrameMixMode::Enum>(
                           &mBlendingMode, BLENDING_MODE, "BrushVantuParameterIds::BLENDING_MODE",
                           ImageOneFrameMixMode::NORMAL));
    mParameters.Insert(DRAW_STRINGS, new ParameterBool(&mDrawStrings, DRAW_STRINGS,
                                                       "BrushVantuParameterIds::DRAW_STRINGS", false));
    mParameters.Insert(DO_FILL_POLYGONS,
                       new ParameterBool(&mDoFillPolygons, DO_FILL_POLYGONS,
                                         "BrushVantuParameterIds::DO_FILL_POLYGONS", false));
    mParameters.Insert(FILL_POLYGONS_DETAIL,
                       new ParameterInt(&mFillPolygonsDetail, FILL_POLYGONS_DETAIL,
                                        "BrushVantuParameterIds::FILL_POLYGONS_DETAIL", 1, 1, 10));

    // Each call clones the live sets as they stand, so every parameter must be inserted above. One
    // inserted later would have no stored counterpart and would be passed over when modes switch.
    CreateFollowModeParameters(StringsMouseFollowMode::VANTU);
    CreateFollowModeParameters(StringsMouseFollowMode::FOLLOW);
    CreateFollowModeParameters(StringsMouseFollowMode::RIBBON);

    // The remembered settings of the other follow modes.
    {
        // VANTU has no block here because its clones keep the starting values.
        StringsParameters& s = *mFollowModeStringsParameters[StringsMouseFollowMode::FOLLOW];
        set_int(s, StringsParameterIds::PART_NUM, 50.0f);
        set_float(s, StringsParameterIds::NORM_LEN, 2.5f);
        set_float(s, StringsParameterIds::VEL_INF, 0.05f);
        set_float(s, StringsParameterIds::SLOW_1, 0.4f);
        set_float(s, StringsParameterIds::MASS_1, 75.0f);
        set_float(s, StringsParameterIds::MASS_2, 0.001f);
        set_float(s, StringsParameterIds::DIST_Z, 90.0f);
        set_float(s, StringsParameterIds::RANDD, 100.0f);
        mFollowModeParameters[StringsMouseFollowMode::FOLLOW]->GetBool(DO_FILL)->SetValue(false);
    }
    {
        StringsParameters& s = *mFollowModeStringsParameters[StringsMouseFollowMode::RIBBON];
        set_int(s, StringsParameterIds::PART_NUM, 20.0f);
        set_float(s, StringsParameterIds::SLOW_1, 0.93f);
        set_float(s, StringsParameterIds::MASS_1, 0.0f);
        set_float(s, StringsParameterIds::MASS_2, 0.0f); // the range keeps it at 0.001
        set_float(s, StringsParameterIds::DIST_Z, 300.0f);
        set_float(s, StringsParameterIds::RANDD, 0.0f);
        set_int(*mFollowModeParameters[StringsMouseFollowMode::RIBBON], DETAIL, 2.0f);
    }

    // Runs once now, which only records the live mode.
    mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)
        ->AddOnChangeCallback([this](ParameterEnum* parameter) { OnMouseFollowModeChanged(parameter); });
}

BrushVantu::~BrushVantu()
{
    // The per-mode sets first, then the snapshots and the live set (declaration order
    // would give the same; spelled out because the listener above points here).
    mFollowModeStringsParameters.clear();
    mFollowModeParameters.clear();
    mStringsParametersSnapshot.Clear();
    mParametersSnapshot.Clear();
    mParameters.Clear();
}

void BrushVantu::StartDrawing()
{
    Brush::StartDrawing();
    // A finish request from the previous stroke must not carry over into this one.
    mFinishRequested = false;
    mpPalette->mTime = 0.0f;
    SaveParametersSnapshot();
}

void BrushVantu::FinishDrawing()
{
    // The brush keeps drawing while it fades, so mIsDrawing is held true here and the base class's
    // FinishDrawing is not called.
    mFinishRequested = true;
    mIsDrawing = true;
}

void BrushVantu::Draw() {}

void BrushVantu::ApplyParameters()
{
    for (auto const& entry : mParameters)
        entry.second->UpdateTargetVar();
    // A FADE of practically 0 gets the factor 0, which the other branch cannot produce because its
    // results stay within 1..10.
    if (mFade < 0.0001f) {
        mFadeFactor = 0.0f;
    } else {
        // 11 - FADE limited to 1..10: FADE 1 fades fastest, 10 slowest.
        float const b = (mFade - 1.0f) / 9.0f * -9.0f + 10.0f;
        // FADE 4 gives 3 / 9 * -9 + 10 = 7. FADE 0.5 gives 10.5, limited to 10, so values between
        // the threshold and 1 all act like 1.
        mFadeFactor = b < 1.0f ? 1.0f : (b > 10.0f ? 10.0f : b);
    }
}

void BrushVantu::SaveParametersSnapshot()
{
    mParametersSnapshot.SetValuesFrom(mParameters);
    mStringsParametersSnapshot.SetValuesFrom(mStrings.mParameters);
}

void BrushVantu::RestoreParametersSnapshot()
{
    mParameters.SetValuesFrom(mParametersSnapshot);
    mStrings.mParameters.SetValuesFrom(mStringsParametersSnapshot);
}

void BrushVantu::CreateFollowModeParameters(StringsMouseFollowMode::Enum mode)
{
    auto brushSet = std::make_unique<BrushParameters>();
    auto stringsSet = std::make_unique<StringsParameters>();
    for (auto const& entry : mParameters)
        brushSet->Insert(static_cast<BrushIds>(entry.first), entry.second->Clone());
    for (auto const& entry : mStrings.mParameters)
        stringsSet->Insert(static_cast<StringsIds>(entry.first), entry.second->Clone());
    // Listeners belong to the live sets only. They are dropped before the mode is stored below, so
    // that writing to a remembered set cannot start a mode switch.
    for (auto const& entry : *brushSet)
        entry.second->ClearOnChangeCallbacks();
    for (auto const& entry : *stringsSet)
        entry.second->ClearOnChangeCallbacks();
    // Each strings set carries its own mode, so loading it leaves the live MOUSE_FOLLOW_MODE at
    // the mode just chosen.
    stringsSet->GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->SetValue(mode);
    // A set already stored for this mode is destroyed here, and references to it become invalid.
    mFollowModeParameters[mode] = std::move(brushSet);
    mFollowModeStringsParameters[mode] = std::move(stringsSet);
}

// Works in four steps whose order matters: save the live values, spread the shared ones, load the
// new mode's set, then record the new mode.
void BrushVantu::OnMouseFollowModeChanged(ParameterEnum* parameter)
{
    int const value = parameter->GetValue();
    bool const known = value >= StringsMouseFollowMode::VANTU && value <= StringsMouseFollowMode::RIBBON;
    // The first call has no earlier mode to save. If its value is out of range, the remembered
    // mode stays VANTU.
    if (!mFollowModeKnown) {
        mFollowModeKnown = true;
        if (known)
            mRememberedFollowMode = static_cast<StringsMouseFollowMode::Enum>(value);
        return;
    }
    // A mode without remembered sets (a value from a file or preset outside 0..2) is
    // ignored here; the chains move as in VANTU.
    if (!known || value == mRememberedFollowMode)
        return;
    // An ignored value leaves the remembered mode as it was. Going from FOLLOW to 7 and then to
    // RIBBON therefore saves the live values under FOLLOW.
    auto const mode = static_cast<StringsMouseFollowMode::Enum>(value);

    // Save the live values as the old mode's.
    BrushParameters& oldBrush = *mFollowModeParameters[mRememberedFollowMode];
    StringsParameters& oldStrings = *mFollowModeStringsParameters[mRememberedFollowMode];
    for (auto const& entry : oldBrush) {
        if (Parameter* live = mParameters.Get(static_cast<BrushIds>(entry.first)))
            entry.second->CopyValueFrom(live);
    }
    for (auto const& entry : oldStrings) {
        if (Parameter* live = mStrings.mParameters.Get(static_cast<StringsIds>(entry.first)))
            entry.second->CopyValueFrom(live);
    }
    // The live parameter already holds the new mode when this runs, and the loop above copied it
    // into the old set, so the old mode is put back.
    oldStrings.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->SetValue(mRememberedFollowMode);

    // Blending mode and opacity are common to all follow modes.
    int const blending = mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->GetValue();
    float const opacity = mParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue();
    // This must come before the load, which would otherwise bring back the new mode's stale
    // values. With opacity raised to 0.7 in VANTU, a switch to FOLLOW keeps 0.7 although its set
    // held 0.3.
    for (auto const& entry : mFollowModeParameters) {
        entry.second->GetEnum(BrushVantuParameterIds::BLENDING_MODE)->SetValue(blending);
        entry.second->GetFloat(BrushVantuParameterIds::OPACITY)->SetOutputValue(opacity);
    }

    // Load the new mode's values.
    BrushParameters& newBrush = *mFollowModeParameters[mode];
    StringsParameters& newStrings = *mFollowModeStringsParameters[mode];
    for (auto const& entry : mParameters) {
        if (Parameter* stored = newBrush.Get(static_cast<BrushIds>(entry.first)))
            entry.second->CopyValueFrom(stored);
    }
    for (auto const& entry : mStrings.mParameters) {
        if (Parameter* stored = newStrings.Get(static_cast<StringsIds>(entry.first)))
            entry.second->CopyValueFrom(stored);
    }
    // From here on the live values count as this mode's, and the next switch saves them there.
    mRememberedFollowMode = mode;
}

void BrushVantu::IncreaseBrushSize()
{
    ParameterInt* partNum = mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);
    // The added 1 makes short chains grow despite the truncation: 1 becomes 2, where 1.1 alone
    // would stay at 1. A chain of 20 becomes 23.
    int const size = static_cast<int>(partNum->GetValue() * 1.1 + 1.0);
    partNum->SetOutputValue(static_cast<float>(size));
}

void BrushVantu::DecreaseBrushSize()
{
    ParameterInt* partNum = mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);
    // Not an exact inverse of the increase: 23 gives 19.9, truncated to 19, not 20. A length of 1
    // gives 0, which is left to the parameter's own range.
    int const size = static_cast<int>(partNum->GetValue() / 1.1 - 1.0);
    partNum->SetOutputValue(static_cast<float>(size));
}

void BrushVantu::SwitchOnPolygonFill(int detail)
{
    ParameterInt* polygonDetail = mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL);
    // The limits are sorted first, so the clamp also works if the parameter's minimum and maximum
    // are swapped. With the range 1..10, a detail of 15 becomes 10 and -3 becomes 1.
    float const low = std::min(polygonDetail->GetValueMin(), polygonDetail->GetValueMax());
    float const high = std::max(polygonDetail->GetValueMin(), polygonDetail->GetValueMax());
    polygonDetail->SetOutputValue(std::min(std::max(static_cast<float>(detail), low), high));
    polygonDetail->ProcessOnChange();
    // The flags follow the detail, so their listeners already find the new detail in place.
    for (BrushVantuParameterIds::Enum id :
         {BrushVantuParameterIds::DO_FILL, BrushVantuParameterIds::DO_FILL_POLYGONS}) {
        ParameterBool* flag = mParameters.GetBool(id);
        flag->SetValue(true);
        flag->ProcessOnChange();
    }
}

RenderPoints* BrushVantu::GenerateCursor()
{
    mCursor.Clear();
    StringVec const& frame = mStrings.mFrames[1];
    int const count = DrawnParticleCount();
    // The count is an end index, not a number of particles from the first one. The negated
    // comparisons below also reject NaN, which a plain "at or beyond the limit" test would let
    // through.
    for (int i = FirstDrawnParticle(); i < count; ++i) {
        // A diverging chain has no pixel to show.
        if (!(std::fabs(frame.x[i]) < MAX_COORDINATE) || !(std::fabs(frame.y[i]) < MAX_COORDINATE))
            continue;
        // Whole pixels, as the canvas draws them.
        AddCursorPoint(std::trunc(frame.x[i]), std::trunc(frame.y[i]));
    }
    // The points belong to the brush and are replaced by the next call.
    return &mCursor;
}
