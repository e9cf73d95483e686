// The palette panel over the real headless core, offscreen.
//
// "palette_dial_step:end_to_end": one step of the hue dial, end to end: the nine stops
// shifted, the preview and the stop buttons redrawn, the colour table queued, and the
// main-loop pass that builds it and hands it to the palette. References: "ref_idle_pass", the
// same pass with nothing queued; "ref_gradient_draw", Gradient::Draw of the 3,200 x 1 strip
// alone; "ref_pass_25ms", the 25 ms of one main-loop period (so its ratio is the pass period
// over the step: aim >= 10, the step within a tenth of a pass). Counters: the step's cost
// over the idle pass as a fraction of the 25 ms period, and as a multiple of the draw.
//
// "palette_table:fill": the colour table alone (the strip drawn, then read by scan line).
// Reference "ref_gradient_draw": the draw alone. Aim: within 1.5x of it.
//
// "swatch_load:cap_file": loading a swatch file at the 64 KiB cap (8,192 distinct colours,
// inserted in swatch order one by one). Reference "ref_named_color": parsing its lines with
// QColor::setNamedColor alone.
#include "support/bench_application.h"
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/qt/panels/colors_model.h"
#include "vantu/qt/panels/panel_gradients.h"

#include "ui_panel_gradients.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPassSeconds = 0.025;

using vz_bench::EnsurePanelsApplication;

// The panel keeps its folders under a data location of its own.
struct DataHome
{
    DataHome()
        : old(qgetenv("HOME"))
    {
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (dir.path() + "/share").toLocal8Bit());
    }
    ~DataHome() { qputenv("HOME", old); }
    QTemporaryDir dir;
    QByteArray old;
};

struct Rig
{
    Rig()
        : fixture(300, 200, 0, 400, 300)
    {
        panel = std::make_unique<PanelGradients>();
        panel->SetPainter(&fixture.GetCore().Painter());
        panel->PainterInitializationFinished();
        panel->SwitchOnGradient();
        fixture.RunIdle(2);
    }
    DataHome home;
    vz_stroke::CoreStrokeFixture fixture;
    std::unique_ptr<PanelGradients> panel;
};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double GradientDrawSeconds(Gradient const& gradient, int rounds)
{
    QImage strip(Palette::RAMP_LENGTH, 1, QImage::Format_ARGB32_Premultiplied);
    Clock::time_point const start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        strip.fill(Qt::transparent);
        gradient.Draw(&strip, false);
        benchmark::DoNotOptimize(strip.constBits());
    }
    return SecondsSince(start) / rounds;
}

void DialStep(benchmark::State& state)
{
    EnsurePanelsApplication();
    Rig rig;
    QDial* dial = rig.panel->GetUi()->dialHue;
    int const rounds = vz_bench::Smoke() ? 2 : 200;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        rig.fixture.RunIdle(1);
    double const idle = SecondsSince(start) / rounds;
    double const draw = GradientDrawSeconds(*rig.panel->GetGradient(), rounds);

    int v = 50;
    double total = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        start = Clock::now();
        v = v == 50 ? 51 : 50;
        dial->setValue(v);
        rig.fixture.RunIdle(1);
        double const seconds = SecondsSince(start);
        state.SetIterationTime(seconds);
        total += seconds;
        ++steps;
    }
    if (steps > 0) {
        double const step = total / static_cast<double>(steps);
        state.counters["pass_fraction"] = (step - idle) / kPassSeconds;
        state.counters["x_draw"] = (step - idle) / draw;
    }
}

void IdlePass(benchmark::State& state)
{
    EnsurePanelsApplication();
    Rig rig;
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        rig.fixture.RunIdle(1);
        state.SetIterationTime(SecondsSince(start));
    }
}

void GradientDraw(benchmark::State& state)
{
    EnsurePanelsApplication();
    Gradient const gradient(QColor(0, 0, 0, 0));
    QImage strip(Palette::RAMP_LENGTH, 1, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        strip.fill(Qt::transparent);
        gradient.Draw(&strip, false);
        benchmark::DoNotOptimize(strip.constBits());
        state.SetIterationTime(SecondsSince(start));
    }
}

void PassBudget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kPassSeconds);
}

void TableFill(benchmark::State& state)
{
    EnsurePanelsApplication();
    Gradient const gradient(QColor(0, 0, 0, 0));
    // The scan-line reads must give what QImage::pixel gives, entry by entry.
    std::vector<ColorAuc> const table = PanelGradients::MakeColorTable(gradient, Palette::RAMP_LENGTH);
    QImage strip(Palette::RAMP_LENGTH, 1, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    gradient.Draw(&strip, false);
    for (int x = 0; x < Palette::RAMP_LENGTH; ++x) {
        QRgb const p = strip.pixel(x, 0);
        ColorAuc const e = table[static_cast<std::size_t>(x)];
        if (e.r != qRed(p) || e.g != qGreen(p) || e.b != qBlue(p) || e.a != qAlpha(p)) {
            state.SkipWithError("the table differs from QImage::pixel");
            return;
        }
    }
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        std::vector<ColorAuc> filled = PanelGradients::MakeColorTable(gradient, Palette::RAMP_LENGTH);
        benchmark::DoNotOptimize(filled.data());
        state.SetIterationTime(SecondsSince(start));
    }
}

// A swatch file at the size cap: distinct colours, one "#rrggbb" line each, in random order.
QString CapFile(QTemporaryDir const& dir)
{
    QString const path = dir.filePath("cap.colors");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    std::mt19937 random(7);
    int const lines = static_cast<int>(ColorsModel::kMaxFileBytes / 8);
    QTextStream out(&file);
    // Hue, saturation and value spread so that few colours count as the same swatch.
    for (int i = 0; i < lines; ++i) {
        QColor const c =
            QColor::fromHsv(static_cast<int>(random() % 360), 40 + static_cast<int>(random() % 216),
                            40 + static_cast<int>(random() % 216));
        out << c.name() << "\n";
    }
    return path;
}

void SwatchLoad(benchmark::State& state)
{
    EnsurePanelsApplication();
    QTemporaryDir dir;
    QString const path = CapFile(dir);
    // The model keeps a file of its own beside the one it loads.
    ColorsModel model(dir.filePath("unused.colors"));
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        model.Load(path);
        state.SetIterationTime(SecondsSince(start));
    }
    state.counters["swatches"] = model.rowCount();
    model.Clear();
}

void NamedColor(benchmark::State& state)
{
    EnsurePanelsApplication();
    QTemporaryDir dir;
    QString const path = CapFile(dir);
    for (auto _ : state) {
        Clock::time_point const start = Clock::now();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the file");
            return;
        }
        QTextStream in(&file);
        QColor c;
        int valid = 0;
        while (!in.atEnd()) {
            c.setNamedColor(in.readLine());
            valid += c.isValid() ? 1 : 0;
        }
        benchmark::DoNotOptimize(valid);
        state.SetIterationTime(SecondsSince(start));
    }
}

BENCHMARK(DialStep)->Name("palette_dial_step:end_to_end")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(IdlePass)->Name("palette_dial_step:ref_idle_pass")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(GradientDraw)
    ->Name("palette_dial_step:ref_gradient_draw")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PassBudget)
    ->Name("palette_dial_step:ref_pass_25ms")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);
BENCHMARK(TableFill)->Name("palette_table:fill")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(GradientDraw)
    ->Name("palette_table:ref_gradient_draw")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SwatchLoad)->Name("swatch_load:cap_file")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NamedColor)->Name("swatch_load:ref_named_color")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
