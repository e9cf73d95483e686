#pragma once

// What the artwork fuzz targets share: an offscreen application, one headless painting core
// and a scratch file that each input is written to before it is opened.

#include "support/stroke/core_stroke_fixture.h"
#include "vantu/files/artwork_file.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace vz_fuzz_artwork {

inline vz_stroke::CoreStrokeFixture& Core()
{
    static vz_stroke::CoreStrokeFixture* fixture = new vz_stroke::CoreStrokeFixture(32, 32, 0, 64, 64);
    return *fixture;
}

inline QString ScratchPath()
{
    // An object, not a leaked pointer: its destructor removes the folder at exit.
    static QTemporaryDir dir;
    return dir.path() + "/input.vpa";
}

inline void Initialize()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    Core();
}

inline void WriteScratch(QByteArray const& bytes)
{
    QFile file(ScratchPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// An archive of the entries, in order.
inline QByteArray Zip(std::vector<std::pair<QString, QByteArray>> const& entries)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return bytes;
    for (auto const& entry : entries) {
        QuaZipFile file(&zip);
        if (file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first))) {
            file.write(entry.second);
            file.close();
        }
    }
    zip.close();
    return bytes;
}

// Both open steps of the scratch file into the core; the second only for small canvases.
inline void OpenScratch()
{
    vz_stroke::CoreStrokeFixture& fixture = Core();
    ArtworkFile file(&fixture.GetCore().Painter());
    int width = 0;
    int height = 0;
    int count = 0;
    int boundary = 0;
    try {
        if (!file.ReadArtworkCanvasInfo(ScratchPath(), &width, &height, &count, &boundary))
            return;
        if (static_cast<long long>(width) * height > 512 * 512)
            return;
        CanvasCore& core = fixture.GetCore();
        core.SetupNewArtwork(
            width, height,
            [&] {
                core.Painter().GetCanvas()->mSafeBoundary = boundary;
                file.LoadArtwork(ScratchPath());
            },
            false);
    } catch (std::runtime_error const&) {}
}

} // namespace vz_fuzz_artwork
