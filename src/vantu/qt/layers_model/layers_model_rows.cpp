// The layers model's operations on the layer stack.
#include "common/qt/message_box.h"
#include "common/qt/parameter.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_layer.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/layers_model/layers_model.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// The first number from 2 that is not in use, 1000 when 2 .. 999 all are.
int first_free_number(QSet<unsigned> const& used)
{
    int n = 2;
    while (n < 1000 && used.contains(static_cast<unsigned>(n)))
        ++n;
    return n;
}

QString layer_name(Layer const* layer)
{
    LayerBitmap const* bitmap = dynamic_cast<LayerBitmap const*>(layer);
    return bitmap ? QString::fromStdString(bitmap->mName) : QString();
}

void show_creation_failure(std::exception const& e)
{
    show_error_message(e, LayersModel::tr("Unable to create a new layer."));
}

// A new transparent bitmap layer, not yet in the stack, filled by fill; null (and target
// empty) after the failure message.
LayerBitmap* make_bitmap_target(LayerManager* manager, std::unique_ptr<Layer>& target,
                                std::function<void(LayerBitmap&)> const& fill)
{
    try {
        target = manager->CreateNewLayer(LayerType::BITMAP, ColorAuc{0, 0, 0, 0});
        LayerBitmap* raw = dynamic_cast<LayerBitmap*>(target.get());
        if (!raw)
            throw std::runtime_error("Invalid layer type");
        fill(*raw);
        return raw;
    } catch (std::exception const& e) {
        target.reset();
        show_creation_failure(e);
        return nullptr;
    }
}

// The source's parameter values, applied to the target's fields at once.
void copy_layer_parameters(LayerBitmap const& source, LayerBitmap& target)
{
    target.mParameters.SetValuesFrom(source.mParameters);
    target.UpdateParameters();
}

} // namespace

void LayersModel::BeginInsert(int row)
{
    if (mResetDepth == 0)
        beginInsertRows(QModelIndex(), row, row);
}

void LayersModel::EndInsert()
{
    if (mResetDepth == 0)
        endInsertRows();
}

void LayersModel::BeginRemove(int row)
{
    if (mResetDepth == 0)
        beginRemoveRows(QModelIndex(), row, row);
}

void LayersModel::EndRemove()
{
    if (mResetDepth == 0)
        endRemoveRows();
}

LayerHandle LayersModel::HoldLayer(Layer* layer)
{
    return mpHolds->Hold(layer);
}

void LayersModel::SetupAddedLayer(Layer* layer)
{
    if (!layer)
        return;
    SetupLayerParameters(layer);
    mpLayerManager->SetCurrentLayer(mpLayerManager->GetLayerPosition(layer->GetId()));
    mpLayerManager->RecompositeCurrentLayer();
    mpLayerManager->CheckConsistency();
}

void LayersModel::AddNewRow(std::unique_ptr<Layer> layer, int row)
{
    Layer* raw = layer.get();
    RecordingSuspended suspended(mpActions);
    mpLayerManager->AddLayer(std::move(layer), row);
    SetupAddedLayer(raw);
}

LayerBitmap* LayersModel::CreateNewLayer(LayerType::Enum type, int row)
{
    int const p = std::max(0, std::min(row, rowCount()));
    std::unique_ptr<Layer> layer;
    try {
        if (type == LayerType::BITMAP)
            layer = mpLayerManager->MakeBitmapLayer(ColorAuc{0, 0, 0, 0});
        else if (type == LayerType::VECTOR)
            layer = mpLayerManager->MakeEditableLayer();
        else
            throw std::runtime_error("Invalid layer type");
    } catch (std::exception const& e) {
        show_creation_failure(e);
        return nullptr;
    }
    LayerBitmap* raw = dynamic_cast<LayerBitmap*>(layer.get());
    if (!raw)
        return nullptr;
    int const currentBefore = CurrentLayers::Now(mpLayerManager).before;
    BeginInsert(p);
    AddNewRow(std::move(layer), p);
    // Added after this operation's own suspension: a caller that suspended gets no step.
    auto* step = new ActionNewLayer(raw->GetId(), mpLayerManager, this);
    step->mCurrentLayers.before = currentBefore;
    mpActions->Add(step);
    EndInsert();
    return raw;
}

void LayersModel::InsertRow(Layer* layer, int row)
{
    // The stack would refuse a layer it already holds, and delete it on the way out.
    if (!layer || mpLayerManager->GetLayer(layer->GetId()))
        return;
    int const p = std::max(0, std::min(row, rowCount()));
    BeginInsert(p);
    {
        RecordingSuspended suspended(mpActions);
        mpLayerManager->AddLayer(std::unique_ptr<Layer>(layer), p);
    }
    EndInsert();
    mpLayerManager->SetCurrentLayer(p);
    mpLayerManager->RecompositeCurrentLayer();
    mpLayerManager->CheckConsistency();
    // Its picture may have been dropped while it was out of the stack.
    MarkThumbnailDirty(layer->GetId(), layer);
}

void LayersModel::RemoveRow(int row)
{
    if (mpLayerManager->GetLayerCount() < 2 || row < 0 || row >= rowCount())
        return;
    // The neighbour the stack would choose becomes current before the removal is announced:
    // a view that selects it inside the announcement keeps a row number that the removal
    // then shifts, and shows another layer than the current one.
    if (mpLayerManager->GetCurrentLayer() == mpLayerManager->GetLayerAt(row))
        mpLayerManager->SetCurrentLayer(row + 1 < rowCount() ? row + 1 : row - 1);
    BeginRemove(row);
    // Undo steps that hold it keep it; nobody else will.
    mpHolds->Release(mpLayerManager->DeleteLayerAt(row));
    mpLayerManager->RecompositeCurrentLayer();
    mpLayerManager->CheckConsistency();
    EndRemove();
}

std::vector<int> LayersModel::RemoveRows(std::vector<int> rows)
{
    if (!rows.empty() && static_cast<int>(rows.size()) >= mpLayerManager->GetLayerCount())
        rows.pop_back();
    if (rows.empty())
        return rows;
    // Made first, so that the step holds the layers before they leave the stack; added once
    // it knows the layer left current. Its place in the history is made before any layer
    // goes: the layers leave undoably or not at all.
    std::unique_ptr<ActionDeleteLayer> step(new ActionDeleteLayer(rows, mpLayerManager, this));
    mpActions->Reserve();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        RemoveRow(rows[k]);
        for (std::size_t j = k + 1; j < rows.size(); ++j) {
            if (rows[j] > rows[k])
                --rows[j];
        }
    }
    // The layer now at the first removed row becomes current, or the bottom one when that
    // row is gone: whichever layer was current, so that a redo can put the same one back.
    int const d = rows.front();
    int const count = mpLayerManager->GetLayerCount();
    mpLayerManager->SetCurrentLayer(d < count ? d : count - 1);
    step->mCurrentLayers.after = CurrentLayers::Now(mpLayerManager).after;
    mpActions->Add(step.release());
    return rows;
}

void LayersModel::MoveRow(int from, int to, bool record)
{
    int const count = rowCount();
    if (from < 0 || from >= count || to < 0 || to > count)
        return;
    // A move onto itself is refused, inside a reset too.
    if (to == from || to == from + 1)
        return;
    bool const announce = mResetDepth == 0;
    if (announce && !beginMoveRows(QModelIndex(), from, from, QModelIndex(), to))
        return;
    mpLayerManager->MoveLayer(from, to);
    mpLayerManager->RecompositeCurrentLayer();
    mpLayerManager->CheckConsistency();
    if (announce)
        endMoveRows();
    if (record)
        mpActions->Add(new ActionChangeLayerOrder(from, to, mpLayerManager, this));
}

void LayersModel::MoveRow_Action(int from, int to)
{
    MoveRow(from, to, true);
}

LayerBitmap* LayersModel::DuplicateLayerAt(int row)
{
    LayerBitmap* source = dynamic_cast<LayerBitmap*>(mpLayerManager->GetLayerAt(row));
    if (!source)
        return nullptr;
    std::unique_ptr<Layer> copy;
    try {
        copy = mpLayerManager->CreateNewLayer(static_cast<LayerType::Enum>(source->GetType()),
                                              ColorAuc{0, 0, 0, 0});
        LayerEditable* editableCopy = dynamic_cast<LayerEditable*>(copy.get());
        LayerEditable* editableSource = dynamic_cast<LayerEditable*>(source);
        if (editableCopy && editableSource)
            editableCopy->CopyFrom(*editableSource);
        else if (LayerBitmap* bitmapCopy = dynamic_cast<LayerBitmap*>(copy.get()))
            bitmapCopy->CopyFrom(*source);
    } catch (std::exception const& e) {
        show_creation_failure(e);
        return nullptr;
    }
    LayerBitmap* raw = dynamic_cast<LayerBitmap*>(copy.get());
    if (!raw)
        return nullptr;
    BeginInsert(row);
    AddNewRow(std::move(copy), row);
    raw->mName = GetDuplicateLayerName(QString::fromStdString(source->mName)).toStdString();
    EndInsert();
    return raw;
}

void LayersModel::DuplicateLayers(std::vector<int> rows)
{
    if (rows.empty())
        return;
    int const currentBefore = CurrentLayers::Now(mpLayerManager).before;
    std::vector<int> copies;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        LayerBitmap* copy = DuplicateLayerAt(rows[k]);
        if (!copy)
            continue;
        int const p = mpLayerManager->GetLayerPosition(copy->GetId());
        copies.push_back(p);
        for (std::size_t j = k + 1; j < rows.size(); ++j) {
            if (rows[j] >= p)
                ++rows[j];
        }
    }
    auto* step = new ActionDuplicateLayer(copies, mpLayerManager, this);
    step->mCurrentLayers.before = currentBefore;
    mpActions->Add(step);
}

QString LayersModel::GetDuplicateLayerName(QString const& name) const
{
    QString base = name;
    QRegularExpressionMatch const numbered =
        QRegularExpression(QStringLiteral("^(.*)\\(\\d+\\)$")).match(name);
    if (numbered.hasMatch())
        base = numbered.captured(1).trimmed();
    QSet<unsigned> used;
    if (!base.isEmpty()) {
        // Escaped: "a+b" or "[" must match themselves, not a pattern.
        QRegularExpression const pattern(QRegularExpression::escape(base) + QStringLiteral(" \\((\\d+)\\)"));
        for (int row = 0; row < mpLayerManager->GetLayerCount(); ++row) {
            QRegularExpressionMatch const m = pattern.match(layer_name(mpLayerManager->GetLayerAt(row)));
            if (m.hasMatch())
                used.insert(m.captured(1).toUInt());
        }
    }
    return QStringLiteral("%1 (%2)").arg(base).arg(first_free_number(used));
}

QString LayersModel::GetUniqueLayerName(QString const& name) const
{
    bool taken = false;
    for (int row = 0; row < mpLayerManager->GetLayerCount() && !taken; ++row)
        taken = layer_name(mpLayerManager->GetLayerAt(row)) == name;
    if (!taken)
        return name;
    QSet<unsigned> used;
    QRegularExpression const pattern(QRegularExpression::escape(name) + QStringLiteral(" (\\d{1,2})"));
    for (int row = 0; row < mpLayerManager->GetLayerCount(); ++row) {
        QRegularExpressionMatch const m = pattern.match(layer_name(mpLayerManager->GetLayerAt(row)));
        if (m.hasMatch())
            used.insert(m.captured(1).toUInt());
    }
    return QStringLiteral("%1 %2").arg(name).arg(first_free_number(used), 2, 10, QLatin1Char('0'));
}

LayerBitmap* LayersModel::ConvertLayersToBitmapLayers(int row)
{
    LayerBitmap* source = dynamic_cast<LayerBitmap*>(mpLayerManager->GetLayerAt(row));
    std::string const name = source ? source->mName : std::string();
    std::unique_ptr<Layer> target;
    LayerBitmap* raw = make_bitmap_target(mpLayerManager, target, [this, source](LayerBitmap& layer) {
        Image* image = layer.GetImage();
        Image const* from = source ? source->GetImage() : nullptr;
        if (from && from->GetWidth() == image->GetWidth() && from->GetHeight() == image->GetHeight())
            std::memcpy(image->GetPixels(), from->GetPixels(),
                        static_cast<std::size_t>(image->GetWidth()) *
                            static_cast<std::size_t>(image->GetHeight()) * 4u);
        // Opacity, visibility and blend mode too, or the picture would change; no step.
        if (source) {
            RecordingSuspended suspended(mpActions);
            copy_layer_parameters(*source, layer);
        }
        image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
    });
    if (!raw)
        return nullptr;
    BeginInsert(0);
    AddNewRow(std::move(target), 0);
    raw->mName = name;
    mpLayerManager->CheckConsistency();
    EndInsert();
    {
        RecordingSuspended suspended(mpActions);
        RemoveRow(row + 1);
        if (row != 0)
            MoveRow(0, row + 1, false);
        mpLayerManager->CheckConsistency();
    }
    mpLayerManager->SetCurrentLayer(mpLayerManager->GetLayerPosition(raw->GetId()));
    return raw;
}

LayerBitmap* LayersModel::CollapseLayers(std::vector<int> rows)
{
    if (rows.size() < 2)
        return nullptr;
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : rows)
        names << layer_name(mpLayerManager->GetLayerAt(row));
    std::unique_ptr<Layer> target;
    LayerBitmap* raw = make_bitmap_target(mpLayerManager, target, [this, &rows](LayerBitmap& layer) {
        std::vector<int> copy = rows;
        mpLayerManager->MergeLayersInto(copy, layer.GetImage());
    });
    if (!raw)
        return nullptr;
    int const r0 = rows.front();
    int const currentBefore = CurrentLayers::Now(mpLayerManager).before;
    BeginInsert(r0);
    AddNewRow(std::move(target), r0);
    // The listed layers moved down one row under the merged one.
    for (int& row : rows)
        ++row;
    raw->mName = (QStringLiteral("Merged ") + names.join(QStringLiteral(", "))).toStdString();
    mpLayerManager->CheckConsistency();
    EndInsert();

    auto* step = new ActionCollapseLayer(rows, r0, mpLayerManager, this);
    step->mCurrentLayers.before = currentBefore;
    mpActions->Add(step);
    {
        RecordingSuspended suspended(mpActions);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            RemoveRow(rows[k]);
            mpLayerManager->CheckConsistency();
            for (std::size_t j = k + 1; j < rows.size(); ++j) {
                if (rows[j] > rows[k])
                    --rows[j];
            }
        }
    }
    mpLayerManager->SetCurrentLayer(mpLayerManager->GetLayerPosition(raw->GetId()));
    return raw;
}
