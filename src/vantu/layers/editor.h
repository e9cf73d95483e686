#pragma once

#include "vantu/image/coord2d.h"
#include "vantu/layers/editor_controls_hook.h"
#include "vantu/layers/editor_point.h"
#include "vantu/view/cursor_type.h"

#include <atomic>
#include <vector>

class Action;
class BoundingBoxEditor;
class EditorPath;
class LayerManager;
class PainterQtInterface;
class QPainter;
class Viewport;
struct Mouse;

// The canvas's editor of the current editable layer's stroke: the point tools (Edit,
// Group Edit, Add & Remove), the two box editors handed over with the path (the stroke's
// and its first-frame string's), the cursor of each mode and the path overlay.
//
// Hit tests work in screen pixels: a canvas point p lies at (p + view offset) × zoom, the
// cursor is the GUI mouse's pos. "The point within r pixels" is the one with the smallest
// squared screen distance (the first on ties), taken only below r².
//
// Tools that change points record their undo steps in the painter's history with the
// current layer's id, and raise the path-changed flag, on which the canvas re-renders the
// stroke. Nothing here owns the path, the box editors, the hook or the core objects.
//
// GUI thread only; the canvas calls the tools under the stroke-repaint thread's mutex.
class Editor
{
public:
    // Hit radii in screen pixels.
    static constexpr int kPointRadius = 4;
    static constexpr int kCurveRadius = 10;
    static constexpr int kGroupRadius = 25;
    static constexpr int kSampleSearchRadius = 100;
    // The cursor counts as on the curve when the detour through it between the two curve
    // samples around the nearest one is shorter than this.
    static constexpr float kOnCurveDetour = 0.4f;
    // The hovered point after an insertion.
    static constexpr int kInsertedPoint = 999;

    Editor(PainterQtInterface* painter, Mouse* mouse, LayerManager* layerManager, Viewport* viewport);
    virtual ~Editor();

    Editor(Editor const&) = delete;
    Editor& operator=(Editor const&) = delete;

    // The stroke to edit and its two box editors (all may be null: a bitmap layer). The
    // box editors are aimed at the path and at its first-frame string; when the path has
    // points, a box editor without handles is fitted to its object.
    void SetPath(EditorPath* path, BoundingBoxEditor* strokeBox, BoundingBoxEditor* stringBox);
    // Stores the mode, nothing else.
    void SetMod(EditorMods::Enum mode);
    // Called by the panel after SetMod; nothing to do yet.
    void ModChanged();
    // Recomputes the edited path's snap points (after each recorded point of a stroke).
    void DetectSnapPoints();

    // The cursor of the current mode; also stored (GetLastCursorType). In the point tools
    // it updates the hovered point. The box modes show the box editor's kind, with their
    // own arrow in place of the plain one.
    CursorType::Enum GetCursorType();

    // Press tests: whether a press grabs something (a point-move step is then opened), and
    // the deselect check of a press that grabbed nothing.
    bool AnythingLocked();
    void CheckDeselectClick();

    // Edit tool. Returns the Edit hovered point.
    int MouseMoveEditTool();
    void TogglePointSnapUnderCursor();
    // Flips the snap flag of an inner point (never the first or last) and records it.
    void TogglePointSnap(int index);

    // Group Edit tool. MouseMoveGroupEditTool returns true when nothing is selected.
    void CollectPointsNearCursor();
    bool MouseMoveGroupEditTool();
    void RestoreSnapFlags();

    // Add & Remove tool (press).
    void AddOrRemovePoint();

    // The overlay of the path, its box editors and the point markers, in screen pixels.
    void Draw(QPainter& painter);
    // Point markers: size × size pictures centred on the points, the key picture for snap
    // points when useSnapFlag is set, the delete pictures in the delete variant.
    template <class P>
    void MakePixmapMarkers(QPainter& painter, int size, std::vector<P> const& points, bool useSnapFlag,
                           bool deleteVariant);

    // The controls panel's hook; null-safe wrappers.
    void SetControlsHook(EditorControlsHook* hook) { mpControls = hook; }
    EditorControlsHook* GetControlsHook() const { return mpControls; }
    // False without a hook.
    bool IsCurrentToolDisabled() const;
    void SetEditorButtonsByMod(EditorMods::Enum mode);

    EditorMods::Enum GetMod() const { return mMode; }
    EditorPath* GetPath() const { return mpPath; }
    BoundingBoxEditor* GetStrokeBoxEditor() const { return mpStrokeBox; }
    BoundingBoxEditor* GetStringBoxEditor() const { return mpStringBox; }
    PainterQtInterface* GetPainter() const { return mpPainter; }
    Mouse* GetMouse() const { return mpMouse; }
    LayerManager* GetLayerManager() const { return mpLayerManager; }
    Viewport* GetViewport() const { return mpViewport; }
    CursorType::Enum GetLastCursorType() const { return mCursorType; }
    int GetHoveredPoint() const { return mHoveredPoint; }
    // No point under the cursor until the next hit test (a tool switched under it).
    void ClearHoveredPoint() { mHoveredPoint = -1; }
    std::vector<int> const& GetSelection() const { return mSelection; }

    // Raised by every change of points; the canvas lowers it once it asked for a render.
    bool IsPathChanged() const { return mPathChanged; }
    void SetPathChanged(bool changed) { mPathChanged = changed; }
    // Raised by a press away from the stroke: the overlay is hidden until the next such
    // press or a tool pick.
    bool IsDeselected() const { return mDeselect; }
    void SetDeselected(bool deselected) { mDeselect = deselected; }

    // The id of the layer manager's current layer, -1 without one.
    int CurrentLayerId() const;

private:
    Coord2d<float> ToScreen(float x, float y) const;
    Coord2d<float> Cursor() const;
    float Zoom() const;
    Coord2d<float> ViewOffset() const;
    int PointCount() const;
    // The point or curve sample nearest the cursor below radius², else -1.
    int PointWithin(int radius) const;
    int SampleWithin(int radius) const;
    // a + b - c for the samples around s (screen pixels); s must be an inner sample.
    float DetourAtSample(int s) const;
    // Nearest sample within the search radius that is inner and on the curve, else -1.
    int InsertionSample() const;
    // The first-frame string and mouse follow point 0.
    void MoveFirstFrameState(Coord2d<float> delta);
    Coord2d<float> MouseDelta() const;
    void RecordAction(Action* action);

    CursorType::Enum mCursorType = CursorType::BASIC;
    PainterQtInterface* mpPainter;
    Mouse* mpMouse;
    LayerManager* mpLayerManager;
    Viewport* mpViewport;
    int mHoveredPoint = -1;
    std::vector<int> mSelection;
    std::vector<int> mNearCursor;
    std::vector<bool> mSavedSnapFlags;
    bool mPathChanged = false;
    EditorPath* mpPath = nullptr;
    BoundingBoxEditor* mpStrokeBox = nullptr;
    BoundingBoxEditor* mpStringBox = nullptr;
    std::vector<EditorPathDistPoint> mEditFalloff;
    std::vector<std::vector<EditorPathDistPoint>> mGroupFalloff;
    // Flipped by the stroke-repaint thread around a replayed stroke start; read by every pass.
    std::atomic<EditorMods::Enum> mMode{EditorMods::NONE};
    bool mDeselect = false;
    bool mGroupListsBuilt = false;
    EditorControlsHook* mpControls = nullptr;

    // The hovered points of the Edit and Group Edit tools, kept between moves. One editor
    // exists per process; its construction starts them at -1.
    static int sEditHoveredPoint;
    static int sGroupHoveredPoint;
};
