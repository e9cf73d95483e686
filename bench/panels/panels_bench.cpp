// The tools panel's binding and the colour field, offscreen.
//
// "panel_slider_step:<variant>": one step of the brush's "Opacity" slider end to end (the
// spin box's slot, the parameter, its listeners, ParametersChanged, the highlight refresh),
// with no editable layer ("plain") and on an editable layer whose stroke differs in six
// settings ("highlighted", six sliders lit). Reference "ref_blocked": the same slider and
// spin box set with their signals blocked. Aim: plain <= 3x the reference, highlighted
// within 1.5x of plain.
//
// "colour_field:render128": the 128 x 128 field rendered at a new value (as a drag of its
// value slider renders it). Reference "ref_fill": QImage::fill of an image of that size.
#include "support/bench_application.h"
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/panels/color_selector.h"
#include "vantu/qt/panels/panel_controls.h"

#include "ui_panel_controls.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <memory>

namespace {

using vz_bench::EnsurePanelsApplication;

struct Rig
{
    explicit Rig(bool highlighted)
        : fixture(300, 200, 0, 400, 300)
    {
        panel.SetPainter(&fixture.GetCore().Painter());
        panel.PainterInitializationFinished();
        if (highlighted) {
            fixture.GetLayerManager().AddNewEditableLayer();
            fixture.RunIdle(1);
            fixture.Play(vz_stroke::Line(60, 60, 220, 120, 300));
            fixture.RunUntilIdle(200);
            Ui_PanelControls& ui = *panel.GetUi();
            for (QSpinBox* s : {ui.spinboxSoft, ui.spinboxCenter, ui.spinboxFocus, ui.spinboxChaos,
                                ui.spinboxNoise, ui.spinboxFade})
                s->setValue(s->value() > 5 ? s->value() - 5 : s->value() + 5);
        }
    }
    vz_stroke::CoreStrokeFixture fixture;
    PanelControls panel;
};

void SliderStep(benchmark::State& state, bool highlighted)
{
    EnsurePanelsApplication();
    Rig rig(highlighted);
    QSlider* slider = rig.panel.GetUi()->sliderBrushOpacity;
    if (highlighted && rig.panel.GetHighlighted().size() != 6)
        state.SkipWithError("expected six highlighted sliders");
    int v = 40;
    for (auto _ : state) {
        v = v == 40 ? 60 : 40;
        slider->setValue(v);
    }
}

void SliderBlocked(benchmark::State& state)
{
    EnsurePanelsApplication();
    Rig rig(false);
    QSlider* slider = rig.panel.GetUi()->sliderBrushOpacity;
    QSpinBox* spin = rig.panel.GetUi()->spinboxBrushOpacity;
    int v = 40;
    for (auto _ : state) {
        v = v == 40 ? 60 : 40;
        QSignalBlocker a(slider);
        QSignalBlocker b(spin);
        slider->setValue(v);
        spin->setValue(v);
    }
}

void FieldRender(benchmark::State& state)
{
    EnsurePanelsApplication();
    ColorSelector field;
    field.setFixedSize(128, 128);
    field.show();
    QApplication::processEvents();
    int v = 200;
    for (auto _ : state) {
        v = v == 200 ? 201 : 200;
        field.SetValue(v);
    }
}

void FieldFill(benchmark::State& state)
{
    QImage image(128, 128, QImage::Format_RGB32);
    unsigned v = 0;
    for (auto _ : state) {
        image.fill(QColor(static_cast<int>(++v & 255), 10, 20).rgb());
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK_CAPTURE(SliderStep, plain, false)->Name("panel_slider_step:plain");
BENCHMARK_CAPTURE(SliderStep, highlighted, true)->Name("panel_slider_step:highlighted");
BENCHMARK(SliderBlocked)->Name("panel_slider_step:ref_blocked");
BENCHMARK(FieldRender)->Name("colour_field:render128");
BENCHMARK(FieldFill)->Name("colour_field:ref_fill");

} // namespace
