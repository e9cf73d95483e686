// Keys over the canvas as the main window gives them their meaning: one table of press and
// release sequences on the real window, each step followed by the effect it must have.
#include "commands_support.h"

#include "frame_generator.h"
#include "loopback_server.h"
#include "support/modal_box.h"

#include "common/qt/settings.h"
#include "common/qt/thread_base.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/input/hand_tracking/leap_motion_controller.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/view/viewport.h"

#include <QPushButton>
#include <QSpinBox>

#include <functional>
#include <string>
#include <vector>

using namespace vz_commands;

namespace {

// One step of a sequence: a key pressed, released or clicked on the canvas (with the
// modifiers held around it), or something done with the pointer; then the effect, polled.
struct Step
{
    enum Kind
    {
        PRESS,
        RELEASE,
        CLICK,
        DO,
    };
    Kind kind;
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    std::function<void()> act = {};
    std::function<bool()> then = {};
};

Step Press(int key, std::function<bool()> then = {})
{
    return {Step::PRESS, key, Qt::NoModifier, {}, std::move(then)};
}
Step Release(int key, std::function<bool()> then = {})
{
    return {Step::RELEASE, key, Qt::NoModifier, {}, std::move(then)};
}
Step Click(int key, Qt::KeyboardModifiers modifiers, std::function<bool()> then)
{
    return {Step::CLICK, key, modifiers, {}, std::move(then)};
}
Step Do(std::function<void()> act, std::function<bool()> then = {})
{
    return {Step::DO, 0, Qt::NoModifier, std::move(act), std::move(then)};
}

struct Sequence
{
    std::string name;
    std::function<void()> setup;
    std::vector<Step> steps;
};

// The Edit menu's tool items in menu order: PAINT, then the modes from EDIT on.
std::size_t ToolItem(EditorMods::Enum mode)
{
    return mode == EditorMods::PAINT ? 0 : static_cast<std::size_t>(mode - EditorMods::EDIT + 1);
}

Coord2d<float> Centre(BoundingBoxEditor const* box)
{
    return box && box->HasHandles() ? box->mHandles[BoundingBoxEditor::CENTRE] : Coord2d<float>{-1e9f, -1e9f};
}

} // namespace

class KeysTest : public MainWindowTest
{
protected:
    void Run(MainWindow& window, std::vector<Sequence> const& sequences)
    {
        GLWidget* canvas = window.GetGLWidget();
        for (Sequence const& sequence : sequences) {
            if (sequence.setup)
                sequence.setup();
            Wait(100);
            for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
                Step const& step = sequence.steps[i];
                QApplication::setActiveWindow(&window);
                auto const key = static_cast<Qt::Key>(step.key);
                switch (step.kind) {
                    case Step::PRESS:
                        QTest::keyPress(canvas, key, step.modifiers);
                        break;
                    case Step::RELEASE:
                        QTest::keyRelease(canvas, key, step.modifiers);
                        break;
                    case Step::CLICK:
                        QTest::keyClick(canvas, key, step.modifiers);
                        break;
                    case Step::DO:
                        step.act();
                        break;
                }
                if (step.then) {
                    EXPECT_TRUE(QTest::qWaitFor(step.then, WAIT_CAP_MS))
                        << sequence.name << ", step " << i + 1;
                }
            }
        }
    }

    static void SelectTool(MainWindow& window, EditorMods::Enum mode)
    {
        window.GetEditorToolActions()[ToolItem(mode)]->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Core(window).Painter().GetEditor()->GetMod() == mode; },
                                    WAIT_CAP_MS))
            << "mode " << mode << " is " << Core(window).Painter().GetEditor()->GetMod()
            << " on a layer of type " << CurrentType(Core(window));
    }

    // Whether the controls panel's tool buttons show the mode.
    static bool ButtonShows(MainWindow& window, char const* button)
    {
        auto* b = window.GetPanelControls()->findChild<QPushButton*>(button);
        return b && b->isChecked();
    }

    // A picture being placed over the canvas.
    static void StartPlacing(MainWindow& window)
    {
        CanvasCore& core = Core(window);
        if (core.Painter().GetScalableImage())
            return;
        QImage picture(64, 48, QImage::Format_ARGB32);
        picture.fill(QColor(200, 40, 40));
        core.Placing().ImportPicture(picture);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return core.Painter().GetScalableImage() != nullptr; }, WAIT_CAP_MS));
        Wait(100);
    }

    static void StopPlacing(MainWindow& window)
    {
        CanvasCore& core = Core(window);
        if (core.Painter().GetScalableImage())
            core.Painter().CancelScalableImage();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return core.Painter().GetScalableImage() == nullptr; }, WAIT_CAP_MS));
    }
};

TEST_F(KeysTest, PressAndReleaseSequencesOverTheCanvas)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    Editor* editor = core.Painter().GetEditor();
    Viewport* viewport = core.Painter().GetViewport();
    GLWidget* canvas = window->GetGLWidget();

    // A bitmap layer under a vector layer with one stroke.
    NewVectorLayer(*window);
    PaintStroke(*window);
    ASSERT_NE(editor->GetPath(), nullptr);
    ASSERT_FALSE(editor->GetPath()->mPoints.empty());
    // Placed pictures add layers: the two are found by their kind.
    auto firstOf = [&](LayerType::Enum type) {
        LayerManager* layers = core.Painter().GetLayerManager();
        for (int position = 0; position < layers->GetLayerCount(); ++position)
            if (layers->GetLayerAt(position)->GetType() == type)
                return position;
        return -1;
    };
    auto onBitmap = [&] { SelectLayer(*window, firstOf(LayerType::BITMAP)); };
    auto onVector = [&] { SelectLayer(*window, firstOf(LayerType::VECTOR)); };

    LayerStack before;
    auto remember = [&] { before = Layers(core); };
    Coord2d<float> offset{0.0f, 0.0f};
    auto rememberOffset = [&] { offset = viewport->mOffset; };
    QPoint const middle = canvas->mapToGlobal(canvas->rect().center());
    auto drag = [&] {
        remember();
        rememberOffset();
        vz_test::xtest_move(middle - QPoint(50, 0));
        Wait(60);
        vz_test::xtest_left_button(true);
        for (int i = 1; i <= 10; ++i) {
            vz_test::xtest_move(middle - QPoint(50, 0) + QPoint(10 * i, 0));
            Wait(30);
        }
        vz_test::xtest_left_button(false);
        Wait(200);
    };
    auto panned = [&] {
        float const expected = 100.0f / viewport->mScale;
        return std::abs(viewport->mOffset.x - offset.x - expected) < 3.0f &&
               std::abs(viewport->mOffset.y - offset.y) < 3.0f && Layers(core) == before;
    };
    auto painted = [&] {
        return Layers(core) != before && viewport->mOffset.x == offset.x && viewport->mOffset.y == offset.y &&
               !core.GetPendingStroke().GetBitmap();
    };

    // Control's temporary tool.
    auto inMode = [&](EditorMods::Enum mode, char const* button) {
        return [&, mode, button] { return editor->GetMod() == mode && ButtonShows(*window, button); };
    };
    auto toolIn = [&](EditorMods::Enum mode) {
        return [&, mode] {
            onVector();
            SelectTool(*window, mode);
        };
    };

    // Placing a picture.
    auto placing = [&] {
        onBitmap();
        StopPlacing(*window);
        remember();
        StartPlacing(*window);
    };
    auto cancelled = [&] { return core.Painter().GetScalableImage() == nullptr && Layers(core) == before; };
    auto placed = [&] { return core.Painter().GetScalableImage() == nullptr && Layers(core) != before; };
    auto centreScaling = [&](bool on) {
        return [&, on] {
            ScalableImage* image = core.Painter().GetScalableImage();
            return image && image->GetBoxEditor()->mCentrePivot == on;
        };
    };

    // Arrows: the box the keys move; its centre and the re-render requests run so far, as they
    // were just before the key and as the key left the box. Taken as the key goes: the box and
    // the requests may move on before a poll would see them (a request made since the key
    // stays counted, whatever follows it).
    std::function<BoundingBoxEditor*()> box;
    Coord2d<float> centre{0.0f, 0.0f};
    Coord2d<float> moved{0.0f, 0.0f};
    int requests = 0;
    // The requests the set-up or an earlier key parked are run first.
    auto settled = [&] {
        ASSERT_TRUE(Settle(core));
        centre = Centre(box());
        requests = core.Rerender().GetLastRequest().count;
    };
    auto arrowsOn = [&](std::function<void()> setup, std::function<BoundingBoxEditor*()> which) {
        return [&, setup, which] {
            setup();
            box = which;
            settled();
        };
    };
    // The arrow key: the box moved by (dx, dy) as the key was handled; with rerender, a
    // re-render of the stroke requested since.
    auto arrow = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, float dx, float dy, bool rerender) {
        return Do(
            [&, key, modifiers] {
                settled();
                QTest::keyClick(canvas, key, modifiers);
                moved = Centre(box());
            },
            [&, dx, dy, rerender] {
                return moved.x == centre.x + dx && moved.y == centre.y + dy &&
                       (!rerender || core.Rerender().GetLastRequest().count > requests);
            });
    };
    // Arrows: 1 pixel, or 10 with any of Shift, Control and Alt, in each direction; then the
    // steps after.
    auto arrowMoves = [&](bool rerender, std::vector<Step> after) {
        std::vector<Step> steps = {arrow(Qt::Key_Left, Qt::NoModifier, -1, 0, rerender),
                                   arrow(Qt::Key_Up, Qt::ShiftModifier, 0, -10, rerender),
                                   arrow(Qt::Key_Right, Qt::ControlModifier, 10, 0, rerender),
                                   arrow(Qt::Key_Down, Qt::AltModifier, 0, 10, rerender)};
        steps.insert(steps.end(), after.begin(), after.end());
        return steps;
    };
    auto pictureBox = [&] { return core.Painter().GetScalableImage()->GetBoxEditor(); };
    auto strokeBox = [&] { return editor->GetStrokeBoxEditor(); };
    auto stringBox = [&] { return editor->GetStringBoxEditor(); };

    // The generative brush's size.
    ParameterInt* size =
        core.Painter().GetBrushVantu()->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);
    // A running re-render writes the brush's values at its frames.
    auto sizeNow = [&] {
        ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
        return static_cast<int>(size->GetValue());
    };
    int sizeBefore = 0;
    auto midSize = [&] {
        StopPlacing(*window);
        {
            ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
            size->SetOutputValue(100.0f);
        }
        sizeBefore = sizeNow();
    };
    auto smaller = [&] { return sizeNow() < sizeBefore; };
    auto larger = [&] { return sizeNow() > sizeBefore; };

    // Brush-icon mode.
    QStringList saved;
    QObject::connect(canvas, &GLWidget::SaveNewBrush, [&saved](QString name) { saved << name; });
    auto* name = canvas->GetNewBrushLineEdit();
    ASSERT_NE(name, nullptr);
    auto iconMode = [&] {
        onBitmap();
        // The mode does not start while a re-render runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !core.Painter().GetStrokeRepaintThreadBase()->IsRunning(); },
                                    WAIT_CAP_MS));
        core.Painter().SetIsDrawingBrushIcon(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return core.BrushIcon().IsOn(); }, WAIT_CAP_MS));
        name->setText("Keys brush");
        saved.clear();
    };
    auto iconLeft = [&](QStringList names) {
        return [&, names] { return !core.BrushIcon().IsOn() && saved == names; };
    };

    QMenuBar* bar = window->GetMenuBar();
    auto fullScreenBarHidden = [&] {
        window->GetActionFullscreen()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen(); }, WAIT_CAP_MS));
        bar->hide();
    };
    auto windowBack = [&] {
        return !window->isFullScreen() && !window->GetActionFullscreen()->isChecked() && bar->isVisible();
    };

    Run(*window,
        {
            // Space pans while held: a drag moves the view and paints nothing; released, the
            // same drag paints.
            {"space",
             onBitmap,
             {Press(Qt::Key_Space, [&] { return core.Input().IsSpaceKeyPressed(); }), Do(drag, panned),
              Release(Qt::Key_Space, [&] { return !core.Input().IsSpaceKeyPressed(); }), Do(drag, painted)}},
            // Control in Edit gives Add & Remove until it is released.
            {"control in edit",
             toolIn(EditorMods::EDIT),
             {Press(Qt::Key_Control, inMode(EditorMods::ADD_REMOVE_POINT, "buttonEditorAddRemovePoint")),
              Release(Qt::Key_Control, inMode(EditorMods::EDIT, "buttonEditorEdit"))}},
            {"control in group edit",
             toolIn(EditorMods::SOFT_SELECTION),
             {Press(Qt::Key_Control, inMode(EditorMods::ADD_REMOVE_POINT, "buttonEditorAddRemovePoint")),
              Release(Qt::Key_Control, inMode(EditorMods::SOFT_SELECTION, "buttonEditorSoftSelection"))}},
            // A tool picked while Control is held stays; the next press saves its own mode.
            {"tool changed while control is held",
             toolIn(EditorMods::EDIT),
             {Press(Qt::Key_Control, inMode(EditorMods::ADD_REMOVE_POINT, "buttonEditorAddRemovePoint")),
              Do([&] { SelectTool(*window, EditorMods::SCALE_ROTATE); }),
              Release(Qt::Key_Control,
                      [&] {
                          return inMode(EditorMods::SCALE_ROTATE, "buttonEditorScaleRotate")() &&
                                 core.Input().IsEditorModeSwitched();
                      }),
              Do([&] { SelectTool(*window, EditorMods::SOFT_SELECTION); }),
              Press(Qt::Key_Control,
                    [&] {
                        return inMode(EditorMods::ADD_REMOVE_POINT, "buttonEditorAddRemovePoint")() &&
                               core.Input().GetEditorModeBeforeControl() == EditorMods::SOFT_SELECTION;
                    }),
              Release(Qt::Key_Control, inMode(EditorMods::SOFT_SELECTION, "buttonEditorSoftSelection"))}},
            {"control in paint",
             toolIn(EditorMods::PAINT),
             {Press(Qt::Key_Control,
                    [&] {
                        return inMode(EditorMods::PAINT, "buttonEditorPaint")() &&
                               !core.Input().IsEditorModeSwitched();
                    }),
              Release(Qt::Key_Control, inMode(EditorMods::PAINT, "buttonEditorPaint"))}},
            // While a picture is placed.
            {"esc while placing", placing, {Click(Qt::Key_Escape, Qt::NoModifier, cancelled)}},
            {"return while placing", placing, {Click(Qt::Key_Return, Qt::NoModifier, placed)}},
            {"enter while placing", placing, {Click(Qt::Key_Enter, Qt::NoModifier, placed)}},
            {"control while placing",
             placing,
             {Press(Qt::Key_Control, centreScaling(true)), Release(Qt::Key_Control, centreScaling(false)),
              Click(Qt::Key_Escape, Qt::NoModifier, cancelled)}},
            {"arrows move the placed picture", arrowsOn(placing, pictureBox),
             arrowMoves(false, {Click(Qt::Key_Escape, Qt::NoModifier, cancelled)})},
            {"arrows move the stroke's box", arrowsOn(toolIn(EditorMods::SCALE_ROTATE), strokeBox),
             arrowMoves(true, {})},
            {"arrows move the first string's box", arrowsOn(toolIn(EditorMods::DRAW_START), stringBox),
             arrowMoves(true, {})},
            // Without a box nothing moves and nothing is re-rendered.
            {"arrows without a box",
             arrowsOn(toolIn(EditorMods::EDIT), strokeBox),
             {Click(Qt::Key_Left, Qt::ShiftModifier,
                    [&] {
                        Wait(200);
                        return Centre(strokeBox()).x == centre.x &&
                               core.Rerender().GetLastRequest().count == requests;
                    })}},
            // Brush size.
            {"[", midSize, {Click(0x5B, Qt::NoModifier, smaller)}},
            {"0xDA", midSize, {Click(0xDA, Qt::NoModifier, smaller)}},
            {"]", midSize, {Click(0x5D, Qt::NoModifier, larger)}},
            {")", midSize, {Click(0x29, Qt::NoModifier, larger)}},
            {"0xC4", midSize, {Click(0xC4, Qt::NoModifier, larger)}},
            // Brush-icon mode: Esc cancels, Return saves under the name typed.
            {"esc in brush-icon mode", iconMode, {Click(Qt::Key_Escape, Qt::NoModifier, iconLeft({}))}},
            {"return in brush-icon mode",
             iconMode,
             {Click(Qt::Key_Return, Qt::NoModifier, iconLeft({"Keys brush"}))}},
            // Esc leaves full screen and brings back a hidden menu bar.
            {"esc in full screen", fullScreenBarHidden, {Click(Qt::Key_Escape, Qt::NoModifier, windowBack)}},
        });
    vz_test::Screenshot("main_window_keys");
}

// A Shift that the hand-tracking hook turns into a pointer press goes no further: with the
// stroke's box active every other key would give the canvas the focus.
TEST_F(KeysTest, AShiftTakenByTheHandTrackingHookGoesNoFurther)
{
    vz_test::LoopbackTrackingServer server;
    qputenv("VZ_HAND_TRACKING_URL", server.Url().toString().toUtf8());
    {
        Settings settings;
        settings.setValue("leap/enabled", "1");
        settings.setValue("leap/mouse_press", "0");
    }
    auto window = Start();
    qunsetenv("VZ_HAND_TRACKING_URL");
    window->resize(900, 700);
    CanvasCore& core = Core(*window);
    NewVectorLayer(*window);
    PaintStroke(*window);
    window->GetEditorToolActions()[ToolItem(EditorMods::SCALE_ROTATE)]->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core.Painter().GetEditor()->GetMod() == EditorMods::SCALE_ROTATE; }, WAIT_CAP_MS));
    LeapMotionController* leap = window->GetGLWidget()->GetLeapMotionController();
    ASSERT_NE(leap, nullptr);
    ASSERT_TRUE(vz_test::wait_until([&] { return server.Handshakes() == 1; }));

    // A widget of the controls panel that takes the focus; keys it ignores reach the window.
    QWidget* field = nullptr;
    for (QWidget* w : window->GetPanelControls()->findChildren<QSpinBox*>())
        if (w->isVisible() && w->focusPolicy() != Qt::NoFocus) {
            field = w;
            break;
        }
    ASSERT_NE(field, nullptr);

    struct Case
    {
        char const* name;
        int pointables; // in the last tracking frame: the hook acts only with one in view
        bool consumed;
    };
    for (Case const& c : {Case{"finger in view", 1, true}, Case{"nothing in view", 0, false}}) {
        vz_test::TrackingFrameGenerator frame;
        frame.AddHand(7);
        // Far right of the screen, beside the window: the synthesised press hits nothing.
        for (int i = 0; i < c.pointables; ++i)
            frame.AddPointable(10 + i, 7, 0.98f, 0.5f);
        server.Send(frame.Message());
        ASSERT_TRUE(vz_test::wait_until([&] {
            return static_cast<int>(leap->GetFrame().pointables.size()) == c.pointables;
        })) << c.name;
        QApplication::setActiveWindow(window.get());
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, WAIT_CAP_MS)) << c.name;
        QTest::keyPress(field, Qt::Key_Shift);
        QTest::keyRelease(field, Qt::Key_Shift);
        // A key left to the window moves the focus to the canvas; then a moment for a wrong move.
        if (!c.consumed)
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->GetGLWidget()->hasFocus(); }, WAIT_CAP_MS))
                << c.name;
        Wait(100);
        EXPECT_EQ(field->hasFocus(), c.consumed) << c.name;
        EXPECT_EQ(window->GetGLWidget()->hasFocus(), !c.consumed) << c.name;
        EXPECT_FALSE(leap->IsPressed()) << c.name;
    }
}

// While a text field has the focus the keys that are also shortcuts edit the field and
// trigger nothing.
TEST_F(KeysTest, TextFieldsKeepTheKeysThatAreAlsoShortcuts)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    NewVectorLayer(*window);
    PaintStroke(*window);
    // The tool items are enabled on a vector layer; a zoom other than 100 % shows "0".
    for (int i = 0; i < 2; ++i) {
        float const was = core.Painter().GetViewport()->mScale;
        core.ZoomIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetViewport()->mScale > was; }, WAIT_CAP_MS));
    }
    float const scale = core.Painter().GetViewport()->mScale;
    ASSERT_GT(scale, 1.0f);
    int fired = 0;
    for (QAction* action : window->actions())
        QObject::connect(action, &QAction::triggered, [&fired] { ++fired; });
    ASSERT_GT(window->actions().size(), 30);
    LayerStack const layers = Layers(core);
    int const steps = core.Painter().GetActions()->GetCount();
    EditorMods::Enum const mode = core.Painter().GetEditor()->GetMod();

    // Each key typed, then the field's text (null: not checked).
    struct Typed
    {
        QKeySequence keys;
        char const* text;
    };
    std::vector<Typed> const typing = {{QKeySequence("1"), "1"},       {QKeySequence("0"), "10"},
                                       {QKeySequence("-"), "10-"},     {QKeySequence("+"), "10-+"},
                                       {QKeySequence("="), "10-+="},   {QKeySequence(Qt::Key_Home), "10-+="},
                                       {QKeySequence::Delete, "0-+="}, {QKeySequence("Ctrl+Z"), "10-+="}};

    // The new brush's name field.
    core.Painter().SetIsDrawingBrushIcon(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.BrushIcon().IsOn(); }, WAIT_CAP_MS));
    auto* name = window->GetGLWidget()->GetNewBrushLineEdit();
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->isVisible(); }, WAIT_CAP_MS));
    name->clear();
    QApplication::setActiveWindow(window.get());
    name->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, WAIT_CAP_MS));
    for (Typed const& t : typing) {
        QTest::keySequence(name, t.keys);
        EXPECT_EQ(name->text(), t.text) << t.keys.toString().toStdString();
        EXPECT_EQ(fired, 0) << t.keys.toString().toStdString();
    }
    vz_test::Screenshot("main_window_keys_in_brush_name");
    core.BrushIcon().Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !core.BrushIcon().IsOn(); }, WAIT_CAP_MS));

    // The detail spin box of the HiRes dialog.
    MainWindow::sAskHook = [](QString const&) { return static_cast<int>(DialogQuestion::Yes); };
    QString spinText;
    int firedInDialog = -1;
    auto dialog = vz_test::ArmModal([&](QWidget* modal) {
        auto* spin = modal->findChild<QSpinBox*>("spinboxDetail");
        ASSERT_NE(spin, nullptr);
        spin->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return spin->hasFocus(); }, WAIT_CAP_MS));
        spin->selectAll();
        for (Typed const& t : typing)
            QTest::keySequence(QApplication::focusWidget(), t.keys);
        spinText = spin->text();
        firedInDialog = fired;
        static_cast<QDialog*>(modal)->reject();
    });
    window->HiresRender();
    EXPECT_TRUE(dialog->driven);
    EXPECT_EQ(firedInDialog, 0);
    EXPECT_FALSE(spinText.isEmpty());

    Wait(200);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(core.Painter().GetViewport()->mScale, scale);
    EXPECT_EQ(Layers(core), layers);
    EXPECT_EQ(core.Painter().GetActions()->GetCount(), steps);
    EXPECT_EQ(core.Painter().GetEditor()->GetMod(), mode);
}
