// A saved gradient's file in the gradients folder: any bytes as one PNG file, listed by the
// gradients model and its rows rendered.
#include "fuzz_gui_support.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/qt/panels/gradients_model.h"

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
    QString const path = vz_fuzz_gui::WriteScratchFile(QStringLiteral("00001.png"), data, size);
    if (path.isEmpty())
        return 0;
    GradientsModel model{QDir(vz_fuzz_gui::ScratchFolder())};
    model.SetPreviewSize(QSize(40, 14));
    for (int row = 0; row < model.rowCount(); ++row)
        model.data(model.index(row, 0), Qt::DecorationRole);
    QFile::remove(path);
    return 0;
}
