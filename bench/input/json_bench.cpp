// The JSON reader against Qt's own JSON parser (text to a QVariant tree) on the same bytes: a
// tracking message of two hands and ten pointables, and a 1 MB array of numbers and strings.
#include "frame_generator.h"
#include "support/bench_support.h"

#include "vantu/input/json_reader.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

namespace {

QByteArray const& TrackingMessage()
{
    // Generated at the first call, which both frame benchmarks make before their timed loop
    // starts.
    static QByteArray const message = [] {
        vz_test::TrackingFrameGenerator generator;
        generator.AddHand(1);
        generator.AddHand(2);
        // Pointables get ids 10 to 19. The integer division i / 5 assigns the first five to hand 1
        // and the last five to hand 2.
        for (int i = 0; i < 10; ++i)
            generator.AddPointable(10 + i, 1 + i / 5, 0.1f * i, 0.05f * i, 0.5f);
        return generator.Message().toUtf8();
    }();
    return message;
}

QByteArray const& LargeArray()
{
    static QByteArray const text = [] {
        int const target = vz_bench::Smoke() ? 4096 : 1024 * 1024;
        QByteArray out = "[";
        // Stops at the first element that reaches the target, so the text ends slightly longer
        // than it.
        for (int i = 0; out.size() < target; ++i) {
            if (i)
                out += ',';
            if (i % 3 == 0)
                out += QByteArray::number(i * 7919 - 1000000);
            else if (i % 3 == 1)
                out += QByteArray::number(i * 0.001357, 'g', 12);
            else
                out += "\"name_" + QByteArray::number(i) + " \\u00e9\\n\"";
        }
        return out + "]";
    }();
    return text;
}

// Constructing the reader and fetching the result are timed along with the parsing. DoNotOptimize
// keeps the compiler from dropping work whose result is otherwise unused.
void ReadOurs(benchmark::State& state, QByteArray const& text)
{
    for (auto _ : state) {
        JsonReader reader;
        bool const ok = reader.Parse(text);
        benchmark::DoNotOptimize(ok);
        QVariant const result = reader.GetResult();
        benchmark::DoNotOptimize(result.constData());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

// The toVariant conversion is part of the measured work, so that both readers end with a QVariant.
void ReadQt(benchmark::State& state, QByteArray const& text)
{
    for (auto _ : state) {
        QVariant const result = QJsonDocument::fromJson(text).toVariant();
        benchmark::DoNotOptimize(result.constData());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void FrameOurs(benchmark::State& state)
{
    ReadOurs(state, TrackingMessage());
}
void FrameRefQt(benchmark::State& state)
{
    ReadQt(state, TrackingMessage());
}
void ArrayOurs(benchmark::State& state)
{
    ReadOurs(state, LargeArray());
}
void ArrayRefQt(benchmark::State& state)
{
    ReadQt(state, LargeArray());
}

} // namespace

BENCHMARK(FrameOurs)->Name("json_frame:reader");
BENCHMARK(FrameRefQt)->Name("json_frame:ref_qt_json");
BENCHMARK(ArrayOurs)->Name("json_array_1mb:reader");
BENCHMARK(ArrayRefQt)->Name("json_array_1mb:ref_qt_json");
