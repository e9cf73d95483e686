// The swatch file: any bytes as "default.colors", read by the swatch model and written back.
#include "vantu/qt/panels/colors_model.h"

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
    gFolder = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    QString const path = gFolder->path() + QStringLiteral("/default.colors");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<char const*>(data), static_cast<qint64>(size));
    }
    {
        ColorsModel model(path);
        for (int row = 0; row < model.rowCount(); ++row)
            model.data(model.index(row, 0), Qt::DecorationRole);
    }
    QFile::remove(path);
    return 0;
}
