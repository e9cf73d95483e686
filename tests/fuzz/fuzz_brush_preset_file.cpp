// A file in the brush presets folder: any bytes as one PNG file, listed by the presets model
// (which reads its comment and picture) and its rows' pictures fetched.
#include "vantu/files/metadata_handler.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> gFolder;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept alive to the end: tearing it down at exit leaks the platform's screen objects
    // inside the toolkit, which the leak checker would report as a finding.
    new QGuiApplication(*argc, *argv);
    register_png_comment_handler();
    gFolder = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QString const path = gFolder->path() + QStringLiteral("/some_brush.png");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<char const*>(data), static_cast<qint64>(size));
    }
    BrushPresetsModel model{QDir(gFolder->path())};
    for (int row = 0; row < model.rowCount(); ++row) {
        model.data(model.index(row, 0), Qt::DecorationRole);
        model.data(model.index(row, 0), Qt::UserRole);
    }
    QFile::remove(path);
    return 0;
}
