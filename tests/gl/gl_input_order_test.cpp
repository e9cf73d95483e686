// The canvas widget shown under the test X server: pointer events that arrive between two
// passes reach the brush as they would one pass apiece.
#include "gl_canvas_support.h"

#include "common/qt/thread_base.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/viewport.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace gl_test;

namespace {

struct Event
{
    QEvent::Type type;
    int x;
    int y;
};

using Events = std::vector<Event>;

// A brush and the layer it paints on.
struct Tool
{
    char const* name;
    BrushId::Enum brush;
    Image::Pixel layer;
};

struct Sequence
{
    char const* name;
    // Each a pass of its own, before the events under test.
    std::vector<Events> before;
    // Sent between two passes.
    Events together;
    // The same events in passes of their own: the release never shares one with a press or
    // a move before it (a move after it may).
    std::vector<Events> apart;
};

void Send(GLWidget& widget, Event const& e, bool& held)
{
    QPointF const at(e.x, e.y);
    Qt::MouseButton button = Qt::NoButton;
    if (e.type == QEvent::MouseButtonPress) {
        held = true;
        button = Qt::LeftButton;
    } else if (e.type == QEvent::MouseButtonRelease) {
        held = false;
        button = Qt::LeftButton;
    }
    QMouseEvent event(e.type, at, widget.mapToGlobal(at.toPoint()), button,
                      held ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

LayerBitmap& CurrentLayer(CanvasCore& core)
{
    return *core.Painter().GetLayerManager()->GetCurrentLayerBitmap();
}

void ResetLayer(CanvasCore& core, Image::Pixel colour)
{
    CurrentLayer(core).GetImage()->Fill(colour);
    core.Painter().GetLayerManager()->RecompositeCurrentLayer();
    core.UpdateOldSnapPix();
}

QByteArray LayerBytes(CanvasCore& core)
{
    Image const& image = *CurrentLayer(core).GetImage();
    return QByteArray(reinterpret_cast<char const*>(image.GetPixels()),
                      image.GetCount() * static_cast<int>(sizeof(Image::Pixel)));
}

// Passes until the brush rests and the stroke's step is recorded, then two more.
bool Settle(CaptureWidget& widget)
{
    CanvasCore& core = widget.GetCore();
    for (int i = 0; i < 3000; ++i) {
        Brush const* brush = core.Painter().GetBrushManager()->mpCurrentBrush;
        if (!(brush && brush->IsDrawing()) && !core.GetPendingStroke().GetBitmap()) {
            widget.Pass();
            widget.Pass();
            return true;
        }
        widget.Pass();
    }
    return false;
}

} // namespace

// A table of event sequences, each played through the real handlers twice: with its last
// events sent between the same two passes, and in passes of their own. The brush must paint
// the same layer both ways, and paint something.
TEST(CanvasWidget, EventsOfOnePassReachTheBrushInTheirOrder)
{
    int const x = 300, y = 300;
    Event const hover{QEvent::MouseMove, x, y};
    Event const press{QEvent::MouseButtonPress, x, y};
    Sequence const sequences[] = {
        {"a tap with no time between press and release",
         {{hover}},
         {press, {QEvent::MouseButtonRelease, x, y}},
         {{press}, {{QEvent::MouseButtonRelease, x, y}}}},
        {"a press, a move and the release",
         {{hover}},
         {press, {QEvent::MouseMove, x + 40, y}, {QEvent::MouseButtonRelease, x + 40, y}},
         {{press, {QEvent::MouseMove, x + 40, y}}, {{QEvent::MouseButtonRelease, x + 40, y}}}},
        {"a drag's last move parked with its release",
         {{hover}, {press}, {{QEvent::MouseMove, x + 20, y + 10}}, {{QEvent::MouseMove, x + 40, y + 20}}},
         {{QEvent::MouseMove, x + 90, y + 40}, {QEvent::MouseButtonRelease, x + 90, y + 40}},
         {{{QEvent::MouseMove, x + 90, y + 40}}, {{QEvent::MouseButtonRelease, x + 90, y + 40}}}},
        {"a drag's last move, its release and a move after it",
         {{hover}, {press}, {{QEvent::MouseMove, x + 20, y - 10}}, {{QEvent::MouseMove, x + 40, y - 20}}},
         {{QEvent::MouseMove, x + 90, y - 40},
          {QEvent::MouseButtonRelease, x + 90, y - 40},
          {QEvent::MouseMove, x + 200, y + 150}},
         {{{QEvent::MouseMove, x + 90, y - 40}},
          {{QEvent::MouseButtonRelease, x + 90, y - 40}, {QEvent::MouseMove, x + 200, y + 150}}}},
    };
    Tool const tools[] = {
        {"pen", BrushId::SIMPLE, {0, 0, 0, 0}},
        {"eraser", BrushId::ERASER, {200, 40, 40, 255}},
        {"fill", BrushId::FILL, {0, 0, 0, 0}},
        {"generative", BrushId::VANTU, {0, 0, 0, 0}},
    };

    CanvasSettings const settings;
    for (Tool const& tool : tools) {
        SCOPED_TRACE(tool.name);
        // Per sequence, the layer after it: [0] its last events in one pass, [1] spread.
        std::vector<QByteArray> layers[2];
        QByteArray untouched;
        for (int spread = 0; spread < 2; ++spread) {
            // One worker: the pictures of both runs are compared byte for byte.
            set_processor_count_override(1);
            CaptureWidget widget;
            ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
            CanvasCore& core = widget.GetCore();
            core.StopPeriodicUpdate();
            core.Painter().GetBrushManager()->SetCurrentBrush(tool.brush);
            bool held = false;
            for (Sequence const& sequence : sequences) {
                SCOPED_TRACE(sequence.name);
                ResetLayer(core, tool.layer);
                untouched = LayerBytes(core);
                for (Events const& pass : sequence.before) {
                    for (Event const& e : pass)
                        Send(widget, e, held);
                    widget.Pass();
                }
                if (spread) {
                    for (Events const& pass : sequence.apart) {
                        for (Event const& e : pass)
                            Send(widget, e, held);
                        widget.Pass();
                    }
                } else {
                    for (Event const& e : sequence.together)
                        Send(widget, e, held);
                    widget.Pass();
                }
                ASSERT_TRUE(Settle(widget));
                layers[spread].push_back(LayerBytes(core));
                if (tool.brush == BrushId::SIMPLE && &sequence == &sequences[0]) {
                    QImage const frame = widget.Capture();
                    if (!spread)
                        frame.copy(x - 60, y - 60, 120, 120).save(ScreenshotPath("gl_input_pen_tap.png"));
                }
            }
        }
        set_processor_count_override(0);
        for (std::size_t i = 0; i < layers[0].size(); ++i) {
            SCOPED_TRACE(sequences[i].name);
            EXPECT_NE(untouched, layers[1][i]);
            EXPECT_TRUE(layers[0][i] == layers[1][i]);
        }
    }
}

// Strokes of the pen and the eraser, slow and fast, each released at window x 900: the painted
// edge lies within the brush's radius past the release point, not a pointer motion short of it;
// and it starts within the radius of the press point, not a loop of the spline behind it, also
// when a fast hand's first motion reaches the press's own pass.
TEST(CanvasWidget, PenAndEraserStrokesEndAtTheReleasePoint)
{
    struct Motion
    {
        char const* name;
        int step;         // window pixels a pass
        int y;            // the stroke's row
        bool firstMotion; // the first move is sent with the press, before its pass
    };
    Motion const motions[] = {
        {"slow, 15 px a pass", 15, 130, false},
        {"fast, 30 px a pass", 30, 210, false},
        {"a flick, 90 px a pass", 90, 290, false},
        {"a fast start, 45 px a pass from the press's pass on", 45, 370, true},
        {"a flick, 150 px a pass from the press's pass on", 150, 450, true},
        {"a jump, 600 px in the press's pass", 600, 530, true},
    };
    Tool const tools[] = {
        {"pen", BrushId::SIMPLE, {0, 0, 0, 0}},
        {"eraser", BrushId::ERASER, {200, 40, 40, 255}},
    };
    int const releaseX = 900;

    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 1024, 768));
    CanvasCore& core = widget.GetCore();
    core.StopPeriodicUpdate();
    Viewport const& view = *core.Painter().GetViewport();
    for (Tool const& tool : tools) {
        SCOPED_TRACE(tool.name);
        core.Painter().GetBrushManager()->SetCurrentBrush(tool.brush);
        ResetLayer(core, tool.layer);
        QByteArray const untouched = LayerBytes(core);
        Brush const* brush = core.Painter().GetBrushManager()->mpCurrentBrush;
        float const radius = tool.brush == BrushId::SIMPLE ? core.Painter().GetBrushSimple()->mSize
                                                           : core.Painter().GetBrushEraser()->mSize;
        for (Motion const& motion : motions) {
            SCOPED_TRACE(motion.name);
            bool held = false;
            int x = releaseX - std::min(12, (releaseX - 100) / motion.step) * motion.step;
            int const pressX = x;
            Send(widget, {QEvent::MouseMove, x, motion.y}, held);
            widget.Pass();
            Send(widget, {QEvent::MouseButtonPress, x, motion.y}, held);
            if (motion.firstMotion) {
                x += motion.step;
                Send(widget, {QEvent::MouseMove, x, motion.y}, held);
            }
            widget.Pass();
            while (x < releaseX) {
                x += motion.step;
                Send(widget, {QEvent::MouseMove, x, motion.y}, held);
                widget.Pass();
            }
            Send(widget, {QEvent::MouseButtonRelease, x, motion.y}, held);
            ASSERT_TRUE(Settle(widget));
            ASSERT_FALSE(brush->IsDrawing());

            // The leftmost and rightmost changed pixels of the stroke's row, in window pixels.
            QByteArray const bytes = LayerBytes(core);
            Image const& image = *CurrentLayer(core).GetImage();
            int const row = static_cast<int>(motion.y / view.mScale - view.mOffset.y);
            int first = -1;
            int edge = -1;
            for (int column = 0; column < image.GetWidth(); ++column) {
                int const at = (row * image.GetWidth() + column) * 4;
                if (std::memcmp(bytes.constData() + at, untouched.constData() + at, 4) != 0) {
                    if (first < 0)
                        first = column;
                    edge = column;
                }
            }
            ASSERT_GE(edge, 0) << "nothing painted";
            float const startOnScreen = (static_cast<float>(first) + view.mOffset.x) * view.mScale;
            float const edgeOnScreen = (static_cast<float>(edge) + view.mOffset.x) * view.mScale;
            // The first stamp is centred on the press point; the disc's faint rim changes no byte.
            EXPECT_GE(startOnScreen, pressX - (radius + 1.0f) * view.mScale);
            EXPECT_LE(startOnScreen, pressX - (radius - 4.0f) * view.mScale);
            // Stamps every 10 canvas pixels.
            EXPECT_GE(edgeOnScreen, releaseX + (radius - 13.0f) * view.mScale);
            EXPECT_LE(edgeOnScreen, releaseX + (radius + 1.0f) * view.mScale);
        }
        QImage const frame = widget.Capture();
        frame.copy(100, 90, 900, 480)
            .save(ScreenshotPath(QStringLiteral("gl_stroke_end_%1.png").arg(tool.name)));
    }
}
