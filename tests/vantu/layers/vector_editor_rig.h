#pragma once

// Shared by the vector editor and vector action tests: an editable layer in a real layer
// stack, the real brushes and undo history behind a painter that records what the
// editor and the actions ask of it, and a scripted pointer that plays the canvas's part
// of the editor gestures (press, moves, release, the per-pass cursor query).

#include "null_painter.h"
#include "support/stroke/stroke_script.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/layers/action_vector.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <QColor>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vz_editor_rig {

// The painter interface over the rig's real objects; records parameter toggles and
// stroke re-render requests.
class RecordingPainter final : public vz_test::NullPainter
{
public:
    struct Repaint
    {
        bool highQuality = true;
        EditorPath* path = nullptr;
        int layerId = -2;
        bool createAction = true;      // the flag at the time of the request
        int currentBrush = 0;          // the brush manager's current id then
        float liveOpacity = 0.0f;      // the live generative brush's OPACITY then
        std::size_t pointCount = 0;    // points of the requested path then
        bool parametersEnabled = true; // the parameter-change handling then
    };

    bool HasCurrentLayer() const override { return mpLayers->HasCurrentLayer(); }
    LayerType::Enum GetCurrentLayerType() const override { return mpLayers->GetCurrentLayerType(); }
    Image* GetCurrentLayerImage() override { return mpLayers->GetCurrentLayerImage(); }
    float GetCurrentStrokeViewScale() const override { return mpLayers->GetCurrentStrokeViewScale(); }
    Palette* GetPalette() override { return mpPalette; }
    Gradient const* GetGradient() const override { return &mGradient; }

    BrushManager* GetBrushManager() override { return mpBrushes; }
    BrushVantu* GetBrushVantu() override { return mpVantu; }
    LayerManager* GetLayerManager() override { return mpLayers; }
    Viewport* GetViewport() override { return mpViewport; }
    Mouse* GetMouse() override { return mpMouse; }
    Mouse* GetMouseGui() override { return mpMouse; }

    Actions* GetActions() override { return mpActions; }
    Editor* GetEditor() override { return mpEditor; }
    void SetGradient(Gradient const& gradient) override { mGradient = gradient; }
    void SetBasicColor(QColor const& color) override { mBasicColor = color; }
    void RepaintEditorVantuStroke(bool highQuality, EditorPath* path, int layerId) override
    {
        Repaint r;
        r.highQuality = highQuality;
        r.path = path;
        r.layerId = layerId;
        r.createAction = mCreateAction;
        r.currentBrush = mpBrushes ? static_cast<int>(mpBrushes->mCurrentBrushId) : 0;
        r.liveOpacity =
            mpVantu ? mpVantu->mParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue() : 0.0f;
        r.pointCount = path ? path->mPoints.size() : 0;
        r.parametersEnabled = mEnableCounter == 0;
        mRepaints.push_back(r);
    }
    void EnableParametersChanged(bool enable) override { mEnableCounter += enable ? 1 : -1; }
    void CreateActionAfterRepaint(bool create) override { mCreateAction = create; }

    BrushManager* mpBrushes = nullptr;
    BrushVantu* mpVantu = nullptr;
    LayerManager* mpLayers = nullptr;
    Viewport* mpViewport = nullptr;
    Mouse* mpMouse = nullptr;
    Actions* mpActions = nullptr;
    Editor* mpEditor = nullptr;
    Palette* mpPalette = nullptr;
    Gradient mGradient{QColor(0, 0, 0, 0)};
    QColor mBasicColor;
    bool mCreateAction = true;
    int mEnableCounter = 0;
    std::vector<Repaint> mRepaints;
};

// The panel's side of the hook.
class RecordingControls final : public EditorControlsHook
{
public:
    bool IsCurrentToolDisabled() override { return mDisabled; }
    void SetEditorButtonsByMod(EditorMods::Enum mode) override { mButtons.push_back(mode); }

    bool mDisabled = false;
    std::vector<EditorMods::Enum> mButtons;
};

inline EditorPoint make_point(float x, float y, bool snap = false)
{
    EditorPoint p;
    p.x = x;
    p.y = y;
    p.pressure = 0.5f;
    p.is_snap = snap;
    p.mbut = 1;
    p.type = 1;
    return p;
}

// An 800 × 600 canvas seen at a zoom and offset, a stack with one editable layer (id 0,
// current) whose path the editor edits, the generative brush current.
struct Rig
{
    explicit Rig(float zoom = 1.0f, Coord2d<float> offset = {0.0f, 0.0f})
    {
        viewport.mScale = zoom;
        viewport.mInverseScale = 1.0f / zoom;
        viewport.mOffset = offset;
        brushes.AddBrush(BrushId::VANTU, &vantu);
        brushes.AddBrush(BrushId::ERASER, &eraser);
        brushes.SetCurrentBrush(BrushId::VANTU);
        painter.mpBrushes = &brushes;
        painter.mpVantu = &vantu;
        painter.mpLayers = &layers;
        painter.mpViewport = &viewport;
        painter.mpMouse = &mouse;
        painter.mpActions = &actions;
        painter.mpEditor = &editor;
        painter.mpPalette = &palette;
        layer = layers.AddNewEditableLayer();
        editor.SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(), layer->mpStringBoxEditor.get());
    }

    EditorPath& Path() { return *layer->mpPath; }

    // Puts points (canvas pixels) into the layer's path with the live paint parameters,
    // and fits both box editors. snaps lists the inner snap points; the ends always are.
    void SetPoints(std::vector<Coord2d<float>> const& xy, std::vector<int> const& snaps = {})
    {
        EditorPath& path = Path();
        path.mPoints.clear();
        for (std::size_t i = 0; i < xy.size(); ++i)
            path.mPoints.push_back(make_point(xy[i].x, xy[i].y, i == 0 || i + 1 == xy.size()));
        for (int s : snaps)
            path.mPoints[static_cast<std::size_t>(s)].is_snap = true;
        path.mPaintParams.Assign(vantu.mParameters, vantu.mStrings.mParameters, painter.mGradient,
                                 QColor(9, 8, 7), false);
        path.UpdateCurve();
        layer->mpStrokeBoxEditor->mHandles.clear();
        layer->mpStringBoxEditor->mHandles.clear();
        editor.SetPath(&path, layer->mpStrokeBoxEditor.get(), layer->mpStringBoxEditor.get());
    }

    // n points along y = 300 from x = 100, spacing apart.
    void SetLine(int n, float spacing, std::vector<int> const& snaps = {})
    {
        std::vector<Coord2d<float>> xy;
        for (int i = 0; i < n; ++i)
            xy.push_back({100.0f + spacing * static_cast<float>(i), 300.0f});
        SetPoints(xy, snaps);
    }

    Coord2d<float> Screen(float x, float y) const
    {
        return {(x + viewport.mOffset.x) * viewport.mScale, (y + viewport.mOffset.y) * viewport.mScale};
    }
    Coord2d<float> ScreenOfPoint(int i) { return Screen(Path().mPoints[i].x, Path().mPoints[i].y); }
    Coord2d<float> ScreenOfSample(int s) { return Screen(Path().mCurve[s].x, Path().mCurve[s].y); }

    int CountOf(ActionType::Enum type) const
    {
        int n = 0;
        for (int i = 0; i < actions.GetCount(); ++i)
            n += actions.GetAction(i)->GetType() == type ? 1 : 0;
        return n;
    }

    Canvas canvas{800, 600};
    RendererSoftware renderer{800, 600};
    Viewport viewport{&canvas, &renderer};
    Mouse mouse;     // the GUI record the editor reads
    Mouse coreMouse; // the brushes' record
    Palette palette;
    LayerManager layers{&canvas, &mouse, &viewport};
    BrushVantu vantu{&coreMouse, &viewport, &palette, &layers};
    BrushEraser eraser{&coreMouse, &viewport};
    BrushManager brushes;
    Actions actions;
    RecordingPainter painter;
    Editor editor{&painter, &mouse, &layers, &viewport};
    LayerEditable* layer = nullptr;
};

// The canvas's part of an editor gesture, one pass per call: the move, press and release
// processing of the editor tools and box editors with their pending undo steps, and the
// drawing's cursor query at the end of each pass.
class Pointer
{
public:
    explicit Pointer(Rig& rig)
        : r(rig)
    {}

    // A pass whose window held a move to (x, y).
    void MoveTo(Coord2d<float> p)
    {
        Mouse& m = r.mouse;
        m.pos_prev = m.pos;
        m.pos = p;
        m.moved = p.x != m.pos_prev.x || p.y != m.pos_prev.y;
        if (ToolsApply()) {
            switch (r.editor.GetMod()) {
                case EditorMods::EDIT:
                    r.editor.MouseMoveEditTool();
                    break;
                case EditorMods::SOFT_SELECTION:
                    r.editor.MouseMoveGroupEditTool();
                    break;
                case EditorMods::SCALE_ROTATE:
                    r.editor.GetStrokeBoxEditor()->MouseMove(4);
                    break;
                case EditorMods::DRAW_START:
                    r.editor.GetStringBoxEditor()->MouseMove(4);
                    break;
                default:
                    break;
            }
        }
        EndOfPass();
    }

    // A pass without a move: the pointer comes to rest.
    void Rest()
    {
        r.mouse.pos_prev = r.mouse.pos;
        r.mouse.moved = false;
    }

    void Press()
    {
        Rest();
        Mouse& m = r.mouse;
        m.button_pressed = 1;
        m.pos_press = {std::round(m.pos.x), std::round(m.pos.y)};
        const EditorMods::Enum mode = r.editor.GetMod();
        if (ToolsApply()) {
            int const id = r.layer->GetId();
            switch (mode) {
                case EditorMods::SOFT_SELECTION:
                case EditorMods::EDIT:
                    if (mode == EditorMods::SOFT_SELECTION)
                        r.editor.CollectPointsNearCursor();
                    if (r.editor.AnythingLocked()) {
                        mMove = std::make_unique<ActionMovePoints>(&r.Path(), &r.editor, id);
                        mMove->StoreBefore();
                    }
                    break;
                case EditorMods::SCALE_ROTATE:
                case EditorMods::DRAW_START: {
                    int const which = mode == EditorMods::SCALE_ROTATE ? 0 : 1;
                    BoundingBoxEditor* box =
                        which == 0 ? r.editor.GetStrokeBoxEditor() : r.editor.GetStringBoxEditor();
                    if (box->mHandle != -1) {
                        mBox = std::make_unique<ActionManipulateBoundingBox>(&r.editor, r.layer, id);
                        mBox->StoreBefore(which);
                    }
                    break;
                }
                case EditorMods::ADD_REMOVE_POINT:
                    r.editor.AddOrRemovePoint();
                    break;
                default:
                    break;
            }
            if (mode != EditorMods::PAINT) {
                if (r.editor.IsDeselected())
                    r.editor.SetDeselected(false);
                else
                    r.editor.CheckDeselectClick();
            }
        }
        EndOfPass();
    }

    void Release()
    {
        Mouse& m = r.mouse;
        m.pos_release = {std::trunc(m.pos.x), std::trunc(m.pos.y)};
        const EditorMods::Enum mode = r.editor.GetMod();
        if (m.button_pressed == 1 && ToolsApply()) {
            BoundingBoxEditor* stroke = r.editor.GetStrokeBoxEditor();
            BoundingBoxEditor* string = r.editor.GetStringBoxEditor();
            if (mode == EditorMods::EDIT || mode == EditorMods::SOFT_SELECTION ||
                mode == EditorMods::ADD_REMOVE_POINT) {
                stroke->UpdateFromObject();
                string->UpdateFromObject();
            } else if (mode == EditorMods::SCALE_ROTATE) {
                string->UpdateFromObject();
            }
            bool const click = m.pos_press.x == m.pos_release.x && m.pos_press.y == m.pos_release.y;
            if (mode == EditorMods::EDIT || mode == EditorMods::SOFT_SELECTION) {
                if (mode == EditorMods::EDIT && click)
                    r.editor.TogglePointSnapUnderCursor();
                if (mode == EditorMods::SOFT_SELECTION)
                    r.editor.RestoreSnapFlags();
                if (mMove && !click) {
                    mMove->StoreAfter();
                    r.actions.Add(mMove.release());
                }
            } else if (mode == EditorMods::SCALE_ROTATE || mode == EditorMods::DRAW_START) {
                BoundingBoxEditor* box = mode == EditorMods::SCALE_ROTATE ? stroke : string;
                if (box->mHandle != -1 && mBox) {
                    mBox->StoreAfter();
                    r.actions.Add(mBox.release());
                }
            }
        }
        mMove.reset();
        mBox.reset();
        m.button_pressed = 0;
        EndOfPass();
    }

    // Hover to the script's first sample, press there, move through the rest, release.
    void Play(vz_stroke::Script const& script)
    {
        MoveTo({script.front().x, script.front().y});
        Press();
        for (std::size_t i = 1; i < script.size(); ++i)
            MoveTo({script[i].x, script[i].y});
        Release();
    }

    void Click(Coord2d<float> p) { Play(vz_stroke::Tap(p.x, p.y)); }

    CursorType::Enum cursor = CursorType::BASIC;

private:
    bool ToolsApply() const
    {
        return r.editor.GetPath() && r.layers.IsCurrentLayerVisible() &&
               !r.editor.GetPath()->mPoints.empty() && r.brushes.mCurrentBrushId == BrushId::VANTU;
    }

    // The drawing asks the editor for the cursor in its tool modes.
    void EndOfPass()
    {
        if (r.editor.GetMod() > EditorMods::NONE)
            cursor = r.editor.GetCursorType();
    }

    Rig& r;
    std::unique_ptr<ActionMovePoints> mMove;
    std::unique_ptr<ActionManipulateBoundingBox> mBox;
};

} // namespace vz_editor_rig
