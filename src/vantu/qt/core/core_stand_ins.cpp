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
    return parent.isValid() ? 0 : NAME_COLUMN + 1;
}

QVariant LayersModel::data(QModelIndex const& index, int role) const
{
    if (!mpLayerManager || !index.isValid() || index.column() != NAME_COLUMN ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    LayerBitmap const* layer = dynamic_cast<LayerBitmap const*>(mpLayerManager->GetLayerAt(index.row()));
    if (!layer)
        return QVariant();
    return QString::fromStdString(layer->mName);
}

LeapMotionController::LeapMotionController(QObject* parent)
    : QObject(parent)
{}

LeapMotionController::~LeapMotionController() = default;
