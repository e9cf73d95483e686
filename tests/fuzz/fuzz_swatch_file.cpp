// The swatch file: any bytes as "default.colors", read by the swatch model and written back.
#include "fuzz_gui_support.h"
#include "vantu/qt/panels/colors_model.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    vz_fuzz_gui::StartApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QString const path = vz_fuzz_gui::WriteScratchFile(QStringLiteral("default.colors"), data, size);
    if (path.isEmpty())
        return 0;
    {
        ColorsModel model(path);
        for (int row = 0; row < model.rowCount(); ++row)
            model.data(model.index(row, 0), Qt::DecorationRole);
    }
    QFile::remove(path);
    return 0;
}
