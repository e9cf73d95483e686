#pragma once

#include "vantu/brushes/layer_type.h"

#include <QString>

#include <map>
#include <memory>

class Actions;
class Layer;
class LayerBitmap;
class LayerManager;

// A share in a layer that undo steps keep while the layer may be out of the stack. The
// last share to go deletes the layer unless the layer manager holds it then.
using LayerHandle = std::shared_ptr<Layer>;

// The shares handed out for the layers of one layer manager: every holder of one layer
// gets the same share, so a new-layer step and a later delete step of that layer free it
// only when both have left the history.
class LayerHolds
{
public:
    explicit LayerHolds(LayerManager* manager);
    ~LayerHolds();

    LayerHolds(LayerHolds const&) = delete;
    LayerHolds& operator=(LayerHolds const&) = delete;

    // The share of a layer (in the stack or held out of it); null for null.
    LayerHandle Hold(Layer* layer);
    // A layer just taken out of the stack: its shares keep it, else it is deleted now.
    void Release(std::unique_ptr<Layer> layer);
    // Whether some share of the layer is alive.
    bool IsHeld(Layer const* layer) const;

private:
    struct State;
    std::shared_ptr<State> mpState;
};

// The row operations of the layers table that the layer steps undo and redo through, so
// that the table, the layer manager and the current layer stay in step. Row r is the
// manager's display position r (0 the top). The layers model implements it.
class LayerRows
{
public:
    // Puts a layer that is out of the stack back at the row and makes it current.
    virtual void InsertRow(Layer* layer, int row) = 0;
    // Takes the layer at the row out of the stack (kept while shares of it exist); nothing
    // while the stack holds fewer than two layers.
    virtual void RemoveRow(int row) = 0;
    // Moves the layer at from before the row `to`, counted before the move; record adds an
    // order step.
    virtual void MoveRow(int from, int to, bool record) = 0;
    // Replaces the editable layer at the row by a new bitmap layer with its pixels, current.
    virtual LayerBitmap* ConvertLayersToBitmapLayers(int row) = 0;
    // A new transparent layer of the type at the row, current, with its new-layer step
    // (none while recording is suspended); null after telling the user on failure.
    virtual LayerBitmap* CreateNewLayer(LayerType::Enum type, int row) = 0;
    // The name, or the name with the first free two-digit number when a layer has it.
    virtual QString GetUniqueLayerName(QString const& name) const = 0;
    // Renames the layer at the row, as an edit of its name cell does.
    virtual void SetLayerName(int row, QString const& name) = 0;
    virtual Actions* GetActions() const = 0;
    virtual LayerHandle HoldLayer(Layer* layer) = 0;

protected:
    ~LayerRows() = default;
};

// The layers view's part: it rebuilds its list of selected rows after a step changed them.
class LayerSelectionView
{
public:
    virtual void UpdateSelectedRows() = 0;

protected:
    ~LayerSelectionView() = default;
};
