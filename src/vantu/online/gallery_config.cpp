/*
 * Loads a small enciphered settings text at construction, from the user copy if one exists and
 * otherwise from the compiled-in resource, and starts one download of a fresh text. The getters
 * read mText anew on every call, so a download that arrives later changes their results while the
 * program runs. The download's callback also writes the user copy, in the same enciphered form
 * that the next construction reads.
 */
#include "vantu/online/gallery_config.h"

#include "common/qt/atomic_file.h"
#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "common/qt/key_value.h"
#include "vantu/online/online_cipher.h"
#include "vantu/online/remote_data.h"

#include <QCoreApplication>
#include <QFile>

#include <exception>
#include <stdexcept>
#include <string>

// Q_INIT_RESOURCE declares its function in the enclosing namespace: keep it global.
static void init_online_config_resources()
{
    Q_INIT_RESOURCE(online_config);
}

namespace {

const QString kUserCopy = QStringLiteral("Data/data.vpg");

// Throws runtime_error when the file cannot be opened; an empty text when it is open but
// unreadable or larger than a configuration can be.
QString read_stored(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QCoreApplication::translate("GalleryConfig", "Can not open file '%1'").arg(path).toStdString());
    if (!file.isReadable() || file.size() > GalleryConfig::kMaxConfigBytes)
        return QString();
    return GalleryConfig::TextFromStored(file.read(GalleryConfig::kMaxConfigBytes));
}

} // namespace

GalleryConfig& GalleryConfig::GetInstance()
{
    // Built on the first call, so that call also reads the stored text and starts the refresh.
    static GalleryConfig instance(GetDataLocation(), get_gallery_defaults_url());
    return instance;
}

QString GalleryConfig::UserCopyPath(QString const& dataFolder)
{
    return dataFolder + "/" + kUserCopy;
}

QString const& GalleryConfig::ResourcePath()
{
    static const QString path = QStringLiteral(":/configs/DORavididUrevivu.dat");
    return path;
}

QString GalleryConfig::TextFromStored(QByteArray const& stored)
{
    // Latin-1 maps each byte to one character, so OnConfigDownloaded can turn the text back into
    // exactly these bytes.
    const std::string plain = online_cipher::decipher_gallery_config(stored.toStdString());
    return QString::fromLatin1(plain.data(), static_cast<int>(plain.size()));
}

GalleryConfig::GalleryConfig(QString const& dataFolder, QString const& refreshUrl, int refreshTimeoutMs)
    : mpRemoteData(new RemoteData)
{
    // Must come before read_stored: the path from ResourcePath() cannot be opened until the
    // resource is registered.
    init_online_config_resources();
    mpRemoteData->SetReplyCap(kMaxConfigBytes);
    QFile::remove(dataFolder + "/DORavididUrevivu.config");
    const QString userCopy = UserCopyPath(dataFolder);
    const QString source = QFile::exists(userCopy) ? userCopy : ResourcePath();
    try {
        mText = read_stored(source);
    } catch (std::exception const&) {
        mText.clear();
    }
    // The callback may capture this because the client belongs to this object and drops its
    // callbacks uncalled when destroyed. A failed refresh is ignored and leaves the text loaded
    // above in effect.
    mpRemoteData->Get(
        refreshUrl, [this, userCopy](QByteArray const& body) { OnConfigDownloaded(body, userCopy); },
        [](int, int) {}, refreshTimeoutMs);
}

GalleryConfig::~GalleryConfig()
{
    mText.clear();
    // Members are destroyed in reverse order, which would end mText before the client. The
    // explicit reset ends a pending refresh while mText still exists.
    mpRemoteData.reset();
}

void GalleryConfig::OnConfigDownloaded(QByteArray const& body, QString const& userCopyPath)
{
    if (body.size() > kMaxConfigBytes)
        return;
    mText = TextFromStored(body);
    try {
        // The same key and IV serve both directions, so this yields the bytes that were
        // downloaded.
        const std::string stored = online_cipher::encipher_gallery_config(mText.toLatin1().toStdString());
        write_file_atomically(userCopyPath, QByteArray(stored.data(), static_cast<int>(stored.size())));
    } catch (std::exception const&) {
        // The new text stays in effect for this run.
    }
}

QString GalleryConfig::GetPublishUrl() const
{
    return get_website_url() + "/gallery/xx_publish.php";
}

QString GalleryConfig::GetListUrl() const
{
    return get_website_url() + "/gallery/list.php";
}

int GalleryConfig::GetPicMaxWidth() const
{
    return read_key_int(mText, "picMaxWidth", kDefaultPicMax);
}

int GalleryConfig::GetPicMaxHeight() const
{
    return read_key_int(mText, "picMaxHeight", kDefaultPicMax);
}

int GalleryConfig::GetPicCompression() const
{
    return read_key_int(mText, "picCompression", kDefaultPicCompression);
}

int usable_pic_limit(int limit)
{
    // Zero and -5 both give 1280, while 1 is kept.
    return limit < 1 ? GalleryConfig::kDefaultPicMax : limit;
}
