// A small PNG picture behind a wall of chunks: 4,000,000 empty chunks of a private kind between
// the header and the image data, 48 MB of chunk headers in all (4,000 in the smoke run), written
// once per process. Every reader walks the chunks one by one; the walk must cost what reading
// them costs, not a second walk of its own.
//
// - "png_many_chunks:open": ArtworkDocument::Open of the file, as the window opens it, against
//   "ref_qimage_read", the image library's read of the same file into a picture.
#include "files_bench_artwork.h"
#include "support/bench_support.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

using vz_files_bench::Clock;
using vz_files_bench::Seconds;

int Chunks()
{
    return vz_bench::Smoke() ? 4000 : 4000000;
}

// The empty chunk, as the file holds it: its length (0), its type and the type's checksum.
QByteArray EmptyChunk()
{
    static char const type[] = "vzEm";
    uLong const crc = crc32(0, reinterpret_cast<Bytef const*>(type), 4);
    QByteArray chunk(4, '\0');
    chunk.append(type, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(static_cast<char>((crc >> shift) & 0xFF));
    return chunk;
}

QString const& ManyChunksPng()
{
    static QString const path = []() -> QString {
        QImage picture(64, 48, QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgba(4 * x, 5 * y, 3 * (x + y), 255 - 2 * y));
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(picture))
            return QString();
        // The signature and the header come first: the empty chunks go right after them.
        int const headerEnd = 8 + 25;
        QString const file = vz_files_bench::FilePath(QStringLiteral("vz_many_chunks.png"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        out.write(encoded.left(headerEnd));
        // A megabyte of chunks a write.
        QByteArray const one = EmptyChunk();
        int const perBlock = (1 << 20) / one.size();
        QByteArray const block = one.repeated(perBlock);
        int left = Chunks();
        for (; left >= perBlock; left -= perBlock)
            out.write(block);
        out.write(one.repeated(left));
        out.write(encoded.mid(headerEnd));
        return out.error() == QFileDevice::NoError ? file : QString();
    }();
    return path;
}

void Open(benchmark::State& state)
{
    vz_files_bench::TimeDocumentOpen(state, ManyChunksPng());
}

void ReferenceRead(benchmark::State& state)
{
    QString const& path = ManyChunksPng();
    if (path.isEmpty()) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        QImage const picture(path);
        if (picture.width() != 64) {
            state.SkipWithError("the picture could not be read");
            return;
        }
        state.SetIterationTime(Seconds(start));
    }
}

bool RegisterAll()
{
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    };
    timed(benchmark::RegisterBenchmark("png_many_chunks:ref_qimage_read", ReferenceRead));
    timed(benchmark::RegisterBenchmark("png_many_chunks:open", Open));
    return true;
}

bool const gRegistered = RegisterAll();

} // namespace
