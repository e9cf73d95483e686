/*
 * Keeps one reference count per layer by remembering a weak pointer under the layer's address.
 * When the last share goes, its deleter searches the stack and frees the layer only if it isn't
 * there; Release covers the opposite order, where the layer leaves the stack while shares live.
 */
#include "vantu/layers/layer_rows.h"

#include "vantu/layers/layer.h"
#include "vantu/layers/layer_manager.h"

struct LayerHolds::State
{
    LayerManager* manager = nullptr;
    std::map<Layer const*, std::weak_ptr<Layer>> shares;

    // Compares addresses only: a layer the stack holds is the stack's to delete.
    bool InStack(Layer const* layer) const
    {
        // Without a manager the answer is false, so the last share deletes its layer.
        if (!manager)
            return false;
        for (int position = 0; position < manager->GetLayerCount(); ++position) {
            if (manager->GetLayerAt(position) == layer)
                return true;
        }
        return false;
    }
};

LayerHolds::LayerHolds(LayerManager* manager)
    : mpState(std::make_shared<State>())
{
    mpState->manager = manager;
}

LayerHolds::~LayerHolds()
{
    // Shares that outlive this object still free their layers, but know no stack any more.
    mpState->manager = nullptr;
}

LayerHandle LayerHolds::Hold(Layer* layer)
{
    if (!layer)
        return nullptr;
    auto it = mpState->shares.find(layer);
    if (it != mpState->shares.end()) {
        if (LayerHandle share = it->second.lock())
            return share;
    }
    // The deleter captures the state, not this object, because shares may outlive it.
    std::shared_ptr<State> state = mpState;
    LayerHandle share(layer, [state](Layer* l) {
        state->shares.erase(l);
        if (!state->InStack(l))
            delete l;
    });
    mpState->shares[layer] = share;
    return share;
}

void LayerHolds::Release(std::unique_ptr<Layer> layer)
{
    // Letting go of the pointer leaves deletion to the last share; otherwise the layer dies on
    // return.
    if (layer && IsHeld(layer.get()))
        layer.release();
}

bool LayerHolds::IsHeld(Layer const* layer) const
{
    auto it = mpState->shares.find(layer);
    return it != mpState->shares.end() && !it->second.expired();
}
