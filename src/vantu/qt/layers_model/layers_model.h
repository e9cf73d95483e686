#pragma once

// The layers table model lives in its own small library (Qt Core and Gui only) so that the
// painting core, which creates it, does not depend on the panels' widgets.

#include "vantu/brushes/layer_type.h"
#include "vantu/layers/layer_rows.h"

#include <QAbstractTableModel>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class Actions;
class Layer;
class LayerBitmap;
class LayerManager;
class PaintingThread;

// The layers panel's table model over the layer stack: one row per layer in display order
// (row 0 the top), four columns: the eye, the thumbnail (or the re-render progress), the
// name and the opacity. Every row is read live from the layer manager; the model only
// keeps a picture cache of the thumbnails.
//
// Its row operations change the stack, the rows (with Qt's row signals) and the undo
// history together (layers_model_rows.cpp). A layer taken out of the stack lives on while
// undo steps hold a share of it (LayerHolds), and is deleted with the last share. They run
// on the GUI thread while the stroke re-render is idle. Inside a reset (a new or loaded
// artwork) they emit no row signals: the reset tells the views everything.
//
// Thumbnails: a painted layer's thumbnail changes many times per main-loop pass, and the
// stroke re-render writes its layer's thumbnail on its own thread. The thumbnail listener
// therefore only marks the layer dirty and posts one flush to the GUI thread, which copies
// the dirty thumbnails into the cache and refreshes one cell each. The layer that the
// running re-render writes stays dirty until the thread reports the pass finished.
class LayersModel : public QAbstractTableModel, public LayerRows
{
    Q_OBJECT

public:
    static constexpr int VISIBILITY_COLUMN = 0;
    static constexpr int THUMBNAIL_COLUMN = 1;
    static constexpr int NAME_COLUMN = 2;
    static constexpr int OPACITY_COLUMN = 3;
    static constexpr int COLUMN_COUNT = 4;

    // Neither pointer is owned; both must outlive the model's use (not its destruction).
    LayersModel(LayerManager* layerManager, Actions* actions, QObject* parent);
    ~LayersModel() override;

    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    int columnCount(QModelIndex const& parent = QModelIndex()) const override;
    // Pictures (eye, thumbnail) under Qt::DecorationRole, texts under Qt::DisplayRole.
    QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;
    // Column 0 toggles the visibility whatever the value, and answers false; column 2
    // renames. No undo step either way.
    bool setData(QModelIndex const& index, QVariant const& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;
    Qt::DropActions supportedDropActions() const override;

    // The canvas brackets every rebuild of the stack with these; they nest.
    void beginResetModel();
    void endResetModel();
    bool IsResetting() const { return mResetDepth > 0; }

    // The re-render thread whose layer's thumbnail is left alone while it runs; null for none.
    void SetRepaintThread(PaintingThread* thread);

    LayerManager* GetLayerManager() const { return mpLayerManager; }
    Actions* GetActions() const override { return mpActions; }

    // Ties the layer's opacity, visibility and thumbnail to refreshes of their cells and gives
    // its opacity the widget range 0 .. 100. Once per layer object; later calls do nothing.
    void SetupLayerParameters(Layer* layer);
    void SetupAllLayersParameters();
    // GUI thread: copies the dirty thumbnails into the cache, one cell refresh each.
    Q_INVOKABLE void FlushThumbnails();
    // The picture a thumbnail cell shows for the layer (cached; for tests and the bench).
    QPixmap GetThumbnailPixmap(int layerId) const;

    // Row operations. Rows are clamped or refused as noted; none deletes a layer that an
    // undo step still holds.
    // A new transparent layer of the type at the row (clamped to 0 .. rowCount), current,
    // with its new-layer step; null after "Unable to create a new layer." on failure.
    LayerBitmap* CreateNewLayer(LayerType::Enum type, int row) override;
    void InsertRow(Layer* layer, int row) override;
    void RemoveRow(int row) override;
    // Ascending rows, recorded as one delete step; one layer always survives. The layer
    // that comes to the first row becomes current (the bottom one when that row is gone).
    // Returns the rows as removed, each adjusted for the removals before it.
    std::vector<int> RemoveRows(std::vector<int> rows);
    void MoveRow(int from, int to, bool record) override;
    // A reorder by dragging: MoveRow with its undo step.
    void MoveRow_Action(int from, int to);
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

    // The re-render progress as last reported.
    int GetProgressLayerId() const { return mProgressLayerId; }

public slots:
    // Stores the last re-render progress report; its caller refreshes the cell.
    void CreateProgressBar(int i, int iMax, int id, bool quality);

private:
    // Puts a new layer into the stack at the row with recording suspended, then sets it up.
    void AddNewRow(std::unique_ptr<Layer> layer, int row);
    // Row signals, left out inside a reset.
    void BeginInsert(int row);
    void EndInsert();
    void BeginRemove(int row);
    void EndRemove();

    // Any thread: the layer's thumbnail changed.
    void MarkThumbnailDirty(int id, Layer const* layer);
    void PostFlush();
    // Any thread: refreshes one cell of the layer now on the GUI thread, else queued.
    void RefreshCell(int id, Layer const* layer, int column);
    void EmitCellChanged(int id, Layer const* layer, int column);
    // The row of the layer when it is in the stack as that very object, else -1.
    int RowOf(int id, Layer const* layer) const;
    QPixmap ThumbnailPixmapNow(Layer const* layer) const;
    // The layer id the running re-render writes, -1 while it is idle; under the thread lock.
    int BusyLayerId() const;
    QPixmap const& ProgressPixmap(int step) const;

    LayerManager* mpLayerManager;
    Actions* mpActions;
    int mProgressValue = 0;
    int mProgressMax = 0;
    int mProgressLayerId = -1;
    bool mProgressQuality = false;
    std::unique_ptr<LayerHolds> mpHolds;
    QPointer<PaintingThread> mpRepaintThread;
    int mResetDepth = 0;

    // Kept per model: a function-static picture would outlive the application.
    mutable std::unique_ptr<QPixmap> mpProgressPixmap;
    mutable std::map<int, QPixmap> mThumbnails; // by layer id
    // A layer object is set up once: the token lives in its listeners and dies with them.
    std::unordered_map<Layer const*, std::weak_ptr<void>> mSetUp;

    std::mutex mDirtyMutex;
    std::vector<std::pair<int, Layer const*>> mDirty; // guarded by mDirtyMutex
    std::atomic<bool> mFlushPosted{false};
};
