/*
 * Applies the editing tools to one stroke: it picks points, drags one or several with falloff,
 * switches anchor flags, inserts and removes points, and draws the overlay for the current mode.
 * Pointer tests are done in screen pixels against the live view, while changes to the path are
 * made in canvas pixels. A drag relies on what the hover before it prepared, namely the picked
 * point and its falloff list. Group drags also borrow the anchor flags, which RestoreSnapFlags
 * must give back afterwards. Changes of anchor type, insertions and removals go to the undo
 * history through RecordAction.
 */
#include "vantu/layers/editor.h"

#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/strings.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/mouse.h"
#include "vantu/view/viewport.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

// Static, so every Editor shares these two picks, and constructing another Editor resets both. -1
// means no point.
int Editor::sEditHoveredPoint = -1;
int Editor::sGroupHoveredPoint = -1;

namespace {

constexpr int kGroupCircleDiameter = 50;
constexpr int kMarkerSize = 8;
// Must equal BoundingBoxEditor::RING_RADIUS, since the hit test uses that one; otherwise the ring
// would be drawn away from where it can be grabbed.
constexpr float kRingRadius = 50.0f;

QPen make_pen(int r, int g, int b, int a, int width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    return QPen(QBrush(QColor(r, g, b, a)), width, Qt::SolidLine, cap, join);
}

double distance(Coord2d<float> a, Coord2d<float> b)
{
    double const dx = static_cast<double>(a.x) - b.x;
    double const dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

Editor::Editor(PainterQtInterface* painter, Mouse* mouse, LayerManager* layerManager, Viewport* viewport)
    : mpPainter(painter)
    , mpMouse(mouse)
    , mpLayerManager(layerManager)
    , mpViewport(viewport)
{
    // The point marker pictures live in this static library's resources.
    Q_INIT_RESOURCE(layers_resources);
    sEditHoveredPoint = -1;
    sGroupHoveredPoint = -1;
}

Editor::~Editor() = default;

// Attaches both boxes to the path: the stroke box edits the path itself, the string box its
// first-frame string. The boxes keep plain pointers, so they must not be used after the path is
// gone. With a null path the boxes keep the objects they had.
void Editor::SetPath(EditorPath* path, BoundingBoxEditor* strokeBox, BoundingBoxEditor* stringBox)
{
    mpPath = path;
    mpStrokeBox = strokeBox;
    mpStringBox = stringBox;
    if (!path)
        return;
    if (strokeBox)
        strokeBox->mpObject = path;
    if (stringBox)
        stringBox->mpObject = path->mpFirstFrameString.get();
    // Without points there is nothing to fit a frame to.
    if (path->mPoints.empty())
        return;
    // An inverted box makes the editor fit itself to its object.
    for (BoundingBoxEditor* box : {strokeBox, stringBox}) {
        // A box that has handles is left alone, which keeps its turned frame. FLT_MIN is the
        // smallest normal positive float, not a negative one, but it is still below FLT_MAX, so
        // the pair counts as inverted.
        if (box && !box->HasHandles())
            box->SetBox({FLT_MAX, FLT_MAX}, {FLT_MIN, FLT_MIN});
    }
}

void Editor::SetMod(EditorMods::Enum mode)
{
    mMode = mode;
}

void Editor::ModChanged() {}

void Editor::DetectSnapPoints()
{
    if (mpPath)
        mpPath->DetectSnapPoints();
}

bool Editor::IsCurrentToolDisabled() const
{
    // With no controls attached, no tool counts as disabled.
    return mpControls ? mpControls->IsCurrentToolDisabled() : false;
}

void Editor::SetEditorButtonsByMod(EditorMods::Enum mode)
{
    if (mpControls)
        mpControls->SetEditorButtonsByMod(mode);
}

int Editor::CurrentLayerId() const
{
    if (!mpLayerManager || !mpLayerManager->GetCurrentLayer())
        return -1;
    return mpLayerManager->GetCurrentLayer()->GetId();
}

// Geometry

float Editor::Zoom() const
{
    // Without a viewport the view falls back to scale 1 and offset 0, so screen and canvas
    // coordinates are the same.
    return mpViewport ? mpViewport->mScale : 1.0f;
}

Coord2d<float> Editor::ViewOffset() const
{
    return mpViewport ? mpViewport->mOffset : Coord2d<float>{0.0f, 0.0f};
}

Coord2d<float> Editor::ToScreen(float x, float y) const
{
    Coord2d<float> const offset = ViewOffset();
    float const zoom = Zoom();
    return {(x + offset.x) * zoom, (y + offset.y) * zoom};
}

Coord2d<float> Editor::Cursor() const
{
    return mpMouse ? mpMouse->pos : Coord2d<float>{0.0f, 0.0f};
}

// Pointer motion in canvas pixels. The view offset cancels out in a difference, so only the zoom
// matters: 10 screen pixels at zoom 2 are 5 canvas pixels.
Coord2d<float> Editor::MouseDelta() const
{
    if (!mpMouse)
        return {0.0f, 0.0f};
    float const zoom = Zoom();
    return {(mpMouse->pos.x - mpMouse->pos_prev.x) / zoom, (mpMouse->pos.y - mpMouse->pos_prev.y) / zoom};
}

int Editor::PointCount() const
{
    return mpPath ? static_cast<int>(mpPath->mPoints.size()) : 0;
}

// Index of the point nearest to the cursor, or -1 when it is not strictly closer than radius
// screen pixels. Squares are compared, so no root is needed, and of two equally near points the
// lower index wins. A result of 0 or more also proves that mpPath is set, which callers rely on.
int Editor::PointWithin(int radius) const
{
    if (!mpPath)
        return -1;
    Coord2d<float> const c = Cursor();
    int best = -1;
    float bestD2 = 0.0f;
    for (int i = 0; i < PointCount(); ++i) {
        EditorPoint const& p = mpPath->mPoints[static_cast<std::size_t>(i)];
        Coord2d<float> const s = ToScreen(p.x, p.y);
        float const dx = s.x - c.x;
        float const dy = s.y - c.y;
        float const d2 = dx * dx + dy * dy;
        if (best < 0 || d2 < bestD2) {
            best = i;
            bestD2 = d2;
        }
    }
    return best >= 0 && bestD2 < static_cast<float>(radius * radius) ? best : -1;
}

// The same search over the computed curve samples; the result indexes mCurve, not mPoints.
int Editor::SampleWithin(int radius) const
{
    if (!mpPath)
        return -1;
    Coord2d<float> const c = Cursor();
    int best = -1;
    float bestD2 = 0.0f;
    for (std::size_t i = 0; i < mpPath->mCurve.size(); ++i) {
        Coord2d<float> const s = ToScreen(mpPath->mCurve[i].x, mpPath->mCurve[i].y);
        float const dx = s.x - c.x;
        float const dy = s.y - c.y;
        float const d2 = dx * dx + dy * dy;
        if (best < 0 || d2 < bestD2) {
            best = static_cast<int>(i);
            bestD2 = d2;
        }
    }
    return best >= 0 && bestD2 < static_cast<float>(radius * radius) ? best : -1;
}

// How much longer the way between the two neighbouring samples gets when it passes through the
// cursor. It is 0 on the straight line between them; with neighbours 10 pixels apart and the
// cursor 3 pixels beside the middle it is about 1.66. s must have a neighbour on both sides.
float Editor::DetourAtSample(int s) const
{
    std::vector<Coord2d<float>> const& curve = mpPath->mCurve;
    Coord2d<float> const before =
        ToScreen(curve[static_cast<std::size_t>(s - 1)].x, curve[static_cast<std::size_t>(s - 1)].y);
    Coord2d<float> const after =
        ToScreen(curve[static_cast<std::size_t>(s + 1)].x, curve[static_cast<std::size_t>(s + 1)].y);
    Coord2d<float> const c = Cursor();
    return static_cast<float>(distance(c, before) + distance(c, after) - distance(before, after));
}

int Editor::InsertionSample() const
{
    int const s = SampleWithin(kSampleSearchRadius);
    // The end samples lack a neighbour, so DetourAtSample could not read both. A null path already
    // gave -1 and returns here before mpPath is used.
    if (s <= 0 || s >= static_cast<int>(mpPath->mCurve.size()) - 1)
        return -1;
    return DetourAtSample(s) < kOnCurveDetour ? s : -1;
}

// Keeps the stored start of the stroke with point 0 when that point moves. All four mouse
// positions shift by the same delta, so the distances between them stay as they were. The caller
// has already checked mpPath.
void Editor::MoveFirstFrameState(Coord2d<float> delta)
{
    mpPath->mpFirstFrameString->Move(delta);
    Mouse& m = *mpPath->mpFirstFrameMouse;
    for (Coord2d<float>* p : {&m.pos, &m.pos_prev, &m.pos_press, &m.pos_release}) {
        p->x += delta.x;
        p->y += delta.y;
    }
}

// Takes ownership in every case: the history gets the step, and without a history it is deleted
// here. The history may delete or merge it at once, so callers must not use the pointer
// afterwards.
void Editor::RecordAction(Action* action)
{
    std::unique_ptr<Action> owned(action);
    Actions* history = mpPainter ? mpPainter->GetActions() : nullptr;
    if (history)
        history->Add(owned.release());
}

// Cursor and press tests

CursorType::Enum Editor::GetCursorType()
{
    CursorType::Enum kind = CursorType::BRUSH;
    switch (mMode) {
        case EditorMods::PAINT: {
            BrushManager* brushes = mpPainter ? mpPainter->GetBrushManager() : nullptr;
            kind =
                brushes && brushes->mCurrentBrushId == BrushId::ERASER ? CursorType::NONE : CursorType::BRUSH;
            break;
        }
        case EditorMods::EDIT:
        case EditorMods::SOFT_SELECTION: {
            int const point = PointWithin(kPointRadius);
            // Kept as a member because AnythingLocked, CheckDeselectClick and RestoreSnapFlags
            // read it later. They see the hover as it was when the cursor kind was last asked for
            // in these modes, or when AddOrRemovePoint last ran.
            mHoveredPoint = point;
            if (point >= 0)
                kind = mpPath->mPoints[static_cast<std::size_t>(point)].is_snap ? CursorType::BASIC_EDIT2
                                                                                : CursorType::BASIC_EDIT1;
            else
                kind = mMode == EditorMods::EDIT ? CursorType::BASIC_EDIT : CursorType::BASIC_EDIT_SOFT;
            break;
        }
        case EditorMods::ADD_REMOVE_POINT:
            // The point test comes first because a point also lies near the curve, where the
            // insertion test could succeed as well.
            if (PointWithin(kPointRadius) >= 0)
                kind = CursorType::BASIC_MINUS;
            else if (mpPath && InsertionSample() >= 0)
                kind = CursorType::BASIC_PLUS;
            else
                kind = CursorType::BASIC_ADD_REMOVE;
            break;
        case EditorMods::SCALE_ROTATE:
        case EditorMods::DRAW_START: {
            // The plain arrow of the box editor becomes the arrow of the mode.
            bool const stroke = mMode == EditorMods::SCALE_ROTATE;
            BoundingBoxEditor* box = stroke ? mpStrokeBox : mpStringBox;
            kind = box ? box->GetCursorType() : CursorType::BASIC;
            if (kind == CursorType::BASIC || kind == CursorType::BRUSH)
                kind = stroke ? CursorType::BASIC_TRANS_CURVE : CursorType::BASIC_TRANS_STRING;
            break;
        }
        case EditorMods::NONE:
        default:
            kind = CursorType::BRUSH;
            break;
    }
    mCursorType = kind;
    return kind;
}

// True when the pointer or the selection has hold of something: a curve sample in reach, a hovered
// point, a box handle or a selected point. It reads the handles the boxes stored in their last
// MouseMove.
bool Editor::AnythingLocked()
{
    if (SampleWithin(kCurveRadius) >= 0)
        return true;
    if (mHoveredPoint >= 0)
        return true;
    if ((mpStrokeBox && mpStrokeBox->mHandle >= 0) || (mpStringBox && mpStringBox->mHandle >= 0))
        return true;
    return !mSelection.empty();
}

// Raises mDeselect only for a click on empty canvas; Draw then leaves out the curve, boxes and
// markers. Any mHoveredPoint other than -1 blocks it, while AnythingLocked asks for 0 or more.
void Editor::CheckDeselectClick()
{
    if (SampleWithin(kCurveRadius) >= 0 || mHoveredPoint != -1)
        return;
    if ((mpStrokeBox && mpStrokeBox->mHandle >= 0) || (mpStringBox && mpStringBox->mHandle >= 0))
        return;
    if (!mSelection.empty())
        return;
    mDeselect = true;
}

// Edit tool

int Editor::MouseMoveEditTool()
{
    if (!mpPath || !mpMouse)
        return sEditHoveredPoint;
    // Hovering prepares the drag: the picked point and its falloff list are refreshed on each move
    // with the button up and then stay fixed while it is held, so the drag keeps hold of one
    // point.
    if (mpMouse->button_pressed != 1) {
        sEditHoveredPoint = PointWithin(kPointRadius);
        mpPath->ComputeFalloffList(sEditHoveredPoint, mEditFalloff);
        mPathChanged = false;
        return sEditHoveredPoint;
    }
    // The pick is shared and may be older than the current path, so it is checked against the
    // point count before use.
    int const index = sEditHoveredPoint;
    if (index < 0 || index >= PointCount() || !mpMouse->moved)
        return sEditHoveredPoint;
    // The grabbed point becomes an anchor, so that later drags end their falloff there.
    if (!mpPath->mPoints[static_cast<std::size_t>(index)].is_snap)
        TogglePointSnap(index);
    // The anchor change above goes through TogglePointSnap, so it gets an undo step of its own; it
    // is made once, as the flag is set from then on.
    mPathChanged = true;
    Coord2d<float> const delta = MouseDelta();
    mpPath->MovePointWithFalloff(mEditFalloff, index, delta);
    if (index == 0)
        MoveFirstFrameState(delta);
    return sEditHoveredPoint;
}

void Editor::TogglePointSnapUnderCursor()
{
    int const index = PointWithin(kPointRadius);
    if (index >= 0)
        TogglePointSnap(index);
}

void Editor::TogglePointSnap(int index)
{
    // The ends of the stroke always anchor it.
    if (!mpPath || index < 1 || index >= PointCount() - 1)
        return;
    // The flag is flipped before the step is created, so the action is built when the point
    // already has its new type.
    EditorPoint& p = mpPath->mPoints[static_cast<std::size_t>(index)];
    p.is_snap = !p.is_snap;
    RecordAction(new ActionChangePointType(mpPath, index, CurrentLayerId(), mpLayerManager));
}

// Group Edit tool

void Editor::CollectPointsNearCursor()
{
    // Starts a group drag. The entry at position i in mSavedSnapFlags belongs to position i in
    // mSelection, and RestoreSnapFlags depends on that order. Calling this twice without
    // RestoreSnapFlags in between would save the forced flags as if they were the real ones.
    mNearCursor.clear();
    mSavedSnapFlags.clear();
    if (!mpPath)
        return;
    mpPath->FindPointsNear(kGroupRadius, false, Cursor(), Zoom(), ViewOffset(), mNearCursor);
    // The caught points anchor each other, so the whole group moves by the full delta.
    for (int index : mNearCursor) {
        EditorPoint& p = mpPath->mPoints[static_cast<std::size_t>(index)];
        mSavedSnapFlags.push_back(p.is_snap);
        p.is_snap = true;
    }
    mSelection = mNearCursor;
    if (!mSelection.empty())
        mPathChanged = true;
}

// Returns false when it moved the group and true when there was nothing to move. The first call
// with a selection builds the falloff lists, and later calls go straight to the move without
// looking at the button. RestoreSnapFlags therefore has to end the drag.
bool Editor::MouseMoveGroupEditTool()
{
    if (!mpPath || !mpMouse)
        return true;
    if (!mGroupListsBuilt) {
        if (mpMouse->button_pressed == 1) {
            if (sGroupHoveredPoint >= 0 && sGroupHoveredPoint < PointCount() && mpMouse->moved) {
                mPathChanged = true;
                // A point listed twice would be moved twice per step, so it is added only when
                // missing.
                if (std::find(mSelection.begin(), mSelection.end(), sGroupHoveredPoint) == mSelection.end())
                    mSelection.push_back(sGroupHoveredPoint);
            }
        } else {
            sGroupHoveredPoint = PointWithin(kPointRadius);
            mPathChanged = false;
        }
        if (mSelection.empty())
            return true;
        // One list per selected point, in the same order. They are built once per drag, after the
        // selection is complete and its points have been made anchors.
        mGroupFalloff.clear();
        for (int index : mSelection) {
            std::vector<EditorPathDistPoint> list;
            mpPath->ComputeFalloffList(index, list);
            mGroupFalloff.push_back(std::move(list));
        }
        mGroupListsBuilt = true;
    }

    if (mSelection.empty())
        return true;
    Coord2d<float> const delta = MouseDelta();
    // Point 0 may be anywhere in the selection. The flag delays the shift of the first-frame state
    // until after the loop, where it happens once.
    bool firstSelected = false;
    for (std::size_t k = 0; k < mSelection.size() && k < mGroupFalloff.size(); ++k) {
        mpPath->MovePointWithFalloff(mGroupFalloff[k], mSelection[k], delta);
        firstSelected = firstSelected || mSelection[k] == 0;
    }
    if (firstSelected)
        MoveFirstFrameState(delta);
    mPathChanged = true;
    // Recomputed once after all the points have moved rather than for each of them.
    mpPath->UpdateCurve();
    return false;
}

// Ends a group drag: gives the caught points their own flags back and empties the selection, the
// saved flags and the lists, so the next drag builds new ones. The emptying happens without a path
// too.
void Editor::RestoreSnapFlags()
{
    if (mpPath) {
        int const n = PointCount();
        // A point added to the selection during the drag has no saved flag and keeps its own.
        for (std::size_t i = 0; i < mSelection.size() && i < mSavedSnapFlags.size(); ++i) {
            int const index = mSelection[i];
            // The path may have fewer points by now, so an index outside it is skipped.
            if (index >= 0 && index < n)
                mpPath->mPoints[static_cast<std::size_t>(index)].is_snap = mSavedSnapFlags[i];
        }
        // Must follow the restoring loop, so that the toggle acts on the point's own flag. A point
        // with flag false is forced to true for the drag, goes back to false here and is then
        // toggled to true. In the other order the loop would overwrite the toggle.
        if (std::find(mSelection.begin(), mSelection.end(), mHoveredPoint) != mSelection.end())
            TogglePointSnapUnderCursor();
    }
    mSelection.clear();
    mSavedSnapFlags.clear();
    mNearCursor.clear();
    mGroupFalloff.clear();
    mGroupListsBuilt = false;
}

// Add & Remove tool

void Editor::AddOrRemovePoint()
{
    mHoveredPoint = PointWithin(kPointRadius);
    if (!mpPath)
        return;
    int const n = PointCount();

    // Three points are needed so that two remain after the removal. With only two, the click goes
    // on to the insertion test.
    if (mHoveredPoint >= 0 && n >= 3) {
        int const index = mHoveredPoint;
        // Copied before the erase, since the undo step needs the point's values. The step is also
        // recorded first, so if that throws, the path is still untouched.
        const EditorPoint removed = mpPath->mPoints[static_cast<std::size_t>(index)];
        RecordAction(new ActionRemovePoint(this, mpPath, index, CurrentLayerId(), removed));
        mpPath->mPoints.erase(mpPath->mPoints.begin() + index);
        // The new ends anchor the stroke.
        if (index == 0)
            mpPath->mPoints.front().is_snap = true;
        else if (index == n - 1)
            mpPath->mPoints.back().is_snap = true;
        mpPath->UpdateCurve();
        mPathChanged = true;
        return;
    }

    int const s = InsertionSample();
    if (s < 0)
        return;
    // One segment holds 10 samples.
    int const m = s / 10 + 1;
    // Keeps both m - 1 and m valid for the pressure average below, and the new point strictly
    // between the two ends.
    if (m < 1 || m >= n)
        return;
    Coord2d<float> const c = Cursor();
    Coord2d<float> const offset = ViewOffset();
    float const zoom = Zoom();
    EditorPoint point;
    // The inverse of ToScreen: cursor 300 at zoom 2 with offset 50 gives 100, and (100 + 50) * 2
    // is 300 again. The point sits at the cursor itself, not at the nearest sample.
    point.x = c.x / zoom - offset.x;
    point.y = c.y / zoom - offset.y;
    // The mean of the two neighbours, so the pressure does not jump: 0.4 and 0.8 give 0.6.
    point.pressure = (mpPath->mPoints[static_cast<std::size_t>(m - 1)].pressure +
                      mpPath->mPoints[static_cast<std::size_t>(m)].pressure) /
                     2.0f;
    point.angle = 0.0f;
    point.corner_angle = 0.0f;
    // An inserted point is an anchor from the start.
    point.is_snap = true;
    point.is_helper = false;
    point.mbut = 1;
    point.type = 1;
    mHoveredPoint = kInsertedPoint;
    RecordAction(new ActionAddPoint(this, mpPath, CurrentLayerId(), m, point));
    mpPath->mPoints.insert(mpPath->mPoints.begin() + m, point);
    mpPath->UpdateCurve();
    mPathChanged = true;
}

// Overlay

void Editor::Draw(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);

    const QPen curvePen = make_pen(128, 128, 128, 255, 1, Qt::RoundCap, Qt::RoundJoin);
    const QPen curveHalo = make_pen(128, 128, 128, 85, 2, Qt::RoundCap, Qt::RoundJoin);
    const QPen boxPen = make_pen(128, 128, 128, 255, 1, Qt::SquareCap, Qt::MiterJoin);
    const QPen boxHalo = make_pen(128, 128, 128, 85, 2, Qt::SquareCap, Qt::MiterJoin);
    const QPen gripPen = make_pen(200, 200, 0, 255, 1, Qt::SquareCap, Qt::MiterJoin);
    const QPen gripHalo = make_pen(200, 200, 0, 85, 2, Qt::SquareCap, Qt::MiterJoin);
    const QPen circlePen = make_pen(128, 128, 128, 255, 1, Qt::RoundCap, Qt::RoundJoin);
    const QPen circleHalo = make_pen(128, 128, 128, 85, 2, Qt::RoundCap, Qt::RoundJoin);
    const QPen stringPen = make_pen(200, 0, 0, 255, 1, Qt::RoundCap, Qt::RoundJoin);
    const QPen stringHalo = make_pen(200, 0, 0, 85, 2, Qt::RoundCap, Qt::RoundJoin);

    // A thin opaque line first, then a 2-pixel translucent one over it, which softens the edges.
    auto drawTwice = [&painter](QPainterPath const& shape, QPen const& pen, QPen const& halo) {
        painter.setPen(pen);
        painter.drawPath(shape);
        painter.setPen(halo);
        painter.drawPath(shape);
    };

    QPainterPath curve;
    if (mpPath) {
        for (std::size_t i = 0; i < mpPath->mCurve.size(); ++i) {
            Coord2d<float> const s = ToScreen(mpPath->mCurve[i].x, mpPath->mCurve[i].y);
            if (i == 0)
                curve.moveTo(s.x, s.y);
            else
                curve.lineTo(s.x, s.y);
        }
    }

    // Drawn before the early return below, so the circle follows the cursor even when there is no
    // stroke to show.
    if (mMode == EditorMods::SOFT_SELECTION) {
        Coord2d<float> const c = Cursor();
        float const r = kGroupCircleDiameter * 0.5f;
        const QRect circle(static_cast<int>(std::lround(c.x - r)), static_cast<int>(std::lround(c.y - r)),
                           kGroupCircleDiameter, kGroupCircleDiameter);
        painter.setPen(circlePen);
        painter.drawEllipse(circle);
        painter.setPen(circleHalo);
        painter.drawEllipse(circle);
    }

    // Also protects the code below: PointCount is 0 without a path, so from here on mpPath is not
    // null.
    if (PointCount() < 2 || mDeselect)
        return;

    if (mMode == EditorMods::DRAW_START) {
        QPainterPath string;
        StringVec const& first = *mpPath->mpFirstFrameString;
        BrushVantu* brush = mpPainter ? mpPainter->GetBrushVantu() : nullptr;
        // The part count is clamped because it bounds an index into the string's x and y. Without
        // a brush it is 0, and the path then holds only its start point.
        int const used = brush ? std::clamp(brush->mStrings.mPartNum, 0, StringVec::NUM_PARTICLES) : 0;
        Coord2d<float> const start = ToScreen(first.x[0], first.y[0]);
        string.moveTo(start.x, start.y);
        for (int i = 1; i < used; ++i) {
            Coord2d<float> const s = ToScreen(first.x[i], first.y[i]);
            string.lineTo(s.x, s.y);
        }
        drawTwice(string, stringPen, stringHalo);
        if (mpStringBox && mpStringBox->HasHandles()) {
            // Here too the box is stroked with the thin and the wide pen. The pens affect the box
            // lines and ring dots, while the handles are pictures and look the same under either.
            painter.setPen(boxPen);
            mpStringBox->DrawBox(&painter);
            painter.setPen(boxHalo);
            mpStringBox->DrawBox(&painter);
            painter.setPen(gripPen);
            mpStringBox->DrawRing(&painter, kRingRadius);
            mpStringBox->DrawHandles(&painter);
        }
    } else if (mMode == EditorMods::SCALE_ROTATE) {
        drawTwice(curve, curvePen, curveHalo);
        if (mpStrokeBox && mpStrokeBox->HasHandles()) {
            painter.setPen(boxPen);
            mpStrokeBox->DrawBox(&painter);
            painter.setPen(boxHalo);
            mpStrokeBox->DrawBox(&painter);
            painter.setPen(gripPen);
            mpStrokeBox->DrawHandles(&painter);
            mpStrokeBox->DrawRing(&painter, kRingRadius);
            painter.setPen(gripHalo);
            mpStrokeBox->DrawRing(&painter, kRingRadius);
        }
    } else {
        drawTwice(curve, curvePen, curveHalo);
        MakePixmapMarkers(painter, kMarkerSize, mpPath->mPoints, true, mMode == EditorMods::ADD_REMOVE_POINT);
    }
}

// Draws one picture of fixed screen size per point. P needs x, y and is_snap, even when
// useSnapFlag is false, because the expression must still compile.
template <class P>
void Editor::MakePixmapMarkers(QPainter& painter, int size, std::vector<P> const& points, bool useSnapFlag,
                               bool deleteVariant)
{
    if (points.empty())
        return;
    const QPixmap key(QStringLiteral(":/cursors/snap_key.png"));
    const QPixmap noKey(QStringLiteral(":/cursors/snap_nokey.png"));
    const QPixmap keyDelete(QStringLiteral(":/cursors/snap_key_delete.png"));
    const QPixmap noKeyDelete(QStringLiteral(":/cursors/snap_nokey_delete.png"));
    float const zoom = Zoom();
    Coord2d<float> const offset = ViewOffset();
    // The size is divided by the zoom here and multiplied by it again below, so a marker keeps its
    // size on screen. At zoom 2 and offset 0, an 8-pixel marker for x = 100 starts at (100 - 2) *
    // 2 + 1 = 197, which puts it around screen x = 200.
    float const sizeOnCanvas = static_cast<float>(size) / zoom;
    for (P const& p : points) {
        bool const snap = useSnapFlag && p.is_snap;
        QPixmap const& picture =
            snap ? (deleteVariant ? keyDelete : key) : (deleteVariant ? noKeyDelete : noKey);
        int const left =
            static_cast<int>((static_cast<double>(p.x) - static_cast<double>(sizeOnCanvas) * 0.5 + offset.x) *
                             zoom) +
            1;
        int const top =
            static_cast<int>((static_cast<double>(p.y) - static_cast<double>(sizeOnCanvas) * 0.5 + offset.y) *
                             zoom) +
            1;
        painter.drawPixmap(QRect(left, top, size, size), picture);
    }
}

// The template's body is in this source file, so other source files can link only to the
// instantiations listed here. Using it there with another point type needs a further line like
// this one.
template void Editor::MakePixmapMarkers<EditorPoint>(QPainter&, int, std::vector<EditorPoint> const&, bool,
                                                     bool);
