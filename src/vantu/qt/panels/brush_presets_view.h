#pragma once

#include "vantu/qt/panels/panel_list_view.h"

#include <QByteArray>
#include <QString>

class BrushPresetsModel;
class QMimeData;
class RemoteData;

// The brush presets list: an icon grid over the presets model that reports a completed click
// with SelectionChanged(row). Preset files, links and pictures dragged out of web pages are
// fetched (local files too, as file URLs), imported into the model, saved in its folder,
// selected and applied. GUI thread only.
class BrushPresetsView : public PanelListView
{
    Q_OBJECT

public:
    // Largest download taken as a preset.
    static constexpr qint64 kMaxDownloadBytes = qint64(16) * 1024 * 1024;

    explicit BrushPresetsView(QWidget* parent = nullptr);
    ~BrushPresetsView() override;

    void SetModel(BrushPresetsModel* model);
    void PainterInitializationFinished() {}

    // Reads the preset file at path, names it, adds and saves it, selects it and emits
    // SelectionChanged. False (nothing added) when the file is no preset; a failed save
    // throws std::runtime_error with the row kept.
    bool ImportPreset(QString const& path, QString const& name);
    // The same for downloaded bytes, named after the link's last "<name>.png" (underscores as
    // blanks). Shows nothing; the temporary file is gone when it returns, whatever happened.
    bool ImportDownloadedPreset(QString const& url, QByteArray const& data);
    // The display name a link gives, before the preset's own normalising.
    static QString NameFromUrl(QString const& url);
    // The link a drop fetches: an HTML img src with "://", else the first URL; empty when none.
    static QString LinkOfDrop(QMimeData const* data);

    RemoteData* GetRemoteData() const { return mpRemoteData; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnPresetDownloaded(QString const& url, QByteArray const& data);
    void OnPresetDownloadFailed();
    bool IsOwnDrag(QDropEvent const* event) const;
    // A drag from elsewhere that carries links or a picture.
    bool AcceptsDrag(QDropEvent const* event) const;

    BrushPresetsModel* mpModel = nullptr;
    RemoteData* mpRemoteData = nullptr;
};
