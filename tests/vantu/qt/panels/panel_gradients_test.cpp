// The palette panel against the real headless painting core, passes run by hand: its form,
// the basic colour, the gradient stops and dials, the colour table handed to the palette,
// the saved gradients and the swatches.
#include "common/qt/color_dialog.h"
#include "common/qt/data_location.h"
#include "common/qt/message_box.h"
#include "support/panels/expect_form.h"
#include "support/stroke/core_stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/layers/action.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/panels/colors_model.h"
#include "vantu/qt/panels/colors_view.h"
#include "vantu/qt/panels/gradients_model.h"
#include "vantu/qt/panels/gradients_view.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/qt/panels/panel_question.h"

#include "ui_panel_gradients.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using vz_stroke::CoreStrokeFixture;

namespace {

// Each panel keeps its folders under a data location of its own.
using DataHome = vz_test::NewHome;

// The panel as the main window sets it up, over a small artwork.
struct Rig
{
    explicit Rig(bool initialise = true)
        : fixture(300, 200, 0, 400, 300)
    {
        register_png_comment_handler();
        panel = std::make_unique<PanelGradients>();
        Core().Painter().SetGradientCallbacks([this] { return panel->GetGradient(); },
                                              [this](Gradient const& g) { panel->SetGradient(g); },
                                              [this](QColor const& c) { panel->SetBasicColor(c); });
        QObject::connect(panel.get(), &PanelGradients::ParametersChanged, [this] { ++parametersChanged; });
        if (initialise)
            Initialise();
    }
    void Initialise()
    {
        panel->SetPainter(&Core().Painter());
        panel->PainterInitializationFinished();
    }
    Ui_PanelGradients& Ui() { return *panel->GetUi(); }
    // A stroke painted in paint mode on a new editable layer, with the panel's changes handed
    // to the core as the window hands them; null when the stroke did not finish.
    LayerEditable* PaintEditedStroke()
    {
        QObject::connect(panel.get(), &PanelGradients::ParametersChanged,
                         [this] { Core().Painter().OnParametersChanged(); });
        LayerEditable* layer = fixture.GetLayerManager().AddNewEditableLayer();
        Pass();
        Core().Painter().GetEditor()->SetMod(EditorMods::PAINT);
        Coord2d<float> const from = fixture.ScreenFromCanvas(60, 60);
        Coord2d<float> const to = fixture.ScreenFromCanvas(240, 150);
        fixture.HoverTo(from.x, from.y);
        fixture.Play(vz_stroke::Line(from.x, from.y, to.x, to.y, 150));
        return fixture.RunUntilIdle(2000) ? layer : nullptr;
    }
    CanvasCore& Core() { return fixture.GetCore(); }
    Palette& GetPalette() { return *Core().Painter().GetPalette(); }
    Gradient& G() { return *panel->GetGradient(); }
    void Pass(int n = 1) { fixture.RunIdle(n); }
    bool UseGradient() { return GetPalette().mUseGradient; }
    QColor Basic()
    {
        ColorAuc const c = GetPalette().mBasicColor;
        return QColor(c.r, c.g, c.b);
    }
    // The palette's table as the pixels of the gradient drawn into a strip of its length.
    bool RampMatchesGradient()
    {
        QImage strip(Palette::RAMP_LENGTH, 1, QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::transparent);
        G().Draw(&strip, false);
        for (int x = 0; x < Palette::RAMP_LENGTH; ++x) {
            QRgb const p = strip.pixel(x, 0);
            ColorAuc const e = GetPalette().mRamp[static_cast<std::size_t>(x)];
            if (e.r != qRed(p) || e.g != qGreen(p) || e.b != qBlue(p) || e.a != qAlpha(p))
                return false;
        }
        return true;
    }
    ColorButton* Stop(int i) { return panel->findChild<ColorButton*>(QString("color%1").arg(i)); }

    DataHome home;
    CoreStrokeFixture fixture;
    std::unique_ptr<PanelGradients> panel;
    int parametersChanged = 0;
};

TEST(PanelGradientsForm, WidgetsAsTheFormGivesThem)
{
    DataHome home;
    vz_test::UnmatchedSlotWarnings unmatched;
    PanelGradients panel;
    EXPECT_EQ(unmatched.Stop(), 0) << "every on_ slot has its widget signal";

    vz_test::expect_form(
        panel,
        {
            {"buttonUseColor", "QPushButton", "panelTabButtons", "Color", "", {}},
            {"buttonUseGradient", "QPushButton", "panelTabButtons", "Gradient", "", {}},
            {"color", "ColorButton", "panelBasicColor", "FG", "", {64, 30}},
            {"colorBg", "ColorButton", "panelBasicColor", "BG", "", {64, 20}},
            {"label", "QLabel", "panelBasicColor", "H", "Hue", {}},
            {"label_2", "QLabel", "panelBasicColor", "S", "Saturation", {}},
            {"label_3", "QLabel", "panelBasicColor", "L", "Lightness", {}},
            {"spinboxLum", "QSpinBox", "panelBasicColor", nullptr, "Lightness", {}},
            {"colorSelectorC", "ColorSelector", "panelBasicColor", nullptr, "", {128, 128}},
            {"sliderColorValueC", "QSliderClickNGo", "panelBasicColor", nullptr, "", {}},
            {"preview", "QLabel", "frameGrad", "", "", {173, 28}},
            {"color4", "ColorButton", "frameGrad", "", "", {}},
            {"check7", "QPushButton", "frameGrad", "", "", {}},
            {"buttonRotate", "QPushButton", "panelGradient", "", "Rotate", {24, 24}},
            {"buttonFlip", "QPushButton", "panelGradient", "", "Flip", {24, 24}},
            {"colorSelectorG", "ColorSelector", "panelGradient", nullptr, "", {70, 70}},
            {"dialHue", "LabelDial", "panelGradient", nullptr, "Hue", {40, 40}},
            {"dialLum", "LabelDial", "panelGradient", nullptr, "Lightness", {40, 40}},
            {"spinboxTimeValue", "QSpinBox", "panelGradient", nullptr, "Gradient Length", {}},
            {"checkboxUseGradientTiming", "QCheckBox", "panelGradient", "Length", "Gradient Length", {}},
            {"splitter", "QSplitter", "panelLists", nullptr, "", {}},
            {"colorsView", "ColorsView", "frameColorsView", nullptr, "", {}},
            {"gradientsView", "GradientsView", "frameGradientsView", nullptr, "", {}},
            {"buttonSaveColor", "QPushButton", "frameColorsView", "", "Add Color", {24, 24}},
            {"buttonRemoveColor", "QPushButton", "frameColorsView", "", "Remove Color", {24, 24}},
            {"buttonSaveGradient", "QPushButton", "frameGradientsView", "", "Add Gradient", {24, 24}},
            {"buttonRemoveGradient", "QPushButton", "frameGradientsView", "", "Remove Gradient", {24, 24}},
        });
    // Icon buttons: both images resolve, the disabled one from the twin folder.
    for (char const* name :
         {"buttonUseColor", "buttonUseGradient", "buttonRotate", "buttonFlip", "buttonSaveColor",
          "buttonRemoveColor", "buttonSaveGradient", "buttonRemoveGradient"}) {
        SCOPED_TRACE(name);
        auto* b = panel.findChild<QAbstractButton*>(name);
        ASSERT_NE(b, nullptr);
        QIcon const icon = b->icon();
        EXPECT_FALSE(icon.pixmap(16, 16, QIcon::Normal).isNull());
        QImage const normal = icon.pixmap(16, 16, QIcon::Normal).toImage();
        QImage const disabled = icon.pixmap(16, 16, QIcon::Disabled).toImage();
        EXPECT_FALSE(disabled.isNull());
        EXPECT_NE(normal, disabled);
    }
    // Tab order, as the form sets it.
    std::vector<std::string> expected = {"buttonUseColor", "buttonUseGradient", "color",
                                         "colorBg",        "spinboxHue",        "spinboxSat",
                                         "spinboxLum",     "sliderColorValueC"};
    for (int i = 0; i < 9; ++i)
        expected.push_back("color" + std::to_string(i));
    for (int i = 0; i < 9; ++i)
        expected.push_back("check" + std::to_string(i));
    for (char const* n :
         {"buttonRotate", "buttonFlip", "sliderColorValueG", "dialHue", "dialSat", "dialLum",
          "checkboxUseGradientTiming", "sliderTimeValue", "spinboxTimeValue", "colorsView", "gradientsView",
          "buttonSaveColor", "buttonRemoveColor", "buttonSaveGradient", "buttonRemoveGradient"})
        expected.push_back(n);
    QWidget* w = panel.findChild<QWidget*>("buttonUseColor");
    for (std::size_t i = 1; i < expected.size(); ++i) {
        QWidget* next = w->nextInFocusChain();
        // Containers and the spin boxes' inner line edits stand between the form's widgets.
        while (next && next != &panel &&
               std::find(expected.begin(), expected.end(), next->objectName().toStdString()) ==
                   expected.end())
            next = next->nextInFocusChain();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->objectName().toStdString(), expected[i]) << "after " << expected[i - 1];
        w = panel.findChild<QWidget*>(QString::fromStdString(expected[i]));
    }
    // After construction: basic-colour mode, stop 0 selected, the default gradient.
    EXPECT_TRUE(panel.GetUi()->buttonUseColor->isChecked());
    EXPECT_FALSE(panel.IsGradientUsed());
    EXPECT_TRUE(panel.GetUi()->color0->isChecked());
    EXPECT_EQ(panel.GetUi()->colorBg->GetColor(), QColor(0, 0, 0));
    EXPECT_EQ(panel.GetUi()->dialHue->value(), 50);
    EXPECT_EQ(panel.sizeHint(), QSize(200, 300));

    // The pages keep 159 pixels, the lists take the spare height.
    panel.SwitchOnGradient();
    for (int height : {500, 800}) {
        panel.resize(300, height);
        panel.show();
        QApplication::processEvents();
        EXPECT_EQ(panel.GetUi()->panelGradient->height(), 159);
        EXPECT_GT(panel.GetUi()->panelLists->height(), height - 159 - 80);
    }
}

TEST(PanelGradients, NothingReachesThePaletteBeforeInitialisation)
{
    Rig rig(false);
    rig.Pass();
    std::vector<ColorAuc> const ramp = rig.GetPalette().mRamp;
    QColor const basic = rig.Basic();
    rig.Ui().dialHue->setValue(60);
    rig.Ui().spinboxHue->setValue(100);
    rig.Ui().buttonUseGradient->setChecked(true);
    rig.Pass(2);
    EXPECT_EQ(rig.Basic(), basic);
    EXPECT_FALSE(rig.UseGradient());
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), rig.GetPalette().mRamp.begin(),
                           [](ColorAuc a, ColorAuc b) { return a.r == b.r && a.g == b.g && a.b == b.b; }));
    EXPECT_EQ(rig.G().mColors[0], QColor(213, 25, 32)); // the dial did nothing
    EXPECT_EQ(rig.parametersChanged, 0);

    // Initialised: the length is read back from the palette's 17 as 3, then written as 12.67.
    rig.Ui().buttonUseColor->setChecked(true);
    rig.Initialise();
    EXPECT_EQ(rig.Ui().spinboxTimeValue->value(), 3);
    EXPECT_EQ(rig.G().mTime, 3.0f);
    rig.Pass();
    EXPECT_NEAR(rig.GetPalette().mGradientSpeed, 2.0f + 2.0f * 48.0f / 9.0f, 1e-4);
    // The first turn is measured from the dial's value at the last handled change (50).
    rig.G().SetColor(0, QColor::fromHsl(100, 200, 120));
    rig.Ui().dialHue->setValue(61);
    EXPECT_EQ(rig.G().mColors[0].hslHue(), 111);
}

// The table is drawn straight into its entries; they must hold what QImage::pixel reads from
// the gradient drawn into a strip of the usual format, also for inactive and translucent stops.
TEST(PanelGradients, TheTableHoldsTheGradientsPixels)
{
    Gradient plain(QColor(0, 0, 0, 0));
    Gradient sparse(QColor(30, 160, 90));
    Gradient translucent(QColor(0, 0, 0, 0));
    translucent.SetColor(2, QColor(10, 200, 30, 100));
    translucent.SetColor(6, QColor(250, 20, 120, 0));
    translucent.SetColorActive(4, false);
    for (Gradient const* g : {&plain, &sparse, &translucent}) {
        for (int length : {1, 7, Palette::RAMP_LENGTH}) {
            std::vector<ColorAuc> const table = PanelGradients::MakeColorTable(*g, length);
            ASSERT_EQ(table.size(), static_cast<std::size_t>(length));
            QImage strip(length, 1, QImage::Format_ARGB32_Premultiplied);
            strip.fill(Qt::transparent);
            g->Draw(&strip, false);
            int differ = 0;
            for (int x = 0; x < length; ++x) {
                QRgb const p = strip.pixel(x, 0);
                ColorAuc const e = table[static_cast<std::size_t>(x)];
                differ += (e.r != qRed(p) || e.g != qGreen(p) || e.b != qBlue(p) || e.a != qAlpha(p)) ? 1 : 0;
            }
            EXPECT_EQ(differ, 0) << g->ToString().toStdString() << " length " << length;
        }
    }
    EXPECT_TRUE(PanelGradients::MakeColorTable(plain, 0).empty());
}

TEST(PanelGradients, TheTableFollowsTheGradientAndSignalsOnlyInGradientMode)
{
    Rig rig;
    rig.Pass();
    EXPECT_TRUE(rig.RampMatchesGradient());
    EXPECT_EQ(rig.parametersChanged, 0);
    // Basic-colour mode: the table follows, no signal.
    rig.Ui().buttonFlip->click();
    rig.Pass();
    EXPECT_TRUE(rig.RampMatchesGradient());
    EXPECT_EQ(rig.parametersChanged, 0);
    // Switching to gradient signals once.
    rig.Ui().buttonUseGradient->click();
    EXPECT_EQ(rig.parametersChanged, 1);
    rig.Pass();
    EXPECT_TRUE(rig.UseGradient());
    rig.Ui().buttonRotate->click();
    rig.Pass();
    EXPECT_TRUE(rig.RampMatchesGradient());
    EXPECT_EQ(rig.parametersChanged, 2);
    // Length: off disables its controls and the timing; the speed stays.
    float const speed = rig.GetPalette().mGradientSpeed;
    rig.Ui().checkboxUseGradientTiming->setChecked(false);
    rig.Pass();
    EXPECT_FALSE(rig.Ui().spinboxTimeValue->isEnabled());
    EXPECT_FALSE(rig.GetPalette().mUseGradientTiming);
    EXPECT_EQ(rig.GetPalette().mGradientSpeed, speed);
    rig.Ui().checkboxUseGradientTiming->setChecked(true);
    for (auto [length, expected] : {std::pair<int, float>{1, 2.0f}, {10, 50.0f}}) {
        rig.Ui().spinboxTimeValue->setValue(length);
        rig.Pass();
        EXPECT_FLOAT_EQ(rig.GetPalette().mGradientSpeed, expected) << length;
    }
}

TEST(PanelGradients, StopPressesAndDrops)
{
    Rig rig;
    rig.Ui().buttonUseGradient->click();
    rig.G().SetColorActive(3, false);
    // Press on an unselected stop: selected and active. Press on the selected one: toggles.
    QTest::mousePress(rig.Stop(3), Qt::LeftButton);
    QTest::mouseRelease(rig.Stop(3), Qt::LeftButton);
    EXPECT_EQ(rig.panel->GetSelectedStop(), 3);
    EXPECT_TRUE(rig.G().mActive[3]);
    EXPECT_TRUE(rig.Ui().check3->isChecked());
    QTest::mouseClick(rig.Stop(3), Qt::LeftButton);
    EXPECT_FALSE(rig.G().mActive[3]);
    EXPECT_FALSE(rig.Ui().check3->isChecked());
    // A double-click on the selected stop leaves its flag; on another, selected and inactive.
    // (QTest sends a double-click as its second press only: the first is a click.)
    QTest::mouseClick(rig.Stop(3), Qt::LeftButton);
    QTest::mouseDClick(rig.Stop(3), Qt::LeftButton);
    EXPECT_FALSE(rig.G().mActive[3]);
    QTest::mouseClick(rig.Stop(6), Qt::LeftButton);
    QTest::mouseDClick(rig.Stop(6), Qt::LeftButton);
    EXPECT_EQ(rig.panel->GetSelectedStop(), 6);
    EXPECT_FALSE(rig.G().mActive[6]);
    rig.G().SetColorActive(3, true);
    rig.G().SetColorActive(6, true);

    // Dropping stop 2 on stop 5: the button takes the colour, then announces the drop.
    struct Case
    {
        char const* name;
        Qt::KeyboardModifiers keys;
        bool swapped;
    };
    std::vector<Case> const cases = {
        {"no key", Qt::NoModifier, false},
        {"control", Qt::ControlModifier, true},
        {"control shift", Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    for (Case const& c : cases) {
        rig.panel->SetGradient(Gradient(QColor(0, 0, 0, 0)));
        rig.G().SetColorActive(5, false);
        rig.panel->GetGradient()->mActive[5] = false;
        QColor const two = rig.G().mColors[2];
        QColor const five = rig.G().mColors[5];
        if (c.keys != Qt::NoModifier)
            QTest::keyPress(rig.panel.get(), Qt::Key_Control, c.keys);
        ASSERT_EQ(QGuiApplication::keyboardModifiers(), c.keys) << c.name;
        rig.Stop(5)->SetColor(two);
        emit rig.Stop(5)->ColorDropped(five, two, rig.Stop(2));
        if (c.keys != Qt::NoModifier)
            QTest::keyRelease(rig.panel.get(), Qt::Key_Control, Qt::NoModifier);
        ASSERT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier) << c.name;
        EXPECT_EQ(rig.G().mColors[5], two) << c.name;
        EXPECT_EQ(rig.G().mColors[2], c.swapped ? five : two) << c.name;
        EXPECT_TRUE(rig.G().mActive[5]) << c.name;
        EXPECT_EQ(rig.panel->GetSelectedStop(), 5) << c.name;
        EXPECT_TRUE(rig.Stop(5)->isChecked()) << c.name;
    }
    // A swatch dropped on a stop: a copy, the stop active and selected.
    QColor const swatch(10, 200, 150);
    QColor const old = rig.G().mColors[1];
    rig.Stop(1)->SetColor(swatch);
    emit rig.Stop(1)->ColorDropped(old, swatch, rig.Ui().colorsView);
    EXPECT_EQ(rig.G().mColors[1], swatch);
    EXPECT_EQ(rig.panel->GetSelectedStop(), 1);
}

TEST(PanelGradients, DialsShiftAllStopsInHsl)
{
    struct Case
    {
        char const* name;
        char const* dial;
        std::vector<int> moves;         // dial values in turn, from 50
        QColor stop;                    // stop 0 before
        int hue, saturation, lightness; // saturation -1: a grey (equal red, green and blue)
    };
    std::vector<Case> const cases = {
        {"hue +10", "dialHue", {60}, QColor::fromHsl(100, 200, 120), 110, 200, 120},
        {"hue past 359", "dialHue", {60}, QColor::fromHsl(355, 200, 120), 6, 200, 120},
        {"across the end", "dialHue", {98, 2}, QColor::fromHsl(100, 200, 120), 151, 200, 120},
        {"grey stays grey", "dialHue", {55}, QColor(90, 90, 90), -1, -1, 90},
        {"clamped saturation stays", "dialSat", {45, 50}, QColor::fromHsl(100, 6, 120), 100, 10, 120},
        {"grey under saturation", "dialSat", {60}, QColor(90, 90, 90), -1, -1, 90},
        {"lightness", "dialLum", {53}, QColor::fromHsl(30, 200, 100), 30, 200, 106},
    };
    for (Case const& c : cases) {
        Rig rig;
        rig.G().SetColor(0, c.stop);
        for (int v : c.moves)
            rig.panel->findChild<QDial*>(c.dial)->setValue(v);
        QColor const now = rig.G().mColors[0];
        EXPECT_EQ(now.hslHue(), c.hue) << c.name;
        if (c.saturation >= 0)
            EXPECT_EQ(now.hslSaturation(), c.saturation) << c.name;
        else
            EXPECT_TRUE(now.red() == now.green() && now.green() == now.blue()) << c.name;
        EXPECT_EQ(now.lightness(), c.lightness) << c.name;
        EXPECT_EQ(now.alpha(), 255) << c.name;
    }
}

TEST(PanelGradients, BasicColourFromDialogSwapAndSetBasicColor)
{
    Rig rig;
    QColor const chosen(201, 99, 37);
    ColorDialogHook const old =
        set_color_dialog_hook([&](QColor const&, QWidget*, QString const&, int) { return chosen; });
    rig.Ui().color->click();
    rig.Pass();
    EXPECT_EQ(rig.Basic(), chosen);
    QColor const shown = rig.Ui().color->GetColor();
    EXPECT_EQ(shown, QColor::fromHsv(chosen.hsvHue(), chosen.hsvSaturation(), chosen.value()));
    EXPECT_GT(rig.parametersChanged, 0);
    // A cancelled dialog changes nothing.
    set_color_dialog_hook([](QColor const&, QWidget*, QString const&, int) { return QColor(); });
    rig.Ui().color->click();
    EXPECT_EQ(rig.Ui().color->GetColor(), shown);
    set_color_dialog_hook(old);

    // The background swap.
    rig.panel->SetBgColor(QColor(0, 0, 255));
    rig.Ui().colorBg->click();
    rig.Pass();
    EXPECT_EQ(rig.Ui().colorBg->GetColor(), shown);
    EXPECT_EQ(rig.Basic(), QColor(0, 0, 255));

    // In gradient mode SetBasicColor switches mode first, then sets the colour.
    rig.Ui().buttonUseGradient->click();
    rig.Pass();
    rig.parametersChanged = 0;
    rig.Core().Painter().SetBasicColor(QColor(0, 128, 0));
    // The mode, then the colour (and the spin boxes' steps towards it).
    EXPECT_GE(rig.parametersChanged, 2);
    rig.Pass();
    EXPECT_FALSE(rig.UseGradient());
    EXPECT_EQ(rig.Basic(), QColor(0, 128, 0));
    EXPECT_EQ(rig.Ui().spinboxHue->value(), 120);
}

TEST(PanelGradients, SetGradientAndSavedGradients)
{
    Rig rig;
    Gradient other(QColor(40, 90, 200));
    rig.Core().Painter().SetGradient(other);
    EXPECT_TRUE(rig.panel->IsGradientUsed());
    EXPECT_EQ(rig.G().ToString(), other.ToString());
    Gradient* const same = rig.panel->GetGradient();
    rig.Pass();
    EXPECT_TRUE(rig.UseGradient());
    EXPECT_TRUE(rig.RampMatchesGradient());

    // Saved, then loaded back with a click over another gradient.
    rig.Ui().buttonSaveGradient->click();
    GradientsModel* model = rig.panel->GetGradientsModel();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(rig.Ui().gradientsView->GetSelectedRow(), -1);
    rig.panel->SetGradient(Gradient(QColor(0, 0, 0, 0)));
    rig.panel->SetBasicColor(QColor(1, 2, 3));
    rig.panel->resize(400, 600);
    rig.panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.panel.get()));
    rig.panel->SwitchOnGradient();
    QApplication::processEvents();
    rig.Ui().buttonUseColor->click();
    GradientsView* view = rig.Ui().gradientsView;
    view->show();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(model->index(0, 0)).center());
    EXPECT_TRUE(rig.panel->IsGradientUsed());
    EXPECT_EQ(rig.G().ToString(), other.ToString());
    EXPECT_EQ(rig.panel->GetGradient(), same);
    rig.Pass();
    EXPECT_TRUE(rig.RampMatchesGradient());

    // Remove: only a Yes removes.
    for (auto const& answerAndRows : {std::pair<int, int>{2, 1}, {0, 1}, {1, 0}}) {
        // Named copies: a lambda cannot capture a structured binding before C++20.
        int const answer = answerAndRows.first;
        int const rows = answerAndRows.second;
        view->setCurrentIndex(model->index(0, 0));
        int asked = 0;
        PanelQuestionHook const old = set_panel_question_hook(
            [&](QWidget*, QString const& title, QString const& text, int buttons, int def) {
                ++asked;
                EXPECT_EQ(title, "Vantu Zezuver");
                EXPECT_EQ(text, "Are you sure you want to delete the gradient?");
                EXPECT_EQ(buttons, 3);
                EXPECT_EQ(def, 2);
                return answer;
            });
        rig.Ui().buttonRemoveGradient->click();
        set_panel_question_hook(old);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(model->rowCount(), rows) << answer;
    }
    EXPECT_TRUE(QDir(GetDataLocation() + "/Gradients").entryList({"*.png"}).isEmpty());
}

TEST(PanelGradients, AFailedGradientSaveIsShown)
{
    Rig rig;
    // Without a comment writer the record cannot go into the file.
    QStringList shown;
    MessageSink const old = set_message_sink([&](MessageKind::Enum, QString const& text) { shown << text; });
    PngCommentHandler::Register(nullptr);
    rig.Ui().buttonSaveGradient->click();
    set_message_sink(old);
    EXPECT_EQ(shown, QStringList{"Failed to save gradient metadata to file"});
}

TEST(PanelGradients, SwatchesAddRemoveAndApply)
{
    Rig rig;
    ColorsModel* swatches = rig.panel->GetColorsModel();
    swatches->Clear();
    rig.panel->SetBasicColor(QColor(255, 0, 0));
    rig.Ui().buttonSaveColor->click();
    ASSERT_EQ(swatches->rowCount(), 1);
    EXPECT_EQ(rig.Ui().colorsView->GetSelectedRow(), 0);
    // Already there: selected, nothing added.
    swatches->AddColor(QColor(0, 0, 0));
    rig.Ui().buttonSaveColor->click();
    EXPECT_EQ(swatches->rowCount(), 2);
    EXPECT_EQ(rig.Ui().colorsView->GetSelectedRow(), 1);

    // A clicked swatch becomes the basic colour, or the selected stop's colour.
    emit rig.Ui().colorsView->SelectionChanged(0);
    rig.Pass();
    EXPECT_EQ(rig.Basic(), QColor(0, 0, 0));
    rig.Ui().buttonUseGradient->click();
    QTest::mouseClick(rig.Stop(4), Qt::LeftButton);
    emit rig.Ui().colorsView->SelectionChanged(1);
    EXPECT_EQ(rig.G().mColors[4].name(), "#ff0000");
    rig.Ui().buttonSaveColor->click(); // the stop's colour
    EXPECT_EQ(swatches->rowCount(), 2);

    rig.Ui().colorsView->setCurrentIndex(swatches->index(0, 0));
    rig.Ui().buttonRemoveColor->click();
    EXPECT_EQ(swatches->rowCount(), 1);
    rig.Ui().colorsView->clearSelection();
    rig.Ui().buttonRemoveColor->click();
    EXPECT_EQ(swatches->rowCount(), 1);
}

// The queued table update holds the panel weakly: a panel gone before the pass does nothing.
TEST(PanelGradients, APanelGoneBeforeThePassLeavesThePalette)
{
    Rig rig;
    rig.Pass();
    rig.Ui().buttonFlip->click(); // queues an update
    std::vector<ColorAuc> const ramp = rig.GetPalette().mRamp;
    rig.Core().Painter().SetGradientCallbacks({}, {}, {});
    rig.panel.reset();
    rig.Pass(2);
    EXPECT_TRUE(
        std::equal(ramp.begin(), ramp.end(), rig.GetPalette().mRamp.begin(), [](ColorAuc a, ColorAuc b) {
            return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
        }));
}

// A new basic colour for the edited stroke reaches the palette at its next safe point; the
// stroke stores the colour it is drawn in, so that undo and redo of the change and every
// later render give the same pixels.
TEST(PanelGradients, TheEditedStrokeKeepsTheColourItIsDrawnIn)
{
    Rig rig;
    rig.panel->SetBasicColor(QColor(20, 40, 220));
    rig.Pass();
    LayerEditable* layer = rig.PaintEditedStroke();
    ASSERT_TRUE(layer);
    ASSERT_EQ(rig.Core().Painter().GetEditor()->GetPath(), layer->mpPath.get());
    EditorPath* path = layer->mpPath.get();
    StrokeRepaintThread* thread = rig.Core().GetStrokeRepaintThread();
    auto settle = [&] {
        rig.Pass();
        QElapsedTimer waited;
        waited.start();
        // The stroke's own undo step lands once the brush has stopped.
        while ((thread->isRunning() || rig.Core().GetPendingStroke().GetEditable()) &&
               waited.elapsed() < 120000) {
            QThread::msleep(2);
            rig.Pass();
        }
        // The worker's end-of-pass signal reaches the canvas through the event queue.
        QCoreApplication::processEvents();
        rig.Pass(2);
    };
    // A final render of the stroke's stored values.
    auto render = [&] {
        rig.Core().Rerender().Run(true, path, layer->GetId(), false);
        settle();
        return rig.fixture.LayerHash();
    };
    settle();
    EXPECT_EQ(path->mPaintParams.mBasicColor, QColor(20, 40, 220));
    QString const before = render();
    int const steps = rig.fixture.GetHistory().GetCount();

    // The stroke selected with the editor.
    rig.Core().Painter().GetEditor()->SetMod(EditorMods::PAINT);
    rig.panel->SetBasicColor(QColor(230, 120, 10));
    settle();
    QString const drawn = rig.fixture.LayerHash();
    EXPECT_NE(drawn, before);
    EXPECT_EQ(path->mPaintParams.mBasicColor, QColor(230, 120, 10));
    ASSERT_EQ(rig.fixture.GetHistory().GetCount(), steps + 1) << "the change is one undo step";
    EXPECT_EQ(rig.fixture.GetHistory().GetAction(steps)->GetType(),
              ActionType::ACTION_VECTOR_STROKE_PARAMETERS_CHANGE);
    EXPECT_EQ(render(), drawn) << "a re-render draws what the change drew";

    rig.Core().Painter().Undo();
    settle();
    EXPECT_EQ(path->mPaintParams.mBasicColor, QColor(20, 40, 220));
    EXPECT_EQ(rig.fixture.LayerHash(), before);
    rig.Core().Painter().Redo();
    settle();
    EXPECT_EQ(path->mPaintParams.mBasicColor, QColor(230, 120, 10));
    EXPECT_EQ(rig.fixture.LayerHash(), drawn);
    EXPECT_EQ(render(), drawn);
}

// An editable gradient stroke re-renders over and over on the repaint thread while the hue
// dial turns and swatches are picked: no race, and the final table is the final gradient's.
TEST(PanelGradientsThreads, RerendersWhileTheDialTurns)
{
    Rig rig;
    rig.Ui().buttonUseGradient->click();
    // An editable stroke painted in paint mode: the editor keeps it as the edited path, which
    // every ParametersChanged re-renders.
    LayerEditable* layer = rig.PaintEditedStroke();
    ASSERT_TRUE(layer);
    ASSERT_FALSE(layer->mpPath->mPoints.empty());
    ASSERT_EQ(rig.Core().Painter().GetEditor()->GetPath(), layer->mpPath.get());
    StrokeRepaintThread* thread = rig.Core().GetStrokeRepaintThread();
    // Counted on the worker as it starts: the test proves nothing unless it really re-renders.
    std::atomic<int> started{0};
    QObject::connect(
        thread, &PaintingThread::RepaintStarted, thread, [&started] { ++started; }, Qt::DirectConnection);
    // Turn the dial and pick swatches until the stroke has re-rendered a number of times, some
    // of the edits landing while the worker renders with the palette.
    int value = 50;
    int editsWhileRendering = 0;
    QElapsedTimer watch;
    watch.start();
    for (int step = 0; watch.elapsed() < 60000 && (started.load() < 8 || editsWhileRendering < 8); ++step) {
        value = (value + 7) % 100;
        editsWhileRendering += thread->isRunning() ? 1 : 0;
        rig.Ui().dialHue->setValue(value);
        if (step % 5 == 0)
            emit rig.Ui().colorsView->SelectionChanged(step % rig.panel->GetColorsModel()->rowCount());
        rig.Pass();
        QThread::msleep(2);
    }
    // A sanitizer build on a loaded machine renders many times slower: wait by the clock.
    QElapsedTimer waited;
    waited.start();
    while (thread->isRunning() && waited.elapsed() < 90000) {
        QThread::msleep(5);
        rig.Pass();
    }
    rig.Pass(3);
    EXPECT_GE(started.load(), 8) << "re-renders while the dial turned";
    EXPECT_GE(editsWhileRendering, 8) << "edits while the worker rendered";
    EXPECT_TRUE(rig.RampMatchesGradient());
}

} // namespace
