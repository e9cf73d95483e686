/*
 * Turns something dropped from outside into a saved and selected preset. dropEvent picks a link
 * and starts the fetch; the reply handler passes the bytes through a temporary file to
 * ImportPreset, which loads them and adds the preset to the model. The import methods report by
 * return value or exception, and the messages are shown by the drop and reply handlers. SetModel
 * has to come first, since without a model an import returns false.
 */
#include "vantu/qt/panels/brush_presets_view.h"

#include "common/qt/data_location.h"
#include "common/qt/if_alive.h"
#include "common/qt/message_box.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

BrushPresetsView::BrushPresetsView(QWidget* parent)
    : PanelListView(parent)
{
    setIconSize(QSize(BrushPresetsModel::kIconSide, BrushPresetsModel::kIconSide));
    setSpacing(2);
    mpRemoteData = new RemoteData;
    mpRemoteData->setParent(this);
    mpRemoteData->SetReplyCap(kMaxDownloadBytes);
}

BrushPresetsView::~BrushPresetsView() = default;

void BrushPresetsView::SetModel(BrushPresetsModel* model)
{
    setModel(model);
    mpModel = model;
}

bool BrushPresetsView::ImportPreset(QString const& path, QString const& name)
{
    if (!mpModel)
        return false;
    BrushPreset preset;
    if (!preset.Load(path))
        return false;
    preset.SetName(name);
    int row = -1;
    mpModel->AddPreset(preset, true, &row);
    // The row comes from AddPreset because sorting and numbering decide it. The signal is sent
    // here because no click takes place; when the save throws, neither this selection nor the
    // signal happens.
    setCurrentIndex(mpModel->index(row, 0));
    emit SelectionChanged(row);
    return true;
}

QString BrushPresetsView::NameFromUrl(QString const& url)
{
    // The match stays within one path part and ignores what follows it:
    // "/brushes/soft_fire.png?v=2" gives "soft fire". The ".png" is case-sensitive, and a link
    // without it gives an empty name.
    static QRegularExpression const pattern(QStringLiteral("/([^/]*)\\.png"));
    QRegularExpressionMatch const m = pattern.match(url);
    if (!m.hasMatch())
        return QString();
    return m.captured(1).replace(QLatin1Char('_'), QLatin1Char(' '));
}

bool BrushPresetsView::ImportDownloadedPreset(QString const& url, QByteArray const& data)
{
    // A private file of this process: a fixed name in the shared temporary folder could be a
    // link planted by another account.
    QTemporaryFile file(GetTempLocation() + QStringLiteral("/vantu_brush_XXXXXX.png"));
    if (!file.open())
        return false;
    // The flush brings a late write error to light before the file is read back. Closing does not
    // delete it: the file lasts until the QTemporaryFile object goes, which is after the import.
    bool const written = file.write(data) == data.size() && file.flush();
    file.close();
    if (!written)
        return false;
    return ImportPreset(file.fileName(), NameFromUrl(url));
}

QString BrushPresetsView::LinkOfDrop(QMimeData const* data)
{
    // The HTML is asked first because, for a picture inside a hyperlink, the URL list may name the
    // linked page instead of the picture. Relative and "data:" sources have no "://" and fall
    // through to that list.
    if (data->hasHtml()) {
        static QRegularExpression const img(
            QStringLiteral("<\\s*[iI][mM][gG]\\s[^>]*[sS][rR][cC]=['\"]([^'\"]*)"));
        QRegularExpressionMatch const m = img.match(data->html());
        if (m.hasMatch() && m.captured(1).contains(QStringLiteral("://")))
            return QUrl(m.captured(1), QUrl::TolerantMode).toString();
    }
    if (data->hasUrls() && !data->urls().isEmpty())
        return data->urls().first().toString();
    return QString();
}

bool BrushPresetsView::IsOwnDrag(QDropEvent const* event) const
{
    return event->source() == this || event->source() == viewport();
}

bool BrushPresetsView::AcceptsDrag(QDropEvent const* event) const
{
    // A picture without a link is let through as well, so that the drop arrives and dropEvent can
    // explain why it cannot be used.
    QMimeData const* data = event->mimeData();
    return !IsOwnDrag(event) && (data->hasUrls() || data->hasImage());
}

void BrushPresetsView::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void BrushPresetsView::dragMoveEvent(QDragMoveEvent* event)
{
    if (AcceptsDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void BrushPresetsView::dropEvent(QDropEvent* event)
{
    if (IsOwnDrag(event)) {
        event->ignore();
        return;
    }
    QMimeData const* data = event->mimeData();
    QString const link = LinkOfDrop(data);
    if (link.isEmpty()) {
        if (data->hasImage())
            show_critical_message(
                tr("Your browser does not support Drag & Drop metadata.\n\nPlease try another "
                   "browser or read FAQ on the website for more info."));
        event->ignore();
        return;
    }
    // The link is captured by value because the reply may come after this function has returned
    // and its locals are gone.
    auto downloaded = [link](BrushPresetsView& view, QByteArray const& bytes) {
        view.OnPresetDownloaded(link, bytes);
    };
    auto failed = [](BrushPresetsView& view, int, int) { view.OnPresetDownloadFailed(); };
    bool const started = mpRemoteData->Get(link, if_alive(this, downloaded), if_alive(this, failed), 0);
    if (!started) {
        event->ignore();
        return;
    }
    // Accepting means only that the fetch has started; whether the bytes are a preset is found out
    // later.
    event->acceptProposedAction();
}

void BrushPresetsView::OnPresetDownloaded(QString const& url, QByteArray const& data)
{
    // A throw from the import means the preset's file could not be saved; its row is then already
    // in the list, but not selected.
    try {
        if (!ImportDownloadedPreset(url, data))
            show_critical_message(tr("The brush is not valid."));
    } catch (std::exception const& e) {
        // Shown where it arises, with the text the application's event dispatch would show.
        show_critical_message(exception_message(e));
    }
}

void BrushPresetsView::OnPresetDownloadFailed()
{
    show_critical_message(tr("Unable to download the brush."));
}
