// The image-editor exchange's import: any bytes as the plug-in's description and picture in
// the exchange folder of a headless painting core. The first two bytes give the description's
// length (little-endian), the rest after it is the picture.
#include "fuzz_artwork_support.h"

#include "common/qt/message_box.h"
#include "vantu/files/plugin_photoshop.h"
#include "vantu/layers/actions.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>

namespace {

PluginPhotoshop& Plugin()
{
    static QTemporaryDir base;
    static PluginPhotoshop* plugin =
        new PluginPhotoshop(&vz_fuzz_artwork::Core().GetCore().Painter(), base.path());
    return *plugin;
}

void Write(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vz_fuzz_artwork::Initialize();
    // Warnings are answered, not shown.
    set_message_sink([](MessageKind::Enum, QString const&) {});
    Plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t const length = std::min<std::size_t>(data[0] | (std::size_t(data[1]) << 8), size - 2);
    QByteArray const description(reinterpret_cast<char const*>(data + 2), static_cast<int>(length));
    QByteArray picture(reinterpret_cast<char const*>(data + 2 + length), static_cast<int>(size - 2 - length));
    // The import's own cap admits pictures of a gigabyte: keep the fuzzer's within its memory.
    QBuffer buffer(&picture);
    buffer.open(QIODevice::ReadOnly);
    QSize const declared = QImageReader(&buffer).size();
    if (declared.isValid() && static_cast<long long>(declared.width()) * declared.height() > 512 * 512)
        return 0;

    PluginPhotoshop& plugin = Plugin();
    QString const folder = plugin.GetExchangeFolder();
    Write(folder + "/photoshop2vantu.dat", description);
    Write(folder + "/photoshop2vantu.png", picture);
    QMetaObject::invokeMethod(&plugin, "ImportFromPhotoshop_DataAvailable");
    QFile::remove(folder + "/photoshop2vantu.dat");
    QFile::remove(folder + "/photoshop2vantu.png");
    // Each input starts from an artwork with no history, which the import re-creates.
    vz_fuzz_artwork::Core().GetHistory().Clear();
    return 0;
}
