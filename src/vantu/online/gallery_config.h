#pragma once

// The online gallery's settings: picture limits and JPEG quality from a short key = value
// text, and the gallery's two addresses. The text comes from the user copy the last refresh
// left in the data folder, else from the compiled-in default; the constructor then fetches
// a fresh copy once, puts it into effect when it arrives and keeps it for the next start.

#include <QByteArray>
#include <QString>

#include <memory>

class RemoteData;

class GalleryConfig
{
public:
    // Larger user copies and refresh bodies are not read.
    static constexpr qint64 kMaxConfigBytes = 64 * 1024;
    static constexpr int kDefaultPicMax = 1280;
    static constexpr int kDefaultPicCompression = 99;

    // The process-wide instance over the per-user data folder and the service's address.
    static GalleryConfig& GetInstance();

    // dataFolder without a trailing slash. refreshTimeoutMs below 1 selects the client's
    // default. An invalid refresh URL (for example empty) starts no refresh.
    GalleryConfig(QString const& dataFolder, QString const& refreshUrl, int refreshTimeoutMs = 0);
    ~GalleryConfig();

    GalleryConfig(GalleryConfig const&) = delete;
    GalleryConfig& operator=(GalleryConfig const&) = delete;

    QString GetPublishUrl() const;
    QString GetListUrl() const;
    // The text's values as written ("-5" gives -5).
    int GetPicMaxWidth() const;
    int GetPicMaxHeight() const;
    int GetPicCompression() const;

    // The refresh's data callback: deciphers the body, puts it into effect and rewrites the
    // user copy atomically.
    void OnConfigDownloaded(QByteArray const& body, QString const& userCopyPath);

    QString const& GetText() const { return mText; }
    RemoteData& GetRemoteData() { return *mpRemoteData; }

    static QString UserCopyPath(QString const& dataFolder);
    static QString const& ResourcePath();
    // The stored (enciphered) form read back as text.
    static QString TextFromStored(QByteArray const& stored);

private:
    std::unique_ptr<RemoteData> mpRemoteData;
    QString mText;
};

// Where publishing uses a limit, one below 1 counts as the default: a box of zero or
// negative size would scale every picture to nothing.
int usable_pic_limit(int limit);
