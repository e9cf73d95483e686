#include "common/qt/message_box.h"
#include "support/effect_reference.h"
#include "support/modal_box.h"
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/image/blur.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/dialogs/dialog_effect_blur.h"
#include "vantu/qt/dialogs/dialog_effect_glow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using vz_test::Bytes;
using vz_test::BytesOf;
using vz_test::Px;

// Counts effect runs and, when asked, makes the capture or the effect fail for lack of memory.
struct Hooks
{
    Hooks()
    {
        DialogEffect::EffectHook() = [this] {
            ++effects;
            if (failEffect)
                throw std::bad_alloc();
        };
        DialogEffect::CaptureHook() = [this] {
            if (failCapture)
                throw std::bad_alloc();
        };
    }
    ~Hooks()
    {
        DialogEffect::EffectHook() = nullptr;
        DialogEffect::CaptureHook() = nullptr;
    }
    int effects = 0;
    bool failEffect = false;
    bool failCapture = false;
};

// A whole painting core (software renderer) with a painted bitmap layer over the black
// background, shown in a plain window as the canvas would show it.
struct Artwork
{
    Artwork()
        : fixture(240, 160, 0, 240, 160)
    {
        Image& image = Layer();
        image.FillRectangle(20, 20, 80, 60, Px(200, 40, 10, 255));
        image.FillRectangle(130, 50, 70, 80, Px(20, 60, 120, 160));
        image.DrawLine(10, 150, 230, 10, Px(250, 250, 250, 255));
        fixture.GetLayerManager().RecompositeCurrentLayer();
        // As after a finished stroke: the canvas's pre-change snapshot equals the layer.
        fixture.GetCore().UpdateOldSnapPix();
        before = BytesOf(image);
        view.setScaledContents(false);
    }

    Image& Layer() { return *fixture.GetCurrentLayerImage(); }
    int Steps() { return fixture.GetHistory().GetCount(); }
    // One main-loop pass; a job's exception is kept for the test to read.
    void Pass()
    {
        try {
            fixture.RunIdle(1);
        } catch (std::exception const& e) {
            failures << exception_message(e);
        }
        view.setPixmap(QPixmap::fromImage(fixture.CanvasToQImage()));
    }
    void ShowCanvas()
    {
        view.setPixmap(QPixmap::fromImage(fixture.CanvasToQImage()));
        ASSERT_TRUE(vz_test::ShowStandInWindow(view, 480, 360, 0, 0));
    }

    vz_stroke::CoreStrokeFixture fixture;
    Bytes before;
    QLabel view;
    QStringList failures;
};

QSpinBox* Radius(QWidget& d)
{
    return d.findChild<QSpinBox*>("spinboxRadius");
}

QSpinBox* Strength(QWidget& d)
{
    return d.findChild<QSpinBox*>("spinboxStrength");
}

QPushButton* Button(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox*>("buttonBox")->button(which);
}

void ClickPreview(QWidget* dialog)
{
    auto* box = dialog->findChild<QCheckBox*>("checkboxPreview");
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

enum class Exit
{
    Ok,
    Cancel,
    Esc,
    Close,
};

void Leave(QWidget* dialog, Exit exit)
{
    switch (exit) {
        case Exit::Ok:
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
            break;
        case Exit::Cancel:
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
            break;
        case Exit::Esc:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Exit::Close:
            dialog->windowHandle()->close();
            break;
    }
}

// Runs the dialog: drive runs inside exec(), then one pass carries out the finish job.
template <class D>
void RunDialog(Artwork& art, D& dialog, std::function<void(QWidget*)> drive)
{
    auto driven = vz_test::ArmModal([&](QWidget* modal) {
        art.Pass(); // the capture job (and the first preview)
        drive(modal);
    });
    dialog.exec();
    EXPECT_TRUE(driven->driven);
    EXPECT_FALSE(driven->timedOut);
    art.Pass();
    EXPECT_EQ(dialog.mpImageCopy, nullptr);
}

template <class D>
class EffectDialogTest : public ::testing::Test
{};

using Kinds = ::testing::Types<DialogEffectGlow, DialogEffectBlur>;
TYPED_TEST_SUITE(EffectDialogTest, Kinds);

// Cancel, Esc and the window's close button after several previews give back the exact
// bytes and leave the history alone.
TYPED_TEST(EffectDialogTest, LeavingWithoutOkRestoresTheExactBytes)
{
    for (Exit exit : {Exit::Cancel, Exit::Esc, Exit::Close}) {
        Artwork art;
        Hooks hooks;
        TypeParam dialog(nullptr);
        dialog.mpPainter = &art.fixture.GetCore().Painter();
        int const steps = art.Steps();
        RunDialog(art, dialog, [&](QWidget* modal) {
            for (int i = 0; i < 3; ++i) {
                QTest::keyClick(Radius(dialog), Qt::Key_Up);
                art.Pass();
            }
            EXPECT_NE(BytesOf(art.Layer()), art.before);
            Leave(modal, exit);
        });
        EXPECT_EQ(hooks.effects, 4);
        EXPECT_EQ(BytesOf(art.Layer()), art.before);
        EXPECT_EQ(art.Steps(), steps);
        EXPECT_TRUE(art.failures.isEmpty());
    }
}

// OK with Preview on keeps the last preview without computing again, as one undo step;
// undo gives the bytes from before the dialog, redo the preview.
TYPED_TEST(EffectDialogTest, OkKeepsThePreviewAsOneStep)
{
    Artwork art;
    Hooks hooks;
    TypeParam dialog(nullptr);
    dialog.mpPainter = &art.fixture.GetCore().Painter();
    int const steps = art.Steps();
    Bytes preview;
    RunDialog(art, dialog, [&](QWidget* modal) {
        QTest::keyClick(Radius(dialog), Qt::Key_Down);
        art.Pass();
        preview = BytesOf(art.Layer());
        Leave(modal, Exit::Ok);
    });
    EXPECT_EQ(hooks.effects, 2);
    EXPECT_EQ(BytesOf(art.Layer()), preview);
    EXPECT_EQ(art.Steps(), steps + 1);
    art.fixture.GetCore().Painter().Undo();
    art.Pass();
    EXPECT_EQ(BytesOf(art.Layer()), art.before);
    art.fixture.GetCore().Painter().Redo();
    art.Pass();
    EXPECT_EQ(BytesOf(art.Layer()), preview);
}

// With Preview off the layer stays as it was while values change; OK computes once with
// the current values.
TYPED_TEST(EffectDialogTest, OkWithPreviewOffComputesOnce)
{
    Artwork art;
    Hooks hooks;
    TypeParam dialog(nullptr);
    dialog.mpPainter = &art.fixture.GetCore().Painter();
    RunDialog(art, dialog, [&](QWidget* modal) {
        ClickPreview(modal);
        art.Pass();
        EXPECT_EQ(BytesOf(art.Layer()), art.before);
        hooks.effects = 0;
        QTest::keyClick(Radius(dialog), Qt::Key_Up);
        art.Pass();
        EXPECT_EQ(BytesOf(art.Layer()), art.before);
        Leave(modal, Exit::Ok);
    });
    EXPECT_EQ(hooks.effects, 1);
    bool const glow = std::is_same<TypeParam, DialogEffectGlow>::value;
    EXPECT_EQ(BytesOf(art.Layer()), vz_test::EffectReference(art.before, 240, 160, glow, 13, 33));
    // Reopened, the dialog shows the values and Preview state it was left with.
    EXPECT_EQ(Radius(dialog)->value(), 13);
    EXPECT_FALSE(dialog.template findChild<QCheckBox*>("checkboxPreview")->isChecked());
}

TYPED_TEST(EffectDialogTest, OpeningBeforeAnArtworkExistsClosesAtOnce)
{
    TypeParam orphan(nullptr);
    auto watch = vz_test::ArmModal([](QWidget*) {}, 5000);
    EXPECT_EQ(orphan.exec(), 0);
    watch->disarmed = true;
    EXPECT_FALSE(watch->timedOut);

    // With a painter whose artwork is being set up (opened from the new artwork's own
    // signal, which comes before the artwork counts as initialised; the layers are kept): no
    // job touches a layer.
    Artwork art;
    TypeParam dialog(nullptr);
    CanvasCore& core = art.fixture.GetCore();
    dialog.mpPainter = &core.Painter();
    bool opened = false;
    QMetaObject::Connection const settingUp =
        QObject::connect(&core, &CanvasCore::PainterArtworkInitialized, [&] {
            EXPECT_FALSE(core.IsArtworkInitialized());
            watch = vz_test::ArmModal([](QWidget*) {}, 5000);
            EXPECT_EQ(dialog.exec(), 0);
            watch->disarmed = true;
            opened = true;
        });
    core.SetupNewArtwork(
        240, 160, [] {}, true);
    QObject::disconnect(settingUp);
    EXPECT_TRUE(opened);
    art.Pass();
    EXPECT_EQ(BytesOf(art.Layer()), art.before);
    EXPECT_EQ(dialog.mpImageCopy, nullptr);
    // A second exec works (it was not left hanging as a recursive one).
    auto again = vz_test::ArmModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_TRUE(again->driven);
    art.Pass();
    EXPECT_EQ(BytesOf(art.Layer()), art.before);
}

// Allocation failures in the capture or the effect leave the layer and the history alone,
// free the copy and report "Not enough memory".
TYPED_TEST(EffectDialogTest, MemoryFailuresLeaveTheLayerAlone)
{
    for (bool inCapture : {true, false}) {
        Artwork art;
        Hooks hooks;
        hooks.failCapture = inCapture;
        hooks.failEffect = !inCapture;
        TypeParam dialog(nullptr);
        dialog.mpPainter = &art.fixture.GetCore().Painter();
        int const steps = art.Steps();
        RunDialog(art, dialog, [&](QWidget* modal) {
            QTest::keyClick(Radius(dialog), Qt::Key_Up);
            art.Pass();
            Leave(modal, Exit::Ok);
        });
        EXPECT_EQ(BytesOf(art.Layer()), art.before);
        EXPECT_EQ(art.Steps(), steps);
        ASSERT_FALSE(art.failures.isEmpty());
        for (QString const& failure : art.failures)
            EXPECT_EQ(failure, QString("Not enough memory"));
    }
}

// Many value changes before a pass cost one computation with the last values.
TEST(EffectGlow, TwentyChangesComputeOnceWithTheLastValues)
{
    Artwork art;
    Hooks hooks;
    DialogEffectGlow dialog(nullptr);
    dialog.mpPainter = &art.fixture.GetCore().Painter();
    RunDialog(art, dialog, [&](QWidget* modal) {
        // The opening preview is the defaults: Glow(ToValue(33), 6).
        EXPECT_EQ(BytesOf(art.Layer()), vz_test::EffectReference(art.before, 240, 160, true, 12, 33));
        hooks.effects = 0;
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(Radius(dialog), Qt::Key_Up);
            QTest::keyClick(Strength(dialog), Qt::Key_Down);
        }
        art.Pass();
        EXPECT_EQ(hooks.effects, 1);
        EXPECT_EQ(BytesOf(art.Layer()), vz_test::EffectReference(art.before, 240, 160, true, 22, 23));
        Leave(modal, Exit::Cancel);
    });
}

// Mapping of the controls onto effect values, and the values that change nothing.
TEST(EffectGlow, MappingAndNeutralValues)
{
    ImageEffects const* fx = ImageEffects::GetInstance();
    struct Row
    {
        int control;
        int radius;
    };
    for (Row r : {Row{0, 0}, Row{12, 6}, Row{13, 6}, Row{100, 50}})
        EXPECT_EQ(static_cast<int>(fx->GetRadiusRange().ToValue(r.control)), r.radius) << r.control;
    EXPECT_EQ(static_cast<int>(fx->GetRadiusRange().ToControl(6)), 12);
    EXPECT_EQ(static_cast<int>(fx->GetGlowStrengthRange().ToControl(0.5f)), 33);
    EXPECT_FLOAT_EQ(fx->GetGlowStrengthRange().ToValue(33), 0.495f);

    Artwork art;
    Bytes const& before = art.before;
    EXPECT_EQ(vz_test::EffectReference(before, 240, 160, false, 0, 0), before); // blur radius 0
    EXPECT_EQ(vz_test::EffectReference(before, 240, 160, true, 40, 0), before); // glow strength 0
    EXPECT_NE(vz_test::EffectReference(before, 240, 160, true, 0, 50), before); // glow radius 0 brightens
    EXPECT_EQ(vz_test::EffectReference(before, 240, 160, false, 1, 0), before) << "radius 0.5 truncates to 0";
}

// Reopening keeps the values, Preview and the position; a negative position is not applied.
TEST(EffectBlur, ReopeningKeepsValuesAndPosition)
{
    Artwork art;
    art.ShowCanvas();
    DialogEffectBlur dialog(&art.view);
    dialog.mpPainter = &art.fixture.GetCore().Painter();
    dialog.move(-40, 30);
    dialog.mPosition = QPoint(-1, 200);
    RunDialog(art, dialog, [&](QWidget* modal) {
        EXPECT_NE(modal->pos(), QPoint(-1, 200));
        modal->move(300, 220);
        QTest::keyClick(Radius(dialog), Qt::Key_PageUp); // +10
        art.Pass();
        Leave(modal, Exit::Cancel);
    });
    EXPECT_EQ(dialog.mPosition, QPoint(300, 220));
    QPoint shownAt;
    RunDialog(art, dialog, [&](QWidget* modal) {
        shownAt = modal->pos();
        EXPECT_EQ(Radius(dialog)->value(), 22);
        EXPECT_NE(BytesOf(art.Layer()), art.before);
        vz_test::Screenshot("dialog_blur");
        Leave(modal, Exit::Esc);
    });
    EXPECT_EQ(shownAt, QPoint(300, 220));
    EXPECT_EQ(BytesOf(art.Layer()), art.before);
}

// The glow over the canvas showing its preview, driven through the slider.
TEST(EffectGlow, SliderDrivesThePreviewOnTheCanvas)
{
    Artwork art;
    art.ShowCanvas();
    DialogEffectGlow dialog(&art.view);
    dialog.mpPainter = &art.fixture.GetCore().Painter();
    dialog.mPosition = QPoint(500, 40);
    RunDialog(art, dialog, [&](QWidget* modal) {
        auto* slider = dialog.findChild<QSlider*>("sliderStrength");
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                          QPoint(slider->width() * 3 / 4, slider->height() / 2));
        EXPECT_GT(Strength(dialog)->value(), 60);
        art.Pass();
        EXPECT_EQ(BytesOf(art.Layer()),
                  vz_test::EffectReference(art.before, 240, 160, true, 12, Strength(dialog)->value()));
        vz_test::Screenshot("dialog_glow");
        Leave(modal, Exit::Ok);
    });
    EXPECT_NE(BytesOf(art.Layer()), art.before);
}

} // namespace
