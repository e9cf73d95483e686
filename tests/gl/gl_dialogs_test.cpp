// The glow, blur, HiRes and preferences dialogs over the real canvas widget, as the main window
// opens them: the painting core is the widget's, its own timer runs the passes that carry
// the dialogs' jobs, and the screenshots show the dialog over the OpenGL canvas.
#include "gl_canvas_support.h"

#include "support/effect_reference.h"
#include "support/modal_box.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/image/blur.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"
#include "vantu/qt/dialogs/dialog_polygon_filler.h"
#include "vantu/qt/dialogs/dialog_preferences.h"
#include "vantu/qt/dialogs/list_widget_one_column.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/view/viewport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace gl_test;

namespace {

using vz_test::Bytes;
using vz_test::BytesOf;
using vz_test::Px;

// Waits, letting the widget's timer run passes, until done() holds; false after ms.
bool WaitFor(std::function<bool()> const& done, int ms = vz_test::WAIT_CAP_MS)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (done())
            return true;
        QTest::qWait(10);
    }
    return done();
}

// A stand-in main window holding the canvas widget, which paints by its own timer; the
// current (top) bitmap layer carries a few shapes, as after finished strokes.
struct Window
{
    Window()
        : gradient(QColor(0, 0, 0, 0))
    {
        // Watched: the boxes lose their parent with the window.
        message_box_parent(&main);
        canvas = new GLWidget(&main);
        auto* layout = new QVBoxLayout(&main);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(canvas);
        CanvasCore& core = canvas->GetCore();
        core.Painter().SetGradientCallbacks(
            [this] { return &gradient; }, [this](Gradient const& g) { gradient = g; }, [](QColor const&) {});
        core.SetSplashScreenVisible(false);
        QObject::connect(canvas, &GLWidget::MainLoopEnd, [this] { ++passes; });
    }

    // Shows the window and paints the layer; false when the core never came up.
    bool Show()
    {
        if (!vz_test::ShowStandInWindow(main, 800, 600, 0, 0))
            return false;
        CanvasCore& core = canvas->GetCore();
        if (!WaitFor([&] { return core.IsPainterCoreInitialized() && passes >= 2; }))
            return false;
        // The controls panel binds the widget ranges that the preferences read.
        panel.SetPainter(&core.Painter());
        panel.PainterInitializationFinished();
        core.StartPeriodicUpdate();
        Image& image = Layer();
        image.FillRectangle(200, 150, 160, 120, Px(200, 40, 10, 255));
        image.FillRectangle(420, 250, 140, 160, Px(20, 60, 120, 160));
        image.DrawLine(150, 600, 800, 120, Px(250, 250, 250, 255));
        core.Painter().GetLayerManager()->RecompositeCurrentLayer();
        core.UpdateOldSnapPix();
        before = BytesOf(image);
        return true;
    }

    // Lets the timer run n more passes.
    bool Passes(int n)
    {
        int const target = passes + n;
        return WaitFor([&] { return passes >= target; });
    }

    Image& Layer()
    {
        return *canvas->GetCore().Painter().GetLayerManager()->GetCurrentLayerBitmap()->GetImage();
    }
    int Steps() { return canvas->GetCore().Painter().GetActions()->GetCount(); }

    CanvasSettings settings;
    QWidget main;
    GLWidget* canvas = nullptr;
    Gradient gradient;
    PanelControls panel{nullptr};
    int passes = 0;
    Bytes before;
};

QPushButton* Button(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox*>("buttonBox")->button(which);
}

// The effect dialog over the canvas: the slider drives the live preview; OK keeps it as
// one undo step, Cancel gives back the exact bytes.
template <class D>
void RunEffect(bool glow, char const* slider, char const* spin, bool ok, char const* screenshot)
{
    Window w;
    ASSERT_TRUE(w.Show());
    int const steps = w.Steps();
    D dialog(&w.main);
    dialog.mpPainter = &w.canvas->GetCore().Painter();
    dialog.mPosition = QPoint(520, 40);
    Bytes preview;
    auto driven = vz_test::ArmModal([&](QWidget* modal) {
        auto* s = dialog.template findChild<QSlider*>(slider);
        QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(s->width() * 3 / 4, s->height() / 2));
        int const value = dialog.template findChild<QSpinBox*>(spin)->value();
        int const radius = dialog.template findChild<QSpinBox*>("spinboxRadius")->value();
        int const strength = glow ? dialog.template findChild<QSpinBox*>("spinboxStrength")->value() : 0;
        EXPECT_GT(value, 50);
        Bytes const expected = vz_test::EffectReference(w.before, w.Layer().GetWidth(), w.Layer().GetHeight(),
                                                        glow, radius, strength);
        // The preview comes with the next passes of the canvas's own timer.
        EXPECT_TRUE(WaitFor([&] { return BytesOf(w.Layer()) == expected; }));
        preview = BytesOf(w.Layer());
        ASSERT_TRUE(w.Passes(2));
        vz_test::Screenshot(screenshot);
        QTest::mouseClick(Button(modal, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                          Qt::LeftButton);
    });
    dialog.exec();
    EXPECT_TRUE(driven->driven);
    EXPECT_FALSE(driven->timedOut);
    // The finish job runs in a pass.
    EXPECT_TRUE(WaitFor([&] { return dialog.mpImageCopy == nullptr; }));
    ASSERT_TRUE(w.Passes(2));
    EXPECT_NE(preview, w.before);
    if (ok) {
        EXPECT_EQ(preview, BytesOf(w.Layer()));
        EXPECT_EQ(steps + 1, w.Steps());
    } else {
        EXPECT_EQ(w.before, BytesOf(w.Layer()));
        EXPECT_EQ(steps, w.Steps());
    }
}

TEST(CanvasDialogs, GlowPreviewsOnTheCanvasAndOkKeepsOneStep)
{
    RunEffect<DialogEffectGlow>(true, "sliderStrength", "spinboxStrength", true, "canvas_dialog_glow");
}

TEST(CanvasDialogs, BlurPreviewsOnTheCanvasAndCancelRestoresTheBytes)
{
    RunEffect<DialogEffectBlur>(false, "sliderRadius", "spinboxRadius", false, "canvas_dialog_blur");
}

// The HiRes dialog counts the current editable layer's stroke with the canvas's brush.
TEST(CanvasDialogs, HiResCountsTheCurrentStroke)
{
    Window w;
    ASSERT_TRUE(w.Show());
    CanvasCore& core = w.canvas->GetCore();
    core.StopPeriodicUpdate();
    LayerEditable* layer = core.Painter().GetLayerManager()->AddNewEditableLayer();
    layer->mpPath->mPoints.assign(60, EditorPoint());
    core.StartPeriodicUpdate();
    DialogPolygonFiller dialog(&w.main);
    dialog.mpPainter = &core.Painter();
    QString shown;
    int detail = 0;
    auto driven = vz_test::ArmModal([&](QWidget* modal) {
        QTest::keyClick(dialog.findChild<QSpinBox*>("spinboxDetail"), Qt::Key_Up);
        detail = dialog.GetDetail();
        shown = dialog.findChild<QLabel*>("labelPolygonsCount")->text();
        // The longer count widened the dialog: the wrapped note under it still shows whole once
        // the layout has run.
        auto* note = dialog.findChild<QLabel*>("label_2");
        EXPECT_TRUE(QTest::qWaitFor([&] { return note->height() >= note->heightForWidth(note->width()); },
                                    vz_test::WAIT_CAP_MS))
            << note->height() << " high, its text " << note->heightForWidth(note->width());
        vz_test::Screenshot("canvas_dialog_hires");
        QTest::keyClick(modal, Qt::Key_Return);
    });
    EXPECT_EQ(1, dialog.exec());
    EXPECT_TRUE(driven->driven);
    long long const expected = 58LL * core.Painter().GetBrushVantu()->PolygonsPerPointForFill(detail);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(QString("Number of polygons to render: %1").arg(expected), shown);
}

// Preferences over the canvas: every page shows its longest entry whole; OK applies the
// safe boundary to the canvas's view at once.
TEST(CanvasDialogs, PreferencesApplyToTheCanvasAndTheirPageListFitsItsEntries)
{
    QSettings().clear();
    Window w;
    ASSERT_TRUE(w.Show());
    CanvasCore& core = w.canvas->GetCore();
    DialogPreferences dialog(&w.main);
    dialog.SetPainter(&core.Painter());
    // The loader runs in a pass.
    ASSERT_TRUE(w.Passes(2));
    auto driven = vz_test::ArmModal([&](QWidget* modal) {
        auto* list = dialog.findChild<ListWidgetOneColumn*>("contents");
        ASSERT_NE(nullptr, list);
        QFontMetrics const metrics(list->font());
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            QRect const shownAt = list->visualItemRect(item);
            int const text = metrics.horizontalAdvance(item->text());
            // The entry's text fits its cell, and the cell the list's visible width.
            EXPECT_GE(shownAt.width(), text) << item->text().toStdString();
            EXPECT_GE(list->viewport()->width(), shownAt.right() + 1) << item->text().toStdString();
            EXPECT_GE(shownAt.left(), 0);
        }
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(2)).center());
        vz_test::Screenshot("canvas_dialog_preferences_leap");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(0)).center());
        auto* visible = dialog.findChild<QCheckBox*>("checkboxSafeBoundaryVisible");
        if (!visible->isChecked())
            QTest::mouseClick(visible, Qt::LeftButton, Qt::NoModifier, QPoint(6, visible->height() / 2));
        vz_test::Screenshot("canvas_dialog_preferences");
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        (void)modal;
    });
    EXPECT_EQ(1, dialog.exec());
    EXPECT_TRUE(driven->driven);
    ASSERT_TRUE(w.Passes(2));
    EXPECT_TRUE(core.Painter().GetViewport()->GetShowSafeBoundary());
    EXPECT_EQ(QString("true"), QSettings().value("safe_boundary/visible").toString());
}

} // namespace
