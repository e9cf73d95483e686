#pragma once

// The neighbours the painting core builds or reads before their own subsystems exist, each
// kept to what the core needs of it. The input recorder (samples, replay position, state)
// lives in mouse_recorder.h; the tablet controller comes with the input devices.

#include "vantu/input/wacom_controller.h"
#include "vantu/qt/core/mouse_recorder.h"

#include <QAbstractTableModel>
#include <QObject>

class Actions;
class LayerManager;

// The layers panel's table model over the layer stack: one row per layer in display order
// (row 0 the top), the layer's name in column 2. The canvas brackets every rebuild of the
// stack with beginResetModel and endResetModel, which are public for it here.
class LayersModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int NAME_COLUMN = 2;

    // Neither pointer is owned; both must outlive the model's use (not its destruction).
    LayersModel(LayerManager* layerManager, Actions* actions, QObject* parent);
    ~LayersModel() override;

    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    int columnCount(QModelIndex const& parent = QModelIndex()) const override;
    QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;

    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;

    LayerManager* GetLayerManager() const { return mpLayerManager; }
    Actions* GetActions() const { return mpActions; }

private:
    LayerManager* mpLayerManager;
    Actions* mpActions;
};
