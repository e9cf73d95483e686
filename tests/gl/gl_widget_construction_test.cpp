// The canvas widget as the main window builds it: its state and logs after construction,
// its two child bars driven with clicks and keys, the processing dialog the re-render runs
// modally, and the unwinding of a construction that fails.
#include "common/qt/message_box.h"
#include "common/qt/parameter.h"
#include "common/qt/statistics.h"
#include "support/modal_box.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/image/image.h"
#include "vantu/input/mouse_recorder.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/cursor_manager.h"
#include "vantu/qt/dialogs/dialog_processing.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsZero(Mouse const& m)
{
    return m.pos.x == 0.0f && m.pos.y == 0.0f && m.pos_prev.x == 0.0f && m.pos_prev.y == 0.0f &&
           m.pos_press.x == 0.0f && m.pos_press.y == 0.0f && m.pos_release.x == 0.0f &&
           m.pos_release.y == 0.0f && !m.moved && m.button_pressed == 0;
}

// The main window as far as the canvas needs it: the message-box parent, made before the
// canvas, holding the canvas in a layout. Message boxes are recorded instead of shown.
struct MainWindow
{
    MainWindow()
        : gradient(QColor(0, 0, 0, 0))
    {
        message_box_parent(&window);
        previousSink = set_message_sink([this](MessageKind::Enum kind, QString const& text) {
            messages.push_back(std::to_string(kind) + " " + text.toStdString());
        });
    }
    ~MainWindow()
    {
        set_message_sink(previousSink);
        delete canvas;
    }

    GLWidget& Build()
    {
        canvas = new GLWidget(&window);
        CanvasCore& core = canvas->GetCore();
        core.Painter().SetGradientCallbacks(
            [this] { return &gradient; }, [this](Gradient const& g) { gradient = g; }, [](QColor const&) {});
        core.SetSplashScreenVisible(false);
        return *canvas;
    }

    // Shown on the test screen until the painting core exists.
    bool Show(int width = 800, int height = 600)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(canvas);
        if (!vz_test::ShowStandInWindow(window, width, height))
            return false;
        // Clicks give the focus only in the active window; the focus tests check it.
        window.activateWindow();
        static_cast<void>(QTest::qWaitForWindowActive(&window));
        return QTest::qWaitFor([&] { return canvas->GetCore().IsPainterCoreInitialized(); },
                               vz_test::WAIT_CAP_MS);
    }

    // One main-loop pass through the paint path, as Qt's repaint runs it.
    void Pass(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            QPaintEvent event(canvas->rect());
            QCoreApplication::sendEvent(canvas, &event);
        }
    }

    QWidget window;
    GLWidget* canvas = nullptr;
    Gradient gradient;
    MessageSink previousSink;
    std::vector<std::string> messages;
};

// Collects standard output while it lives.
struct CaptureStdout
{
    CaptureStdout()
        : previous(std::cout.rdbuf(text.rdbuf()))
    {}
    ~CaptureStdout() { std::cout.rdbuf(previous); }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(text.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::ostringstream text;
    std::streambuf* previous;
};

// Ten timing lines, in order t1 to t10, each with a duration.
void ExpectTenTimingLines(std::vector<std::string> const& lines, std::size_t first = 0)
{
    ASSERT_GE(lines.size(), first + 10);
    for (int n = 1; n <= 10; ++n) {
        QRegularExpression const form(
            QString(R"(^\.\./src/vantu/qt/glwidget:GLWidget\(\): Timer t%1 duration: \S+$)").arg(n));
        EXPECT_TRUE(form.match(QString::fromStdString(lines[first + n - 1])).hasMatch())
            << lines[first + n - 1];
    }
}

QString ProbePath()
{
    return QStringLiteral(VZ_CANVAS_PROBE);
}

// Delivers queued calls until pred holds; false when it never did (a hang guard).
bool PumpUntil(std::function<bool()> const& pred)
{
    for (int round = 0; round < 200000; ++round) {
        QCoreApplication::processEvents();
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// An editable layer on top, current and edited, holding a stroke of n points, with
// polygon fill on: its re-render runs the processing dialog.
LayerEditable* AddFilledStroke(CanvasCore& core, int n)
{
    LayerManager& layers = *core.Painter().GetLayerManager();
    LayerEditable* layer = layers.AddNewEditableLayer();
    layers.MoveLayer(layers.GetLayerPosition(layer->GetId()), 0);
    layers.SetCurrentLayer(0);
    core.Painter().GetEditor()->SetPath(layer->mpPath.get(), nullptr, nullptr);
    core.Painter().GetEditor()->SetMod(EditorMods::PAINT);
    EditorPath& path = *layer->mpPath;
    path.mPoints.clear();
    for (int k = 0; k < n; ++k) {
        EditorPoint p;
        p.x = 40.0f + static_cast<float>((k * 7) % 700);
        p.y = 40.0f + 0.4f * static_cast<float>(k);
        p.mbut = k + 1 < n ? 1 : 0;
        p.type = 1;
        path.mPoints.push_back(p);
    }
    path.mViewportScale = 1.0f;
    return layer;
}

void SetFillPolygons(CanvasCore& core, bool on)
{
    ThreadBase::Locker lock(core.GetStrokeRepaintThread());
    core.Objects().brushVantu->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS)->SetValue(on);
}

QProgressBar* ProgressBar(DialogProcessing* dialog)
{
    return dialog->findChild<QProgressBar*>();
}

// Records the dialog's showing and hiding and the bar's positive values, in order.
struct DialogRecorder : QObject
{
    explicit DialogRecorder(DialogProcessing* dialog)
        : mpDialog(dialog)
    {
        dialog->installEventFilter(this);
        connect(ProgressBar(dialog), &QProgressBar::valueChanged, this, [this](int value) {
            if (value > 0) {
                bool const modal = QApplication::activeModalWidget() == mpDialog && mpDialog->isVisible();
                mEvents.push_back("value " + std::to_string(value) + (modal ? " modal" : " not modal"));
            }
        });
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == mpDialog && event->type() == QEvent::Show)
            mEvents.push_back("shown");
        if (watched == mpDialog && event->type() == QEvent::Hide)
            mEvents.push_back("hidden");
        return false;
    }
    DialogProcessing* mpDialog;
    std::vector<std::string> mEvents;
};

} // namespace

TEST(CanvasWidgetConstruction, StateAfterConstruction)
{
    MainWindow main;
    GLWidget& canvas = main.Build();
    CanvasCore& core = canvas.GetCore();
    struct Row
    {
        char const* what;
        std::function<bool()> holds;
    };
    Row const rows[] = {
        {"core getters null",
         [&] {
             return !core.Painter().GetViewport() && !core.Painter().GetCanvas() &&
                    !core.Painter().GetLayerManager() && !core.Painter().GetBrushManager() &&
                    !core.Painter().GetPalette() && !core.Painter().GetBrushEraser() &&
                    !core.Painter().GetBrushSimple() && !core.Painter().GetBrushVantu() &&
                    !core.Painter().GetBrushFill() && !core.Painter().GetActions() &&
                    !core.Painter().GetEditor() && !core.Painter().GetScalableImage() &&
                    !core.Painter().GetLayersModel() && !core.Painter().GetQImageSave() &&
                    !core.Painter().GetQImageSaveWithSafeBoundary() && !core.Painter().GetImageOneFrame() &&
                    !core.GetTimer() && !canvas.GetLeapMotionController();
         }},
        {"statistics empty",
         [&] {
             return core.Painter().GetStatistics() && core.Painter().GetStatistics()->GetEntries().empty();
         }},
        {"tablet controller", [&] { return core.Painter().GetWacomController() != nullptr; }},
        {"two zero pointer records",
         [&] {
             return core.Painter().GetMouse() != core.Painter().GetMouseGui() &&
                    IsZero(*core.Painter().GetMouse()) && IsZero(*core.Painter().GetMouseGui());
         }},
        {"no artwork, no core",
         [&] { return !core.IsArtworkInitialized() && !core.IsPainterCoreInitialized(); }},
        {"dots and cursor shown", [&] { return core.Overlays().dots && core.Overlays().cursor; }},
        {"mouse tracking", [&] { return canvas.hasMouseTracking(); }},
        {"click focus", [&] { return canvas.focusPolicy() == Qt::ClickFocus; }},
        {"no auto-fill", [&] { return !canvas.autoFillBackground(); }},
        {"cursor manager target", [&] { return CursorManager::GetInstance().GetTargetWidget() == &canvas; }},
        {"no layout", [&] { return canvas.layout() == nullptr; }},
        {"bars hidden",
         [&] {
             return canvas.GetNewBrushControls()->isHidden() && canvas.GetScalableImageControls()->isHidden();
         }},
        {"dialog hidden, child of the main window",
         [&] {
             return canvas.GetDialogProcessing()->isHidden() &&
                    canvas.GetDialogProcessing()->parent() == &main.window;
         }},
        {"recorder idle, its file",
         [&] {
             MouseRecorder const* r = core.Replay().GetRecorder();
             return r && r->mMode == MouseRecorder::IDLE && r->mSamples.empty() &&
                    core.Replay().GetFileName() == "mouse_recorder.dat";
         }},
        {"key-handling state",
         [&] {
             return !core.Input().IsAltPressed() && !core.Input().IsEditorModeSwitched() &&
                    core.Input().GetEditorModeBeforeControl() == EditorMods::NONE &&
                    !core.Replay().IsReplayStarted() && !core.Placing().GetOnPlaced();
         }},
        {"thread idle, queues empty",
         [&] {
             return !core.GetStrokeRepaintThread()->IsRunning() && core.GetQueuedEvents().IsEmpty() &&
                    core.Rerender().GetFinishedEvents().IsEmpty();
         }},
        {"swatches empty",
         [&] {
             return core.BrushIcon().GetWhiteSwatch().x1 == -1 &&
                    core.BrushIcon().GetWhiteSwatch().y1 == -1 &&
                    core.BrushIcon().GetBlackSwatch().x1 == -1 && core.BrushIcon().GetBlackSwatch().y1 == -1;
         }},
    };
    for (Row const& row : rows)
        EXPECT_TRUE(row.holds()) << row.what;
    // The tablet controller's settings load waits for the first pass.
    EXPECT_EQ(1u, core.GetFixedEvents().GetCount());

    // Gone with the widget; the dialog stays with the main window.
    QPointer<DialogProcessing> dialog = canvas.GetDialogProcessing();
    delete main.canvas;
    main.canvas = nullptr;
    EXPECT_EQ(nullptr, CursorManager::GetInstance().GetTargetWidget());
    EXPECT_FALSE(dialog.isNull());
}

// The log of a process that builds the widget (no logging of Qt's own in between).
TEST(CanvasWidgetConstruction, LogsTenTimedStepsAndTheMutexesInOrder)
{
    QTemporaryDir runtime;
    struct Run
    {
        QStringList arguments;
        bool setupFollows;
    };
    Run const runs[] = {{{}, false}, {{"--show"}, true}};
    for (Run const& run : runs) {
        SCOPED_TRACE(run.arguments.join(" ").toStdString());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        probe.setProcessEnvironment(env);
        probe.start(ProbePath(), run.arguments);
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(0, probe.exitCode());
        QStringList const out =
            QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        std::vector<std::string> lines;
        for (QString const& line : out)
            lines.push_back(line.toStdString());
        ExpectTenTimingLines(lines);
        if (run.setupFollows) {
            ASSERT_GT(lines.size(), 10u);
            EXPECT_NE(std::string::npos, lines[10].find("glwidget:SetupPainterCore")) << lines[10];
        } else {
            EXPECT_EQ(10u, lines.size());
        }

        QString const err = QString::fromUtf8(probe.readAllStandardError());
        int const mainLoop =
            err.indexOf(QRegularExpression("mutex_MainLoopMutex QMutexLog\\(\\): mode: NonRecursive"));
        int const thread =
            err.indexOf(QRegularExpression("mutex_PaintingThreadMutex QMutexLog\\(\\): mode: Recursive"));
        EXPECT_GE(mainLoop, 0) << err.toStdString();
        EXPECT_GT(thread, mainLoop) << err.toStdString();
    }
}

TEST(CanvasWidgetConstruction, BarsAreBuiltHiddenOutsideTheCanvasLayout)
{
    MainWindow main;
    GLWidget& canvas = main.Build();
    struct Bar
    {
        QWidget* container;
        char const* name;
        std::vector<QWidget*> items;
    };
    Bar const bars[] = {
        {canvas.GetNewBrushControls(),
         "mpNewBrushControls",
         {canvas.GetNewBrushLineEdit(), canvas.GetNewBrushButtonSave(), canvas.GetNewBrushButtonCancel()}},
        {canvas.GetScalableImageControls(),
         "mpScalableImageControls",
         {canvas.GetScalableImageButtonOk(), canvas.GetScalableImageButtonCancel()}},
    };
    QImage const basic = QPixmap(":/cursors/basic.png").toImage();
    for (Bar const& bar : bars) {
        SCOPED_TRACE(bar.name);
        ASSERT_NE(nullptr, bar.container);
        EXPECT_TRUE(bar.container->isHidden());
        EXPECT_EQ(&canvas, bar.container->parent());
        EXPECT_EQ(QString(bar.name), bar.container->objectName());
        auto* layout = qobject_cast<QHBoxLayout*>(bar.container->layout());
        ASSERT_NE(nullptr, layout);
        EXPECT_EQ(QMargins(2, 2, 2, 2), layout->contentsMargins());
        ASSERT_EQ(static_cast<int>(bar.items.size()), layout->count());
        for (int i = 0; i < layout->count(); ++i) {
            EXPECT_EQ(bar.items[static_cast<std::size_t>(i)], layout->itemAt(i)->widget()) << i;
            EXPECT_EQ(bar.container, bar.items[static_cast<std::size_t>(i)]->parent()) << i;
            EXPECT_EQ(0, layout->stretch(i)) << i;
            EXPECT_EQ(Qt::Alignment(), layout->itemAt(i)->alignment()) << i;
        }
        EXPECT_EQ(Qt::BitmapCursor, bar.container->cursor().shape());
        EXPECT_EQ(basic, bar.container->cursor().pixmap().toImage());
        EXPECT_EQ(QPoint(1, 1), bar.container->cursor().hotSpot());
    }
    EXPECT_EQ(nullptr, canvas.layout());

    QStringList texts;
    for (QPushButton* button : {canvas.GetNewBrushButtonSave(), canvas.GetNewBrushButtonCancel(),
                                canvas.GetScalableImageButtonOk(), canvas.GetScalableImageButtonCancel()}) {
        texts << button->text();
        // The buttons show the bar's basic cursor.
        EXPECT_EQ(Qt::BitmapCursor, button->cursor().shape());
    }
    EXPECT_EQ(QStringList({"Save", "Cancel", "Ok", "Cancel"}), texts);

    QLineEdit const& field = *canvas.GetNewBrushLineEdit();
    EXPECT_EQ(QString("brush name"), field.text());
    EXPECT_TRUE(field.placeholderText().isEmpty());
    EXPECT_FALSE(field.autoFillBackground());
    EXPECT_EQ(Qt::IBeamCursor, field.cursor().shape());
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QBrush const brush = field.palette().brush(group, QPalette::Window);
        EXPECT_EQ(QColor(255, 0, 0, 255), brush.color()) << group;
        EXPECT_EQ(Qt::SolidPattern, brush.style()) << group;
    }

    // Showing the window shows neither bar.
    ASSERT_TRUE(main.Show(400, 300));
    main.Pass(2);
    EXPECT_FALSE(canvas.GetNewBrushControls()->isVisible());
    EXPECT_FALSE(canvas.GetScalableImageControls()->isVisible());
}

TEST(CanvasWidgetBars, NewBrushBarFollowsTheModeAndSavesOrCancels)
{
    MainWindow main;
    GLWidget& canvas = main.Build();
    ASSERT_TRUE(main.Show(800, 600));
    CanvasCore& core = canvas.GetCore();
    main.Pass(2);
    QWidget* bar = canvas.GetNewBrushControls();
    QLineEdit* field = canvas.GetNewBrushLineEdit();
    core.Painter().SetIsDrawingBrushIcon(true);
    main.Pass(2);
    ASSERT_TRUE(core.BrushIcon().IsOn());
    ASSERT_TRUE(bar->isVisible());
    // Under the icon canvas, as wide as it.
    EXPECT_EQ(QSize(256, 30), bar->size());
    Viewport const& view = *core.Painter().GetViewport();
    EXPECT_EQ(static_cast<int>((view.mOffset.y) * view.mScale + 256.0f + 10.0f), bar->y());
    // The name field shows its whole text: with the cursor at its end, its start is still in
    // view (a narrow field scrolls it out).
    QFontMetrics const metrics(field->font());
    field->end(false);
    field->repaint();
    int const endX = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    field->home(false);
    field->repaint();
    int const homeX = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    EXPECT_GE(endX - homeX + 1, metrics.horizontalAdvance(field->text()));
    EXPECT_LE(endX, field->width());
    for (QPushButton* button : {canvas.GetNewBrushButtonSave(), canvas.GetNewBrushButtonCancel()})
        EXPECT_GT(button->width(), QFontMetrics(button->font()).horizontalAdvance(button->text()))
            << button->text().toStdString();

    // A stroke on the icon canvas, then the screenshot of the mode with its bar.
    Image& icon = *core.Objects().canvasIcon->GetImage();
    for (int x = 60; x < 200; ++x)
        for (int y = 120; y < 136; ++y)
            icon.GetPixels()[y * icon.GetWidth() + x] = Image::Pixel{230, 120, 30, 255};
    icon.AddModifiedRect(BoundingBox<int>{60, 120, 199, 135});
    main.Pass(3);
    // The frame as drawn (the screen of the test server may lag behind a pass).
    QImage const frame = canvas.grabFrameBuffer();
    EXPECT_TRUE(frame.save(QStringLiteral(VZ_SCREENSHOT_DIR) + "/canvas_new_brush_bar.png"));
    // The bar is in the frame: its buttons are light where the view's margin is grey.
    for (QPushButton* button : {canvas.GetNewBrushButtonSave(), canvas.GetNewBrushButtonCancel()}) {
        QPoint const centre = button->mapTo(&canvas, button->rect().center());
        EXPECT_GT(qGray(frame.pixel(centre)), 200) << button->text().toStdString();
    }
    EXPECT_LT(qGray(frame.pixel(bar->x() + bar->width() / 2, bar->y() + 60)), 160);

    // Save as a table, driven with keys and clicks.
    QSignalSpy saved(&canvas, &GLWidget::SaveNewBrush);
    struct Case
    {
        char const* name;
        std::function<void()> edit;
        bool emitted;
        QString saved;
    };
    Case const cases[] = {
        {"untouched", [] {}, true, "brush name"},
        {"emptied",
         [&] {
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(field, Qt::Key_Backspace);
         },
         false, ""},
        {"blanks only",
         [&] {
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(field, "   ");
         },
         true, "   "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        saved.clear();
        main.messages.clear();
        c.edit();
        std::size_t const queued = core.GetQueuedEvents().GetCount();
        QTest::mouseClick(canvas.GetNewBrushButtonSave(), Qt::LeftButton);
        if (c.emitted) {
            ASSERT_EQ(1, saved.count());
            EXPECT_EQ(c.saved, saved.at(0).at(0).toString());
            EXPECT_TRUE(main.messages.empty());
            // The view is fitted in the next pass.
            EXPECT_EQ(queued + 1, core.GetQueuedEvents().GetCount());
        } else {
            EXPECT_EQ(0, saved.count());
            ASSERT_EQ(1u, main.messages.size());
            EXPECT_EQ(std::to_string(MessageKind::WARNING) + " Please fill out the brush name.",
                      main.messages[0]);
            EXPECT_EQ(queued, core.GetQueuedEvents().GetCount());
        }
        main.Pass(2);
        // Saving does not end the mode (the presets panel does).
        EXPECT_TRUE(core.BrushIcon().IsOn());
        EXPECT_TRUE(bar->isVisible());
    }

    // Cancel discards the drawing and leaves the mode; the field keeps its text.
    QTest::mouseClick(canvas.GetNewBrushButtonCancel(), Qt::LeftButton);
    main.Pass(2);
    EXPECT_FALSE(core.BrushIcon().IsOn());
    EXPECT_FALSE(bar->isVisible());
    Image::Pixel const fill = icon.GetFillColor();
    Image::Pixel const p = icon.GetPixels()[128 * icon.GetWidth() + 100];
    EXPECT_TRUE(p.r == fill.r && p.g == fill.g && p.b == fill.b && p.a == fill.a);
    EXPECT_EQ(QString("   "), field->text());
    core.Painter().SetIsDrawingBrushIcon(true);
    main.Pass(2);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(QString("   "), field->text());
}

TEST(CanvasWidgetBars, NameFieldSelectsAllOnTheFirstReleaseAfterFocus)
{
    MainWindow main;
    GLWidget& canvas = main.Build();
    ASSERT_TRUE(main.Show(800, 600));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window));
    CanvasCore& core = canvas.GetCore();
    core.Painter().SetIsDrawingBrushIcon(true);
    main.Pass(2);
    QLineEdit* field = canvas.GetNewBrushLineEdit();
    ASSERT_TRUE(field->isVisible());
    QPoint const inside(6, field->height() / 2);

    // The first click into the unfocused field selects all; the field still gets the
    // release, which hands the selection on to the X selection.
    canvas.setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(QString("brush name"), field->selectedText());
    if (QApplication::clipboard()->supportsSelection()) {
        EXPECT_EQ(QString("brush name"), QApplication::clipboard()->text(QClipboard::Selection));
    }
    // A second click in the focused field places the caret.
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(field->selectedText().isEmpty());

    // Focus from the keyboard arms the next release, however much later it comes.
    canvas.setFocus(Qt::OtherFocusReason);
    field->setFocus(Qt::TabFocusReason);
    field->deselect();
    main.Pass(3);
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(QString("brush name"), field->selectedText());
}

// The canvas shown in its main window, its painting core built.
class CanvasWidgetWiring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.Build();
        ASSERT_TRUE(main.Show(640, 480));
    }

    MainWindow main;
};

TEST_F(CanvasWidgetWiring, ProgressIsQueuedEvenOnTheGuiThread)
{
    GLWidget& canvas = *main.canvas;
    CanvasCore& core = canvas.GetCore();
    SetFillPolygons(core, true);
    QProgressBar* bar = ProgressBar(canvas.GetDialogProcessing());
    canvas.GetDialogProcessing()->SetMaximum(1000);
    canvas.GetDialogProcessing()->SetValue(0);
    emit core.GetStrokeRepaintThread()->Progress(1, 10, 0, false);
    EXPECT_EQ(0, bar->value());
    QCoreApplication::processEvents();
    EXPECT_EQ(core.Painter().GetBrushVantu()->PolygonsPerPointCurrent(), bar->value());
    SetFillPolygons(core, false);
}

// A worker thread emits what the repaint thread emits; the slots run on the GUI thread in
// emission order, the first inside the modal dialog's loop until the last closes it.
TEST_F(CanvasWidgetWiring, AWorkersPassRunsTheDialogModallyUntilFinished)
{
    GLWidget& canvas = *main.canvas;
    CanvasCore& core = canvas.GetCore();
    AddFilledStroke(core, 6);
    SetFillPolygons(core, true);
    DialogRecorder recorder(canvas.GetDialogProcessing());
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    auto watchdog = vz_test::ArmModal([](QWidget*) {}, 20000);
    std::thread worker([thread] {
        emit thread->RepaintStarted();
        for (int i = 0; i < 3; ++i)
            emit thread->Progress(i, 3, 0, false);
        emit thread->RepaintFinished(false, false, false);
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return !recorder.mEvents.empty() && recorder.mEvents.back() == "hidden"; }));
    watchdog->disarmed = true;
    EXPECT_FALSE(watchdog->timedOut);
    int const step = core.Painter().GetBrushVantu()->PolygonsPerPointCurrent();
    std::vector<std::string> const expected = {
        "shown",
        "value " + std::to_string(step) + " modal",
        "value " + std::to_string(2 * step) + " modal",
        "value " + std::to_string(3 * step) + " modal",
        "hidden",
    };
    EXPECT_EQ(expected, recorder.mEvents);
    // The finished pass turns polygon fill off.
    EXPECT_FALSE(
        core.Objects().brushVantu->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS)->GetValue());
}

TEST_F(CanvasWidgetWiring, EscInTheDialogAsksToCancelAndTheDialogWaitsForTheEnd)
{
    GLWidget& canvas = *main.canvas;
    CanvasCore& core = canvas.GetCore();
    AddFilledStroke(core, 6);
    SetFillPolygons(core, true);
    std::vector<int> keys;
    QObject::connect(&canvas, &GLWidget::EventPressFromGlWidgetChanged,
                     [&keys](QKeyEvent event) { keys.push_back(event.key()); });
    DialogProcessing* dialog = canvas.GetDialogProcessing();
    std::atomic<bool> go{false};
    bool visibleAfterEsc = false;
    bool visibleAfterCloseRequest = false;
    auto driver = vz_test::ArmModal(
        [&](QWidget* modal) {
            EXPECT_EQ(dialog, modal);
            QTest::keyClick(modal, Qt::Key_Escape);
            visibleAfterEsc = modal->isVisible();
            // A window-close request is refused too.
            QCloseEvent close;
            QCoreApplication::sendEvent(modal, &close);
            visibleAfterCloseRequest = modal->isVisible();
            go = true;
        },
        20000);
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    std::thread worker([thread, &go] {
        emit thread->RepaintStarted();
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        emit thread->Progress(-1, 1, 0, false);
        emit thread->RepaintFinished(false, false, true);
    });
    bool const ended = PumpUntil([&] { return go && !dialog->isVisible(); });
    worker.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(driver->driven);
    EXPECT_FALSE(driver->timedOut);
    EXPECT_TRUE(visibleAfterEsc);
    EXPECT_TRUE(visibleAfterCloseRequest);
    EXPECT_EQ(std::vector<int>{Qt::Key_Escape}, keys);
}

TEST_F(CanvasWidgetWiring, QuittingStopsTheRepaintThread)
{
    GLWidget& canvas = *main.canvas;
    CanvasCore& core = canvas.GetCore();
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    // Idle: returns at once.
    core.OnAboutToQuit();
    EXPECT_FALSE(thread->IsRunning());

    // Running (no polygon fill, so no dialog): returns once the pass has ended.
    LayerEditable* layer = AddFilledStroke(core, 400);
    SetFillPolygons(core, false);
    core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
    core.OnAboutToQuit();
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_TRUE(thread->wait(0));
    QCoreApplication::processEvents();
}

// The re-render's start reached through an event loop inside a call of the finished-holder:
// a close added then would run before the modal start, which would never return.
TEST_F(CanvasWidgetWiring, AStartInsideTheFinishedCallsShowsNoDialog)
{
    GLWidget& canvas = *main.canvas;
    CanvasCore& core = canvas.GetCore();
    AddFilledStroke(core, 6);
    SetFillPolygons(core, true);
    bool returned = false;
    core.Rerender().GetFinishedEvents().Add(
        [&] {
            core.Rerender().ThreadStarted();
            returned = true;
        },
        false);
    auto watchdog = vz_test::ArmModal([](QWidget*) {}, 10000);
    core.Rerender().GetFinishedEvents().Process();
    watchdog->disarmed = true;
    EXPECT_TRUE(returned);
    EXPECT_FALSE(watchdog->timedOut);
    EXPECT_FALSE(watchdog->driven);
    EXPECT_TRUE(core.Rerender().GetFinishedEvents().IsEmpty());
    SetFillPolygons(core, false);
}

// Back-to-back polygon-fill re-renders of a two-point stroke (an empty bar): each shows the
// dialog and each closes it; none is left waiting.
TEST_F(CanvasWidgetWiring, ManyShortFilledRerendersNeverBlock)
{
    GLWidget& canvas = *main.canvas;
    CanvasCore& core = canvas.GetCore();
    LayerEditable* layer = AddFilledStroke(core, 2);
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    DialogProcessing* dialog = canvas.GetDialogProcessing();
    bool stuck = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        stuck = true;
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        dialog->close();
    });
    guard.start(120000);
    // Connected after the canvas: runs after its slot for the same pass.
    int finished = 0;
    QObject::connect(thread, &StrokeRepaintThread::RepaintFinished, &main.window,
                     [&finished] { ++finished; });
    int shown = 0;
    DialogRecorder recorder(dialog);
    int rounds = 0;
    for (; rounds < 300 && !stuck; ++rounds) {
        SetFillPolygons(core, true);
        core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
        if (!PumpUntil([&] { return stuck || (finished == rounds + 1 && !dialog->isVisible()); }))
            break;
    }
    for (std::string const& e : recorder.mEvents)
        shown += e == "shown" ? 1 : 0;
    EXPECT_EQ(300, shown);
    guard.stop();
    EXPECT_FALSE(stuck);
    EXPECT_EQ(300, rounds);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CanvasWidgetWiring, ThePolygonFillRerenderShowsRenderingWithARisingBar)
{
    GLWidget& canvas = *main.canvas;
    CanvasCore& core = canvas.GetCore();
    LayerEditable* layer = AddFilledStroke(core, 40);
    DialogProcessing* dialog = canvas.GetDialogProcessing();
    QProgressBar* bar = ProgressBar(dialog);
    std::vector<int> values;
    QString label;
    QString shot;
    auto driver = vz_test::ArmModal(
        [&](QWidget* modal) {
            EXPECT_EQ(dialog, modal);
            // Read while shown: closing the box puts its idle text back.
            label = dialog->findChild<QLabel*>() ? dialog->findChild<QLabel*>()->text() : QString();
            values.push_back(bar->value());
            // A hang guard, not a timing check: the bar moves with the pass's points.
            for (int i = 0; i < 3000 && bar->value() <= values[0] && modal->isVisible(); ++i)
                QTest::qWait(10);
            values.push_back(bar->value());
            shot = vz_test::Screenshot("canvas_processing_dialog");
        },
        120000);
    SetFillPolygons(core, true);
    core.Rerender().Run(true, layer->mpPath.get(), layer->GetId(), false);
    StrokeRepaintThread* thread = core.GetStrokeRepaintThread();
    ASSERT_TRUE(PumpUntil([&] { return driver->driven && !thread->IsRunning() && !dialog->isVisible(); }));
    EXPECT_FALSE(driver->timedOut);
    EXPECT_EQ(QString("Rendering..."), label);
    ASSERT_EQ(2u, values.size());
    EXPECT_GT(values[1], values[0]);
    EXPECT_FALSE(shot.isEmpty());
}

// The widget's k-th own allocation fails, for every k: the exception reaches the caller,
// the cursor manager keeps no widget and a dialog already made stays a hidden child of the
// main window.
TEST(CanvasWidgetConstruction, AFailedAllocationUnwindsTheConstruction)
{
    QWidget window;
    message_box_parent(&window);
    int built = 0;
    int k = 1;
    for (; k < 200; ++k) {
        SCOPED_TRACE(k);
        CursorManager::GetInstance().SetTargetWidget(nullptr);
        int count = 0;
        GLWidget::sAllocationHook = [&count, k] {
            if (++count == k)
                throw std::bad_alloc();
        };
        bool threw = false;
        try {
            CaptureStdout quiet;
            std::unique_ptr<GLWidget> canvas(new GLWidget(&window));
            built = count;
        } catch (std::bad_alloc const&) {
            threw = true;
        }
        GLWidget::sAllocationHook = nullptr;
        EXPECT_EQ(nullptr, CursorManager::GetInstance().GetTargetWidget());
        for (DialogProcessing* dialog : window.findChildren<DialogProcessing*>())
            EXPECT_TRUE(dialog->isHidden());
        if (!threw)
            break;
    }
    // Every allocation of a complete construction was made to fail once.
    EXPECT_EQ(built + 1, k);
    EXPECT_GT(built, 10);
    EXPECT_LE(window.findChildren<DialogProcessing*>().size(), 2);
}
