#pragma once

#include "common/qt/parameters.h"
#include "vantu/layers/action.h"
#include "vantu/layers/layer.h"
#include "vantu/layers/layer_rows.h"

#include <vector>

class LayerManager;
class PainterInterface;

// The undo steps of the layer stack. The structural ones copy no pixels: they keep the
// display positions involved and shares of the layers involved (LayerHolds), and move those
// very layers in and out of the stack through the layers table's row operations. Positions
// are those of the stack with all the step's layers present; removals run from the last
// entry to the first and insertions from the first to the last, so each stays valid.
// GUI thread only, run by the history with recording suspended.
//
// Each step also puts back which layer is current: its undo the layer that was current
// before the step, its redo the one the step left current. The row operations alone would
// leave whichever layer they touched last.

// The current layer before a step and after it, by id (a layer keeps its id while out of the
// stack); -1 where unknown, which leaves the row operations' own choice.
struct CurrentLayers
{
    int before = -1;
    int after = -1;

    // Both as the manager's current layer now.
    static CurrentLayers Now(LayerManager const* manager);
    // Makes the layer with the id current when it is in the stack; false otherwise.
    static bool MakeCurrent(LayerManager* manager, int id);
};

// Recorded once the new layer is in the stack and current; the maker fills in the layer
// current before.
class ActionNewLayer : public Action
{
public:
    ActionNewLayer(int layerId, LayerManager* manager, LayerRows* rows);
    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_NEW_LAYER; }
    int WorksOnLayerWithId() const override { return -1; }

    LayerManager* mLayerManager;
    int mPosition;
    LayerHandle mLayer;
    LayerRows* mLayersModel;
    CurrentLayers mCurrentLayers;
};

// Recorded before the rows go (the layer current then is the one before); the maker fills in
// the layer current after.
class ActionDeleteLayer : public Action
{
public:
    ActionDeleteLayer(std::vector<int> const& positions, LayerManager* manager, LayerRows* rows);
    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_DELETE_LAYER; }
    int WorksOnLayerWithId() const override { return -1; }

    LayerManager* mLayerManager;
    LayerRows* mLayersModel;
    std::vector<int> mPositions;
    std::vector<LayerHandle> mLayers;
    CurrentLayers mCurrentLayers;
};

// Recorded with the positions of the new copies, the last copy current; the maker fills in
// the layer current before.
class ActionDuplicateLayer : public Action
{
public:
    ActionDuplicateLayer(std::vector<int> const& positions, LayerManager* manager, LayerRows* rows);
    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_DUPLICATE_LAYER; }
    int WorksOnLayerWithId() const override { return -1; }

    LayerManager* mLayerManager;
    LayerRows* mLayersModel;
    std::vector<int> mPositions;
    std::vector<LayerHandle> mLayers;
    CurrentLayers mCurrentLayers;
};

// Recorded with the merged layer in the stack at mergedPosition, above the sources at
// positions, and current; the maker fills in the layer current before.
class ActionCollapseLayer : public Action
{
public:
    ActionCollapseLayer(std::vector<int> const& positions, int mergedPosition, LayerManager* manager,
                        LayerRows* rows);
    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_COLLAPSE_LAYER; }
    int WorksOnLayerWithId() const override { return -1; }

    LayerManager* mLayerManager;
    LayerRows* mLayersModel;
    std::vector<int> mPositions;
    std::vector<LayerHandle> mLayers;
    LayerHandle mMergedLayer;
    int mMergedPosition;
    CurrentLayers mCurrentLayers;
};

// `to` in the row-move convention (the destination counted before the move). A move keeps
// the current layer: it is the same before and after.
class ActionChangeLayerOrder : public Action
{
public:
    ActionChangeLayerOrder(int from, int to, LayerManager* manager, LayerRows* rows);
    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_CHANGE_LAYER_ORDER; }
    int WorksOnLayerWithId() const override { return -1; }

    LayerManager* mLayerManager;
    LayerRows* mLayersModel;
    int mFrom;
    int mTo;
    CurrentLayers mCurrentLayers;
};

// Recorded before the editable layers at the positions are rasterised. Undo keeps the
// bitmap layers it takes out, and redo puts those same layers back, so that later steps
// naming them by id still find them; only a redo with none kept renders a new one. Its redo
// leaves the last converted layer current, as the conversion does.
class ActionConvertLayerToBitmap : public Action
{
public:
    // The view may be null.
    ActionConvertLayerToBitmap(std::vector<int> const& positions, LayerManager* manager, LayerRows* rows,
                               LayerSelectionView* view);
    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_CONVERT_LAYER_TO_BITMAP; }
    int WorksOnLayerWithId() const override { return -1; }

    LayerManager* mLayerManager;
    LayerRows* mLayersModel;
    std::vector<int> mPositions;
    std::vector<LayerHandle> mLayers;
    LayerSelectionView* mLayersView;
    std::vector<LayerHandle> mBitmapLayers; // the rasterised layers an undo took out
    CurrentLayers mCurrentLayers;
};

// A change of a layer's opacity, visibility or blend mode: owned copies of the layer's
// whole parameter set before and after. The current layer is the same before and after.
class ActionLayerParametersChange : public Action
{
public:
    using LayerParameters = Parameters<LayerParameterIds::Enum>;

    ActionLayerParametersChange(LayerParameters const& current, PainterInterface* painter, int layerId);
    void SetParametersAfter(LayerParameters const& after);

    void Undo() override;
    void Redo() override;
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_LAYER_PARAMETERS_CHANGE; }
    int WorksOnLayerWithId() const override { return mLayerId; }
    // Only changes of the same layer fold into one step.
    bool IsMergableWith(Action const* later) const override;
    void MergeWith(Action* later) override;
    std::ostream& Print(std::ostream& out) const override;

    LayerParameters mParametersOld;
    LayerParameters mParametersNew;
    PainterInterface* mPainter;
    int mLayerId;
    CurrentLayers mCurrentLayers;

private:
    void Apply(LayerParameters const& values);
    // The ids, in the old set's order, whose old and new values differ.
    std::vector<int> ChangedIds() const;
};
