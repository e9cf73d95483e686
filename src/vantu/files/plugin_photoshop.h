#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class PainterQtInterface;
class QFileSystemWatcher;
class QImage;
class QTimer;

// Single layers to and from the image editor's companion plug-in. The two programs share one
// folder and signal each other only by writing and deleting files in it: the presence file
// while this object lives, the current layer's picture and description on export, and a
// picture with its description that the plug-in leaves for import. Everything runs on the
// GUI thread. Every file this side writes is committed atomically, the picture before its
// description, so the plug-in never takes a half-written one.
class PluginPhotoshop : public QObject
{
    Q_OBJECT

public:
    // The description is read whole only up to this size.
    static constexpr std::int64_t MAX_DESCRIPTION_BYTES = 64 * 1024;

    // The exchange folder lies under `base` (the per-user data location when empty).
    explicit PluginPhotoshop(PainterQtInterface* painter, QString const& base = QString());
    ~PluginPhotoshop() override;

    QString GetExchangeFolder() const;
    void CreateExchangeFolder() const;

    // For tests: how long the plug-in has to take an export, and the import's retry delay.
    void SetReplyInterval(int ms);
    void SetRetryInterval(int ms);
    // Runs when an import replaces the artwork with a new one of the picture's size: what the
    // document knew of the file it had opened no longer belongs to what is on the canvas.
    void SetOnNewArtwork(std::function<void()> onNewArtwork);

public slots:
    void ExportToPhotoshop();

protected slots:
    void OnDirectoryChanged(QString const& path);
    void ImportFromPhotoshop_DataAvailable();
    void OnTimeout();

private:
    QString File(char const* name) const;
    // Names, sizes and times of the folder's files: our own writes fire the watcher too.
    QString Listing() const;
    void NoteListing();
    void DeleteImportFiles();
    void ScheduleRetry();
    void Import(QString const& description, QImage const& picture);

    PainterQtInterface* mpPainter;
    std::function<void()> mOnNewArtwork;
    QString mFolder;
    QFileSystemWatcher* mpWatcher;
    QTimer* mpReplyTimer;
    QString mNotedListing;
    int mRetryMs = 500;
    bool mRetryPending = false;
    bool mImporting = false;
};
