#pragma once

#include "common/qt/parameters.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/strings.h"

#include <QColor>

class PainterQtInterface;

// The painter settings an editable stroke is replayed with: the generative brush's
// parameters, its particle chain's parameters and the colour source. The parameters
// are the snapshot's own clones, so moving a slider never changes a stored stroke.
class EditorPathPaintParams
{
public:
    using BrushParameters = Parameters<BrushVantuParameterIds::Enum>;
    using StringsParameters = Parameters<StringsParameterIds::Enum>;

    EditorPathPaintParams();
    // Clones every parameter (listeners included) and announces each clone once.
    EditorPathPaintParams(EditorPathPaintParams const& other);
    // Clones every parameter (listeners included) without announcing anything.
    EditorPathPaintParams& operator=(EditorPathPaintParams const& other);
    ~EditorPathPaintParams();

    // Captures the live painter settings. Parameters of the given tables replace the
    // snapshot's; ids the tables lack keep the snapshot's parameter. Afterwards no
    // snapshot parameter carries a listener.
    void Assign(BrushParameters const& brushParameters, StringsParameters const& stringsParameters,
                Gradient const& gradient, QColor const& basicColor, bool useGradient);
    // Refreshes the values from the live painter, keeping the snapshot's parameters; only
    // the colour source in use (gradient or basic colour) is copied. Captured is kept.
    void CopyValuesFrom(BrushParameters const& brushParameters, StringsParameters const& stringsParameters,
                        Gradient const& gradient, QColor const& basicColor, bool useGradient);
    // Makes the live painter paint with this snapshot.
    void CopyToPainter(PainterQtInterface* painter);

    bool mCaptured = false;
    BrushParameters mBrushParameters;
    StringsParameters mStringsParameters;
    Gradient mGradient;
    QColor mBasicColor;
    bool mUseGradient = false;

private:
    // Stores a clone of every parameter of from under its id, replacing what to held
    // there; with announce each clone runs its listeners once.
    template <class E>
    static void CloneInto(Parameters<E>& to, Parameters<E> const& from, bool announce);
    template <class E>
    static void ClearCallbacks(Parameters<E>& table);
};
