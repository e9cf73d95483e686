// The tools panel against the real headless painting core: the form, the tools and
// editor modes, the view controls and the two-way binding of the brush settings.
#include "support/panels/expect_form.h"
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_fill.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/palette.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/widgets/qslider_click_n_go.h"
#include "vantu/view/viewport.h"

#include "ui_panel_controls.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using vz_stroke::CoreStrokeFixture;

namespace {

// The panel as the main window sets it up, over a small artwork.
struct Rig
{
    // Attaches the painter first and finishes the initialisation second. Between the two calls the
    // view and undo buttons do nothing, so a test that needs a working panel has to have both
    // behind it.
    Rig()
        : fixture(300, 200, 0, 400, 300)
    {
        panel.SetPainter(&fixture.GetCore().Painter());
        panel.PainterInitializationFinished();
    }
    Ui_PanelControls& Ui() { return *panel.GetUi(); }
    CanvasCore& Core() { return fixture.GetCore(); }
    LayerManager& Layers() { return fixture.GetLayerManager(); }
    BrushVantu& Vantu() { return *Core().Painter().GetBrushVantu(); }
    BrushId::Enum CurrentBrush() { return Core().Painter().GetBrushManager()->mCurrentBrushId; }
    // Passes until the repaint thread's re-render has ended. A sanitizer build on a loaded
    // machine renders many times slower: the wait is by the clock.
    void WaitWhileRepainting()
    {
        // The thread may be null, in which case there is nothing to wait for. Each round gives the
        // core one pass and then runs the event loop, so work queued by the repaint thread can be
        // delivered. After 90 seconds the loop gives up without reporting it, so callers check
        // IsRunning themselves afterwards.
        StrokeRepaintThread* thread = Core().GetStrokeRepaintThread();
        QElapsedTimer waited;
        waited.start();
        while (thread && thread->IsRunning() && waited.elapsed() < 90000) {
            fixture.RunIdle(1);
            QTest::qWait(2);
        }
    }
    // A new editable layer on top, current; with a painted stroke when asked.
    LayerEditable* AddEditable(bool stroke)
    {
        // The idle pass lets the core take in the new layer before the stroke is played on it.
        // Without a stroke the layer's path stays empty, which sends vector edit into its paint
        // mode instead of soft selection.
        LayerEditable* layer = Layers().AddNewEditableLayer();
        fixture.RunIdle(1);
        if (stroke) {
            fixture.Play(vz_stroke::Line(60, 60, 220, 120, 400));
            fixture.RunUntilIdle(200);
        }
        return layer;
    }

    // Declared before the panel, so it is destroyed after it: the panel holds a pointer to the
    // fixture's painter and must go first.
    CoreStrokeFixture fixture;
    PanelControls panel;
};

// Flattens both parameter sets into a list of 32-bit words, the brush's first and the strings'
// after them, so that two states can be compared in one go. Floats enter by their bit pattern:
// 1.0f becomes 0x3F800000, and a value that went through a widget step and came back slightly
// different shows up, which a comparison with a tolerance could miss.
std::vector<uint32_t> bits_of(Parameters<BrushVantuParameterIds::Enum> const& a,
                              Parameters<StringsParameterIds::Enum> const& b)
{
    std::vector<uint32_t> out;
    // Tries the parameter kinds one after another and adds one word for the kind that matches. A
    // parameter of another kind adds nothing, so it would take no part in the comparison.
    auto add = [&out](Parameter* p) {
        if (auto* f = dynamic_cast<ParameterFloat*>(p)) {
            uint32_t u = 0;
            float const v = f->GetValue();
            // Copying the bytes is the defined way to read a float's bits; a cast of the pointer
            // would break the aliasing rules.
            std::memcpy(&u, &v, 4);
            out.push_back(u);
        } else if (auto* i = dynamic_cast<ParameterInt*>(p)) {
            out.push_back(static_cast<uint32_t>(i->GetValue()));
        } else if (auto* e = dynamic_cast<ParameterEnum*>(p)) {
            out.push_back(static_cast<uint32_t>(e->GetValue()));
        } else if (auto* bo = dynamic_cast<ParameterBool*>(p)) {
            out.push_back(bo->GetValue() ? 1u : 0u);
        }
    };
    // The ids are walked as plain numbers and those without a parameter are skipped. Both bounds
    // are written out by hand, so a parameter with a higher id is compared once its bound is
    // raised.
    for (int id = 0; id <= 10; ++id)
        if (Parameter* p = a.Get(static_cast<BrushVantuParameterIds::Enum>(id)))
            add(p);
    for (int id = 0; id <= 8; ++id)
        if (Parameter* p = b.Get(static_cast<StringsParameterIds::Enum>(id)))
            add(p);
    return out;
}

// --- Form -------------------------------------------------------------------------------

TEST(PanelControlsForm, WidgetsAsTheFormGivesThem)
{
    // Has to exist before the panel. Qt connects slots named on_widget_signal by name while the
    // form is set up, and prints a warning for a slot that finds no match; those warnings are
    // counted from here until Stop.
    vz_test::UnmatchedSlotWarnings unmatched;
    PanelControls panel;
    EXPECT_EQ(unmatched.Stop(), 0) << "every on_ slot has its widget signal";

    // Each row pins one widget by object name, class and parent, followed by its texts and the
    // rest. A property the widget does not have is given as nullptr or -1: a slider has no text,
    // and a label has no check state.
    vz_test::expect_form(
        panel,
        {
            {"buttonBrush", "QPushButton", "PanelControls", "", "Brush (Q)", {}, "Q", 1},
            {"buttonBrushSimple", "QPushButton", "PanelControls", "", "Pen (A)", {}, "A", 0},
            {"buttonEraser", "QPushButton", "PanelControls", "", "Eraser (E)", {}, "E", 0},
            {"buttonFillLayer", "QPushButton", "PanelControls", "", "Fill (F)", {}, "F", 0},
            {"buttonTransform", "QPushButton", "PanelControls", "", "Transform (T)", {}, "T", 0},
            {"buttonEditVector", "QPushButton", "PanelControls", "", "Edit Vector Layer (V)", {}, "V", 0},
            {"buttonZoomOut", "QPushButton", "PanelControls", "", "Zoom Out (-)", {24, 24}, "", -1},
            {"buttonZoomReset", "QPushButton", "PanelControls", "100%", "Zoom 100%", {42, 24}, "", -1},
            {"sliderZoom", "QSlider", "PanelControls", nullptr, "Zoom", {}, nullptr, -1},
            {"buttonRedo", "QPushButton", "PanelControls", "", "Redo", {24, 24}, "", -1},
            {"buttonEditorPaint", "QPushButton", "frameEditVector", "", "Paint Tool (1)", {24, 24}, "", 1},
            {"buttonEditorAddRemovePoint",
             "QPushButton",
             "frameEditVector",
             "",
             "Add & Remove Tool (4)",
             {24, 24},
             "",
             0},
            {"buttonEditorDrawStart",
             "QPushButton",
             "frameEditVector",
             "",
             "Init Curve Transform (6)",
             {24, 24},
             "",
             0},
            {"label_Edit_Vector_Layer",
             "QLabel",
             "frameEditVector",
             "Edit Vector Layer",
             "",
             {},
             nullptr,
             -1},
            {"buttonRibbon", "QPushButton", "frameBrush", "Ribbon", "Ribbon", {69, 24}, "", 0},
            {"buttonVantu", "QPushButton", "frameBrush", "Vantu", "Vantu", {67, 24}, "", 1},
            {"comboboxBlending", "QComboBox", "frameBrush", nullptr, "Brush Blending Mode", {}, nullptr, -1},
            {"sliderSoft", "QSliderClickNGo", "frameBrush", nullptr, "", {}, nullptr, -1},
            {"spinboxDetail", "QSpinBox", "frameBrush", nullptr, "", {32, 21}, nullptr, -1},
            {"spinboxFade", "QSpinBox", "frameBrush", nullptr, "", {32, 22}, nullptr, -1},
            {"buttonFill", "QPushButton", "frameBrush", "", "Fill | Lines", {44, 22}, "", 1},
            {"buttonAntiAliasing",
             "QPushButton",
             "frameBrush",
             "",
             "Normal AA | Supersmooth AA",
             {44, 22},
             "",
             0},
            {"labelStep", "QLabel", "frameBrush", "Dist", "", {}, nullptr, -1},
            {"label_Eraser", "QLabel", "frameEraser", "Eraser", "", {}, nullptr, -1},
            {"sliderEraserStep", "QSliderClickNGo", "frameEraser", nullptr, "", {}, nullptr, -1},
            {"label_Basic_Brush", "QLabel", "frameBrushSimple", "Pen", "", {}, nullptr, -1},
            {"comboboxBrushSimpleBlending", "QComboBox", "frameBrushSimple", nullptr, "", {}, nullptr, -1},
            {"buttonFillVertical", "QPushButton", "frameFill", "Vertical", "", {70, 24}, "", 1},
            {"buttonFillHorizontal", "QPushButton", "frameFill", "Horizontal", "", {70, 24}, "", 0},
            {"labelVersion", "QLabel", "PanelControls", "VP v.3.0.b1", "", {}, nullptr, -1},
            {"labelFps", "QLabel", "PanelControls", "FPS:", "", {}, nullptr, -1},
        });
    EXPECT_EQ(panel.GetUi()->sliderSoft->value(), 80);
    EXPECT_EQ(panel.findChildren<QSliderClickNGo*>().size(), 20);
    EXPECT_EQ(panel.GetUi()->comboboxBrushSimpleBlending->count(), 3);
    // The pen's list comes with its three items from the form, while this one is still empty. It
    // has its items after the initialisation with a painter, as the binding tests below show by
    // selecting index 1.
    EXPECT_EQ(panel.GetUi()->comboboxBlending->count(), 0);

    // The tab chain: the edit tool before the paint tool.
    std::vector<std::string> chain;
    QWidget* w = panel.GetUi()->buttonBrush;
    // Collects 47 names from the Tab order, starting at the brush button. Qt's focus chain is a
    // ring without an end, so the length has to be given.
    for (int i = 0; i < 47; ++i) {
        chain.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
        // The ring also contains widgets that Tab does not stop at and the inner parts of compound
        // widgets, such as the line edit inside a spin box, whose name starts with qt_. They are
        // stepped over so that the list holds the form's own widgets.
        while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty() ||
               w->objectName().startsWith("qt_"))
            w = w->nextInFocusChain();
    }
    // Gives the position of a name in the chain, or 47 if it is missing. Two missing names
    // therefore compare as 48 against 47 and fail, instead of passing as neighbours.
    auto at = [&chain](char const* name) {
        return std::find(chain.begin(), chain.end(), name) - chain.begin();
    };
    EXPECT_EQ(at("buttonEditorEdit") + 1, at("buttonEditorPaint"));
    EXPECT_EQ(at("buttonRedo") + 1, at("buttonEditorEdit"));
    EXPECT_EQ(chain.back(), "buttonFillHorizontal");

    // Every icon the form names, and its greyed twin, resolves.
    QFile ui(":/icons/final/tools-brush.png");
    // Confirms that the icon resources are linked into the test program, which tells a missing
    // resource file apart from a single wrong icon name in the loop below.
    EXPECT_TRUE(ui.exists());
    for (QAbstractButton* b : panel.findChildren<QAbstractButton*>()) {
        QIcon const icon = b->icon();
        if (icon.isNull())
            continue;
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(icon.pixmap(16, 16, QIcon::Normal).isNull());
        EXPECT_FALSE(icon.pixmap(16, 16, QIcon::Disabled).isNull());
        // The two states must give different images, otherwise a disabled button would look like
        // an enabled one.
        EXPECT_NE(icon.pixmap(16, 16, QIcon::Normal).toImage(),
                  icon.pixmap(16, 16, QIcon::Disabled).toImage());
    }
}

// --- Tools --------------------------------------------------------------------------------

TEST(PanelControlsTools, AvailabilityByLayerKind)
{
    Rig rig;
    Ui_PanelControls& ui = rig.Ui();
    struct Case
    {
        bool vector;
        std::vector<bool> enabled; // brush, pen, eraser, fill, transform, vector edit
    };
    // The bitmap row has to stay first: the rig starts on a bitmap layer, and the vector row adds
    // an editable layer to the same rig. The brush is the one tool offered in both rows.
    Case const cases[] = {{false, {true, true, true, true, true, false}},
                          {true, {true, false, false, false, false, true}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.vector);
        if (c.vector)
            rig.AddEditable(false);
        QPushButton* buttons[] = {ui.buttonBrush,     ui.buttonBrushSimple, ui.buttonEraser,
                                  ui.buttonFillLayer, ui.buttonTransform,   ui.buttonEditVector};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(buttons[i]->isEnabled(), c.enabled[static_cast<size_t>(i)]) << i;
    }
    // On the bitmap layer the eraser becomes current; over an editable layer it stays
    // current though disabled, and the panel says so.
    rig.Layers().SetCurrentLayer(0);
    // The panel reacts to the press, as the lone press on the brush button further down shows. The
    // release is sent here too, as a real click would do.
    QTest::mousePress(ui.buttonEraser, Qt::LeftButton);
    QTest::mouseRelease(ui.buttonEraser, Qt::LeftButton);
    EXPECT_EQ(rig.CurrentBrush(), BrushId::ERASER);
    // The panel is not shown in this test, so isVisible would be false for every section.
    // isVisibleTo asks whether the frame would appear if the panel did.
    EXPECT_TRUE(ui.frameEraser->isVisibleTo(&rig.panel));
    EXPECT_FALSE(rig.panel.IsCurrentToolDisabled());
    EXPECT_FALSE(rig.Core().Painter().GetEditor()->IsCurrentToolDisabled());
    // The editable layer was added on top, so it has the last index. Only the layer changes here;
    // the eraser remains the selected tool, and that combination is what makes the current tool
    // disabled.
    rig.Layers().SetCurrentLayer(rig.Layers().GetLayerCount() - 1);
    EXPECT_TRUE(rig.panel.IsCurrentToolDisabled());
    // The editor knows nothing of the panel's buttons and gets the answer from the panel, which
    // registers itself as the editor's controls hook.
    EXPECT_TRUE(rig.Core().Painter().GetEditor()->IsCurrentToolDisabled()) << "through the hook";
    QTest::mousePress(ui.buttonBrush, Qt::LeftButton);
    EXPECT_FALSE(rig.panel.IsCurrentToolDisabled());
    EXPECT_EQ(rig.CurrentBrush(), BrushId::VANTU);
}

TEST(PanelControlsTools, VectorEditModes)
{
    Rig rig;
    Ui_PanelControls& ui = rig.Ui();
    Editor* editor = rig.Core().Painter().GetEditor();
    // On a bitmap layer vector edit makes no brush current and disables its sections.
    QTest::mousePress(ui.buttonEditVector, Qt::LeftButton);
    // Qt does not pass mouse presses to a disabled button, so the tool stays at 0.
    EXPECT_EQ(rig.panel.GetTool(), 0) << "disabled on a bitmap layer";
    rig.panel.SelectBrush();
    rig.AddEditable(false);
    QTest::mousePress(ui.buttonEditVector, Qt::LeftButton);
    EXPECT_EQ(rig.panel.GetTool(), 5);
    // With no points there is nothing to select, so the editor starts by letting the user paint.
    // The layer with a stroke further down starts in soft selection instead.
    EXPECT_EQ(editor->GetMod(), EditorMods::PAINT) << "an empty stroke";
    EXPECT_TRUE(ui.buttonEditorPaint->isChecked());
    rig.Layers().SetCurrentLayer(0);
    // Zero stands for no current brush. Vector edit is still the selected tool, but the layer is
    // now a bitmap, so nothing may paint and both sections are disabled.
    EXPECT_EQ(rig.CurrentBrush(), 0);
    EXPECT_FALSE(ui.frameBrush->isEnabled());
    EXPECT_FALSE(ui.frameEditVector->isEnabled());
    EXPECT_TRUE(rig.panel.IsCurrentToolDisabled());

    // Leaving vector edit on an editable layer with a stroke.
    rig.panel.SelectBrush();
    // Painting needs a current brush, and there was none a moment ago, so the brush tool is
    // selected again before this layer and its stroke are made.
    LayerEditable* layer = rig.AddEditable(true);
    ASSERT_FALSE(layer->mpPath->mPoints.empty());
    QTest::mousePress(ui.buttonEditVector, Qt::LeftButton);
    EXPECT_EQ(editor->GetMod(), EditorMods::SOFT_SELECTION) << "a stroke with points";
    EXPECT_TRUE(ui.buttonEditorSoftSelection->isChecked());
    EXPECT_EQ(rig.CurrentBrush(), BrushId::VANTU);
    QTest::mouseClick(ui.buttonEditorScaleRotate, Qt::LeftButton);
    EXPECT_EQ(editor->GetMod(), EditorMods::SCALE_ROTATE);
    // The second click on a checked button must not uncheck it, or the editor would be in a mode
    // that no button shows.
    QTest::mouseClick(ui.buttonEditorScaleRotate, Qt::LeftButton);
    EXPECT_TRUE(ui.buttonEditorScaleRotate->isChecked()) << "exclusive: stays checked";
    QTest::mousePress(ui.buttonBrush, Qt::LeftButton);
    EXPECT_EQ(editor->GetMod(), EditorMods::NONE);
    // A click cannot leave an exclusive set with nothing checked, so this state has to be set by
    // the panel when the user leaves vector edit. A button left checked would show a mode while
    // the editor has none.
    for (QAbstractButton* b :
         {ui.buttonEditorPaint, ui.buttonEditorEdit, ui.buttonEditorSoftSelection,
          ui.buttonEditorAddRemovePoint, ui.buttonEditorScaleRotate, ui.buttonEditorDrawStart})
        EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
}

TEST(PanelControlsTools, PlacedPictureUsesTheTransformTool)
{
    Rig rig;
    Ui_PanelControls& ui = rig.Ui();
    rig.AddEditable(false); // transform disabled here
    ASSERT_FALSE(ui.buttonTransform->isEnabled());
    // Calls the selection directly, past the mouse handling that a disabled button would already
    // block, to show that the panel checks availability itself.
    rig.panel.SelectTransform();
    EXPECT_EQ(rig.panel.GetTool(), 0) << "the disabled button does nothing";
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    rig.Layers().SetCurrentLayer(0);
    // The import is carried out in the core's passes, so the pending picture exists after the idle
    // calls and not on return from this one.
    rig.Core().Placing().ImportPicture(picture);
    rig.fixture.RunIdle(2);
    ASSERT_NE(rig.Core().Painter().GetScalableImage(), nullptr);
    // Entering the transform tool normally lifts the layer's content into a picture of its own.
    // Here a picture is already pending, and the tool has to take that one over.
    rig.panel.OnScalableImageStarted();
    EXPECT_EQ(rig.panel.GetTool(), 4);
    EXPECT_NE(rig.Core().Painter().GetScalableImage(), nullptr) << "a pending picture is not lifted again";
    // Leaving the transform tool cancels the picture; the end of placing then changes nothing.
    QTest::mousePress(ui.buttonEraser, Qt::LeftButton);
    rig.fixture.RunIdle(1);
    EXPECT_EQ(rig.Core().Painter().GetScalableImage(), nullptr);
    // The notice arrives after the user has already moved on to the eraser. Returning to the
    // earlier tool now would put the brush, tool 0, in place of the eraser, tool 2, so the panel
    // goes back only while the transform tool is still current.
    rig.panel.OnScalableImagePlacedOrCanceled();
    EXPECT_EQ(rig.panel.GetTool(), 2);
    // Placed while the tool is current: the previous tool returns.
    rig.Core().Placing().ImportPicture(picture);
    rig.fixture.RunIdle(2);
    rig.panel.OnScalableImageStarted();
    EXPECT_EQ(rig.panel.GetTool(), 4);
    // This time the transform tool is current when placing ends, so the panel returns to the tool
    // from before the picture: the eraser, 2.
    rig.panel.OnScalableImagePlacedOrCanceled();
    EXPECT_EQ(rig.panel.GetTool(), 2);
}

TEST(PanelControlsTools, ZoomBothWaysAndNothingBeforeInitialisation)
{
    {
        CoreStrokeFixture fixture(300, 200, 0, 400, 300);
        PanelControls panel;
        panel.SetPainter(&fixture.GetCore().Painter());
        // Taken before the clicks, so that the checks compare against the state at the start and
        // not against fixed numbers.
        int const history = fixture.GetHistory().GetCount();
        float const scale = fixture.GetCore().Painter().GetViewport()->mScale;
        // Before initialisation the view and undo buttons do nothing; a tool key is harmless.
        panel.GetUi()->buttonZoomIn->click();
        panel.GetUi()->buttonUndo->click();
        // View changes and undo are carried out in the core's passes. Without one, a request made
        // by mistake would still be waiting and the checks would pass for the wrong reason.
        fixture.RunIdle(1);
        EXPECT_EQ(fixture.GetCore().Painter().GetViewport()->mScale, scale);
        EXPECT_EQ(fixture.GetHistory().GetCount(), history);
        // A panel with no painter at all: the clicks must get through without one, and the tool
        // must not change.
        PanelControls bare;
        bare.GetUi()->buttonEraser->click();
        bare.GetUi()->buttonUndo->click();
        EXPECT_EQ(bare.GetTool(), 0);
    }
    Rig rig;
    Viewport* viewport = rig.Core().Painter().GetViewport();
    QSlider* slider = rig.Ui().sliderZoom;
    // The slider's value is an index into the list of zoom levels, so with n levels it runs from 0
    // to n - 1.
    EXPECT_EQ(slider->maximum(), static_cast<int>(viewport->mZoomLevels.size()) - 1);
    // A higher index means a smaller scale, since zooming out raises it. The inverted appearance
    // turns the slider round so that its direction follows the scale.
    EXPECT_TRUE(slider->invertedAppearance());
    EXPECT_EQ(slider->value(), viewport->mZoomIndex);
    // The viewport's scale moves the slider and relabels; that move requests nothing.
    rig.fixture.SetViewScale(1.0f);
    EXPECT_EQ(rig.Ui().buttonZoomReset->text(), "100%");
    int const index = viewport->mZoomIndex;
    // One index lower is the next larger level. It is set through the viewport, so here the slider
    // has to follow and not lead.
    rig.fixture.SetViewScale(viewport->mZoomLevels[static_cast<size_t>(index - 1)]);
    EXPECT_EQ(slider->value(), index - 1);
    EXPECT_EQ(rig.Ui().buttonZoomReset->text(),
              QString("%1%").arg(static_cast<int>(std::round(viewport->mZoomLevels[index - 1] * 100))));
    // If moving the slider from code sent a zoom request back, these passes would carry it out.
    // The unchanged index shows that the update does not go round in a circle.
    rig.fixture.RunIdle(2);
    EXPECT_EQ(viewport->mZoomIndex, index - 1);
    // The panel's own controls reach the viewport.
    rig.Ui().buttonZoomReset->click();
    // The click leaves a request and the pass after it changes the scale. The index returns to
    // that of 100%, from which the next steps count: the slider sets index + 1 and zooming out
    // then gives index + 2.
    rig.fixture.RunIdle(1);
    EXPECT_EQ(viewport->mScale, 1.0f);
    slider->setValue(index + 1);
    rig.fixture.RunIdle(1);
    EXPECT_EQ(viewport->mZoomIndex, index + 1);
    rig.Ui().buttonZoomOut->click();
    rig.fixture.RunIdle(1);
    EXPECT_EQ(viewport->mZoomIndex, index + 2);
    EXPECT_EQ(slider->value(), index + 2);

    // Brush-icon mode disables the zoom controls and the brush section.
    rig.panel.DrawingBrushIconModeChanged(true);
    EXPECT_FALSE(rig.Ui().sliderZoom->isEnabled());
    EXPECT_FALSE(rig.Ui().frameBrush->isEnabled());
    rig.panel.DrawingBrushIconModeChanged(false);
    EXPECT_TRUE(rig.Ui().frameBrush->isEnabled());
    rig.panel.PrintFrameRate(39.96f);
    // The rate is rounded to one decimal and keeps the trailing zero: 39.96 gives 40.0, not 40.
    EXPECT_EQ(rig.Ui().labelFps->text(), "FPS: 40.0");
}

// --- Binding ------------------------------------------------------------------------------

// The stroke re-render updates the view on its own thread, and with it a zoom asked for
// before (the fit of a new canvas): the field and the slider show that zoom once the GUI
// thread gets to it, and nothing of them is touched on the other thread.
TEST(PanelControlsTools, AZoomCarriedOutOnAnotherThreadShowsOnTheGuiThread)
{
    Rig rig;
    Viewport* viewport = rig.Core().Painter().GetViewport();
    rig.fixture.SetViewScale(1.0f);
    int const index = viewport->mZoomIndex;
    QString const shown = rig.Ui().buttonZoomReset->text();
    ASSERT_EQ(shown, "100%");
    // Records the request without moving the view. The worker's Update below carries it out, as
    // the re-render does with a zoom that is still pending.
    viewport->ZoomOut();
    std::thread worker([viewport] { viewport->Update(); });
    // After the join the worker's changes can be read here without a race. No event has run on the
    // GUI thread yet, so the label must still show the old text.
    worker.join();
    ASSERT_EQ(viewport->mZoomIndex, index + 1);
    EXPECT_EQ(rig.Ui().buttonZoomReset->text(), shown) << "a widget written off the GUI thread";
    // Delivers the notice queued by the viewport's change. Only now may the label and the slider
    // move, to the level at index + 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.Ui().buttonZoomReset->text(),
              QString("%1%").arg(static_cast<int>(std::round(viewport->mZoomLevels[index + 1] * 100))));
    EXPECT_EQ(rig.Ui().sliderZoom->value(), index + 1);
    // Showing it asked for nothing: the view stays where the worker left it.
    rig.fixture.RunIdle(2);
    EXPECT_EQ(viewport->mZoomIndex, index + 1);
}

TEST(PanelControlsBinding, InitialisationWritesNothing)
{
    CoreStrokeFixture fixture(300, 200, 0, 400, 300);
    BrushVantu* vantu = fixture.GetCore().Painter().GetBrushVantu();
    // Values off the widget grid, as a preset or a stroke may leave them.
    vantu->mStrings.mParameters.GetFloat(StringsParameterIds::MASS_1)->SetOutputValue(33.7f);
    vantu->mParameters.GetFloat(BrushVantuParameterIds::OPACITY)->SetOutputValue(0.337f);
    std::vector<uint32_t> const before = bits_of(vantu->mParameters, vantu->mStrings.mParameters);
    PanelControls panel;
    panel.SetPainter(&fixture.GetCore().Painter());
    // Connected before the initialisation in order to count the signals it sends. Binding or
    // unbinding a parameter of these two sets changes the expected number.
    QSignalSpy changed(&panel, &PanelControls::ParametersChanged);
    panel.PainterInitializationFinished();
    EXPECT_EQ(bits_of(vantu->mParameters, vantu->mStrings.mParameters), before);
    EXPECT_EQ(changed.count(), 12) << "once per bound generative or strings parameter";
    EXPECT_EQ(panel.GetUi()->spinboxBrushOpacity->value(), 34);
    EXPECT_EQ(panel.GetUi()->sliderCenter->value(), 13);
}

TEST(PanelControlsBinding, SpinBoxValuesToStoredValues)
{
    Rig rig;
    Ui_PanelControls& ui = rig.Ui();
    auto& vp = rig.Vantu().mParameters;
    auto& sp = rig.Vantu().mStrings.mParameters;
    auto& ep = rig.Core().Painter().GetBrushEraser()->mParameters;
    auto& bp = rig.Core().Painter().GetBrushSimple()->mParameters;
    // A marker and not a real value: no row expects -1. It is resolved for float parameters only,
    // so a row with an integer parameter has to give its number outright.
    double const mapped = -1; // the linear map of the parameter's own value range
    struct Row
    {
        QSpinBox* spin;
        int value;
        Parameter* parameter;
        double expected;
    };
    // Rows with a number pin the stored value itself, so a changed range shows up here. Rows
    // marked as mapped check the formula against whatever range the parameter reports. For DIST_Z
    // one step is 3 units downward: 25 gives 300 - 75 = 225.
    std::vector<Row> const rows = {
        {ui.spinboxBrushOpacity, 50, vp.Get(BrushVantuParameterIds::OPACITY), 0.5},
        {ui.spinboxBrushOpacity, 100, vp.Get(BrushVantuParameterIds::OPACITY), 1.0},
        {ui.spinboxStep, 7, vp.Get(BrushVantuParameterIds::STEP), 7},
        {ui.spinboxDetail, 3, vp.Get(BrushVantuParameterIds::DETAIL), 3},
        {ui.spinboxFade, 5, vp.Get(BrushVantuParameterIds::FADE), 5.0},
        {ui.spinboxBrushSize, 150, sp.Get(StringsParameterIds::PART_NUM), 150},
        {ui.spinboxWidth, 4, sp.Get(StringsParameterIds::NORM_LEN), 1.0},
        // VEL_INF runs downward, 1 at widget 1 to 0.002 at widget 100.
        {ui.spinboxSoft, 1, sp.Get(StringsParameterIds::VEL_INF), 1.0},
        {ui.spinboxSoft, 100, sp.Get(StringsParameterIds::VEL_INF), 0.002},
        {ui.spinboxSpeed, 100, sp.Get(StringsParameterIds::SLOW_1), 0.97},
        {ui.spinboxCenter, 20, sp.Get(StringsParameterIds::MASS_1), 50.0},
        {ui.spinboxFocus, 100, sp.Get(StringsParameterIds::MASS_2), 4.0},
        // DIST_Z runs downward too: 300 at 0, 0 at 100.
        {ui.spinboxChaos, 0, sp.Get(StringsParameterIds::DIST_Z), 300.0},
        {ui.spinboxChaos, 25, sp.Get(StringsParameterIds::DIST_Z), 225.0},
        {ui.spinboxNoise, 30, sp.Get(StringsParameterIds::RANDD), 30.0},
        {ui.spinboxEraserSize, 200, ep.Get(BrushEraserParameterIds::SIZE), mapped},
        {ui.spinboxEraserOpacity, 40, ep.Get(BrushEraserParameterIds::OPACITY), mapped},
        {ui.spinboxEraserHardness, 30, ep.Get(BrushEraserParameterIds::HARDNESS), mapped},
        {ui.spinboxEraserStep, 12, ep.Get(BrushEraserParameterIds::STEP), mapped},
        {ui.spinboxBrushSimpleOpacity, 60, bp.Get(BrushSimpleParameterIds::OPACITY), mapped},
        {ui.spinboxBrushSimpleSize, 1, bp.Get(BrushSimpleParameterIds::SIZE), mapped},
        {ui.spinboxBrushSimpleHardness, 100, bp.Get(BrushSimpleParameterIds::HARDNESS), mapped},
        {ui.spinboxBrushSimpleStep, 50, bp.Get(BrushSimpleParameterIds::STEP), mapped},
    };
    for (Row const& r : rows) {
        SCOPED_TRACE(r.spin->objectName().toStdString() + " " + std::to_string(r.value));
        r.spin->setValue(r.value);
        // Fails if the spin box clamped the number, which would otherwise show up below as a wrong
        // mapping.
        ASSERT_EQ(r.spin->value(), r.value);
        double stored = 0;
        double expected = r.expected;
        if (auto* f = dynamic_cast<ParameterFloat*>(r.parameter)) {
            stored = f->GetValue();
            // Straight-line interpolation between the ends of the value range. With widgets from 0
            // to 100 and values from 0 to 1, 40 gives 0 + 40 / 100 * 1 = 0.4. A range that runs
            // downward needs no special case, as the last factor is then negative.
            if (expected == mapped)
                expected = f->GetValueMin() + (r.value - f->GetWidgetMin()) /
                                                  (f->GetWidgetMax() - f->GetWidgetMin()) *
                                                  (f->GetValueMax() - f->GetValueMin());
        } else if (auto* n = dynamic_cast<ParameterInt*>(r.parameter)) {
            stored = n->GetValue();
        } else {
            FAIL() << "not numeric";
        }
        EXPECT_NEAR(stored, expected, 1e-5);
        // The partner is found by name: spinboxSoft belongs to sliderSoft. objectName returns a
        // copy, so the replacement does not rename the widget. A new pair has to keep to this
        // naming.
        QSlider* slider = rig.panel.findChild<QSlider*>(r.spin->objectName().replace("spinbox", "slider"));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->value(), r.value) << "the pair moves together";
    }
    // Every spin box of the panel is in the table.
    std::set<QSpinBox*> tried;
    for (Row const& r : rows)
        tried.insert(r.spin);
    EXPECT_EQ(tried.size(), static_cast<std::size_t>(rig.panel.findChildren<QSpinBox*>().size()));
    // The spin box clamps to its range.
    ui.spinboxStep->setValue(25);
    // 25 is above the maximum, so the widget takes 20, and the parameter must receive that clamped
    // value and not the one asked for.
    EXPECT_EQ(dynamic_cast<ParameterInt*>(vp.Get(BrushVantuParameterIds::STEP))->GetValue(), 20);
}

TEST(PanelControlsBinding, ChangesMadeElsewhereMoveThePairAndWriteNothingBack)
{
    Rig rig;
    auto* mass = rig.Vantu().mStrings.mParameters.GetFloat(StringsParameterIds::MASS_1);
    auto* opacity = rig.Vantu().mParameters.GetFloat(BrushVantuParameterIds::OPACITY);
    QSignalSpy changed(&rig.panel, &PanelControls::ParametersChanged);
    // Off the widget grid: the widgets show the nearest step, the values stay exact.
    mass->SetOutputValue(84.3f);
    opacity->SetOutputValue(0.337f);
    EXPECT_EQ(rig.Ui().sliderCenter->value(), 34);
    EXPECT_EQ(rig.Ui().spinboxCenter->value(), 34);
    EXPECT_EQ(rig.Ui().sliderBrushOpacity->value(), 34);
    EXPECT_EQ(mass->GetValue(), 84.3f);
    EXPECT_EQ(opacity->GetValue(), 0.337f);
    // One signal for each changed parameter, although a slider and a spin box moved for each of
    // them.
    EXPECT_EQ(changed.count(), 2);

    // The generative brush's blend 3 has no item: none is shown and 3 stays.
    auto* blend = rig.Vantu().mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE);
    blend->SetValue(3);
    // Index -1 is Qt's way of showing no selection. The combo box must not pass it on to the
    // parameter, which would lose the 3.
    EXPECT_EQ(rig.Ui().comboboxBlending->currentIndex(), -1);
    EXPECT_EQ(blend->GetValue(), 3);
    blend->SetValue(1);
    EXPECT_EQ(rig.Ui().comboboxBlending->currentIndex(), 1);
}

// A worker thread writes as the stroke re-render does with pen pressure: nothing is shown
// until the GUI thread runs its events, then the newest values, exact, and no re-render asked.
TEST(PanelControlsBinding, ChangesOffTheGuiThreadAreShownLaterOnIt)
{
    Rig rig;
    auto* mass = rig.Vantu().mStrings.mParameters.GetFloat(StringsParameterIds::MASS_1);
    auto* opacity = rig.Vantu().mParameters.GetFloat(BrushVantuParameterIds::OPACITY);
    int const centerBefore = rig.Ui().sliderCenter->value();
    QSignalSpy changed(&rig.panel, &PanelControls::ParametersChanged);
    // Three quick writes to one parameter, so that several changes are waiting when the GUI thread
    // gets to them.
    std::thread worker([&] {
        for (float v : {10.0f, 60.0f, 101.3f}) {
            mass->SetOutputValue(v);
        }
        opacity->SetOutputValue(0.713f);
    });
    // Ends the worker before anything is read, so the checks race with nobody. A join runs no Qt
    // events, which is why the slider must still be where it was.
    worker.join();
    EXPECT_EQ(rig.Ui().sliderCenter->value(), centerBefore) << "nothing touched off the GUI thread";
    QCoreApplication::processEvents();
    // The last write counts: 101.3 / 2.5 = 40.52, shown as 41. The values 10 and 60 from before it
    // would have been 4 and 24.
    EXPECT_EQ(rig.Ui().sliderCenter->value(), 41);
    EXPECT_EQ(rig.Ui().spinboxCenter->value(), 41);
    EXPECT_EQ(rig.Ui().sliderBrushOpacity->value(), 71);
    EXPECT_EQ(rig.Ui().spinboxBrushOpacity->value(), 71);
    EXPECT_EQ(mass->GetValue(), 101.3f);
    EXPECT_EQ(opacity->GetValue(), 0.713f);
    // Changes on the GUI thread send this signal, but these must not: it would ask for a
    // re-render, and the worker stands for the re-render itself, so the two could keep starting
    // each other.
    EXPECT_EQ(changed.count(), 0);
}

TEST(PanelControlsBinding, ButtonsCombosAndFillDependants)
{
    Rig rig;
    Ui_PanelControls& ui = rig.Ui();
    auto* doFill = rig.Vantu().mParameters.GetBool(BrushVantuParameterIds::DO_FILL);
    // Ends on false, so that the preset below is a real change and has to move the button.
    for (bool on : {false, true, false}) {
        ui.buttonFill->setChecked(on);
        EXPECT_EQ(doFill->GetValue(), on);
        // The step applies to lines, the detail and the anti-aliasing to fills, so one group is
        // enabled exactly when the other is not.
        EXPECT_EQ(ui.sliderStep->isEnabled(), !on);
        EXPECT_EQ(ui.labelStep->isEnabled(), !on);
        EXPECT_EQ(ui.sliderDetail->isEnabled(), on);
        EXPECT_EQ(ui.buttonAntiAliasing->isEnabled(), on);
    }
    // The other direction: the parameter is written first, and the button and the dependent
    // widgets have to follow it.
    doFill->SetValue(true); // a preset
    EXPECT_TRUE(ui.buttonFill->isChecked());
    EXPECT_FALSE(ui.spinboxStep->isEnabled());

    ui.comboboxBrushSimpleBlending->setCurrentIndex(2);
    EXPECT_EQ(rig.Core()
                  .Objects()
                  .brushSimple->mParameters.GetEnum(BrushSimpleParameterIds::BLENDING_MODE)
                  ->GetValue(),
              2);

    QTest::mousePress(ui.buttonRibbon, Qt::LeftButton);
    QTest::mouseRelease(ui.buttonRibbon, Qt::LeftButton);
    EXPECT_EQ(rig.Vantu().mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->GetValue(),
              2);
    EXPECT_EQ(ui.label_Brush_Type->text(), "Ribbon");
    EXPECT_TRUE(ui.buttonRibbon->isChecked());

    auto* useGradient =
        rig.Core().Painter().GetPalette()->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT);
    // The fill directions need a gradient, so the whole section follows the palette's switch,
    // although that parameter belongs to neither the fill brush nor the panel.
    useGradient->SetValue(false);
    EXPECT_FALSE(ui.frameFill->isEnabled());
    useGradient->SetValue(true);
    EXPECT_TRUE(ui.frameFill->isEnabled());
    ui.buttonFillHorizontal->click();
    EXPECT_TRUE(rig.Core().Painter().GetBrushFill()->mHorizontal);
    ui.buttonFillVertical->click();
    EXPECT_FALSE(rig.Core().Painter().GetBrushFill()->mHorizontal);
}

// On an editable layer whose stroke was painted with other settings, exactly the sliders
// of the differing settings are highlighted; an editor tool or an empty stroke clears them.
TEST(PanelControlsBinding, HighlightsTheSlidersThatDifferFromTheStroke)
{
    Rig rig;
    LayerEditable* layer = rig.AddEditable(true);
    // Without captured settings there would be nothing to compare the brush with, and the missing
    // highlights checked next would prove nothing.
    ASSERT_TRUE(layer->mpPath->mPaintParams.mCaptured);
    EXPECT_TRUE(rig.panel.GetHighlighted().isEmpty());
    Ui_PanelControls& ui = rig.Ui();
    ui.spinboxSoft->setValue(ui.spinboxSoft->value() + 10);
    ui.spinboxCenter->setValue(ui.spinboxCenter->value() + 10);
    // Picks 3 when the value is already 10, so the setting changes whatever the default is.
    ui.spinboxFade->setValue(ui.spinboxFade->value() == 10 ? 3 : 10);
    // The eraser and the pen are changed as well, although the stroke was not painted with them.
    // Their sliders must stay out of the list.
    ui.spinboxEraserSize->setValue(ui.spinboxEraserSize->value() + 10);
    ui.spinboxBrushSimpleSize->setValue(ui.spinboxBrushSimpleSize->value() + 10);
    QList<QWidget*> lit = rig.panel.GetHighlighted();
    // Both lists are sorted by address, since the order in which the panel reports its widgets
    // does not matter here.
    std::sort(lit.begin(), lit.end());
    QList<QWidget*> expected{ui.sliderSoft, ui.sliderCenter, ui.sliderFade};
    std::sort(expected.begin(), expected.end());
    std::string names;
    for (QWidget* w : lit)
        names += w->objectName().toStdString() + " ";
    EXPECT_EQ(lit, expected) << names;
    EXPECT_EQ(ui.sliderSoft->styleSheet(), PanelControls::HighlightStyleSheet());
    // Only the slider of a pair is marked; the spin box beside it keeps its look.
    EXPECT_TRUE(ui.spinboxSoft->styleSheet().isEmpty());
    // Another mode clears every highlight.
    QTest::mousePress(ui.buttonEditVector, Qt::LeftButton);
    rig.fixture.RunIdle(1);
    // Runs the comparison once more while the editor tool is current, so that a refresh at that
    // point cannot bring the highlights back.
    rig.panel.ShowVectorStrokeParametersDiff();
    EXPECT_TRUE(rig.panel.GetHighlighted().isEmpty());
    EXPECT_TRUE(ui.sliderSoft->styleSheet().isEmpty());
}

// Entering an editor mode copies the stroke's settings into the brushes exactly, however
// far they lie from the widgets' steps.
TEST(PanelControlsBinding, CopiedStrokeSettingsStayExact)
{
    Rig rig;
    LayerEditable* layer = rig.AddEditable(true);
    // A reference to the stroke's own settings. Writing through it changes what the stroke
    // remembers and leaves the brush alone until the editor mode is entered.
    EditorPathPaintParams& stored = layer->mpPath->mPaintParams;
    stored.mStringsParameters.GetFloat(StringsParameterIds::MASS_1)->SetOutputValue(33.71f);
    stored.mStringsParameters.GetFloat(StringsParameterIds::VEL_INF)->SetOutputValue(0.3337f);
    stored.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->SetOutputValue(0.337f);
    // Taken before the press, so that it holds the settings as written above and not what the
    // editor might leave in the stroke.
    std::vector<uint32_t> const wanted = bits_of(stored.mBrushParameters, stored.mStringsParameters);
    QTest::mousePress(rig.Ui().buttonEditVector, Qt::LeftButton);
    rig.fixture.RunIdle(2);
    // The widgets cannot show these values exactly: 33.71 lies between steps 13 and 14. Copying
    // through them would round, so equal bits show that the values went straight into the
    // parameters.
    EXPECT_EQ(bits_of(rig.Vantu().mParameters, rig.Vantu().mStrings.mParameters), wanted);
    EXPECT_EQ(rig.Ui().sliderBrushOpacity->value(), 34);
}

// Panels come and go while the core stays: the second panel's refreshes touch only its
// own widgets (run under the address sanitizer).
TEST(PanelControlsBinding, TwoPanelsOneAfterTheOther)
{
    CoreStrokeFixture fixture(300, 200, 0, 400, 300);
    LayerEditable* layer = nullptr;
    {
        PanelControls first;
        first.SetPainter(&fixture.GetCore().Painter());
        first.PainterInitializationFinished();
        // The layer belongs to the core and stays when the first panel is destroyed at the end of
        // this block.
        layer = fixture.GetLayerManager().AddNewEditableLayer();
        fixture.Play(vz_stroke::Line(60, 60, 220, 120, 300));
        fixture.RunUntilIdle(200);
        first.GetUi()->spinboxSoft->setValue(first.GetUi()->spinboxSoft->value() + 20);
        EXPECT_FALSE(first.GetHighlighted().isEmpty());
    }
    // A panel has to withdraw its hook when it is destroyed; otherwise the editor would call into
    // a dead object until the next panel registers.
    EXPECT_EQ(fixture.GetCore().Painter().GetEditor()->GetControlsHook(), nullptr);
    PanelControls second;
    second.SetPainter(&fixture.GetCore().Painter());
    second.PainterInitializationFinished();
    ASSERT_NE(layer, nullptr);
    second.GetUi()->spinboxCenter->setValue(second.GetUi()->spinboxCenter->value() + 20);
    fixture.GetCore().Painter().GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
    // The brush settings live in the core and outlast the panel: the softness moved with the first
    // panel still differs from the stroke, and the centre moved with the second one adds to it,
    // which makes two.
    EXPECT_EQ(second.GetHighlighted().size(), 2);
    EXPECT_EQ(fixture.GetCore().Painter().GetEditor()->GetControlsHook(), &second);
}

} // namespace

namespace {

// Settings changed while the edited stroke re-renders on the repaint thread: every step
// writes under the thread's mutex, and the re-renders that follow run to their end (run
// under the thread sanitizer too).
TEST(PanelControlsBinding, SliderStepsDuringAReRenderOnTheRepaintThread)
{
    Rig rig;
    // Makes the connection that turns a changed setting into a re-render; the rig does not make it
    // itself. Without it the slider steps below would change the parameters and start nothing.
    QObject::connect(&rig.panel, &PanelControls::ParametersChanged, &rig.Core(),
                     [&rig] { rig.Core().Painter().OnParametersChanged(); });
    LayerEditable* layer = rig.AddEditable(true);
    ASSERT_FALSE(layer->mpPath->mPoints.empty());
    QTest::mousePress(rig.Ui().buttonEditVector, Qt::LeftButton);
    rig.fixture.RunIdle(2);
    // Soft selection shows that the stroke was recognised as one with points, so there is
    // something to re-render.
    ASSERT_EQ(rig.Core().Painter().GetEditor()->GetMod(), EditorMods::SOFT_SELECTION);
    StrokeRepaintThread* thread = rig.Core().GetStrokeRepaintThread();
    ASSERT_NE(thread, nullptr);
    bool sawRunning = false;
    // Eleven steps, 10, 18 and so on up to exactly 90, the value expected at the end. The single
    // pass after each step lets a re-render start without waiting for it, so that later steps can
    // fall in the middle of one.
    for (int v = 10; v <= 90; v += 8) {
        rig.Ui().sliderCenter->setValue(v);
        rig.fixture.RunIdle(1);
        sawRunning = sawRunning || thread->IsRunning();
    }
    rig.WaitWhileRepainting();
    EXPECT_FALSE(thread->IsRunning());
    // Guards the test itself: if the thread had not been seen running, the steps would not have
    // met a re-render and the other checks would say little.
    EXPECT_TRUE(sawRunning) << "a re-render ran while the slider moved";
    rig.fixture.RunIdle(2);
    auto* mass = rig.Vantu().mStrings.mParameters.GetFloat(StringsParameterIds::MASS_1);
    EXPECT_EQ(rig.Ui().sliderCenter->value(), 90);
    // The last step wins: 90 * 2.5 = 225, in the brush as well as in the stroke's stored settings
    // below.
    EXPECT_NEAR(mass->GetValue(), 90 * 2.5f, 1e-3);
    EXPECT_NEAR(
        layer->mpPath->mPaintParams.mStringsParameters.GetFloat(StringsParameterIds::MASS_1)->GetValue(),
        90 * 2.5f, 1e-3)
        << "the stroke keeps the new setting";
}

// A setting changed between two frames of a re-render that replays the stroke's pen
// pressure: the change stays (the pass neither writes its start values back nor adds its
// pressure to the new one), and the stroke stores the settings without any pressure in them.
TEST(PanelControlsBinding, ASettingChangedBetweenReplayedPressureFramesStaysAndIsStoredPlain)
{
    Rig rig;
    QObject::connect(&rig.panel, &PanelControls::ParametersChanged, &rig.Core(),
                     [&rig] { rig.Core().Painter().OnParametersChanged(); });
    LayerEditable* layer = rig.AddEditable(true);
    ASSERT_FALSE(layer->mpPath->mPoints.empty());
    bool pressed = false;
    // Looks for at least one point with noticeable pressure. With none, the replay would have
    // nothing to add to the masses and the checks at the end would hold trivially.
    for (EditorPoint const& p : layer->mpPath->mPoints)
        pressed = pressed || p.pressure > 0.1f;
    ASSERT_TRUE(pressed) << "the stroke records pressure, which the default settings link to the masses";
    QTest::mousePress(rig.Ui().buttonEditVector, Qt::LeftButton);
    rig.fixture.RunIdle(2);
    StrokeRepaintThread* thread = rig.Core().GetStrokeRepaintThread();
    ASSERT_NE(thread, nullptr);
    auto& strings = rig.Vantu().mStrings.mParameters;
    // The setting that is left alone. Pressure acts on it during the replay, so finding this value
    // again at the end shows that the pressure was taken out.
    float const focus = strings.GetFloat(StringsParameterIds::MASS_2)->GetValue();

    // The worker stops after its first replayed frame until the setting has been changed.
    struct Gate
    {
        // Two semaphores make the meeting exact in both directions: the worker reports that it has
        // stopped, and the GUI thread says when it may go on.
        QSemaphore reached;
        QSemaphore proceed;
        std::atomic<bool> armed{true};
    };
    // Shared with the lambda, which stays connected for as long as the thread object lives and so
    // may outlast this test's own variable.
    auto gate = std::make_shared<Gate>();
    // A direct connection runs the lambda on the thread that emits the signal, the worker. Queued,
    // it would run on the GUI thread and block that thread in acquire, waiting for a release that
    // only it can give.
    QObject::connect(
        thread, &PaintingThread::Progress, thread,
        [gate](int, int, int, bool) {
            // The exchange returns true once, for the first frame; every later frame finds false
            // and passes without stopping.
            if (gate->armed.exchange(false)) {
                gate->reached.release();
                gate->proceed.acquire();
            }
        },
        Qt::DirectConnection);
    rig.Core().Painter().RepaintEditorVantuStroke(false, nullptr, -1);
    // Waits up to 50 ms for the worker in each of at most 200 rounds, about ten seconds in all.
    // Between the waits the core gets a pass, so the re-render can move on while this thread is
    // waiting for it.
    for (int i = 0; i < 200 && !gate->reached.tryAcquire(1, 50); ++i)
        rig.fixture.RunIdle(1);
    ASSERT_FALSE(gate->armed.load()) << "the re-render replayed a frame";
    // The worker stands still between two frames here, with the first frame's pressure already
    // replayed, so this write lands in the middle of the pass every time and not by luck.
    rig.Ui().sliderCenter->setValue(64);
    gate->proceed.release();

    rig.WaitWhileRepainting();
    ASSERT_FALSE(thread->IsRunning());
    rig.fixture.RunIdle(2);
    EXPECT_EQ(rig.Ui().sliderCenter->value(), 64);
    // 64 * 2.5 = 160. A pass that restored its start values would bring back the old number, and
    // one that added pressure to the new setting would leave something other than 160.
    EXPECT_FLOAT_EQ(strings.GetFloat(StringsParameterIds::MASS_1)->GetValue(), 64 * 2.5f);
    EXPECT_FLOAT_EQ(strings.GetFloat(StringsParameterIds::MASS_2)->GetValue(), focus);
    auto& stored = layer->mpPath->mPaintParams.mStringsParameters;
    // The stroke's own copy is checked apart from the brush's, since it is saved at a different
    // moment and could have caught a value with pressure in it.
    EXPECT_FLOAT_EQ(stored.GetFloat(StringsParameterIds::MASS_1)->GetValue(), 64 * 2.5f);
    EXPECT_FLOAT_EQ(stored.GetFloat(StringsParameterIds::MASS_2)->GetValue(), focus)
        << "no replayed pressure in the stored settings";
}

} // namespace
