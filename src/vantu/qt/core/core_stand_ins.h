#pragma once

// The neighbours the painting core builds or reads before their own subsystems exist, each
// kept to what the core needs of it. The input recorder (samples, replay position, state)
// lives with the input devices, as does the tablet controller.

#include "vantu/brushes/layer_type.h"
#include "vantu/input/mouse_recorder.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/layer_rows.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class Actions;
class Layer;
class LayerBitmap;
class LayerManager;

// The layers panel's table model over the layer stack: one row per layer in display order
// (row 0 the top), the layer's name in column 2. The canvas brackets every rebuild of the
// stack with beginResetModel and endResetModel, which are public for it here.
//
// Its row operations change the stack, the rows (with Qt's row signals) and the undo
// history together (layers_model_rows.cpp). A layer taken out of the stack lives on while
// undo steps hold a share of it (LayerHolds), and is deleted with the last share. They run
// on the GUI thread while the stroke re-render is idle.
class LayersModel : public QAbstractTableModel, public LayerRows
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
    // Qt::EditRole on the name column renames a bitmap-based layer.
    bool setData(QModelIndex const& index, QVariant const& value, int role = Qt::EditRole) override;

    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;

    LayerManager* GetLayerManager() const { return mpLayerManager; }
    Actions* GetActions() const override { return mpActions; }

    // Row operations. Rows are clamped or refused as noted; none deletes a layer that an
    // undo step still holds.
    // A new transparent layer of the type at the row (clamped to 0 .. rowCount), current,
    // with its new-layer step; null after "Unable to create a new layer." on failure.
    LayerBitmap* CreateNewLayer(LayerType::Enum type, int row) override;
    void InsertRow(Layer* layer, int row) override;
    void RemoveRow(int row) override;
    // Ascending rows, recorded as one delete step; one layer always survives. Returns the
    // rows as removed, each adjusted for the removals before it.
    std::vector<int> RemoveRows(std::vector<int> rows);
    void MoveRow(int from, int to, bool record) override;
    LayerBitmap* DuplicateLayerAt(int row);
    void DuplicateLayers(std::vector<int> rows);
    LayerBitmap* ConvertLayersToBitmapLayers(int row) override;
    LayerBitmap* CollapseLayers(std::vector<int> rows);
    void SetupAddedLayer(Layer* layer);
    QString GetDuplicateLayerName(QString const& name) const;
    QString GetUniqueLayerName(QString const& name) const override;
    void SetLayerName(int row, QString const& name) override;
    LayerHandle HoldLayer(Layer* layer) override;
    LayerHolds& GetLayerHolds() { return *mpHolds; }

private:
    // Puts a new layer into the stack at the row with recording suspended, then sets it up.
    void AddNewRow(std::unique_ptr<Layer> layer, int row);

    LayerManager* mpLayerManager;
    Actions* mpActions;
    std::unique_ptr<LayerHolds> mpHolds;
};
