/*
 * Keeps a stroke's paint settings as private clones and pushes them back into the live painter on
 * replay. Settings come in by Assign, which replaces parameters and drops their listeners, or by
 * CopyValuesFrom, which changes values only. They go out by CopyToPainter, which holds the repaint
 * thread's lock, when there is such a thread, and switches the painter's change handling off for
 * the duration.
 */
#include "vantu/layers/editor_path_paint_params.h"

#include "common/qt/thread_base.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/painter_interface.h"

#include <memory>

EditorPathPaintParams::EditorPathPaintParams()
    : mGradient(QColor(0, 0, 0, 0)) // transparent: the default nine stops
    , mBasicColor(0, 0, 0, 0)
{}

EditorPathPaintParams::EditorPathPaintParams(EditorPathPaintParams const& other)
    : mCaptured(other.mCaptured)
    , mGradient(other.mGradient)
    , mBasicColor(other.mBasicColor)
    , mUseGradient(other.mUseGradient)
{
    CloneInto(mBrushParameters, other.mBrushParameters, true);
    CloneInto(mStringsParameters, other.mStringsParameters, true);
}

EditorPathPaintParams& EditorPathPaintParams::operator=(EditorPathPaintParams const& other)
{
    // Without this check the Clear calls below would empty the source as well, leaving nothing to
    // clone.
    if (this == &other)
        return *this;
    mCaptured = other.mCaptured;
    // Both tables are emptied first, so ids that only this snapshot had do not survive, unlike in
    // Assign.
    mBrushParameters.Clear();
    mStringsParameters.Clear();
    CloneInto(mBrushParameters, other.mBrushParameters, false);
    CloneInto(mStringsParameters, other.mStringsParameters, false);
    mGradient = other.mGradient;
    mBasicColor = other.mBasicColor;
    mUseGradient = other.mUseGradient;
    return *this;
}

EditorPathPaintParams::~EditorPathPaintParams()
{
    mStringsParameters.Clear();
    mBrushParameters.Clear();
}

template <class E>
void EditorPathPaintParams::CloneInto(Parameters<E>& to, Parameters<E> const& from, bool announce)
{
    for (auto const& entry : from) {
        // A null entry is skipped, so the target keeps whatever it already held under that id.
        if (!entry.second)
            continue;
        Parameter* clone = entry.second->Clone();
        to.Insert(static_cast<E>(entry.first), clone);
        // Announced after the insert, so a listener that looks into the table already finds the
        // new clone there.
        if (announce)
            clone->ProcessOnChange();
    }
}

template <class E>
void EditorPathPaintParams::ClearCallbacks(Parameters<E>& table)
{
    for (auto const& entry : table) {
        if (entry.second)
            entry.second->ClearOnChangeCallbacks();
    }
}

void EditorPathPaintParams::Assign(BrushParameters const& brushParameters,
                                   StringsParameters const& stringsParameters, Gradient const& gradient,
                                   QColor const& basicColor, bool useGradient)
{
    // When the caller passes the snapshot's own table, cloning is skipped, since it would replace
    // entries of the table being iterated. The listeners are still cleared.
    if (&brushParameters != &mBrushParameters)
        CloneInto(mBrushParameters, brushParameters, true);
    // Must follow the cloning: the clones bring their listeners along, run them once, and only
    // then lose them.
    ClearCallbacks(mBrushParameters);
    if (&stringsParameters != &mStringsParameters)
        CloneInto(mStringsParameters, stringsParameters, true);
    ClearCallbacks(mStringsParameters);
    mGradient = gradient;
    mBasicColor = basicColor;
    mCaptured = true;
    mUseGradient = useGradient;
}

void EditorPathPaintParams::CopyValuesFrom(BrushParameters const& brushParameters,
                                           StringsParameters const& stringsParameters,
                                           Gradient const& gradient, QColor const& basicColor,
                                           bool useGradient)
{
    // Existing parameters take the values (keeping their own listeners); missing ids get
    // listener-free clones.
    if (&brushParameters != &mBrushParameters)
        mBrushParameters.SetValuesFrom(brushParameters);
    if (&stringsParameters != &mStringsParameters)
        mStringsParameters.SetValuesFrom(stringsParameters);
    mUseGradient = useGradient;
    if (useGradient)
        mGradient = gradient;
    else
        mBasicColor = basicColor;
}

void EditorPathPaintParams::CopyToPainter(PainterQtInterface* painter)
{
    if (!painter)
        return;
    // A running re-render reads the values under its mutex and applies them to the brush
    // itself at its next frame; the targets are the worker's until it has finished.
    ThreadBase* thread = painter->GetStrokeRepaintThreadBase();
    // Held until the method returns or throws, so the worker cannot see half of the new values.
    // Without a repaint thread the pointer stays null and nothing is locked.
    std::unique_ptr<ThreadBase::Locker> lock(thread ? new ThreadBase::Locker(thread) : nullptr);
    // Asked with the lock already held. If the worker is running, only the parameter values are
    // written here and the target variables are left alone.
    bool const applyTargets = !thread || !thread->IsRunning();
    // The painter's own parameter-change handling would re-render while values arrive.
    painter->EnableParametersChanged(false);
    try {
        if (BrushVantu* brush = painter->GetBrushVantu()) {
            // The follow mode first: switching it swaps the brush's remembered sets, which
            // the values below then overwrite. Both sides may be placeholders of unrelated
            // enumerations, so the value is taken over directly.
            ParameterEnum* followMode =
                brush->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE);
            followMode->SetValue(
                mStringsParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->GetValue());

            brush->mParameters.SetValuesFrom(mBrushParameters);
            brush->mStrings.mParameters.SetValuesFrom(mStringsParameters);

            if (applyTargets) {
                for (auto const& entry : brush->mParameters)
                    entry.second->UpdateTargetVar();
                for (auto const& entry : brush->mStrings.mParameters)
                    entry.second->UpdateTargetVar();
            }
        }
        // Stands outside the brush check, so a painter without a generative brush still gets its
        // colour.
        if (mUseGradient)
            painter->SetGradient(mGradient);
        else
            painter->SetBasicColor(mBasicColor);
        painter->OnParametersChanged();
    } catch (...) {
        // Change handling is switched back on before the exception leaves; otherwise the painter
        // would go on ignoring parameter changes.
        painter->EnableParametersChanged(true);
        throw;
    }
    painter->EnableParametersChanged(true);
}
