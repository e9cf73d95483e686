// The palette panel in the test window beside the canvas, tried as a new user would: pick a
// swatch and paint with it, build a gradient from its stops, colour field and hue dial, swap
// two stops with a real Control-drag, paint through the gradient, keep a swatch and a gradient.
#include "common/qt/data_location.h"
#include "common/qt/qt_helpers.h"
#include "support/modal_box.h"
#include "support/panels/canvas_input.h"
#include "support/panels/panels_test_window.h"
#include "support/panels/xtest_pointer.h"
#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/image/image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/panels/colors_model.h"
#include "vantu/qt/panels/colors_view.h"
#include "vantu/qt/panels/gradients_model.h"
#include "vantu/qt/panels/gradients_view.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/view/canvas.h"

#include "ui_panel_gradients.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using vz_test::drag_on;
using vz_test::stroke;

// What a stroke left on the canvas: the pixels it changed, and the hues of the coloured ones
// in twelve bins of 30 degrees.
struct Painted
{
    int changed = 0;
    int coloured = 0;
    std::array<int, 12> bins{};
    std::vector<int> hues;
    int BinsOver(double share) const
    {
        int n = 0;
        for (int b : bins)
            n += b > share * coloured ? 1 : 0;
        return n;
    }
};

std::vector<ColorAucP> Pixels(Image const& image)
{
    ColorAucP const* p = image.GetPixels();
    return std::vector<ColorAucP>(p, p + static_cast<std::size_t>(image.GetWidth()) * image.GetHeight());
}

Painted PaintedSince(Image const& image, std::vector<ColorAucP> const& before)
{
    Painted out;
    std::vector<ColorAucP> const now = Pixels(image);
    for (std::size_t i = 0; i < now.size(); ++i) {
        ColorAucP const p = now[i];
        ColorAucP const q = before[i];
        if (p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a)
            continue;
        ++out.changed;
        if (p.a < 64)
            continue;
        QColor const c(p.r * 255 / p.a, p.g * 255 / p.a, p.b * 255 / p.a);
        if (c.hsvSaturation() < 60 || c.value() < 40)
            continue;
        ++out.coloured;
        out.bins[static_cast<std::size_t>(c.hsvHue() / 30)] += 1;
        out.hues.push_back(c.hsvHue());
    }
    return out;
}

int HueDistance(int a, int b)
{
    int const d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}

// The dial's step as the panel counts it (a turn across the end counts the short way).
int DialStep(int from, int to, int maximum)
{
    int d = to - from;
    int const m = maximum - 1;
    if (d < -m / 2)
        d += m;
    else if (d > m / 2)
        d -= m;
    return d;
}

int ShiftedHue(int hue, int d)
{
    int h = hue + d;
    if (h < 0)
        h += 359;
    else if (h >= 360)
        h -= 359;
    return h;
}

// The new user's folders, seeded from the application's defaults as the start-up seeds them.
struct SeededHome
{
    SeededHome()
    {
        // The saved gradients carry their record in a picture comment.
        register_png_comment_handler();
        QString const data = GetDataLocation();
        for (char const* name : {"Colors", "Gradients"})
            seeded = copy_directory(QStringLiteral(VZ_RESOURCES_DIR "/") + name, data + "/" + name) && seeded;
    }
    vz_test::NewHome home;
    bool seeded = true;
};

struct Trial : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(seeded.seeded);
        ASSERT_TRUE(window.ShowAndWaitForCore(1260, 1000));
    }
    Ui_PanelGradients& Ui() { return *Panel().GetUi(); }
    PanelGradients& Panel() { return *window.GetPalette(); }
    Gradient& G() { return *Panel().GetGradient(); }
    CanvasCore& Core() { return window.GetCanvas()->GetCore(); }
    Palette& GetPalette() { return *Core().Painter().GetPalette(); }
    Image& CanvasImage() { return *Core().Painter().GetCanvas()->GetImage(); }
    void Shot(char const* name) { EXPECT_FALSE(vz_test::Screenshot(name).isEmpty()) << name; }
    // A few main-loop passes, so that queued palette work reaches the palette.
    void Settle()
    {
        vz_test::run_passes(window.GetCanvas(), 3);
        QTest::qWait(50);
    }
    QPoint CanvasPoint(double fx, double fy)
    {
        GLWidget* c = window.GetCanvas();
        return QPoint(static_cast<int>(c->width() * fx), static_cast<int>(c->height() * fy));
    }
    void ClickItem(QAbstractItemView* view, int row)
    {
        QModelIndex const index = view->model()->index(row, 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
        QTest::qWait(50);
    }
    QPoint Centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

    SeededHome seeded;
    vz_test::PanelsTestWindow window;
};

TEST_F(Trial, NewUserTriesThePalettePanel)
{
    Ui_PanelGradients& ui = Ui();
    ColorsModel* swatches = Panel().GetColorsModel();
    GradientsModel* gradients = Panel().GetGradientsModel();
    ASSERT_TRUE(Panel().IsInitialized());
    EXPECT_EQ(window.GetPaletteDock()->windowTitle(), "Palette");
    EXPECT_EQ(window.dockWidgetArea(window.GetPaletteDock()), Qt::RightDockWidgetArea);
    EXPECT_FALSE(Panel().IsGradientUsed());
    ASSERT_GT(swatches->rowCount(), 20) << "the default swatches";
    ASSERT_GT(gradients->rowCount(), 8) << "the default gradients";
    Shot("palette_colour_mode");

    // Pick the blue swatch and paint: the stroke takes the swatch's hue.
    int blueRow = -1;
    for (int row = 0; row < swatches->rowCount(); ++row)
        if (swatches->GetColor(row) == QColor(0, 0, 255))
            blueRow = row;
    ASSERT_GE(blueRow, 0);
    ClickItem(ui.colorsView, blueRow);
    EXPECT_EQ(ui.color->GetColor(), QColor(0, 0, 255));
    Settle();
    EXPECT_EQ(GetPalette().mBasicColor.b, 255);
    EXPECT_EQ(GetPalette().mBasicColor.r, 0);
    GLWidget* canvas = window.GetCanvas();
    std::vector<ColorAucP> before = Pixels(CanvasImage());
    stroke(canvas, CanvasPoint(0.2, 0.3), CanvasPoint(0.8, 0.35));
    Settle();
    Painted const first = PaintedSince(CanvasImage(), before);
    ASSERT_GT(first.coloured, 200) << "changed " << first.changed;
    int offHue = 0;
    for (int h : first.hues)
        offHue += HueDistance(h, 240) > 15 ? 1 : 0;
    EXPECT_LT(offHue, first.coloured / 20) << "of " << first.coloured << " coloured pixels";

    // Gradient mode; press stop 3, click in the small colour field, turn the hue dial.
    QTest::mouseClick(ui.buttonUseGradient, Qt::LeftButton);
    EXPECT_TRUE(Panel().IsGradientUsed());
    EXPECT_TRUE(ui.panelGradient->isVisible());
    EXPECT_FALSE(ui.panelBasicColor->isVisible());
    QTest::mouseClick(ui.color3, Qt::LeftButton);
    EXPECT_EQ(Panel().GetSelectedStop(), 3);
    EXPECT_TRUE(G().mActive[3]);
    QColor const stop3 = G().mColors[3];
    QTest::mouseClick(ui.colorSelectorG, Qt::LeftButton, Qt::NoModifier,
                      QPoint(ui.colorSelectorG->width() * 4 / 5, ui.colorSelectorG->height() / 4));
    EXPECT_NE(G().mColors[3], stop3) << "the field recolours the selected stop";
    EXPECT_EQ(ui.color3->GetColor(), G().mColors[3]);

    std::vector<QColor> const beforeDial = G().mColors;
    int const dialFrom = ui.dialHue->value();
    QPoint const dialCentre = ui.dialHue->rect().center();
    drag_on(ui.dialHue, dialCentre + QPoint(0, -15), dialCentre + QPoint(15, 0));
    int const d = DialStep(dialFrom, ui.dialHue->value(), ui.dialHue->maximum());
    ASSERT_NE(d, 0) << "the dial turned";
    for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
        if (beforeDial[i].hslHue() < 0)
            continue;
        // Each drag step shifts on its own; together they add up to the whole turn.
        EXPECT_LE(HueDistance(G().mColors[i].hslHue(), ShiftedHue(beforeDial[i].hslHue(), d)), 2)
            << "stop " << i;
    }
    Settle();
    EXPECT_TRUE(GetPalette().mUseGradient);
    Shot("palette_gradient_stop_selected");

    // Control-drag stop 2 onto stop 5 with the X server's own pointer: the two swap.
    if (!vz_test::xtest_available())
        GTEST_FAIL() << "no XTest on the test display";
    QColor const c2 = G().mColors[2];
    QColor const c5 = G().mColors[5];
    ASSERT_NE(c2.rgb(), c5.rgb());
    vz_test::xtest_control(true);
    QTest::qWait(50);
    vz_test::xtest_drag(Centre(ui.color2), Centre(ui.color5));
    vz_test::xtest_control(false);
    // The drop comes through the X server.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return G().mColors[5].rgb() == c2.rgb() && G().mColors[2].rgb() == c5.rgb(); },
                        vz_test::WAIT_CAP_MS))
        << "stops 2 and 5 not swapped";
    EXPECT_EQ(Panel().GetSelectedStop(), 5);
    EXPECT_TRUE(G().mActive[5]);

    // Paint through the gradient: the stroke runs through several of its hues.
    Settle();
    before = Pixels(CanvasImage());
    stroke(canvas, CanvasPoint(0.15, 0.65), CanvasPoint(0.85, 0.7), 24);
    Settle();
    Painted const second = PaintedSince(CanvasImage(), before);
    ASSERT_GT(second.coloured, 200) << "changed " << second.changed;
    EXPECT_GE(second.BinsOver(0.03), 3) << "hues of the gradient stroke";
    Shot("palette_canvas_two_strokes");

    // Keep the colour in use (the selected stop's) as a swatch: it becomes the current swatch.
    QColor const inUse = ui.color5->GetColor();
    ui.buttonSaveColor->click();
    int const kept = ui.colorsView->GetSelectedRow();
    ASSERT_GE(kept, 0);
    EXPECT_EQ(swatches->GetColor(kept).rgb(), inUse.rgb());

    // Save the gradient, change it, and click it back.
    int const rows = gradients->rowCount();
    QString const saved = G().ToString();
    ui.buttonSaveGradient->click();
    ASSERT_EQ(gradients->rowCount(), rows + 1);
    EXPECT_TRUE(QFile::exists(gradients->GetPath(rows)));
    ui.buttonFlip->click();
    ASSERT_NE(G().ToString(), saved);
    ClickItem(ui.gradientsView, rows);
    EXPECT_EQ(G().ToString(), saved);
    Settle();
    Shot("palette_lists");

    // Remove it: the question is answered No, then closed with Esc, then answered Yes.
    struct Answer
    {
        char const* button; // null: Esc
        int rowsAfter;
    };
    for (Answer const a : {Answer{"No", rows + 1}, Answer{nullptr, rows + 1}, Answer{"Yes", rows}}) {
        ui.gradientsView->setCurrentIndex(gradients->index(rows, 0));
        QString text;
        auto drive = vz_test::ArmModal([&](QWidget* modal) {
            for (QLabel* label : modal->findChildren<QLabel*>())
                text += label->text();
            if (!a.button) {
                QTest::keyClick(modal, Qt::Key_Escape);
                return;
            }
            for (QPushButton* b : modal->findChildren<QPushButton*>())
                if (b->text().remove('&') == a.button)
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        ui.buttonRemoveGradient->click();
        std::string const answer = a.button ? a.button : "Esc";
        EXPECT_TRUE(drive->driven) << answer;
        EXPECT_FALSE(drive->timedOut) << answer << " left the question open";
        EXPECT_TRUE(text.contains("Are you sure you want to delete the gradient?")) << text.toStdString();
        EXPECT_EQ(gradients->rowCount(), a.rowsAfter) << answer;
    }
    EXPECT_FALSE(QFile::exists(GetDataLocation() + QString::asprintf("/Gradients/%05d.png", rows + 1)));
}

} // namespace
