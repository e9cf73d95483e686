// The glow and blur dialogs' preview steps on a 3000 × 2000 two-layer artwork, run as the
// canvas runs them: a value change queues the apply job and one main-loop pass carries it
// out (the layer restored from the dialog's copy, the effect, the recomposite).
//
// "dialogs_<blur|glow>:threads<1|all>" has the preview step as its manual time and these
// counters, each against one FastBlur (radius 6) of the same image, measured in the same
// iterations at the same thread count (fastest of each):
//   apply/FastBlur        the step (aim: blur about 2.3, glow about Glow/FastBlur + 0.3)
//   overhead/FastBlur     (the step - the effect alone on a copy) (aim <= 0.3)
//   twenty_changes/apply  twenty value changes before one pass, over one step (aim <= 1.05)
//   restore/FastBlur      the pass that puts the copy back (Preview off, Cancel) (aim <= 0.3)
//   effect/FastBlur       the effect alone
#include "support/bench_application.h"
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/image/blur.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void EnsureApplication()
{
    vz_bench::EnsureApplication("bench_dialogs");
}

int Width()
{
    return vz_bench::Smoke() ? 64 : 3000;
}
int Height()
{
    return vz_bench::Smoke() ? 48 : 2000;
}

// A premultiplied pattern changing at every pixel, opaque to transparent: nothing for the
// effects to skip.
void PaintPattern(Image& image)
{
    ColorAucP* pixel = image.GetPixels();
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x, ++pixel) {
            unsigned const alpha = static_cast<unsigned>(x * 7 + y * 13) & 0xffu;
            auto channel = [alpha](unsigned v) {
                return static_cast<unsigned char>((v & 0xffu) * alpha / 255u);
            };
            *pixel = ColorAucP{channel(static_cast<unsigned>(x ^ y)), channel(static_cast<unsigned>(x * y)),
                               channel(static_cast<unsigned>(x + 3 * y)), static_cast<unsigned char>(alpha)};
        }
    }
}

struct Fastest
{
    double seconds = std::numeric_limits<double>::max();
    void Add(double s) { seconds = std::min(seconds, s); }
};

template <class Dialog>
void PreviewStep(benchmark::State& state)
{
    EnsureApplication();
    bool const glow = std::is_same<Dialog, DialogEffectGlow>::value;
    vz_stroke::CoreStrokeFixture fixture(Width(), Height(), 0, 1024, 768);
    fixture.SetThreadCount(static_cast<int>(state.range(0)));
    Image& layer = *fixture.GetCurrentLayerImage();
    PaintPattern(layer);
    fixture.GetLayerManager().RecompositeCurrentLayer();
    std::size_t const bytes = static_cast<std::size_t>(layer.GetCount()) * 4u;
    Image source(layer.GetWidth(), layer.GetHeight());
    std::memcpy(source.GetPixels(), layer.GetPixels(), bytes);
    Image work(layer.GetWidth(), layer.GetHeight());

    Dialog dialog(nullptr);
    dialog.mpPainter = &fixture.GetCore().Painter();
    auto* radius = dialog.template findChild<QSpinBox*>("spinboxRadius");
    auto* preview = dialog.template findChild<QCheckBox*>("checkboxPreview");
    dialog.show(); // queues the capture, which previews the defaults
    fixture.RunIdle(1);

    ImageEffects const* fx = ImageEffects::GetInstance();
    float const gain = fx->GetGlowStrengthRange().ToValue(33);
    int const pixels = static_cast<int>(fx->GetRadiusRange().ToValue(12));
    auto effect = [&](Image* image) {
        if (glow) {
            ImageEffects::Glow(image, gain, pixels);
        } else {
            ImageEffects::FastBlur(image, pixels);
            ImageEffects::FastBlur(image, pixels);
        }
    };
    auto timedOnCopy = [&](auto&& run) {
        std::memcpy(work.GetPixels(), source.GetPixels(), bytes);
        Clock::time_point const start = Clock::now();
        run(&work);
        benchmark::ClobberMemory();
        return Seconds(start);
    };
    // 12 and 13 both give a 6-pixel radius: every step costs the same.
    int next = 13;
    auto change = [&] {
        radius->setValue(next);
        next = next == 12 ? 13 : 12;
    };

    Fastest apply, fastBlur, alone, twenty, restore;
    for (auto _ : state) {
        change();
        Clock::time_point start = Clock::now();
        fixture.RunIdle(1);
        double const step = Seconds(start);
        apply.Add(step);
        state.SetIterationTime(step);

        fastBlur.Add(timedOnCopy([&](Image* image) { ImageEffects::FastBlur(image, pixels); }));
        alone.Add(timedOnCopy(effect));

        for (int i = 0; i < 20; ++i)
            change();
        start = Clock::now();
        fixture.RunIdle(1);
        twenty.Add(Seconds(start));

        preview->setChecked(false); // queues the restore
        start = Clock::now();
        fixture.RunIdle(1);
        restore.Add(Seconds(start));
        preview->setChecked(true);
        fixture.RunIdle(1);
    }
    dialog.reject(); // puts the copy back and frees it and the buffers
    fixture.RunIdle(1);

    state.counters["apply/FastBlur"] = apply.seconds / fastBlur.seconds;
    state.counters["overhead/FastBlur"] = (apply.seconds - alone.seconds) / fastBlur.seconds;
    state.counters["twenty_changes/apply"] = twenty.seconds / apply.seconds;
    state.counters["restore/FastBlur"] = restore.seconds / fastBlur.seconds;
    state.counters["effect/FastBlur"] = alone.seconds / fastBlur.seconds;
    state.counters["FastBlur_ms"] = fastBlur.seconds * 1e3;
}

void Register(char const* name, void (*fn)(benchmark::State&), int threads)
{
    benchmark::RegisterBenchmark(name, fn)->Arg(threads)->Iterations(5)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

int const registered = [] {
    Register("dialogs_blur:threads1", &PreviewStep<DialogEffectBlur>, 1);
    Register("dialogs_blur:threadsall", &PreviewStep<DialogEffectBlur>, 0);
    Register("dialogs_glow:threads1", &PreviewStep<DialogEffectGlow>, 1);
    Register("dialogs_glow:threadsall", &PreviewStep<DialogEffectGlow>, 0);
    return 0;
}();

} // namespace
