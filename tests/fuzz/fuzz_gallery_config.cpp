// The gallery configuration's reader: arbitrary bytes as the stored user copy, read back
// through the constructor and the getters.
#include "vantu/online/gallery_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
// Owned, so that its destructor removes the folder at exit.
std::unique_ptr<QTemporaryDir> folder;
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    folder = std::make_unique<QTemporaryDir>();
    QDir().mkpath(folder->path() + "/Data");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    const QString path = GalleryConfig::UserCopyPath(folder->path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<char const*>(data), static_cast<qint64>(size));
    }
    GalleryConfig config(folder->path(), QString());
    int volatile sum = config.GetPicMaxWidth() + config.GetPicMaxHeight() + config.GetPicCompression();
    (void)sum;
    // The stored form read straight from memory as well.
    (void)GalleryConfig::TextFromStored(
        QByteArray(reinterpret_cast<char const*>(data), static_cast<int>(size)));
    return 0;
}
