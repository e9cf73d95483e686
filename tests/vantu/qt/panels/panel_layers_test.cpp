// The layers panel and its view against the real headless painting core, offscreen: the
// form, the commands and their guard against the stroke re-render, the parameter edits and
// their undo steps, the view's selection, eye presses and drops.
#include "vantu/qt/core/repaint/repaint_support.h"

#include "common/qt/color_dialog.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/action_layer.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/qt/panels/layers_view.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/qt/widgets/qslider_click_n_go.h"

#include "support/modal_box.h"
#include "support/panels/expect_form.h"

#include "ui_panel_layers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using repaint_test::GatedCore;

namespace {

// Vector layers pass through this cast too, since names() reads a vector row's name with it. A
// layer of some other kind would come back as null, and the callers here dereference the result
// without a look.
LayerBitmap* bitmap_at(core_test::Core& core, int row)
{
    return dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(row));
}

// Lists the names by position, row 0 first, so one comparison with an expected vector covers the
// number of layers, their order and their names.
std::vector<std::string> names(core_test::Core& core)
{
    std::vector<std::string> out;
    for (int p = 0; p < core.Layers().GetLayerCount(); ++p)
        out.push_back(bitmap_at(core, p)->mName);
    return out;
}

// The panel as the main window sets it up, shown, over a core of the given layers
// (row 0 first), the last of them current and the history empty.
struct Rig
{
    // The rig owns its core here. In **core the first star opens the unique_ptr and the second is
    // the test core's own operator, which yields the CanvasCore that Init takes.
    explicit Rig(std::vector<std::string> const& stack = {"A", "B", "C"})
        : core(new core_test::Core(160, 120))
    {
        Init(**core, stack);
    }
    // Borrows a core that must outlive the rig, so a test declares the core first and the rig
    // after it. The owning pointer stays empty.
    Rig(core_test::Core& other, std::vector<std::string> const& stack)
        : external(&other)
    {
        Init(*other, stack);
    }
    // Brings whatever layers the core has to the wanted stack before the panel hears of the
    // painter, so that the panel's first look is at the final rows.
    void Init(CanvasCore& c, std::vector<std::string> const& stack)
    {
        LayersModel* model = c.Painter().GetLayersModel();
        model->SetupAllLayersParameters();
        // Both loops work at row 0, so the layers the core already had at the end of its stack
        // stay where they are, with their type. This is how a vector layer of a borrowed core can
        // be kept.
        while (model->rowCount() < static_cast<int>(stack.size()))
            model->CreateNewLayer(LayerType::BITMAP, 0);
        while (model->rowCount() > static_cast<int>(stack.size()))
            model->RemoveRow(0);
        // The names are written straight into the layers, without the panel or a history step.
        for (std::size_t r = 0; r < stack.size(); ++r)
            dynamic_cast<LayerBitmap*>(c.Painter().GetLayerManager()->GetLayerAt(static_cast<int>(r)))
                ->mName = stack[r];
        c.Painter().GetLayerManager()->SetCurrentLayer(static_cast<int>(stack.size()) - 1);
        // Comes after the layers are made and the current one is set, so nothing from the setup is
        // left in the history. Several tests compare the step count with 0 or undo a fixed number
        // of steps.
        c.Painter().GetActions()->Clear();
        panel.SetPainter(&c.Painter());
        panel.PainterInitializationFinished();
        panel.PainterArtworkInitialized();
        panel.resize(264, 420);
        panel.show();
        // Row positions and cell rectangles are read from the shown view, so the window has to be
        // up before a test clicks into it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        Pass();
    }
    // The other helpers reach the core through here and so need not know whether it is owned or
    // borrowed.
    core_test::Core& C() { return external ? *external : *core; }
    Ui_PanelLayers& Ui() { return *panel.GetUi(); }
    LayersView& View() { return *panel.GetLayersView(); }
    LayerManager& Layers() { return C().Layers(); }
    Actions& History() { return C().History(); }
    // The main loop carries out the work that the panel and the view parked, then the event loop
    // delivers what that work queued for the widgets. Many expectations hold only after both.
    void Pass()
    {
        C()->MainLoop();
        QCoreApplication::processEvents();
    }
    // The point is in the viewport's coordinates, not the view's, which is why the mouse events in
    // this file go to viewport().
    QPoint CellCentre(int row, int column)
    {
        return View().visualRect(View().model()->index(row, column)).center();
    }
    // Column 2 holds the name. Column 0 is the eye, where a press toggles visibility and does not
    // select the row.
    void Click(int row, int column = 2, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(View().viewport(), Qt::LeftButton, modifiers, CellCentre(row, column));
        Pass();
    }
    // Selects exactly these rows (in the view and its vector), then runs a pass.
    void Select(std::vector<int> const& rows)
    {
        // The plain click drops any earlier selection and the Control clicks add to it. The list
        // must not be empty, and a row named twice would be deselected again by its second click.
        Click(rows.front());
        for (std::size_t k = 1; k < rows.size(); ++k)
            Click(rows[k], 2, Qt::ControlModifier);
        Pass();
    }

    // Exactly one of these two is set, depending on the constructor.
    core_test::Core* external = nullptr;
    std::unique_ptr<core_test::Core> core;
    // Declared last so that it is destroyed first, while the owned core it points into still
    // exists.
    PanelLayers panel;
};

std::vector<uint32_t> parameter_bits(LayerBitmap const* layer)
{
    float const opacity = layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->GetValue();
    uint32_t bits = 0;
    std::memcpy(&bits, &opacity, sizeof bits);
    return {bits, static_cast<uint32_t>(layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue()),
            static_cast<uint32_t>(layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->GetValue())};
}

// The view's drag handlers, reached as the drag loop reaches them (a synthesised drag has
// no source, which an internal-move view turns away at the door).
struct ViewHandlers : LayersView
{
    using LayersView::dragMoveEvent;
    using LayersView::dropEvent;
};

// A drag of the mime data over the view to the point and a drop there; the drop row the view
// took from the move is returned.
int drag_and_drop(LayersView& view, QMimeData* mime, QPoint at)
{
    // The handlers are protected in LayersView. The using declarations make their names public,
    // yet a pointer formed through them still has the type of a LayersView member, so it can be
    // called on a view that is no ViewHandlers.
    void (LayersView::*move)(QDragMoveEvent*) = &ViewHandlers::dragMoveEvent;
    void (LayersView::*drop)(QDropEvent*) = &ViewHandlers::dropEvent;
    QDragMoveEvent moveEvent(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    (view.*move)(&moveEvent);
    // Read between the two events, so it is the row chosen by the move alone.
    int const dropRow = view.GetDropRow();
    QDropEvent dropEvent(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    (view.*drop)(&dropEvent);
    return dropRow;
}

} // namespace

TEST(PanelLayersForm, WidgetsAsTheFormGivesThem)
{
    // No painter is set, so what is looked at is the form and the panel's constructor, without a
    // core behind them.
    PanelLayers panel;
    // Command buttons carry no text and do not stay down; the background toggle does.
    vz_test::expect_form(
        panel,
        {
            {"label", "QLabel", "PanelLayers", nullptr, "", {}},
            {"sliderOpacity", "QSliderClickNGo", "PanelLayers", nullptr, "", {}},
            {"spinboxOpacity", "QSpinBox", "PanelLayers", nullptr, "", {}},
            {"comboboxBlending", "QComboBox", "PanelLayers", nullptr, "Layer Blending Mode", {}},
            {"tableView", "LayersView", "PanelLayers", nullptr, "", {}},
            {"checkboxBg",
             "QPushButton",
             "frameBgColor",
             "",
             "Show | Hide Background Color",
             {32, 26},
             nullptr,
             1},
            {"colorBg", "ColorButton", "frameBgColor", "", "Select Background Color", {32, 26}, nullptr, -1},
            {"buttonClean", "QPushButton", "PanelLayers", "", "Clean Layer (Del)", {24, 24}, nullptr, -1},
            {"buttonExportToPhotoshop",
             "QPushButton",
             "PanelLayers",
             "",
             "Export to Photoshop",
             {24, 24},
             nullptr,
             -1},
            {"buttonNew", "QPushButton", "PanelLayers", "", "Add Layer", {24, 24}, nullptr, -1},
            {"buttonNewEditable",
             "QPushButton",
             "PanelLayers",
             "",
             "Add Vector Layer",
             {24, 24},
             nullptr,
             -1},
            {"buttonDuplicate", "QPushButton", "PanelLayers", "", "Duplicate Layer", {24, 24}, nullptr, -1},
            {"buttonCollapse", "QPushButton", "PanelLayers", "", "Merge Layers", {24, 24}, nullptr, -1},
            {"buttonBlendToLayerBelow",
             "QPushButton",
             "PanelLayers",
             "",
             "Blend to Layer Below",
             {24, 24},
             nullptr,
             -1},
            {"buttonDelete", "QPushButton", "PanelLayers", "", "Remove Layer", {24, 24}, nullptr, -1},
            {"buttonImportImage", "QPushButton", "PanelLayers", "", "Import Image...", {24, 24}, nullptr, -1},
        });
    EXPECT_EQ(" Background Color", panel.GetUi()->label_3->text().toStdString());
    // One item for each blend mode; the tests below loop over the same 23.
    EXPECT_EQ(23, panel.GetUi()->comboboxBlending->count());
    EXPECT_EQ(QSize(200, 300), panel.sizeHint());
    EXPECT_EQ(150, panel.minimumHeight());
    // The panel was not shown, so isVisible() would be false for every child. isHidden() tells the
    // widgets that were hidden on their own account.
    EXPECT_TRUE(panel.GetUi()->frameBgColor->isHidden());
    EXPECT_TRUE(panel.GetUi()->buttonImportImage->isHidden());
    EXPECT_TRUE(panel.GetUi()->buttonBlendToLayerBelow->isHidden());

    // Every command icon and its greyed twin resolve; the import button has no twin.
    for (QPushButton* b : panel.findChildren<QPushButton*>()) {
        // Buttons without an icon are passed over, and so is the background toggle, whose two
        // pictures are compared further down.
        if (b->icon().isNull() || b == panel.GetUi()->checkboxBg)
            continue;
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(b->icon().pixmap(16, 16, QIcon::Normal).isNull());
        // Compared as images because two pixmaps have no comparison of their contents.
        if (b != panel.GetUi()->buttonImportImage)
            EXPECT_NE(b->icon().pixmap(16, 16, QIcon::Normal).toImage(),
                      b->icon().pixmap(16, 16, QIcon::Disabled).toImage());
    }
    // The background toggle shows the open eye when checked, the closed one when not.
    QIcon const eye = panel.GetUi()->checkboxBg->icon();
    QImage const open = QPixmap(":/icons/final/eye-visible.png").toImage();
    QImage const closed = QPixmap(":/icons/final/eye-invisible.png").toImage();
    // A missing resource gives a null image, and the comparisons after this would then say nothing
    // about the icon.
    ASSERT_FALSE(open.isNull());
    // QImage counts images of different formats as different, so the icon's picture is first
    // brought to the format of the expected one.
    EXPECT_EQ(open, eye.pixmap(16, 16, QIcon::Active, QIcon::On).toImage().convertToFormat(open.format()));
    EXPECT_EQ(closed,
              eye.pixmap(16, 16, QIcon::Normal, QIcon::Off).toImage().convertToFormat(closed.format()));
}

TEST(PanelLayers, EveryBlendItemSetsItsModeAndTheListenerShowsItBack)
{
    // The last layer, row 2, is current, and both directions are tried on it: first from the list
    // to the layer, then from the layer to the list.
    Rig rig;
    std::set<int> modes;
    for (int item = 0; item < 23; ++item) {
        rig.Ui().comboboxBlending->setCurrentIndex(item);
        int const mode = bitmap_at(rig.C(), rig.Layers().GetCurrentLayerPosition())
                             ->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)
                             ->GetValue();
        EXPECT_EQ(rig.panel.ModeOfItem(item), mode);
        modes.insert(mode);
    }
    // Together with the comparisons in the loop this shows the mapping to be one to one: two items
    // sharing a mode would leave fewer than 23 in the set.
    EXPECT_EQ(23u, modes.size());
    for (int mode = 0; mode < 23; ++mode) {
        // Set on the layer behind the panel's back, so the list can follow only by listening to
        // the parameter.
        bitmap_at(rig.C(), 2)->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(mode);
        EXPECT_EQ(rig.panel.ItemOfMode(mode), rig.Ui().comboboxBlending->currentIndex());
    }
}

// The list's order and texts, which users and their saved habits know; ends and values
// outside the list map to none.
TEST(PanelLayers, BlendItemsShowTheModesLabelsInTheListsOrder)
{
    PanelLayers panel;
    struct Item
    {
        // The position in this array is the expected item index, so "Multiply" in third place must
        // be item 2.
        char const* text;
        ColorMixMode::Enum mode;
    } const items[] = {
        {"Normal", ColorMixMode::NORMAL},           {"Darken", ColorMixMode::DARKEN},
        {"Multiply", ColorMixMode::MULTIPLY},       {"Color Burn", ColorMixMode::COLOR_BURN},
        {"Linear Burn", ColorMixMode::LINEAR_BURN}, {"Lighten", ColorMixMode::LIGHTEN},
        {"Screen", ColorMixMode::SCREEN},           {"Color Dodge", ColorMixMode::COLOR_DODGE},
        {"Linear Dodge", ColorMixMode::ADDITIVE},   {"Overlay", ColorMixMode::OVERLAY},
        {"Soft Light", ColorMixMode::SOFT_LIGHT},   {"Hard Light", ColorMixMode::HARD_LIGHT},
        {"Vivid Light", ColorMixMode::VIVID_LIGHT}, {"Linear Light", ColorMixMode::LINEAR_LIGHT},
        {"Pin Light", ColorMixMode::PIN_LIGHT},     {"Hard Mix", ColorMixMode::HARD_MIX},
        {"Difference", ColorMixMode::DIFFERENCE},   {"Exclusion", ColorMixMode::EXCLUSION},
        {"Subtract", ColorMixMode::SUBTRACTIVE},    {"Hue", ColorMixMode::HUE},
        {"Saturation", ColorMixMode::SATURATION},   {"Color", ColorMixMode::COLOR},
        {"Luminosity", ColorMixMode::LUMINOSITY},
    };
    QComboBox* list = panel.GetUi()->comboboxBlending;
    // Fatal, because the loop indexes the array by the list's count and would otherwise read past
    // its end.
    ASSERT_EQ(list->count(), static_cast<int>(std::size(items)));
    for (int item = 0; item < list->count(); ++item) {
        SCOPED_TRACE(item);
        EXPECT_EQ(list->itemText(item).toStdString(), items[item].text);
        EXPECT_EQ(PanelLayers::ModeOfItem(item), items[item].mode);
        EXPECT_EQ(PanelLayers::ItemOfMode(items[item].mode), item);
    }
    // The answer -1 is also the index QComboBox uses for no item at all.
    for (int outside : {-1, ColorMixMode::COUNT, 1000}) {
        EXPECT_EQ(PanelLayers::ModeOfItem(outside), -1) << outside;
        EXPECT_EQ(PanelLayers::ItemOfMode(outside), -1) << outside;
    }
}

TEST(PanelLayers, ShowingAnotherLayerRecordsNothingAndKeepsItsExactParameters)
{
    Rig rig;
    LayerBitmap* odd = bitmap_at(rig.C(), 0);
    // A value that whole percents cannot hold: the spin box shows 33, and writing that back would
    // make the opacity 0.33.
    odd->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.333f);
    odd->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(ColorMixMode::MULTIPLY);
    // Something to undo, and a redo tail that must survive.
    rig.Ui().comboboxBlending->setCurrentIndex(6);
    // Two steps and one undo leave one step on either side of the current position. A step
    // recorded by the click below would cut off the one that can be redone.
    rig.Ui().comboboxBlending->setCurrentIndex(9);
    rig.History().Undo();
    int const count = rig.History().GetCount();
    std::vector<uint32_t> const before = parameter_bits(odd);
    // The click makes the layer current, and the panel then loads its values into the widgets.
    // Their change signals must not be taken for edits by the user.
    rig.Click(0);
    EXPECT_EQ(odd, rig.Layers().GetCurrentLayer());
    // Item 2 is Multiply, the mode given to the layer above.
    EXPECT_EQ(2, rig.Ui().comboboxBlending->currentIndex());
    EXPECT_EQ(33, rig.Ui().spinboxOpacity->value());
    EXPECT_EQ(count, rig.History().GetCount());
    EXPECT_TRUE(rig.History().CanRedo());
    EXPECT_EQ(before, parameter_bits(odd));
}

TEST(PanelLayers, AnOpacityDragOverThreeLayersAddsThreeStepsAndKeepsOlderOnes)
{
    Rig rig({"A", "B", "C", "D"});
    rig.Select({3});
    rig.Ui().comboboxBlending->setCurrentIndex(2); // an older step on another layer
    // The step just made, remembered by its address so that it can be recognised after the drag.
    Action* older = rig.History().GetAction(rig.History().GetCurrent());
    rig.Select({0, 1, 2});
    ASSERT_EQ((std::vector<int>{0, 1, 2}), rig.View().GetSelectedRows());
    int const count = rig.History().GetCount();
    // The value goes from 99 down to 40, sixty changes as a drag would send them, so the final
    // opacity is 0.40.
    for (int k = 0; k < 60; ++k)
        rig.Ui().sliderOpacity->setValue(99 - k);
    // The sixty changes of a layer fold into one step, which gives three steps for the three
    // layers and not 180.
    EXPECT_EQ(count + 3, rig.History().GetCount());
    // The folding must stop at the older step, which also changed a layer parameter but belongs to
    // another layer and another kind of edit.
    EXPECT_EQ(older, rig.History().GetAction(count - 1));
    for (int row = 0; row < 3; ++row)
        EXPECT_FLOAT_EQ(
            0.40f, bitmap_at(rig.C(), row)->mParameters.GetFloat(LayerParameterIds::OPACITY)->GetValue());
    // One undo for each layer, as the drag left three separate steps.
    for (int k = 0; k < 3; ++k)
        rig.History().Undo();
    for (int row = 0; row < 3; ++row)
        EXPECT_FLOAT_EQ(
            1.0f, bitmap_at(rig.C(), row)->mParameters.GetFloat(LayerParameterIds::OPACITY)->GetValue());
}

// Each case starts from five layers and names the selected rows, the names afterwards and the row
// that must end up current.
TEST(PanelLayers, MergeAndDeleteTakeTheSelectedRows)
{
    struct Case
    {
        char const* command;
        std::vector<int> selected;
        std::vector<std::string> after;
        int current;
    };
    for (Case const& c : {
             // A single selected row is merged with the one below it: rows 2 and 3 become "Merged
             // C, D" at row 2.
             Case{"merge", {2}, {"A", "B", "Merged C, D", "E"}, 2},
             Case{"merge", {4}, {"A", "B", "C", "D", "E"}, 4},
             Case{"merge", {0, 2, 4}, {"Merged A, C, E", "B", "D"}, 0},
             Case{"delete", {1, 2}, {"A", "D", "E"}, 1},
             Case{"delete", {4}, {"A", "B", "C", "D"}, 3},
             Case{"delete", {0, 1, 2, 3, 4}, {"E"}, 0},
         }) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.selected.front()));
        Rig rig({"A", "B", "C", "D", "E"});
        rig.Select(c.selected);
        ASSERT_EQ(c.selected, rig.View().GetSelectedRows());
        if (std::string(c.command) == "merge")
            rig.panel.CollapseLayer();
        else
            rig.panel.DeleteLayer();
        // The result is read after a pass, in which the command is carried out and the view's
        // selection catches up with the new current row.
        rig.Pass();
        EXPECT_EQ(c.after, names(rig.C()));
        EXPECT_EQ(c.current, rig.Layers().GetCurrentLayerPosition());
        EXPECT_EQ((std::vector<int>{c.current}), rig.View().GetSelectedRows());
    }
}

TEST(PanelLayers, BlendModeOnlyOnTheCurrentLayerVisibilityWithoutAStepAndTheBackgroundToggle)
{
    Rig rig;
    // Row 0 is clicked first and becomes current; the Control click adds row 1 without changing
    // that.
    rig.Select({0, 1});
    LayerBitmap* current = dynamic_cast<LayerBitmap*>(rig.Layers().GetCurrentLayer());
    rig.Ui().comboboxBlending->setCurrentIndex(6);
    for (int row = 0; row < 3; ++row) {
        LayerBitmap* layer = bitmap_at(rig.C(), row);
        // Of the two selected rows only the current one takes the mode, unlike the opacity, which
        // goes to every selected row.
        EXPECT_EQ(layer == current ? ColorMixMode::SCREEN : ColorMixMode::NORMAL,
                  layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->GetValue());
    }
    int const count = rig.History().GetCount();
    // In spite of its name this acts on the whole selection: rows 0 and 1 are hidden and row 2
    // stays visible. No step is recorded for it.
    rig.panel.ChangeCurrentLayerVisibility();
    EXPECT_FALSE(bitmap_at(rig.C(), 0)->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue());
    EXPECT_FALSE(bitmap_at(rig.C(), 1)->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue());
    EXPECT_TRUE(bitmap_at(rig.C(), 2)->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue());
    EXPECT_EQ(count, rig.History().GetCount());

    // The background's visibility lives in the alpha of its colour. Unchecking makes it 0 and
    // checking 255, while red, green and blue stay, so the colour survives being hidden.
    rig.Layers().SetBackgroundColor(ColorAuc{10, 20, 30, 255});
    rig.Ui().checkboxBg->setChecked(false);
    EXPECT_EQ((ColorAuc{10, 20, 30, 0}), rig.Layers().GetBackgroundColor());
    rig.Ui().checkboxBg->setChecked(true);
    EXPECT_EQ((ColorAuc{10, 20, 30, 255}), rig.Layers().GetBackgroundColor());
    // A colour picked in the dialog shows the background; a cancelled dialog changes nothing.
    rig.Ui().checkboxBg->setChecked(false);
    // The hook answers in place of the dialog, which would otherwise wait for a user. An invalid
    // QColor stands for a cancelled dialog.
    ColorDialogHook previous =
        set_color_dialog_hook([](QColor const&, QWidget*, QString const&, int) { return QColor(); });
    rig.Ui().colorBg->click();
    EXPECT_EQ((ColorAuc{10, 20, 30, 0}), rig.Layers().GetBackgroundColor());
    set_color_dialog_hook([](QColor const&, QWidget*, QString const&, int) { return QColor(200, 100, 50); });
    rig.Ui().colorBg->click();
    // The background was hidden before the pick, so both the alpha of 255 and the checked toggle
    // come from choosing a colour.
    EXPECT_EQ((ColorAuc{200, 100, 50, 255}), rig.Layers().GetBackgroundColor());
    EXPECT_TRUE(rig.Ui().checkboxBg->isChecked());
    // The hook outlives this test, so the former one is put back. The checks since it was replaced
    // are not fatal, so this line is reached even when one of them fails.
    set_color_dialog_hook(previous);
}

TEST(PanelLayers, RasterisingWithoutAVectorRowAddsOneEmptyStep)
{
    Rig rig;
    rig.Select({1});
    int const count = rig.History().GetCount();
    // No selected row is a vector layer, so no layer is converted, yet the command still leaves
    // one step in the history.
    rig.panel.ConvertLayerToBitmap();
    rig.Pass();
    EXPECT_EQ(count + 1, rig.History().GetCount());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), names(rig.C()));
}

TEST(PanelLayers, CommandsDuringAReRenderChangeNothingNotEvenLaterAndWorkOtherwise)
{
    // Declared before the rig, which borrows its core, and therefore destroyed after it.
    GatedCore g(6);
    Rig rig(g.mCore, {"V", "A", "B"});
    // The gated core's editable layer is the top row.
    ASSERT_EQ(LayerType::VECTOR, rig.Layers().GetLayerAt(0)->GetType());
    rig.Select({0});
    std::vector<std::string> const before = names(g.mCore);
    int const steps = rig.History().GetCount();

    g.Request();
    // Fatal, because the rest makes sense only while the render is really under way and held at
    // the gate.
    ASSERT_TRUE(g.mGate.WaitForFrameOf(1));
    // While the pass is held, the re-rendered layer's thumbnail cell shows the progress, as the
    // core's progress signal asks for it.
    int const renderedId = rig.Layers().GetLayerAt(0)->GetId();
    (*g.mCore).Painter().GetLayersModel()->CreateProgressBar(5, 10, renderedId, true);
    EXPECT_EQ(renderedId, (*g.mCore).Painter().GetLayersModel()->GetProgressLayerId());
    EXPECT_FALSE(vz_test::SaveScreenshot(rig.panel.grab(), "layers_progress_cell").isEmpty());
    // Called directly and not through the buttons, so the guard has to sit in the commands
    // themselves.
    rig.panel.CreateNewBitmapLayer();
    rig.panel.CreateNewEditableLayer();
    rig.panel.DuplicateLayer();
    rig.panel.CollapseLayer();
    rig.panel.DeleteLayer();
    rig.panel.ConvertLayerToBitmap();
    // A drop of row 2 above row 0, and a click on row 2.
    rig.View().SetDragRow(2);
    std::unique_ptr<QMimeData> mime(rig.View().model()->mimeData({rig.View().model()->index(2, 1)}));
    // A quarter of a row above the centre lies in the upper half of row 0, which means a drop
    // above it.
    QPoint const at = rig.CellCentre(0, 2) - QPoint(0, rig.View().rowHeight(0) / 4);
    // The view still works out the drop row while the render runs; what must not happen is the
    // move itself.
    ASSERT_EQ(0, drag_and_drop(rig.View(), mime.get(), at));
    rig.Click(2);
    // A command that was merely parked would be carried out in one of these passes.
    rig.Pass();
    rig.Pass();
    EXPECT_EQ(before, names(g.mCore));
    // The click on row 2 must change neither the current layer nor the selection, so the two still
    // agree.
    EXPECT_EQ(0, rig.Layers().GetCurrentLayerPosition());
    EXPECT_EQ((std::vector<int>{0}), rig.View().GetSelectedRows());
    EXPECT_EQ(steps, rig.History().GetCount());
    // Once the render is over, a command put off instead of refused would come through in the
    // passes that follow. The same state is therefore compared a second time.
    g.mGate.Open();
    ASSERT_TRUE(repaint_test::Settle(g.mpThread));
    rig.Pass();
    rig.Pass();
    EXPECT_EQ(before, names(g.mCore));
    EXPECT_EQ(LayerType::VECTOR, rig.Layers().GetLayerAt(0)->GetType());
    EXPECT_EQ(0, rig.Layers().GetCurrentLayerPosition());

    // Idle: the same commands are carried out.
    rig.panel.CreateNewBitmapLayer();
    rig.Pass();
    EXPECT_EQ(before.size() + 1, names(g.mCore).size());
    // The new layer went in above the vector layer, which is now in row 1.
    rig.Select({1});
    rig.panel.ConvertLayerToBitmap();
    rig.Pass();
    EXPECT_EQ(LayerType::BITMAP, rig.Layers().GetLayerAt(1)->GetType());
}

TEST(LayersView, AClickSelectsTheRowWithoutTheEyeAndMakesItCurrentInTheNextPass)
{
    Rig rig;
    QSignalSpy changed(&rig.View(), &LayersView::SelectionChanged);
    QTest::mouseClick(rig.View().viewport(), Qt::LeftButton, Qt::NoModifier, rig.CellCentre(1, 2));
    // Taken before a pass, so it is the click's direct effect on the view.
    QModelIndexList const selected = rig.View().selectionModel()->selectedIndexes();
    std::set<int> columns;
    for (QModelIndex const& i : selected) {
        EXPECT_EQ(1, i.row());
        columns.insert(i.column());
    }
    // The eye in column 0 is left out of the selection although the row counts as selected.
    EXPECT_EQ((std::set<int>{1, 2, 3}), columns);
    // The click changes the view at once but the core only in its main loop; until then the last
    // layer is still current.
    EXPECT_NE(1, rig.Layers().GetCurrentLayerPosition());
    rig.Pass();
    EXPECT_EQ(1, rig.Layers().GetCurrentLayerPosition());
    // One signal for the click and the pass together. Making the layer current must not come back
    // as a second selection change.
    ASSERT_EQ(1, changed.count());
    EXPECT_EQ((std::vector<int>{1}), changed[0][0].value<std::vector<int>>());

    changed.clear();
    rig.Click(2, 2, Qt::ControlModifier);
    // Adding a row to the selection leaves the current layer alone.
    EXPECT_EQ(1, rig.Layers().GetCurrentLayerPosition());
    ASSERT_EQ(1, changed.count());
    EXPECT_EQ((std::vector<int>{1, 2}), changed[0][0].value<std::vector<int>>());

    // Emptying the selection selects the current row again at once.
    rig.Click(2, 2, Qt::ControlModifier);
    // The two Control clicks take out row 2 and then row 1, the last one selected. The current
    // layer is still row 1, so that row is what comes back.
    rig.Click(1, 2, Qt::ControlModifier);
    rig.View().UpdateSelectedRows();
    EXPECT_EQ((std::vector<int>{1}), rig.View().GetSelectedRows());

    // Under the lock nothing changes, by click, key or code.
    rig.panel.GetSelectionModel()->SetLocked(true);
    rig.Click(0);
    QTest::keyClick(rig.View().viewport(), Qt::Key_Down);
    rig.View().SelectRow(2);
    rig.Pass();
    rig.View().UpdateSelectedRows();
    EXPECT_EQ((std::vector<int>{1}), rig.View().GetSelectedRows());
    EXPECT_EQ(1, rig.Layers().GetCurrentLayerPosition());
    rig.panel.GetSelectionModel()->SetLocked(false);
}

TEST(LayersView, APressOnTheEyeHidesTheLayerWithoutSelectingIt)
{
    Rig rig;
    rig.Select({2});
    QTest::mouseClick(rig.View().viewport(), Qt::LeftButton, Qt::NoModifier, rig.CellCentre(0, 0));
    rig.Pass();
    EXPECT_FALSE(bitmap_at(rig.C(), 0)->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue());
    // Brings the view's own list of rows up to date first, so that the next line compares what is
    // selected now.
    rig.View().UpdateSelectedRows();
    EXPECT_EQ((std::vector<int>{2}), rig.View().GetSelectedRows());
    EXPECT_EQ(0, rig.History().GetCount());
}

TEST(LayersView, DropRowsAndTheMovesADropPosts)
{
    Rig rig({"A", "B", "C", "D", "E", "F"});
    LayersView& view = rig.View();
    // The rows are equally high, so the height of row 0 serves for them all.
    int const h = view.rowHeight(0);
    int const top2 = view.rowViewportPosition(2);
    int const top5 = view.rowViewportPosition(5);
    int const bottom = view.rowViewportPosition(5) + h;
    struct Case
    {
        int y;
        int dropRow;
        std::vector<std::string> after; // empty: nothing posted or refused
    };
    for (Case const& c : {
             // The upper part of a row means a drop before it, the lower part a drop after it:
             // near the top of row 2 gives 2, near its bottom 3. Below the last row gives 6, the
             // end of the stack, and a point outside the viewport gives -1.
             Case{top2 + 2, 2, {}},
             Case{top2 + h - 2, 3, {}},
             Case{top5 + 2, 5, {"A", "B", "D", "E", "C", "F"}},
             Case{bottom + 5, 6, {"A", "B", "D", "E", "F", "C"}},
             Case{-3, -1, {}},
             Case{view.viewport()->height() + 4, -1, {}},
         }) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(c.dropRow, view.DropRowAt(c.y));
    }
    // The drop postings for drag row 2.
    for (Case const& c : {
             // Dropping row 2 before itself or before row 3 leaves it where it is, so nothing is
             // posted. Before row 5 it lands at index 4, because its old place closes up: A, B, D,
             // E, C, F.
             Case{top2 + 2, 2, {}},
             Case{top2 + h - 2, 3, {}},
             Case{top5 + 2, 5, {"A", "B", "D", "E", "C", "F"}},
             Case{bottom + 5, 6, {"A", "B", "D", "E", "F", "C"}},
         }) {
        SCOPED_TRACE(c.y);
        // A new rig for each case, since a drop changes the stack. The heights measured on the
        // first rig still hold, as this one has the same size and number of rows.
        Rig r({"A", "B", "C", "D", "E", "F"});
        r.View().SetDragRow(2);
        // mimeData() hands over an object that the caller owns; it is deleted at the end of the
        // case.
        QMimeData* mime = r.View().model()->mimeData({r.View().model()->index(2, 1)});
        QPoint const at(100, c.y);
        EXPECT_EQ(c.dropRow, drag_and_drop(r.View(), mime, at));
        r.Pass();
        std::vector<std::string> const unchanged{"A", "B", "C", "D", "E", "F"};
        EXPECT_EQ(c.after.empty() ? unchanged : c.after, names(r.C()));
        // A move is one undo step, and a drop that moves nothing adds none.
        EXPECT_EQ(c.after.empty() ? 0 : 1, r.History().GetCount());
        delete mime;
    }
}

TEST(LayersView, ThePixmapIsCentredInItsCell)
{
    QStandardItemModel model(1, 1);
    // Smaller than the cell of 40 by 32 used below: the margins are (40 - 28) / 2 = 6 and (32 -
    // 20) / 2 = 6, so the first pixel lies at 10 + 6 = 16 both ways.
    QPixmap pixmap(28, 20);
    pixmap.fill(Qt::red);
    model.setData(model.index(0, 0), pixmap, Qt::DecorationRole);
    // Larger than the cell. Plain centring would start it at a negative offset, over the
    // neighbouring cells, but it has to start at the cell's corner, (10, 10).
    QPixmap big(50, 50);
    big.fill(Qt::blue);
    QTableView view;
    ItemViewDelegatePixmap delegate(&view);
    EXPECT_EQ(QSize(32, 32), delegate.sizeHint(QStyleOptionViewItem(), model.index(0, 0)));
    for (bool large : {false, true}) {
        model.setData(model.index(0, 0), large ? big : pixmap, Qt::DecorationRole);
        QImage canvas(60, 60, QImage::Format_ARGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        QStyleOptionViewItem option;
        option.rect = QRect(10, 10, 40, 32);
        delegate.paint(&painter, option, model.index(0, 0));
        // The painting has to be finished before the image is read.
        painter.end();
        QColor const colour = large ? QColor(Qt::blue) : QColor(Qt::red);
        QPoint const first = large ? QPoint(10, 10) : QPoint(16, 16);
        EXPECT_EQ(colour, canvas.pixelColor(first));
        // The pixels to the left of the first one and above it keep the white ground, which fixes
        // the corner exactly and not just somewhere inside the pixmap.
        EXPECT_NE(colour, canvas.pixelColor(first - QPoint(1, 0)));
        EXPECT_NE(colour, canvas.pixelColor(first - QPoint(0, 1)));
    }
}

// The re-render writes its layer's thumbnail on its own thread while the shown panel paints
// the cells: the cell is only refreshed from the GUI thread, and ends equal to the thumbnail.
TEST(PanelLayers, ThumbnailsOfAStrokeReRenderedOverAndOverWhileThePanelPaints)
{
    GatedCore g(12);
    Rig rig(g.mCore, {"V", "A", "B"});
    // Nothing is held back here, so the renders run freely beside the painting.
    g.mGate.Open();
    LayersModel& model = *g.mCore->Painter().GetLayersModel();
    // A request may arrive while an earlier render is still running. Painting five times after
    // each lets the two threads overlap at many different moments.
    for (int round = 0; round < 20; ++round) {
        g.Request();
        for (int k = 0; k < 5; ++k) {
            rig.View().viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(repaint_test::Settle(g.mpThread));
    // Settling ends the work of the render thread, but its last refresh may still be queued for
    // this one.
    QTest::qWait(100);
    rig.Pass();
    // The expected picture takes the same way through a QPixmap as the model's, so both images
    // have the same format when they are compared.
    QImage const thumbnail =
        QPixmap::fromImage(qimage_from_image(*g.mLayer->GetThumbnail(), BoundingBox<int>())).toImage();
    EXPECT_EQ(thumbnail, model.GetThumbnailPixmap(g.mLayer->GetId()).toImage());
}

TEST(LayersView, ADoubleClickOnTheNameRenamesInPlace)
{
    Rig rig;
    // A user's double click: a click, then the second press that the system reports as one.
    QTest::mouseClick(rig.View().viewport(), Qt::LeftButton, Qt::NoModifier, rig.CellCentre(1, 2));
    QTest::mouseDClick(rig.View().viewport(), Qt::LeftButton, Qt::NoModifier, rig.CellCentre(1, 2));
    auto* editor = rig.View().findChild<QLineEdit*>();
    // Fatal, as the editor is used right below.
    ASSERT_NE(nullptr, editor);
    editor->selectAll();
    // Entered as text because the sign is no key that could be pressed. It replaces the selected
    // old name, and it must reach the layer as UTF-8.
    editor->insert(QString::fromUtf8("Wolke ☁"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits queued
    EXPECT_EQ(std::string("Wolke ☁"), bitmap_at(rig.C(), 1)->mName);
    // Renaming is not an undo step.
    EXPECT_EQ(0, rig.History().GetCount());
}

namespace {

// What a layer step must give back: the stack (objects in order, pixels, parameters), the
// composited picture, and which layer is current.
struct StackPicture
{
    // Compared by address, so an undo has to bring back the same layer objects and not equal
    // copies of them.
    std::vector<Layer const*> layers;
    std::vector<QByteArray> pixels;
    std::vector<std::vector<uint32_t>> parameters;
    QByteArray canvas;
    Layer const* current = nullptr;
    // Serves the failure message and is left out of the comparison.
    std::string currentName;
    bool operator==(StackPicture const& o) const
    {
        return layers == o.layers && pixels == o.pixels && parameters == o.parameters && canvas == o.canvas &&
               current == o.current;
    }
};

StackPicture stack_picture(Rig& rig)
{
    LayerManager& m = rig.Layers();
    // The parameters are applied and the whole stack is composited again, so the hash of the
    // canvas follows from the layers as they are now and not from which parts happened to be drawn
    // before.
    m.UpdateLayerParameters();
    m.RecompositeAll();
    StackPicture s;
    for (int p = 0; p < m.GetLayerCount(); ++p) {
        LayerBitmap const* layer = bitmap_at(rig.C(), p);
        s.layers.push_back(layer);
        s.pixels.push_back(core_test::Hash(*layer->GetImage()));
        s.parameters.push_back(parameter_bits(layer));
    }
    s.canvas = core_test::Hash(rig.C().CanvasImage());
    s.current = m.GetCurrentLayer();
    if (auto const* current = dynamic_cast<LayerBitmap const*>(s.current))
        s.currentName = current->mName;
    return s;
}

::testing::AssertionResult same_picture(StackPicture const& expected, StackPicture const& actual)
{
    // On a failure the differing parts are gathered into one message, so a report of "other
    // picture" alone says that the layers match and the composite does not.
    if (expected == actual)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    if (expected.current != actual.current)
        r << "current '" << expected.currentName << "' expected, '" << actual.currentName << "' found; ";
    if (expected.layers != actual.layers)
        r << "other layers; ";
    if (expected.pixels != actual.pixels || expected.parameters != actual.parameters)
        r << "other layer contents; ";
    if (expected.canvas != actual.canvas)
        r << "other picture";
    return r;
}

// A rectangle of a colour of its own on the current layer, recorded as a bitmap step the
// way a stroke is.
void paint_current(Rig& rig, int seed)
{
    // The step is made of what changes between this call and ActionBitmapEnd(), so the pixels must
    // be written in between.
    rig.C()->Painter().ActionBitmapBegin();
    Image& image = rig.C().CurrentImage();
    auto* bytes = reinterpret_cast<unsigned char*>(image.GetPixels());
    // The seed fixes both the place and the colour. For seed 11 on 160 by 120 pixels, x0 is 143 %
    // 80 = 63 and y0 is 77 % 60 = 17. A start in the first half plus a third of the size stays
    // inside the image.
    int const x0 = (seed * 13) % (image.GetWidth() / 2);
    int const y0 = (seed * 7) % (image.GetHeight() / 2);
    for (int y = y0; y < y0 + image.GetHeight() / 3; ++y) {
        for (int x = x0; x < x0 + image.GetWidth() / 3; ++x) {
            // Four bytes to a pixel and no padding between rows.
            unsigned char* p = bytes + 4 * (y * image.GetWidth() + x);
            p[0] = static_cast<unsigned char>(40 * seed % 256);
            // The remainder is taken before the 90 is added: seed 11 gives 90 + 220 % 160 = 150.
            // The sum is at most 249, so it fits a byte.
            p[1] = static_cast<unsigned char>(90 + 20 * seed % 160);
            p[2] = 30;
            p[3] = 255;
        }
    }
    // The right and bottom edges are inclusive, hence the - 1: with x0 = 63 and a width of 53 the
    // last column is 115.
    image.AddModifiedRect(
        BoundingBox<int>{x0, y0, x0 + image.GetWidth() / 3 - 1, y0 + image.GetHeight() / 3 - 1});
    rig.C()->Painter().ActionBitmapEnd();
    rig.Pass();
}

// The rows the view shows selected.
std::vector<int> shown_rows(Rig& rig)
{
    // A selected row appears once for each of its selected columns. The set folds these into one
    // and sorts them, the order in which GetSelectedRows() is compared with them.
    std::set<int> rows;
    for (QModelIndex const& index : rig.View().selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return std::vector<int>(rows.begin(), rows.end());
}

// The panel shows the current layer among the selected rows (a step that changes no row
// keeps a selection of several), and its commands would take the rows it shows.
::testing::AssertionResult shows_current(Rig& rig)
{
    int const current = rig.Layers().GetCurrentLayerPosition();
    std::vector<int> const shown = shown_rows(rig);
    // Two things have to agree: the highlighted rows must include the current layer, and the list
    // the commands read must equal the highlighted rows.
    if (std::find(shown.begin(), shown.end(), current) != shown.end() &&
        rig.View().GetSelectedRows() == shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "current row " << current << ", shown " << ::testing::PrintToString(shown) << ", listed "
           << ::testing::PrintToString(rig.View().GetSelectedRows());
}

// Undo and redo as the menu runs them: parked, then carried out by the next pass.
void menu_undo(Rig& rig)
{
    rig.C()->Painter().Undo();
    rig.Pass();
}

void menu_redo(Rig& rig)
{
    rig.C()->Painter().Redo();
    rig.Pass();
}

// Five painted layers A..E (row 0 first) with C current, the history empty; with a vector
// layer, V at row 2 instead of C.
void paint_stack(Rig& rig)
{
    for (int row = 0; row < rig.Layers().GetLayerCount(); ++row) {
        // Set in the core without a click, as the user's selection plays no part in the
        // preparation.
        rig.Layers().SetCurrentLayer(row);
        // A vector layer stays empty here. The other rows get a seed of their own, so that layers
        // in the wrong order or with swapped pixels give different hashes.
        if (rig.Layers().GetCurrentLayer()->GetType() == LayerType::BITMAP)
            paint_current(rig, row + 1);
    }
    // The click makes row 2 current in the view and in the core. The history is cleared after it,
    // so the steps counted later are those of the command under test.
    rig.Select({2});
    rig.History().Clear();
}

// One entry of the table: the rows to select beforehand and what to do then. The callback gets the
// rig as an argument, so the entries can be shared by rigs made later.
struct Command
{
    char const* name;
    std::vector<int> selected;
    std::function<void(Rig&)> run;
    bool vector = false; // the stack holds a vector layer at row 2
};

void drop_row(Rig& rig, int from, int toRow)
{
    // Names the dragged row, which a real drag would set when it starts.
    rig.View().SetDragRow(from);
    std::unique_ptr<QMimeData> mime(rig.View().model()->mimeData({rig.View().model()->index(from, 1)}));
    // Aims at the upper half of toRow, so the layer lands before that row: from 1 to 4, the stack
    // A, B, C, D, E becomes A, C, D, B, E.
    drag_and_drop(rig.View(), mime.get(), rig.CellCentre(toRow, 2) - QPoint(0, rig.View().rowHeight(0) / 4));
    rig.Pass();
}

std::vector<Command> const& commands()
{
    // Built at the first call and kept. An entry may leave more than one step, as the opacity of
    // two layers does, but it must leave at least one and change the picture.
    static std::vector<Command> const all{
        {"new bitmap layer", {2}, [](Rig& r) { r.panel.CreateNewBitmapLayer(); }},
        {"new vector layer", {3}, [](Rig& r) { r.panel.CreateNewEditableLayer(); }},
        {"delete the current layer", {2}, [](Rig& r) { r.panel.DeleteLayer(); }},
        {"delete two layers", {1, 3}, [](Rig& r) { r.panel.DeleteLayer(); }},
        {"delete the bottom layer", {4}, [](Rig& r) { r.panel.DeleteLayer(); }},
        {"delete all but one", {0, 1, 2, 3, 4}, [](Rig& r) { r.panel.DeleteLayer(); }},
        {"duplicate", {2}, [](Rig& r) { r.panel.DuplicateLayer(); }},
        {"duplicate two layers", {1, 3}, [](Rig& r) { r.panel.DuplicateLayer(); }},
        {"merge with the layer below", {2}, [](Rig& r) { r.panel.CollapseLayer(); }},
        {"merge three layers", {1, 2, 4}, [](Rig& r) { r.panel.CollapseLayer(); }},
        {"move down by a drop", {1}, [](Rig& r) { drop_row(r, 1, 4); }},
        {"move up by a drop", {3}, [](Rig& r) { drop_row(r, 3, 0); }},
        {"opacity of two layers, a step each", {1, 3}, [](Rig& r) { r.Ui().sliderOpacity->setValue(40); }},
        {"blend mode", {3}, [](Rig& r) { r.Ui().comboboxBlending->setCurrentIndex(5); }},
        {"rasterise", {2}, [](Rig& r) { r.panel.ConvertLayerToBitmap(); }, true},
        {"rasterise with another row", {2, 4}, [](Rig& r) { r.panel.ConvertLayerToBitmap(); }, true},
        {"paint", {3}, [](Rig& r) { paint_current(r, 9); }},
    };
    return all;
}

// Rig over the stack that the command needs.
std::unique_ptr<Rig> command_rig(Command const& c)
{
    // Held by pointer because the rig contains a widget, which can be neither copied nor moved.
    std::unique_ptr<Rig> rig(new Rig({"A", "B", "C", "D", "E"}));
    if (c.vector) {
        LayersModel* model = rig->C()->Painter().GetLayersModel();
        // The vector layer goes in at row 2 and pushes C to row 3, where it is removed. The stack
        // still has five rows, with V in the place of C.
        model->CreateNewLayer(LayerType::VECTOR, 2);
        model->RemoveRow(3);
        bitmap_at(rig->C(), 2)->mName = "V";
    }
    // Comes last, so that clearing the history also drops whatever the exchange of layers
    // recorded.
    paint_stack(*rig);
    return rig;
}

} // namespace

// Each layer command as the panel carries it out, then undo and redo as the menu runs them:
// the undo gives back the picture and the current layer from before the command, the redo
// those from after it.
TEST(PanelLayers, UndoAndRedoOfEachCommandGiveBackThePictureAndTheCurrentLayer)
{
    for (Command const& c : commands()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Rig> rig = command_rig(c);
        rig->Select(c.selected);
        // Taken after the selection, so the current layer that an undo has to restore is the one
        // the command started from.
        StackPicture const before = stack_picture(*rig);
        c.run(*rig);
        rig->Pass();
        StackPicture const after = stack_picture(*rig);
        // Counted and not assumed to be 1: the opacity of two layers takes two undos to get back.
        int const steps = rig->History().GetCount();
        ASSERT_LE(1, steps);
        // Fatal, because for a command without effect the comparisons below would hold even if
        // undo did nothing.
        ASSERT_FALSE(after == before);
        auto undo = [&] {
            for (int k = 0; k < steps; ++k)
                menu_undo(*rig);
        };
        auto redo = [&] {
            for (int k = 0; k < steps; ++k)
                menu_redo(*rig);
        };
        undo();
        EXPECT_TRUE(same_picture(before, stack_picture(*rig))) << "after the undo";
        EXPECT_TRUE(shows_current(*rig)) << "after the undo";
        redo();
        EXPECT_TRUE(same_picture(after, stack_picture(*rig))) << "after the redo";
        EXPECT_TRUE(shows_current(*rig)) << "after the redo";
        // And once more from a layer that the user picked meanwhile.
        rig->Select({0});
        // Row 0 was picked in between, so the layer to return to must come from the step itself
        // and not from what is current at the time.
        undo();
        EXPECT_TRUE(same_picture(before, stack_picture(*rig))) << "after the second undo";
        EXPECT_TRUE(shows_current(*rig)) << "after the second undo";
        // The other end of the stack this time, counted from the number of layers, which the
        // command may have changed.
        rig->Select({rig->Layers().GetLayerCount() - 1});
        redo();
        EXPECT_TRUE(same_picture(after, stack_picture(*rig))) << "after the second redo";
        EXPECT_TRUE(shows_current(*rig)) << "after the second redo";
    }
}

// The commands one after the other, with the user picking layers in between, then every
// step undone and every step redone: each undo gives back the state from before its command,
// each redo the state from after it.
TEST(PanelLayers, UndoingAndRedoingASessionStepByStepGivesBackEachState)
{
    Rig rig({"Layer 3", "Layer 2", "Layer 1"});
    paint_stack(rig);
    // For each step the state before it and the state after it. Both are needed: the user picks
    // another layer between steps, so the end of one step need not equal the start of the next.
    std::vector<std::pair<StackPicture, StackPicture>> states;
    auto step = [&](std::vector<int> const& selected, std::function<void(Rig&)> const& run) {
        rig.Select(selected);
        StackPicture const before = stack_picture(rig);
        int const count = rig.History().GetCount();
        run(rig);
        rig.Pass();
        // Each entry must be exactly one step, because the loops below run one undo or redo per
        // entry. A fatal failure leaves just this lambda, which is why the test asks for one after
        // the last step.
        ASSERT_EQ(count + 1, rig.History().GetCount());
        states.emplace_back(before, stack_picture(rig));
    };
    // The rows fit a stack that changes on the way: three layers, four after the new one, five
    // after the duplicate, four after the delete, three after the merge, and again four and three.
    step({0}, [](Rig& r) { paint_current(r, 11); });
    step({0}, [](Rig& r) { r.panel.CreateNewBitmapLayer(); });
    step({0}, [](Rig& r) { paint_current(r, 12); });
    step({2}, [](Rig& r) { r.panel.DuplicateLayer(); });
    step({1}, [](Rig& r) { r.panel.DeleteLayer(); });
    step({0}, [](Rig& r) { r.Ui().comboboxBlending->setCurrentIndex(3); });
    // Row 3 is the last of four here and goes to the top.
    step({3}, [](Rig& r) { drop_row(r, 3, 0); });
    step({1, 2}, [](Rig& r) { r.panel.CollapseLayer(); });
    step({2}, [](Rig& r) { r.panel.CreateNewEditableLayer(); });
    step({0}, [](Rig& r) { r.panel.DeleteLayer(); });
    ASSERT_FALSE(HasFatalFailure());
    // Starts the undoing from a layer that need not be the one the last step left current.
    rig.Select({1});
    // Newest step first. The test comes before the decrement, so the unsigned index runs down to 0
    // and the loop ends there.
    for (std::size_t k = states.size(); k-- > 0;) {
        menu_undo(rig);
        EXPECT_TRUE(same_picture(states[k].first, stack_picture(rig))) << "undo of step " << k;
        EXPECT_TRUE(shows_current(rig)) << "undo of step " << k;
    }
    EXPECT_TRUE(shows_current(rig));
    EXPECT_FALSE(vz_test::SaveScreenshot(rig.panel.grab(), "layers_session_undone").isEmpty());
    for (std::size_t k = 0; k < states.size(); ++k) {
        menu_redo(rig);
        // Compared with the state after the step, including the layer that was current then, not
        // the one picked for the step that followed.
        EXPECT_TRUE(same_picture(states[k].second, stack_picture(rig))) << "redo of step " << k;
        EXPECT_TRUE(shows_current(rig)) << "redo of step " << k;
    }
    EXPECT_TRUE(shows_current(rig));
    EXPECT_FALSE(vz_test::SaveScreenshot(rig.panel.grab(), "layers_session_redone").isEmpty());
}
