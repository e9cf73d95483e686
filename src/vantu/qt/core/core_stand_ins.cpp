/*
 * Presents the layer stack to Qt as a flat table whose name column can be edited. No names are
 * cached: reads and renames go to the layer manager on each call, and without a manager the table
 * has no rows and refuses edits. SetLayerName takes the same path as an edit in a view, so both
 * end in setData and its change signal.
 */
#include "vantu/qt/core/core_stand_ins.h"

#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QString>

LayersModel::LayersModel(LayerManager* layerManager, Actions* actions, QObject* parent)
    : QAbstractTableModel(parent)
    , mpLayerManager(layerManager)
    , mpActions(actions)
    , mpHolds(new LayerHolds(layerManager))
{}

LayersModel::~LayersModel() = default;

int LayersModel::rowCount(QModelIndex const& parent) const
{
    if (parent.isValid() || !mpLayerManager)
        return 0;
    return mpLayerManager->GetLayerCount();
}

int LayersModel::columnCount(QModelIndex const& parent) const
{
    // Columns 0 to 2 exist, but data answers only for column 2; the other two stay blank.
    return parent.isValid() ? 0 : NAME_COLUMN + 1;
}

QVariant LayersModel::data(QModelIndex const& index, int role) const
{
    if (!mpLayerManager || !index.isValid() || index.column() != NAME_COLUMN ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    // The cast gives null for a layer that is not a LayerBitmap, and its row then shows no name.
    LayerBitmap const* layer = dynamic_cast<LayerBitmap const*>(mpLayerManager->GetLayerAt(index.row()));
    if (!layer)
        return QVariant();
    return QString::fromStdString(layer->mName);
}

bool LayersModel::setData(QModelIndex const& index, QVariant const& value, int role)
{
    if (!mpLayerManager || !index.isValid() || index.column() != NAME_COLUMN || role != Qt::EditRole)
        return false;
    LayerBitmap* layer = dynamic_cast<LayerBitmap*>(mpLayerManager->GetLayerAt(index.row()));
    if (!layer)
        return false;
    layer->mName = value.toString().toStdString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void LayersModel::SetLayerName(int row, QString const& name)
{
    setData(index(row, NAME_COLUMN), name, Qt::EditRole);
}
