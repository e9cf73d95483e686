#pragma once

// Set-up shared by the fuzz targets that need a toolkit application and a scratch folder.

#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace vz_fuzz_gui {

// The application is kept alive to the end: tearing it down at exit leaks the platform's screen
// objects inside the toolkit, which the leak checker would report as a finding.
template <class Application = QGuiApplication>
inline void StartApplication(int* argc, char*** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new Application(*argc, *argv);
}

inline QString ScratchFolder()
{
    static QTemporaryDir folder;
    return folder.path();
}

// The input as the named file in the scratch folder; an empty path when it cannot be written.
inline QString WriteScratchFile(QString const& name, uint8_t const* data, std::size_t size)
{
    QString const path = ScratchFolder() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(reinterpret_cast<char const*>(data), static_cast<qint64>(size));
    return path;
}

} // namespace vz_fuzz_gui
