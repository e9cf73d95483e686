#include "vantu/qt/layers_model/layers_model.h"

#include "common/qt/if_alive.h"
#include "common/qt/painting_thread.h"
#include "common/qt/parameter.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

constexpr int PROGRESS_WIDTH = 28;
constexpr int PROGRESS_HEIGHT = 21;

LayerBitmap const* bitmap_at(LayerManager const* manager, int row)
{
    return manager ? dynamic_cast<LayerBitmap const*>(manager->GetLayerAt(row)) : nullptr;
}

// Tenths of the re-render reached, 0 .. 10; -1 for no step.
int progress_step(int i, int iMax)
{
    if (iMax == 0)
        return -1;
    float const percent = static_cast<float>(i / (iMax / 100.0));
    float const tenths = percent / 10.0f;
    if (!(tenths > -1.0f && tenths < 11.0f))
        return -1;
    int const step = static_cast<int>(tenths);
    return step >= 0 && step <= 10 ? step : -1;
}

// The opacity as the widget shows it, in the parameter's widget range, as a whole number: the
// narrow column has room for "100", and an 8-bit opacity read from a file (128 of 255) would
// otherwise show as "50.1961", elided to its first digit.
QString opacity_text(ParameterFloat const* p)
{
    float const outMin = p->GetValueMin();
    float const outMax = p->GetValueMax();
    float const inMin = p->GetWidgetMin();
    float const inMax = p->GetWidgetMax();
    float v = (p->GetValue() - outMin) / (outMax - outMin) * (inMax - inMin) + inMin;
    v = std::max(std::min(inMin, inMax), std::min(std::max(inMin, inMax), v));
    return QString::number(std::lround(v));
}

QString eye_resource(bool visible, bool vector)
{
    if (visible)
        return vector ? QStringLiteral(":/icons/final/eye-visible-vector.png")
                      : QStringLiteral(":/icons/final/eye-visible.png");
    return vector ? QStringLiteral(":/icons/final/eye-invisible-vector.png")
                  : QStringLiteral(":/icons/final/eye-invisible.png");
}

} // namespace

LayersModel::LayersModel(LayerManager* layerManager, Actions* actions, QObject* parent)
    : QAbstractTableModel(parent)
    , mpLayerManager(layerManager)
    , mpActions(actions)
    , mpHolds(new LayerHolds(layerManager))
{
    qRegisterMetaType<QVector<int>>("QVector<int>");
}

LayersModel::~LayersModel() = default;

// A table: items have no children. Qt's views and model checks rely on that.
int LayersModel::rowCount(QModelIndex const& parent) const
{
    return mpLayerManager && !parent.isValid() ? mpLayerManager->GetLayerCount() : 0;
}

int LayersModel::columnCount(QModelIndex const& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant LayersModel::data(QModelIndex const& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    LayerBitmap const* layer = bitmap_at(mpLayerManager, index.row());
    if (!layer)
        return QVariant();
    int const column = index.column();
    // The pictures are decorations: Qt's item views and model checks take the display role
    // for text.
    if (role == Qt::DecorationRole && column == VISIBILITY_COLUMN) {
        bool const visible = layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue();
        return QPixmap(eye_resource(visible, layer->GetType() == LayerType::VECTOR));
    }
    if (role == Qt::DecorationRole && column == THUMBNAIL_COLUMN) {
        if (layer->GetId() == mProgressLayerId) {
            int const step = progress_step(mProgressValue, mProgressMax);
            if (step >= 0 && !(mProgressQuality && step == 10))
                return ProgressPixmap(step);
        }
        return GetThumbnailPixmap(layer->GetId());
    }
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column == NAME_COLUMN)
        return QString::fromStdString(layer->mName);
    if (role == Qt::DisplayRole && column == OPACITY_COLUMN)
        return opacity_text(layer->mParameters.GetFloat(LayerParameterIds::OPACITY));
    return QVariant();
}

bool LayersModel::setData(QModelIndex const& index, QVariant const& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    LayerBitmap* layer = dynamic_cast<LayerBitmap*>(mpLayerManager->GetLayerAt(index.row()));
    if (!layer)
        return false;
    if (index.column() == VISIBILITY_COLUMN) {
        ParameterBool* visible = layer->mParameters.GetBool(LayerParameterIds::VISIBLE);
        visible->SetValue(!visible->GetValue());
        visible->ProcessOnChange();
        emit dataChanged(index, index, {});
        return false;
    }
    if (index.column() != NAME_COLUMN)
        return false;
    layer->mName = value.toString().toStdString();
    emit dataChanged(index, index, {});
    return true;
}

QVariant LayersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Visibility");
    if (section == 1)
        return tr("Name");
    return QVariant();
}

Qt::ItemFlags LayersModel::flags(QModelIndex const& index) const
{
    // The root only takes drops (below the last row); it is no item to select.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    if (index.column() == NAME_COLUMN)
        f |= Qt::ItemIsEditable;
    return f | Qt::ItemIsDragEnabled;
}

Qt::DropActions LayersModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

void LayersModel::beginResetModel()
{
    if (mResetDepth++ == 0)
        QAbstractTableModel::beginResetModel();
}

void LayersModel::endResetModel()
{
    if (mResetDepth == 0 || --mResetDepth > 0)
        return;
    // Ids start again with a new artwork: the old pictures belong to other layers.
    mThumbnails.clear();
    QAbstractTableModel::endResetModel();
}

void LayersModel::SetRepaintThread(PaintingThread* thread)
{
    if (mpRepaintThread)
        disconnect(mpRepaintThread, nullptr, this, nullptr);
    mpRepaintThread = thread;
    // Emitted on the worker: queued. The layer is let go of once run() has returned, which
    // `finished` reports; a pass that ends with a restart keeps it.
    if (thread) {
        connect(thread, &PaintingThread::RepaintFinished, this, [this] { FlushThumbnails(); });
        connect(thread, &QThread::finished, this, [this] { FlushThumbnails(); });
    }
}

void LayersModel::SetupLayerParameters(Layer* layer)
{
    RecordingSuspended suspended(mpActions);
    LayerBitmap* bitmap = dynamic_cast<LayerBitmap*>(layer);
    if (!bitmap)
        return;
    auto known = mSetUp.find(layer);
    if (known != mSetUp.end() && !known->second.expired())
        return;
    auto token = std::make_shared<int>(0);
    mSetUp[layer] = token;

    int const id = bitmap->GetId();
    ParameterFloat* opacity = bitmap->mParameters.GetFloat(LayerParameterIds::OPACITY);
    opacity->SetWidgetRange(0.0f, 100.0f);
    opacity->GetOnChangeCallbacks().Process(opacity);
    opacity->GetOnChangeCallbacksTyped().Process(opacity);
    auto opacityListener = [this, id, layer, token](ParameterFloat*) {
        RefreshCell(id, layer, OPACITY_COLUMN);
    };
    opacity->GetOnChangeCallbacksTyped().Add(opacityListener);
    opacityListener(opacity);

    ParameterBool* visible = bitmap->mParameters.GetBool(LayerParameterIds::VISIBLE);
    auto visibleListener = [this, id, layer, token](ParameterBool*) {
        RefreshCell(id, layer, VISIBILITY_COLUMN);
    };
    visible->GetOnChangeCallbacksTyped().Add(visibleListener);
    visibleListener(visible);

    bitmap->GetThumbnail()->AddOnModifiedCallback(
        [this, id, layer, token](BoundingBox<int> const&) { MarkThumbnailDirty(id, layer); }, true);
}

void LayersModel::SetupAllLayersParameters()
{
    for (int row = 0; row < rowCount(); ++row)
        SetupLayerParameters(mpLayerManager->GetLayerAt(row));
}

void LayersModel::MarkThumbnailDirty(int id, Layer const* layer)
{
    {
        std::lock_guard<std::mutex> lock(mDirtyMutex);
        std::pair<int, Layer const*> const entry(id, layer);
        if (std::find(mDirty.begin(), mDirty.end(), entry) == mDirty.end())
            mDirty.push_back(entry);
    }
    PostFlush();
}

void LayersModel::PostFlush()
{
    if (mFlushPosted.exchange(true))
        return;
    // Posted by name: nothing written on the re-render thread is read by the call (a functor
    // would need post_queued for the thread sanitizer to see its hand-over).
    QMetaObject::invokeMethod(this, "FlushThumbnails", Qt::QueuedConnection);
}

int LayersModel::BusyLayerId() const
{
    PaintingThread* thread = mpRepaintThread.data();
    if (!thread || !thread->IsRunning())
        return -1;
    return thread->GetRequestedLayerId();
}

void LayersModel::FlushThumbnails()
{
    mFlushPosted = false;
    std::vector<std::pair<int, Layer const*>> dirty;
    {
        std::lock_guard<std::mutex> lock(mDirtyMutex);
        dirty.swap(mDirty);
    }
    if (dirty.empty())
        return;
    bool const gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    std::vector<std::pair<int, Layer const*>> keep;
    std::vector<std::pair<int, Layer const*>> refreshed;
    {
        // The thread starts a pass under its lock: while we hold it, it cannot take a layer.
        std::unique_ptr<ThreadBase::Locker> lock;
        if (mpRepaintThread)
            lock.reset(new ThreadBase::Locker(mpRepaintThread.data()));
        int const busy = BusyLayerId();
        for (auto const& entry : dirty) {
            if (entry.first == busy) {
                keep.push_back(entry);
                continue;
            }
            if (RowOf(entry.first, entry.second) < 0)
                continue;
            // Pictures need the GUI application; a core without one has no view to show them.
            if (gui)
                mThumbnails[entry.first] = ThumbnailPixmapNow(entry.second);
            refreshed.push_back(entry);
        }
    }
    if (!keep.empty()) {
        {
            std::lock_guard<std::mutex> lock(mDirtyMutex);
            mDirty.insert(mDirty.end(), keep.begin(), keep.end());
        }
        // The thread reports its end before run() has returned: look again shortly.
        if (!mFlushPosted.exchange(true))
            QTimer::singleShot(20, this, [this] { FlushThumbnails(); });
    }
    for (auto const& entry : refreshed)
        EmitCellChanged(entry.first, entry.second, THUMBNAIL_COLUMN);
}

QPixmap LayersModel::GetThumbnailPixmap(int layerId) const
{
    auto it = mThumbnails.find(layerId);
    if (it != mThumbnails.end())
        return it->second;
    // Not flushed yet (a layer just added): read it now unless the re-render writes it.
    Layer const* layer = mpLayerManager ? mpLayerManager->GetLayer(layerId) : nullptr;
    if (!layer)
        return QPixmap();
    std::unique_ptr<ThreadBase::Locker> lock;
    if (mpRepaintThread)
        lock.reset(new ThreadBase::Locker(mpRepaintThread.data()));
    if (BusyLayerId() == layerId)
        return QPixmap();
    return mThumbnails[layerId] = ThumbnailPixmapNow(layer);
}

QPixmap LayersModel::ThumbnailPixmapNow(Layer const* layer) const
{
    LayerBitmap const* bitmap = dynamic_cast<LayerBitmap const*>(layer);
    if (!bitmap || !bitmap->GetThumbnail())
        return QPixmap();
    return QPixmap::fromImage(qimage_from_image(*bitmap->GetThumbnail(), BoundingBox<int>()));
}

int LayersModel::RowOf(int id, Layer const* layer) const
{
    if (!mpLayerManager || mpLayerManager->GetLayer(id) != layer)
        return -1;
    return mpLayerManager->GetLayerPosition(id);
}

void LayersModel::RefreshCell(int id, Layer const* layer, int column)
{
    if (QThread::currentThread() == thread()) {
        EmitCellChanged(id, layer, column);
        return;
    }
    post_queued(this, [this, id, layer, column] { EmitCellChanged(id, layer, column); });
}

void LayersModel::EmitCellChanged(int id, Layer const* layer, int column)
{
    // A layer out of the stack has no row; inside a reset the views re-read everything.
    int const row = RowOf(id, layer);
    if (row < 0 || mResetDepth > 0)
        return;
    QModelIndex const cell = index(row, column);
    emit dataChanged(cell, cell, {});
}

void LayersModel::CreateProgressBar(int i, int iMax, int id, bool quality)
{
    mProgressValue = i;
    mProgressMax = iMax;
    mProgressLayerId = id;
    mProgressQuality = quality;
}

QPixmap const& LayersModel::ProgressPixmap(int step) const
{
    if (!mpProgressPixmap)
        mpProgressPixmap.reset(new QPixmap(PROGRESS_WIDTH, PROGRESS_HEIGHT));
    mpProgressPixmap->fill(QColor(80, 80, 80));
    QPainter painter(mpProgressPixmap.get());
    painter.setPen(QPen(QBrush(QColor(164, 164, 164)), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    int const lines = mProgressQuality && step >= 2 ? step : 1;
    for (int k = 0; k < lines; ++k)
        painter.drawLine(3 * k, 0, 3 * k, PROGRESS_HEIGHT);
    return *mpProgressPixmap;
}

void LayersModel::SetLayerName(int row, QString const& name)
{
    setData(index(row, NAME_COLUMN), name, Qt::EditRole);
}
