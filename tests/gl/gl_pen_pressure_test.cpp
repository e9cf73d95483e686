// Pen pressure through the canvas widget: synthesised tablet events (press, moves with rising
// pressure, release) paint with the simple brush, whose size the settings link to the pressure.
#include "gl_canvas_support.h"

#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/image/image.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/viewport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTabletEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace gl_test;

namespace {

void SendTablet(GLWidget& widget, QEvent::Type type, QPointF at, double pressure)
{
    Qt::MouseButton const button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
    Qt::MouseButtons const held =
        type == QEvent::TabletRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QTabletEvent event(type, at, widget.mapToGlobal(at.toPoint()), QTabletEvent::Stylus, QTabletEvent::Pen,
                       pressure, 0, 0, 0.0, 0.0, 0, Qt::NoModifier, 1, button, held);
    QCoreApplication::sendEvent(&widget, &event);
}

// Painted pixels (alpha above 0) of one column of the layer picture, between two rows.
int ColumnThickness(QImage const& layer, int x, int y0, int y1)
{
    int painted = 0;
    for (int y = y0; y <= y1; ++y)
        painted += qAlpha(layer.pixel(x, y)) > 0 ? 1 : 0;
    return painted;
}

// The stroke's width about column x: the widest column within one stamp spacing (10 px at
// the pen's own size), so that a column between two stamps, or on a faint dithered rim, does
// not count as a narrower stroke.
int StrokeThickness(QImage const& layer, int x, int y0, int y1)
{
    int widest = 0;
    for (int column = x - 5; column < x + 5; ++column)
        widest = std::max(widest, ColumnThickness(layer, column, y0, y1));
    return widest;
}

QImage LayerPicture(CanvasCore& core)
{
    Image const& image = *core.Painter().GetLayerManager()->GetCurrentLayerImage();
    return QImage(reinterpret_cast<uchar const*>(image.GetPixels()), image.GetWidth(), image.GetHeight(),
                  image.GetWidth() * 4, QImage::Format_RGBA8888_Premultiplied)
        .copy();
}

// One pen stroke from (x0, y) to (x1, y): pressure 0.1 at the press rising to 1.0, one pass per
// event, then the passes until the brush is idle.
void PenStroke(CaptureWidget& widget, int x0, int x1, int y)
{
    CanvasCore& core = widget.GetCore();
    SendTablet(widget, QEvent::TabletMove, QPointF(x0, y), 0.0);
    widget.Pass();
    SendTablet(widget, QEvent::TabletPress, QPointF(x0, y), 0.1);
    widget.Pass();
    int const steps = 40;
    for (int i = 1; i <= steps; ++i) {
        double const pressure = 0.1 + 0.9 * i / steps;
        SendTablet(widget, QEvent::TabletMove, QPointF(x0 + (x1 - x0) * i / steps, y), pressure);
        widget.Pass();
    }
    SendTablet(widget, QEvent::TabletRelease, QPointF(x1, y), 0.0);
    for (int i = 0; i < 400 && core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing(); ++i)
        widget.Pass();
    widget.Pass();
    widget.Pass();
}

// A final re-render of the layer's stroke, waited for; the hash of the layer's bytes after it.
QByteArray RenderHash(CaptureWidget& widget, LayerEditable* layer)
{
    CanvasCore& core = widget.GetCore();
    core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    // A sanitizer build on a loaded machine renders many times slower: wait by the clock.
    QElapsedTimer waited;
    waited.start();
    while (thread->IsRunning() && waited.elapsed() < 90000) {
        QCoreApplication::processEvents();
        QThread::usleep(100);
    }
    EXPECT_FALSE(thread->IsRunning());
    thread->wait();
    QCoreApplication::processEvents();
    widget.Pass();
    Image const& image = *layer->GetImage();
    return QCryptographicHash::hash(QByteArray(reinterpret_cast<char const*>(image.GetPixels()),
                                               image.GetWidth() * image.GetHeight() * 4),
                                    QCryptographicHash::Sha1);
}

// The pen brush current, with pressure on in the preferences and its size linked to the pen
// with weight 60; returns the size parameter's name.
std::string LinkPenToSimpleSize(CaptureWidget& widget)
{
    CanvasCore& core = widget.GetCore();
    core.Painter().GetBrushManager()->SetCurrentBrush(BrushId::SIMPLE);
    std::string const size =
        core.Painter().GetBrushSimple()->mParameters.Get(BrushSimpleParameterIds::SIZE)->GetName();
    {
        Settings s;
        s.setValue("wacom/use_pressure", "1");
        s.setValue(QString::fromStdString("wacom/checked_" + size), "1");
        s.setValue(QString::fromStdString("wacom/val_" + size), 60);
    }
    widget.PreferencesChanged();
    return size;
}

} // namespace

// The brush size linked to the pen with weight 60: the stroke widens from the press to the
// release; with pressure switched off in the preferences the next stroke keeps one width.
TEST(PenPressure, AStrokeWidensWithThePressureAndKeepsOneWidthWithoutIt)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
    CanvasCore& core = widget.GetCore();
    widget.Pass();
    core.StopPeriodicUpdate();
    float const baseSize =
        core.Painter().GetBrushSimple()->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)->GetValue();
    std::string const size = LinkPenToSimpleSize(widget);
    ASSERT_EQ(60.0f, core.Painter().GetWacomController()->GetWeight(size));

    Viewport const& view = *core.Painter().GetViewport();
    ASSERT_EQ(1.0f, view.mScale);
    int const ox = static_cast<int>(view.mOffset.x);
    int const oy = static_cast<int>(view.mOffset.y);

    // Window rows 250 and 520, from x 200 to 800.
    PenStroke(widget, 200, 800, 250);
    EXPECT_EQ(1, core.Painter().GetActions()->GetCount());
    EXPECT_FLOAT_EQ(0.0f, core.Painter().GetWacomController()->GetPressure());
    // The pen lifted, the size is back to its own.
    EXPECT_FLOAT_EQ(
        baseSize,
        core.Painter().GetBrushSimple()->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)->GetValue());

    {
        Settings s;
        s.setValue("wacom/use_pressure", "0");
    }
    widget.PreferencesChanged();
    PenStroke(widget, 200, 800, 520);
    EXPECT_EQ(2, core.Painter().GetActions()->GetCount());

    QImage const layer = LayerPicture(core);
    layer.save(ScreenshotPath("gl_pen_pressure_layer.png"));
    widget.GetCore().StartPeriodicUpdate();
    QImage const frame = widget.Capture();
    frame.save(ScreenshotPath("gl_pen_pressure_window.png"));

    // Thickness across each stroke at a quarter, half and three quarters of its length.
    std::vector<int> pressed, flat;
    for (int x : {350, 500, 650}) {
        pressed.push_back(StrokeThickness(layer, x - ox, 250 - oy - 80, 250 - oy + 80));
        flat.push_back(StrokeThickness(layer, x - ox, 520 - oy - 80, 520 - oy + 80));
    }
    SCOPED_TRACE(testing::Message() << "with pressure " << pressed[0] << " " << pressed[1] << " "
                                    << pressed[2] << ", without " << flat[0] << " " << flat[1] << " "
                                    << flat[2]);
    EXPECT_GT(pressed[0], 0);
    EXPECT_GT(pressed[1], pressed[0] + 5);
    EXPECT_GT(pressed[2], pressed[1] + 5);
    for (int thickness : flat) {
        EXPECT_GT(thickness, 0);
        EXPECT_LE(std::abs(thickness - flat[0]), 1);
    }
    // The stroke without pressure has the brush's own size; the pressed one ends wider.
    EXPECT_GT(pressed[2], flat[2] + 10);
}

// The pen's last motion comes in one pass with its lift: the canvas paints it in that pass and
// ends the stroke in the next, so that pass's update keeps the pressure the pen had before it
// was lifted (not the lift's 0), and once the stroke ends the size is the brush's own again.
// Each row ends a stroke held at pressure 1 from x 200 to 500 differently.
TEST(PenPressure, TheLastMotionBeforeTheLiftKeepsThePensPressure)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
    CanvasCore& core = widget.GetCore();
    widget.Pass();
    core.StopPeriodicUpdate();
    ParameterFloat* sizeParameter =
        core.Painter().GetBrushSimple()->mParameters.GetFloat(BrushSimpleParameterIds::SIZE);
    float const baseSize = sizeParameter->GetValue();
    LinkPenToSimpleSize(widget);
    Viewport const& view = *core.Painter().GetViewport();
    ASSERT_EQ(1.0f, view.mScale);
    int const ox = static_cast<int>(view.mOffset.x);
    int const oy = static_cast<int>(view.mOffset.y);

    enum class End
    {
        LIFT_AWAY,          // the lift alone, 300 px past the last move
        MOVE_AND_LIFT,      // the last move and the lift at its point
        MOVE_LIFT_AND_HOVER // as above, then the pen hovering on with pressure 0
    };
    struct Row
    {
        char const* name;
        End end;
        int y;
    };
    Row const rows[] = {
        {"lift away from the last move", End::LIFT_AWAY, 180},
        {"move and lift in one pass", End::MOVE_AND_LIFT, 380},
        {"move, lift and hover in one pass", End::MOVE_LIFT_AND_HOVER, 580},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        int const y = row.y;
        SendTablet(widget, QEvent::TabletMove, QPointF(200, y), 0.0);
        widget.Pass();
        SendTablet(widget, QEvent::TabletPress, QPointF(200, y), 1.0);
        widget.Pass();
        for (int x = 210; x <= 500; x += 10) {
            SendTablet(widget, QEvent::TabletMove, QPointF(x, y), 1.0);
            widget.Pass();
        }
        float const pressedSize = sizeParameter->GetValue();
        ASSERT_GT(pressedSize, baseSize + 30.0f);
        if (row.end != End::LIFT_AWAY)
            SendTablet(widget, QEvent::TabletMove, QPointF(800, y), 1.0);
        SendTablet(widget, QEvent::TabletRelease, QPointF(800, y), 0.0);
        if (row.end == End::MOVE_LIFT_AND_HOVER) {
            QTabletEvent hover(QEvent::TabletMove, QPointF(900, y), widget.mapToGlobal(QPoint(900, y)),
                               QTabletEvent::Stylus, QTabletEvent::Pen, 0.0, 0, 0, 0.0, 0.0, 0,
                               Qt::NoModifier, 1, Qt::NoButton, Qt::NoButton);
            QCoreApplication::sendEvent(&widget, &hover);
        }
        widget.Pass();
        // The release waits for the next pass; this pass painted the last motion pressed.
        EXPECT_TRUE(core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing());
        EXPECT_FLOAT_EQ(1.0f, core.Painter().GetWacomController()->GetPressure());
        EXPECT_FLOAT_EQ(pressedSize, sizeParameter->GetValue());
        widget.Pass();
        for (int i = 0; i < 400 && core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing(); ++i)
            widget.Pass();
        EXPECT_FALSE(core.Painter().GetBrushManager()->mpCurrentBrush->IsDrawing());
        EXPECT_FLOAT_EQ(0.0f, core.Painter().GetWacomController()->GetPressure());
        EXPECT_FLOAT_EQ(baseSize, sizeParameter->GetValue()) << "the lift restores the brush's own size";
    }
    EXPECT_EQ(3, core.Painter().GetActions()->GetCount());

    QImage const layer = LayerPicture(core);
    layer.save(ScreenshotPath("gl_pen_pressure_last_motion.png"));
    // Every row is one wide stroke, painted no further than the lift.
    for (Row const& row : rows) {
        int const held = ColumnThickness(layer, 350 - ox, row.y - oy - 95, row.y - oy + 95);
        SCOPED_TRACE(testing::Message() << row.name << ": thickness " << held);
        EXPECT_GT(held, 60);
        EXPECT_EQ(0, ColumnThickness(layer, 900 - ox, row.y - oy - 95, row.y - oy + 95));
    }
}

// On an editable layer the generative brush keeps the pen's pressure in the stroke's points: two
// re-renders of the path give the same bytes, and one with the pressures zeroed differs.
TEST(PenPressure, AnEditableStrokeKeepsThePressuresItsReRendersUse)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 640, 480));
    CanvasCore& core = widget.GetCore();
    widget.Pass();
    core.StopPeriodicUpdate();
    core.Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
    LayerManager& layers = *core.Painter().GetLayerManager();
    LayerEditable* layer = layers.AddNewEditableLayer();
    ASSERT_NE(nullptr, layer);
    layers.MoveLayer(layers.GetLayerCount() - 1, 0);
    layers.RecompositeAll();
    core.Painter().GetEditor()->SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(),
                                        layer->mpStringBoxEditor.get());
    core.Painter().GetEditor()->SetMod(EditorMods::PAINT);
    widget.Pass();

    PenStroke(widget, 150, 450, 240);
    std::vector<EditorPoint> const& points = layer->mpPath->mPoints;
    ASSERT_GT(points.size(), 20u);
    float lowest = 2.0f, highest = -1.0f;
    int pressed = 0;
    for (EditorPoint const& point : points) {
        if (point.pressure <= 0.0f)
            continue;
        ++pressed;
        lowest = std::min(lowest, point.pressure);
        highest = std::max(highest, point.pressure);
    }
    EXPECT_GT(pressed, 20);
    EXPECT_LT(lowest, 0.4f);
    EXPECT_GT(highest, 0.9f);

    QByteArray const first = RenderHash(widget, layer);
    EXPECT_EQ(first, RenderHash(widget, layer));
    for (EditorPoint& point : layer->mpPath->mPoints)
        point.pressure = 0.0f;
    EXPECT_NE(first, RenderHash(widget, layer));
}
