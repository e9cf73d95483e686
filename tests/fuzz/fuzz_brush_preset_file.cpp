// A file in the brush presets folder: any bytes as one PNG file, listed by the presets model
// (which reads its comment and picture) and its rows' pictures fetched.
#include "fuzz_gui_support.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    vz_fuzz_gui::StartApplication(argc, argv);
    register_png_comment_handler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QString const path = vz_fuzz_gui::WriteScratchFile(QStringLiteral("some_brush.png"), data, size);
    if (path.isEmpty())
        return 0;
    BrushPresetsModel model{QDir(vz_fuzz_gui::ScratchFolder())};
    for (int row = 0; row < model.rowCount(); ++row) {
        model.data(model.index(row, 0), Qt::DecorationRole);
        model.data(model.index(row, 0), Qt::UserRole);
    }
    QFile::remove(path);
    return 0;
}
