#pragma once

#include "vantu/image/coord2d.h"
#include "vantu/layers/action.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path_paint_params.h"
#include "vantu/layers/editor_point.h"

#include <cstdint>
#include <memory>
#include <vector>

class Editor;
class EditorPath;
class LayerEditable;
class LayerManager;
class PainterQtInterface;
class StringVec;

// The undo steps of an editable layer's stroke. Undoing or redoing one changes only the
// path's data; the layer's pixels are its rendering, so every step but the snap toggle
// ends with the stroke refresh: the editor leaves its idle mode, the generative brush
// becomes current and takes the stroke's paint parameters, and a low-quality re-render
// of the path is requested through the painter without recording a parameter-change step.
//
// A step finds its layer by id when it runs; when the layer is gone (deleted, or a
// conversion minted new ids) or not editable, or a stored index no longer fits the path,
// the step changes nothing.

// The displacement of one point or box handle: before minus after.
struct TDifference
{
    float dx = 0.0f;
    float dy = 0.0f;
    std::int32_t index = 0;
};

// Painting or clearing the stroke of an editable layer: the whole path and both box
// editors before and after.
class ActionBrushStrokeEditable : public ActionVector
{
public:
    ActionBrushStrokeEditable(Editor* editor, int layerId, LayerManager* layerManager);
    ~ActionBrushStrokeEditable() override;

    // Deep copies of the layer's path and of its two box editors.
    void SetPathBefore(EditorPath* path);
    void SetPathAfter(EditorPath* path);

    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_BRUSH_STROKE_EDITABLE; }
    int WorksOnLayerWithId() const override { return mLayerId; }

    // A later step on the same layer that leaves the same points (x and y, exactly) adds
    // nothing; it is dropped.
    bool IsMergableWith(Action const* later) const override;
    void MergeWith(Action* /*later*/) override {}

    std::unique_ptr<EditorPath> mPathBefore;
    std::unique_ptr<EditorPath> mPathAfter;
    Editor* mEditor;
    int mLayerId;
    LayerManager* mLayerManager;
    BoundingBoxEditor mBoxEditorBefore;
    BoundingBoxEditor mBoxEditorAfter;
    BoundingBoxEditor mStringBoxEditorBefore;
    BoundingBoxEditor mStringBoxEditorAfter;

private:
    void Store(EditorPath* path, EditorPath& to, BoundingBoxEditor& strokeBox, BoundingBoxEditor& stringBox);
    void Restore(EditorPath const& path, BoundingBoxEditor const& strokeBox,
                 BoundingBoxEditor const& stringBox);
};

// A point removed by the Add & Remove tool: undo inserts it again, redo removes it.
class ActionRemovePoint : public ActionVector
{
public:
    ActionRemovePoint(Editor* editor, EditorPath* path, int index, int layerId, EditorPoint const& point);

    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_REMOVE_POINT; }
    int WorksOnLayerWithId() const override { return mLayerId; }

    Editor* mEditor;
    EditorPath* mPath;
    EditorPoint mPoint;
    int mIndex;
    int mLayerId;
};

// A point inserted by the Add & Remove tool: undo removes it, redo inserts it again.
class ActionAddPoint : public ActionVector
{
public:
    ActionAddPoint(Editor* editor, EditorPath* path, int layerId, int index, EditorPoint const& point);

    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_ADD_POINT; }
    int WorksOnLayerWithId() const override { return mLayerId; }

    Editor* mEditor;
    EditorPath* mPath;
    int mLayerId;
    EditorPoint mPoint;
    int mIndex;
};

// A drag of the Edit or Group Edit tool: the displacement of every moved point and the
// first-frame string before and after.
class ActionMovePoints : public ActionVector
{
public:
    ActionMovePoints(EditorPath* path, Editor* editor, int layerId);
    ~ActionMovePoints() override;

    // At the press: the points and the first-frame string.
    void StoreBefore();
    // At the release: the differences of the points that moved, the string after.
    void StoreAfter();

    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_MOVE_POINTS; }
    int WorksOnLayerWithId() const override { return mLayerId; }

    EditorPath* mPath;
    Editor* mEditor;
    int mLayerId;
    std::vector<EditorPoint> mPointsBefore;
    std::vector<TDifference> mDifferences;
    std::unique_ptr<StringVec> mStringBefore;
    std::unique_ptr<StringVec> mStringAfter;

private:
    void Apply(bool undo);
};

// A flip of one point's snap flag. Undo and redo flip it again; nothing is re-rendered.
class ActionChangePointType : public ActionVector
{
public:
    // With a layer manager, undo and redo first check that the layer still holds the path.
    ActionChangePointType(EditorPath* path, int index, int layerId, LayerManager* layerManager = nullptr);

    void Undo() override { Toggle(); }
    void Redo() override { Toggle(); }
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_CHANGE_POINT_TYPE; }
    int WorksOnLayerWithId() const override { return mLayerId; }

    EditorPath* mPath;
    int mIndex;
    int mLayerId;
    LayerManager* mLayerManager;

private:
    void Toggle();
};

// A move, scale, rotation or mirror of the stroke (which 0) or of its first-frame string
// (which 1) through a box editor: point and handle differences, the box editor's angle,
// mirror sign and scales, and the first-frame string before and after. Undo adds the
// stored differences back rather than transforming in reverse, so it lands on the exact
// earlier values.
class ActionManipulateBoundingBox : public ActionVector
{
public:
    ActionManipulateBoundingBox(Editor* editor, LayerEditable* layer, int layerId);
    ~ActionManipulateBoundingBox() override;

    void StoreBefore(int which);
    void StoreAfter();

    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_MANIPULATE_BOUNDING_BOX; }
    int WorksOnLayerWithId() const override { return mLayerId; }

    Editor* mEditor;
    LayerEditable* mLayer;
    EditorPath* mPath;
    BoundingBoxEditor* mBoxEditor = nullptr;
    int mLayerId;
    std::vector<Coord2d<float>> mHandlesBefore;
    std::vector<TDifference> mHandleDifferences;
    std::vector<EditorPoint> mPointsBefore;
    std::vector<TDifference> mPointDifferences;
    int mMirrorSignBefore = 1;
    int mMirrorChange = 1; // sign after × sign before
    float mAngleBefore = 0.0f;
    float mAngleChange = 0.0f; // before − after
    float mSurfaceScaleBefore = 1.0f;
    float mScaleXBefore = 1.0f;
    float mScaleYBefore = 1.0f;
    float mSurfaceScaleAfter = 1.0f;
    float mScaleXAfter = 1.0f;
    float mScaleYAfter = 1.0f;
    std::unique_ptr<StringVec> mStringBefore;
    std::unique_ptr<StringVec> mStringAfter;
    int mWhich = 0;

private:
    void Apply(bool undo);
};

// A restyle of the stroke (after a recorded high-quality re-render): the paint
// parameters before and after.
class ActionVectorStrokeParametersChange : public ActionVector
{
public:
    // oldParams is copied; the new parameters are the path's current ones.
    ActionVectorStrokeParametersChange(PainterQtInterface* painter, EditorPath* path,
                                       EditorPathPaintParams const& oldParams, int layerId);

    void Undo() override { Apply(mParamsOld); }
    void Redo() override { Apply(mParamsNew); }
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_VECTOR_STROKE_PARAMETERS_CHANGE; }
    int WorksOnLayerWithId() const override { return mLayerId; }

    PainterQtInterface* mPainter;
    EditorPath* mPath;
    EditorPathPaintParams mParamsOld;
    EditorPathPaintParams mParamsNew;
    int mLayerId;

private:
    void Apply(EditorPathPaintParams& params);
};
