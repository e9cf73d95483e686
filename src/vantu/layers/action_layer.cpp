/*
 * Replays changes to the layer stack backwards and forwards, either by moving held layer objects
 * in and out of it or by writing one of two stored parameter sets into a layer. The structural
 * constructors read the live stack, so the layers they hold must be in it at that moment. Undo and
 * Redo change rows or values first and select the current layer last, by id, because an id still
 * names its layer after rows have shifted. Steps with several positions share two helpers that fix
 * the order of insertion and removal.
 */
#include "vantu/layers/action_layer.h"

#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"

#include <ostream>

namespace {

// Entry i of the result belongs to positions[i]; the helpers and the conversion step rely on this
// pairing.
std::vector<LayerHandle> hold_layers_at(std::vector<int> const& positions, LayerManager* manager,
                                        LayerRows* rows)
{
    std::vector<LayerHandle> layers;
    layers.reserve(positions.size());
    for (int position : positions)
        layers.push_back(rows->HoldLayer(manager->GetLayerAt(position)));
    return layers;
}

// Expects ascending positions. With B and D gone from A B C D, the stack is A C and the positions
// are 1 and 3: B at 1 gives A B C, then D at 3 restores A B C D. Starting with 3 would aim past
// the end of A C. An empty handle is skipped.
void insert_ascending(LayerRows* rows, std::vector<LayerHandle> const& layers,
                      std::vector<int> const& positions)
{
    for (std::size_t i = 0; i < layers.size() && i < positions.size(); ++i) {
        if (layers[i])
            rows->InsertRow(layers[i].get(), positions[i]);
    }
}

void remove_descending(LayerRows* rows, std::vector<int> const& positions)
{
    // The test reads i before decrementing it, so index 0 is still visited and an empty list never
    // enters the loop. For positions 1 and 3, row 3 goes first; removing row 1 first would shift
    // the other layer to row 2.
    for (std::size_t i = positions.size(); i-- > 0;)
        rows->RemoveRow(positions[i]);
}

} // namespace

// CurrentLayers

CurrentLayers CurrentLayers::Now(LayerManager const* manager)
{
    Layer const* current = manager ? manager->GetCurrentLayer() : nullptr;
    int const id = current ? current->GetId() : -1;
    // Both sides start equal; whoever records the step overwrites the side that differs.
    return CurrentLayers{id, id};
}

bool CurrentLayers::MakeCurrent(LayerManager* manager, int id)
{
    // The negative id is tested first, so an unknown layer or a null manager ends here and the
    // current layer stays as it is.
    if (id < 0 || !manager || !manager->GetLayer(id))
        return false;
    // The manager selects by position, so the id is translated only now, against the rows as they
    // stand after the step's changes.
    manager->SetCurrentLayer(manager->GetLayerPosition(id));
    return true;
}

// ActionNewLayer

ActionNewLayer::ActionNewLayer(int layerId, LayerManager* manager, LayerRows* rows)
    : Action(ActionType::ACTION_NEW_LAYER)
    , mLayerManager(manager)
    , mPosition(manager->GetLayerPosition(layerId))
    , mLayer(rows->HoldLayer(manager->GetLayer(layerId)))
    , mLayersModel(rows)
    , mCurrentLayers(CurrentLayers::Now(manager))
{}

void ActionNewLayer::Undo()
{
    // The handle in mLayer still holds the layer after its row is gone, so Redo can insert the
    // same object with the same id.
    mLayersModel->RemoveRow(mPosition);
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.before);
}

void ActionNewLayer::Redo()
{
    if (mLayer)
        mLayersModel->InsertRow(mLayer.get(), mPosition);
    // Has to follow the insertion: the layer to select is normally the one just put back, and
    // MakeCurrent refuses an id that is not in the stack.
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.after);
}

// ActionDeleteLayer

ActionDeleteLayer::ActionDeleteLayer(std::vector<int> const& positions, LayerManager* manager,
                                     LayerRows* rows)
    : Action(ActionType::ACTION_DELETE_LAYER)
    , mLayerManager(manager)
    , mLayersModel(rows)
    , mPositions(positions)
    , mLayers(hold_layers_at(positions, manager, rows))
    , mCurrentLayers(CurrentLayers::Now(manager))
{}

void ActionDeleteLayer::Undo()
{
    insert_ascending(mLayersModel, mLayers, mPositions);
    // The layer current before may be one of the deleted ones, so it can be selected only after
    // the rows are back.
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.before);
}

void ActionDeleteLayer::Redo()
{
    remove_descending(mLayersModel, mPositions);
    // If the id recorded as after is itself among the removed layers, MakeCurrent does nothing and
    // the choice made by the row removals stands.
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.after);
}

// ActionDuplicateLayer

ActionDuplicateLayer::ActionDuplicateLayer(std::vector<int> const& positions, LayerManager* manager,
                                           LayerRows* rows)
    : Action(ActionType::ACTION_DUPLICATE_LAYER)
    , mLayerManager(manager)
    , mLayersModel(rows)
    , mPositions(positions)
    , mLayers(hold_layers_at(positions, manager, rows))
    , mCurrentLayers(CurrentLayers::Now(manager))
{}

// Mirror of the delete step: the held layers are the copies, so undo removes rows and redo inserts
// them.
void ActionDuplicateLayer::Undo()
{
    remove_descending(mLayersModel, mPositions);
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.before);
}

void ActionDuplicateLayer::Redo()
{
    insert_ascending(mLayersModel, mLayers, mPositions);
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.after);
}

// ActionCollapseLayer

ActionCollapseLayer::ActionCollapseLayer(std::vector<int> const& positions, int mergedPosition,
                                         LayerManager* manager, LayerRows* rows)
    : Action(ActionType::ACTION_COLLAPSE_LAYER)
    , mLayerManager(manager)
    , mLayersModel(rows)
    , mPositions(positions)
    , mLayers(hold_layers_at(positions, manager, rows))
    , mMergedLayer(rows->HoldLayer(manager->GetLayerAt(mergedPosition)))
    , mMergedPosition(mergedPosition)
    , mCurrentLayers(CurrentLayers::Now(manager))
{}

void ActionCollapseLayer::Undo()
{
    // The sources go in while the merged layer is still present, since their positions count it.
    // With M at 0 and sources A and B at 1 and 2, M X becomes M A B X, and removing row 0 leaves A
    // B X.
    insert_ascending(mLayersModel, mLayers, mPositions);
    mLayersModel->RemoveRow(mMergedPosition);
    // The upmost source comes back current, whatever was current before the merge.
    if (!mLayers.empty() && mLayers.front())
        CurrentLayers::MakeCurrent(mLayerManager, mLayers.front()->GetId());
}

void ActionCollapseLayer::Redo()
{
    if (mMergedLayer)
        mLayersModel->InsertRow(mMergedLayer.get(), mMergedPosition);
    // Runs after the merged layer is back, for the same reason: A B X becomes M A B X, then rows 2
    // and 1 go, leaving M X.
    remove_descending(mLayersModel, mPositions);
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.after);
}

// ActionChangeLayerOrder

ActionChangeLayerOrder::ActionChangeLayerOrder(int from, int to, LayerManager* manager, LayerRows* rows)
    : Action(ActionType::ACTION_CHANGE_LAYER_ORDER)
    , mLayerManager(manager)
    , mLayersModel(rows)
    , mFrom(from)
    , mTo(to)
    , mCurrentLayers(CurrentLayers::Now(manager))
{}

// The destination is counted before the move, which makes the two directions differ. Moving B in A
// B C D from 1 to 3 gives A C B D, undone by moving 2 to 1. Moving D from 3 to 1 gives A D B C,
// undone by moving 1 to 4, that is mFrom + 1.
void ActionChangeLayerOrder::Undo()
{
    // The layer sits at mTo - 1 after a move down, at mTo after a move up.
    if (mTo >= mFrom)
        mLayersModel->MoveRow(mTo - 1, mFrom, false);
    else
        mLayersModel->MoveRow(mTo, mFrom + 1, false);
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.before);
}

void ActionChangeLayerOrder::Redo()
{
    mLayersModel->MoveRow(mFrom, mTo, false);
    CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.after);
}

// ActionConvertLayerToBitmap

ActionConvertLayerToBitmap::ActionConvertLayerToBitmap(std::vector<int> const& positions,
                                                       LayerManager* manager, LayerRows* rows,
                                                       LayerSelectionView* view)
    : Action(ActionType::ACTION_CONVERT_LAYER_TO_BITMAP)
    , mLayerManager(manager)
    , mLayersModel(rows)
    , mPositions(positions)
    , mLayers(hold_layers_at(positions, manager, rows))
    , mLayersView(view)
    , mBitmapLayers(positions.size())
    , mCurrentLayers{CurrentLayers::Now(manager).before, -1}
{}

void ActionConvertLayerToBitmap::Undo()
{
    {
        // The guard covers only this block, so it has ended by the time the view is refreshed
        // below.
        RecordingSuspended suspended(mLayersModel->GetActions());
        for (std::size_t i = 0; i < mPositions.size() && i < mLayers.size(); ++i) {
            int const position = mPositions[i];
            // Taken before the row is removed, so that Redo finds this very layer in the slot of
            // the same index.
            mBitmapLayers[i] = mLayersModel->HoldLayer(mLayerManager->GetLayerAt(position));
            // The vector layer goes back first: with a single layer the stack refuses to
            // give up its last one.
            if (mLayers[i])
                mLayersModel->InsertRow(mLayers[i].get(), position);
            // The insertion pushed the bitmap layer down by one. Each round adds one row and
            // removes one, so the other positions stay valid.
            mLayersModel->RemoveRow(position + 1);
            mLayerManager->SetCurrentLayer(position);
        }
        CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.before);
    }
    if (mLayersView)
        mLayersView->UpdateSelectedRows();
}

void ActionConvertLayerToBitmap::Redo()
{
    {
        RecordingSuspended suspended(mLayersModel->GetActions());
        for (std::size_t i = 0; i < mPositions.size(); ++i) {
            int const position = mPositions[i];
            // The slots start empty and are filled by Undo, so a Redo without a kept layer takes
            // the converting branch.
            if (mBitmapLayers[i]) {
                mLayersModel->InsertRow(mBitmapLayers[i].get(), position);
                mLayersModel->RemoveRow(position + 1);
            } else
                mLayersModel->ConvertLayersToBitmapLayers(position);
            mLayerManager->SetCurrentLayer(position);
        }
        // The constructor sets after to -1, and with that value this call changes nothing: the
        // last position selected in the loop stays current.
        CurrentLayers::MakeCurrent(mLayerManager, mCurrentLayers.after);
    }
    if (mLayersView)
        mLayersView->UpdateSelectedRows();
}

// ActionLayerParametersChange

ActionLayerParametersChange::ActionLayerParametersChange(LayerParameters const& current,
                                                         PainterInterface* painter, int layerId)
    : Action(ActionType::ACTION_LAYER_PARAMETERS_CHANGE)
    , mPainter(painter)
    , mLayerId(layerId)
    , mCurrentLayers(CurrentLayers::Now(painter ? painter->GetLayerManager() : nullptr))
{
    mParametersOld.SetValuesFrom(current);
}

void ActionLayerParametersChange::SetParametersAfter(LayerParameters const& after)
{
    mParametersNew.SetValuesFrom(after);
}

void ActionLayerParametersChange::Apply(LayerParameters const& values)
{
    LayerManager* manager = mPainter ? mPainter->GetLayerManager() : nullptr;
    // A cast from null yields null, so a missing layer and one that is not a LayerBitmap both end
    // with nothing written.
    LayerBitmap* layer = manager ? dynamic_cast<LayerBitmap*>(manager->GetLayer(mLayerId)) : nullptr;
    if (layer)
        layer->mParameters.SetValuesFrom(values);
}

void ActionLayerParametersChange::Undo()
{
    Apply(mParametersOld);
    CurrentLayers::MakeCurrent(mPainter ? mPainter->GetLayerManager() : nullptr, mCurrentLayers.before);
}

void ActionLayerParametersChange::Redo()
{
    Apply(mParametersNew);
    CurrentLayers::MakeCurrent(mPainter ? mPainter->GetLayerManager() : nullptr, mCurrentLayers.after);
}

// Walks the old set only: a parameter missing from the new set counts as changed, while one found
// only in the new set goes unnoticed.
std::vector<int> ActionLayerParametersChange::ChangedIds() const
{
    std::vector<int> ids;
    for (auto const& entry : mParametersOld) {
        Parameter const* after = mParametersNew.Get(static_cast<LayerParameterIds::Enum>(entry.first));
        if (!after || !entry.second->HasSameValueAs(after))
            ids.push_back(entry.first);
    }
    return ids;
}

bool ActionLayerParametersChange::IsMergableWith(Action const* later) const
{
    auto const* other = dynamic_cast<ActionLayerParametersChange const*>(later);
    // One step per layer: the opacity control records one for every selected layer.
    if (!other || other->mLayerId != mLayerId)
        return false;
    std::vector<int> const mine = ChangedIds();
    std::vector<int> const theirs = other->ChangedIds();
    // Compares which parameters changed, not their values. Opacity going 100 to 80 and then 80 to
    // 60 folds into one step, while an opacity change followed by a visibility change stays two. A
    // step that changed nothing folds with either neighbour.
    return mine.empty() || theirs.empty() || mine == theirs;
}

void ActionLayerParametersChange::MergeWith(Action* later)
{
    if (auto* other = dynamic_cast<ActionLayerParametersChange*>(later)) {
        // The old values and the layer current before stay untouched, so one undo goes back to the
        // state ahead of both steps: 100 to 80 merged with 80 to 60 becomes 100 to 60.
        mParametersNew.SetValuesFrom(other->mParametersNew);
        mCurrentLayers.after = other->mCurrentLayers.after;
    }
}

std::ostream& ActionLayerParametersChange::Print(std::ostream& out) const
{
    Action::Print(out);
    out << " mLayerId:" << mLayerId << " mParametersOld:" << std::endl;
    // Prints both sets whole, not just the ids that ChangedIds would report.
    for (auto const& entry : mParametersOld)
        out << *entry.second << std::endl;
    out << " mParametersNew:" << std::endl;
    for (auto const& entry : mParametersNew)
        out << *entry.second << std::endl;
    return out;
}
