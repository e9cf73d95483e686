// The tools panel beside the canvas in the test window, tried as a new user would: drag
// sliders, click buttons, press the tool keys, paint, undo and redo, edit a vector stroke.
#include "support/modal_box.h"
#include "support/panels/canvas_input.h"
#include "support/panels/panels_test_window.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/widgets/qslider_click_n_go.h"
#include "vantu/view/mouse.h"

#include "ui_panel_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

using vz_test::stroke;

// Gives a point in the slider's own coordinates, at a fraction of its width and half its height:
// on a slider 200 pixels wide, 0.25 gives x = 50. The fraction is of the widget's width, not of
// the value range, so the callers check bounds and agreement instead of an exact value.
QPoint groove_point(QSlider* s, double fraction)
{
    return QPoint(static_cast<int>(s->width() * fraction), s->height() / 2);
}

using vz_test::WAIT_CAP_MS;

// Sends the key to the window and not to a widget, then runs the event loop for 80 ms so that its
// effects can arrive. The check after V on the bitmap layer does no polling of its own and rests
// on this wait.
void key(QWidget* window, Qt::Key k)
{
    QTest::keyClick(window, k);
    QTest::qWait(80);
}

struct Trial : ::testing::Test
{
    // The assertion is fatal, so googletest skips the test body when the window or its core does
    // not come up.
    void SetUp() override { ASSERT_TRUE(window.ShowAndWaitForCore(1100, 920)); }
    Ui_PanelControls& Ui() { return *window.GetControls()->GetUi(); }
    CanvasCore& Core() { return window.GetCanvas()->GetCore(); }
    void Shot(char const* name) { EXPECT_FALSE(vz_test::Screenshot(name).isEmpty()) << name; }

    // The palette panel beside the tools keeps its swatches in a home of the test's own.
    vz_test::NewHome home;
    // Declared after the home because members are built in order and destroyed in reverse: the
    // home is in place before the window starts and outlasts it.
    vz_test::PanelsTestWindow window;
};

// One long session in which each step starts from what the previous one left behind: the current
// tool, the number of undo steps, the current layer. Moving a step changes what the later ones
// see.
TEST_F(Trial, NewUserTriesTheToolsPanel)
{
    Ui_PanelControls& ui = Ui();
    BrushVantu* vantu = Core().Painter().GetBrushVantu();
    Shot("panel_brush_section");

    // Drag "Size" and "Opacity": the parameters follow the sliders' positions.
    auto* size = vantu->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM);
    // The size range is 1 to 300, so a release a quarter of the way along lands near 75. The exact
    // value depends on the slider's width, hence the loose bound of 150 below.
    vz_test::drag_on(ui.sliderBrushSize, groove_point(ui.sliderBrushSize, 0.5),
                     groove_point(ui.sliderBrushSize, 0.25));
    EXPECT_EQ(ui.spinboxBrushSize->value(), ui.sliderBrushSize->value());
    EXPECT_EQ(size->GetValue(), ui.sliderBrushSize->value()) << "PART_NUM maps 1..300 onto itself";
    EXPECT_LT(ui.sliderBrushSize->value(), 150);
    auto* opacity = vantu->mParameters.GetFloat(BrushVantuParameterIds::OPACITY);
    vz_test::drag_on(ui.sliderBrushOpacity, groove_point(ui.sliderBrushOpacity, 0.2),
                     groove_point(ui.sliderBrushOpacity, 0.8));
    EXPECT_GT(ui.sliderBrushOpacity->value(), 60);
    // The widget counts in percent and the parameter in fractions: 80 on the slider is stored as
    // 0.8.
    EXPECT_NEAR(opacity->GetValue(), ui.sliderBrushOpacity->value() / 100.0f, 1e-6);

    // "Ribbon".
    QTest::mouseClick(ui.buttonRibbon, Qt::LeftButton);
    EXPECT_EQ(vantu->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->GetValue(), 2);
    EXPECT_EQ(ui.label_Brush_Type->text(), "Ribbon");

    // The tool keys, window-wide.
    struct KeyCase
    {
        Qt::Key key;
        int tool;
        BrushId::Enum brush;
        char const* shot;
    };
    // Q comes last so that the loop ends on tool 0 with the generative brush current. Its null
    // name skips the screenshot, as that section was already taken at the start.
    KeyCase const keys[] = {{Qt::Key_E, 2, BrushId::ERASER, "panel_eraser_section"},
                            {Qt::Key_A, 1, BrushId::SIMPLE, "panel_pen_section"},
                            {Qt::Key_F, 3, BrushId::FILL, "panel_fill_section"},
                            {Qt::Key_Q, 0, BrushId::VANTU, nullptr}};
    for (KeyCase const& k : keys) {
        key(&window, k.key);
        // Polls the tool and the brush together, since a key press has to change both, and returns
        // as soon as they match.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return window.GetControls()->GetTool() == k.tool &&
                       Core().Painter().GetBrushManager()->mCurrentBrushId == k.brush;
            },
            WAIT_CAP_MS))
            << "key " << k.key << ": tool " << window.GetControls()->GetTool() << ", brush "
            << Core().Painter().GetBrushManager()->mCurrentBrushId;
        if (k.shot)
            Shot(k.shot);
    }
    key(&window, Qt::Key_V); // vector edit is disabled on a bitmap layer
    EXPECT_EQ(window.GetControls()->GetTool(), 0);

    // The pen's "Darken", picked from the list with the keyboard.
    key(&window, Qt::Key_A);
    ui.comboboxBrushSimpleBlending->setFocus();
    // Each Down moves the closed list by one item, so two presses go from index 0 to index 2, the
    // number the parameter must then hold.
    QTest::keyClick(ui.comboboxBrushSimpleBlending, Qt::Key_Down);
    QTest::keyClick(ui.comboboxBrushSimpleBlending, Qt::Key_Down);
    EXPECT_EQ(ui.comboboxBrushSimpleBlending->currentText(), "Darken");
    EXPECT_EQ(
        Core().Objects().brushSimple->mParameters.GetEnum(BrushSimpleParameterIds::BLENDING_MODE)->GetValue(),
        2);
    key(&window, Qt::Key_Q);

    // Paint a stroke on the canvas, then undo and redo it with the panel's buttons.
    GLWidget* canvas = window.GetCanvas();
    // Counts are taken relative to this one, because the history may already hold steps before the
    // stroke.
    int const before = Core().Painter().GetActions()->GetCount();
    QSignalSpy clicked(canvas, &GLWidget::MouseClicked);
    stroke(canvas, QPoint(300, 330), QPoint(600, 480));
    EXPECT_EQ(clicked.count(), 1);
    // The strings settle after the release; the stroke's step follows.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Core().Painter().GetActions()->GetCount() != before; }, WAIT_CAP_MS));
    Shot("panel_after_stroke");
    // Fatal, because the undo and redo checks below calculate their positions from this count. The
    // message prints the state that decides whether a stroke is drawn and recorded.
    ASSERT_EQ(Core().Painter().GetActions()->GetCount(), before + 1)
        << "canDraw " << Core().Painter().GetBrushManager()->mCanDraw << " brush "
        << Core().Painter().GetBrushManager()->mCurrentBrushId << " visible "
        << Core().Painter().GetLayerManager()->IsCurrentLayerVisible() << " recording "
        << Core().Painter().GetActions()->GetRecordingSuspended() << " drawing "
        << Core().Painter().GetBrushManager()->mpCurrentBrush->IsDrawing() << " pressed "
        << Core().Painter().GetMouseGui()->button_pressed;
    // Undo and redo run in the canvas loop's passes.
    QTest::mouseClick(ui.buttonUndo, Qt::LeftButton);
    // The current step is an index from zero. With before = 1 the stroke makes the count 2 and the
    // current step 1; undo takes it to 0 and redo back to 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Core().Painter().GetActions()->GetCurrent() == before - 1; },
                                WAIT_CAP_MS))
        << "step " << Core().Painter().GetActions()->GetCurrent() << " after the undo";
    QTest::mouseClick(ui.buttonRedo, Qt::LeftButton);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Core().Painter().GetActions()->GetCurrent() == before; }, WAIT_CAP_MS))
        << "step " << Core().Painter().GetActions()->GetCurrent() << " after the redo";

    // An editable layer: paint, change two settings, see them highlighted.
    LayerEditable* layer = Core().Painter().GetLayerManager()->AddNewEditableLayer();
    QTest::qWait(100);
    stroke(canvas, QPoint(320, 500), QPoint(620, 380));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Core().Painter().GetActions()->GetCount() > before + 1; }, WAIT_CAP_MS))
        << "the stroke on the editable layer left no step";
    // Fatal, because the mode expected further down depends on it: vector edit opens in soft
    // selection on a stroke with points, but in the paint mode on an empty one.
    ASSERT_FALSE(layer->mpPath->mPoints.empty());
    EXPECT_FALSE(ui.buttonEraser->isEnabled());
    // Both drags end far from where the settings stood when the stroke was painted, so exactly
    // these two sliders differ from the stroke and are highlighted.
    vz_test::drag_on(ui.sliderSoft, groove_point(ui.sliderSoft, 0.3), groove_point(ui.sliderSoft, 0.1));
    vz_test::drag_on(ui.sliderCenter, groove_point(ui.sliderCenter, 0.2), groove_point(ui.sliderCenter, 0.9));
    EXPECT_EQ(window.GetControls()->GetHighlighted().size(), 2);
    Shot("panel_editable_highlighted");

    // Vector edit on it: the group-edit tool, the stroke's settings copied back.
    key(&window, Qt::Key_V);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window.GetControls()->GetTool() == 5 &&
                   Core().Painter().GetEditor()->GetMod() == EditorMods::SOFT_SELECTION;
        },
        WAIT_CAP_MS))
        << "tool " << window.GetControls()->GetTool() << ", mode " << Core().Painter().GetEditor()->GetMod();
    EXPECT_TRUE(ui.buttonEditorSoftSelection->isChecked());
    // Entering the editor copied the stroke's settings back into the brush, and the highlights
    // belong to the brush tool, so none may remain.
    EXPECT_TRUE(window.GetControls()->GetHighlighted().isEmpty());
    Shot("panel_vector_edit");
}

} // namespace
