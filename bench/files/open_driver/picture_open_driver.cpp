// A picture's open on its own, for measuring a whole process's time and peak memory
// (/usr/bin/time -v) without a benchmark framework's own buffers:
//
//   picture_open_driver make FILE WIDTH HEIGHT   writes an 8-bit RGB PNG, a ramp with noise
//   picture_open_driver open FILE                opens it through the document, as the window does
//   picture_open_driver libpng FILE              the PNG library's own decode into RGBA rows
//
// Each prints its seconds on the standard output.
#include "big_png.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/files/artwork_document.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Open(char const* path)
{
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    vz_stroke::CoreStrokeFixture fixture(64, 64, 0, 400, 300);
    std::cout.rdbuf(saved);
    ArtworkDocument document(&fixture.GetCore().Painter());
    Clock::time_point const start = Clock::now();
    OpenDocumentResult const result = document.Open(QString::fromLocal8Bit(path));
    double const seconds = Since(start);
    if (!result.ok) {
        std::printf("refused: %s\n", result.message.toLocal8Bit().constData());
        return 1;
    }
    Canvas const* canvas = fixture.GetCore().Painter().GetCanvas();
    std::printf("open %.3f s, %d x %d, %d layer(s)\n", seconds, canvas->GetWidth(), canvas->GetHeight(),
                fixture.GetLayerManager().GetLayerCount());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return vz_files_bench::WriteRampPng(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "libpng") == 0) {
        Clock::time_point const start = Clock::now();
        if (!vz_files_bench::DecodeWithLibpng(argv[2]))
            return 1;
        std::printf("libpng %.3f s\n", Since(start));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "open") == 0)
        return Open(argv[2]);
    std::fprintf(stderr, "usage: %s make FILE WIDTH HEIGHT | open FILE | libpng FILE\n", argv[0]);
    return 2;
}
