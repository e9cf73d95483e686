/*
 * Checks when a notice with a "don't show again" box appears, what its exec returns and what it
 * leaves in the settings. The table test stores a value, answers the dialog through Do and reads
 * the store back. The canvas test then answers the same notice while a second stroke is drawn over
 * a first, and looks at which points survive. All tests share the persistent settings, so those
 * that depend on a stored choice set it first, and those that set one remove it at the end.
 */
#include "support/modal_box.h"
#include "support/stroke/core_stroke_fixture.h"
#include "support/stroke/stroke_script.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/dialogs/dialog_info.h"
#include "vantu/qt/dialogs/discard_question_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <optional>
#include <string>

namespace {

QString const KEY0 = "dialog_info/show_dialog_id_0";

// An empty optional removes the key, which is not the same as storing false: a missing key falls
// back to the dialog's default for that id.
void Store(int id, std::optional<QVariant> const& value)
{
    QSettings settings;
    QString const key = QString("dialog_info/show_dialog_id_%1").arg(id);
    if (value)
        settings.setValue(key, *value);
    else
        settings.remove(key);
}

QVariant Stored(int id)
{
    QSettings settings;
    return settings.value(QString("dialog_info/show_dialog_id_%1").arg(id));
}

// Checked means that the "don't show again" box is ticked before the dialog is left in the named
// way.
enum class Action
{
    OkChecked,
    OkUnchecked,
    EnterChecked,
    CancelChecked,
    EscChecked,
    CloseChecked,
};

// Ticks the box first and leaves second, since the click on a button or the key ends the dialog.
void Do(QWidget* modal, Action action)
{
    auto* box = modal->findChild<QDialogButtonBox*>("buttonbox");
    auto* check = modal->findChild<QCheckBox*>("checkboxDontShowAgain");
    // The click goes near the left edge, onto the indicator. A check box can be wider than its
    // indicator and text, and a click in the middle could then miss both.
    if (action != Action::OkUnchecked)
        QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(5, check->height() / 2));
    switch (action) {
        case Action::OkChecked:
        case Action::OkUnchecked:
            QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
            break;
        case Action::EnterChecked:
            QTest::keyClick(modal, Qt::Key_Return);
            break;
        case Action::CancelChecked:
            QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            break;
        case Action::EscChecked:
            QTest::keyClick(modal, Qt::Key_Escape);
            break;
        case Action::CloseChecked:
            // Closes through the window handle, as the title bar's button would, rather than by
            // calling the widget's own slots.
            modal->windowHandle()->close();
            break;
    }
}

struct Case
{
    std::optional<QVariant> stored;
    int id;
    Action action;
    // 1 for OK or Enter, 0 for Cancel, Escape or closing, 5 when the dialog stays silent.
    int result;
    std::optional<QVariant> after; // the stored value afterwards, as text
};

class InfoTable : public ::testing::TestWithParam<Case>
{};

// One row per run: store, answer, compare, clean up. The key is removed at the end so that the
// next row or test does not inherit the choice.
TEST_P(InfoTable, ResultAndStoredChoice)
{
    Case const c = GetParam();
    Store(c.id, c.stored);
    DialogInfo dialog(c.id, nullptr);
    bool shown = false;
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        shown = true;
        Do(modal, c.action);
    });
    int const result = dialog.exec();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(shown, c.result != DialogInfo::NOT_SHOWN);
    // In the rows that give 5 no modal ever opens, so the driver is still waiting and has to be
    // stood down.
    drive->disarmed = true;
    // The values are compared as text, because a settings file may hand back a stored bool as a
    // string.
    QVariant const after = Stored(c.id);
    if (c.after)
        EXPECT_EQ(after.toString(), c.after->toString());
    else
        EXPECT_FALSE(after.isValid());
    Store(c.id, std::nullopt);
}

std::optional<QVariant> const NONE;

// Text is read as QVariant converts it to bool: "0" and "false" in any case are false, while "yes"
// is true. The store changes only when a ticked box is confirmed with OK or Enter, and then to
// false; a ticked box followed by Cancel, Escape or closing leaves it as it was.
INSTANTIATE_TEST_SUITE_P(
    Info, InfoTable,
    ::testing::Values(
        // First use of id 0: the defaults table shows it.
        Case{NONE, 0, Action::OkUnchecked, 1, NONE}, Case{NONE, 0, Action::OkChecked, 1, QVariant("false")},
        Case{NONE, 0, Action::EnterChecked, 1, QVariant("false")},
        Case{NONE, 0, Action::CancelChecked, 0, NONE}, Case{NONE, 0, Action::EscChecked, 0, NONE},
        Case{NONE, 0, Action::CloseChecked, 0, NONE},
        Case{QVariant(true), 0, Action::OkChecked, 1, QVariant("false")},
        Case{QVariant("yes"), 0, Action::CancelChecked, 0, QVariant("yes")},
        Case{QVariant(false), 0, Action::OkUnchecked, 5, QVariant("false")},
        Case{QVariant("0"), 0, Action::OkUnchecked, 5, QVariant("0")},
        Case{QVariant("false"), 0, Action::OkUnchecked, 5, QVariant("false")},
        Case{QVariant("FALSE"), 0, Action::OkUnchecked, 5, QVariant("FALSE")},
        // Other ids have no default: not shown unless a true value is stored.
        Case{NONE, 1, Action::OkUnchecked, 5, NONE},
        Case{QVariant("0"), 1, Action::OkUnchecked, 5, QVariant("0")},
        Case{QVariant(true), 1, Action::OkChecked, 1, QVariant("false")},
        Case{QVariant("yes"), 1, Action::EscChecked, 0, QVariant("yes")},
        Case{QVariant("yes"), 1, Action::OkUnchecked, 1, QVariant("yes")}),
    [](::testing::TestParamInfo<Case> const& info) { return "Row" + std::to_string(info.index); });

TEST(Info, NoticeZeroHasOkAndCancelOtherIdsOnlyOk)
{
    // Buttons and text are set by the constructor, so neither dialog has to be run.
    DialogInfo zero(0, nullptr);
    auto* box = zero.findChild<QDialogButtonBox*>("buttonbox");
    EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_TRUE(zero.findChild<QLabel*>("label")->text().startsWith("Only a single stroke"));
    EXPECT_EQ(zero.windowTitle(), QString("Vantu Zezuver 3"));
    DialogInfo other(3, nullptr);
    EXPECT_EQ(other.findChild<QDialogButtonBox*>("buttonbox")->standardButtons(), QDialogButtonBox::Ok);
    // An id without a text of its own gets this plain one.
    EXPECT_EQ(other.findChild<QLabel*>("label")->text(), QString("info"));
}

// The canvas's single-stroke question answered through the real notice: 0 keeps the old
// stroke, 1 discards it without painting, 5 (silenced) discards it and paints with the
// same press.
TEST(Info, SecondStrokeOnAnEditableLayer)
{
    struct Row
    {
        std::optional<QVariant> stored;
        Action action;
        bool keepsOld;
        bool paintsNew;
    };
    for (Row const& r :
         {Row{NONE, Action::CancelChecked, true, false}, Row{NONE, Action::OkUnchecked, false, false},
          Row{QVariant(false), Action::OkUnchecked, false, true}}) {
        Store(0, r.stored);
        // A new core for each row, so no stroke of the previous row is left on the canvas.
        vz_stroke::CoreStrokeFixture fixture(320, 240, 0, 320, 240);
        DiscardQuestionDialog question;
        fixture.GetCore().SetDiscardQuestion(&question);
        LayerEditable* layer = fixture.GetLayerManager().AddNewEditableLayer();
        // The editor gets plain pointers to the path and boxes that the layer holds. Path and
        // PAINT mode are both set before the first script, so that its points land in this layer.
        fixture.GetCore().Painter().GetEditor()->SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(),
                                                         layer->mpStringBoxEditor.get());
        fixture.GetCore().Painter().GetEditor()->SetMod(EditorMods::PAINT);
        fixture.HoverTo(40, 40);
        fixture.Play(vz_stroke::Line(40, 40, 120, 80, 200));
        // The first stroke has to be finished before its points are copied, or the comparison
        // below would use a partial one.
        ASSERT_TRUE(fixture.RunUntilIdle(2000));
        // A copy, because the second stroke may clear or replace the points in the path.
        auto const oldPoints = layer->mpPath->mPoints;
        ASSERT_FALSE(oldPoints.empty());

        bool asked = false;
        auto drive = vz_test::ArmModal([&](QWidget* modal) {
            asked = true;
            Do(modal, r.action);
        });
        fixture.HoverTo(200, 150);
        fixture.Play(vz_stroke::Line(200, 150, 260, 190, 200));
        ASSERT_TRUE(fixture.RunUntilIdle(2000));
        // With a stored false the question is answered without opening a modal, so the driver must
        // not have run.
        EXPECT_EQ(asked, !r.stored.has_value());
        if (r.keepsOld) {
            ASSERT_EQ(layer->mpPath->mPoints.size(), oldPoints.size());
            EXPECT_EQ(layer->mpPath->mPoints.back().x, oldPoints.back().x);
        } else if (!r.paintsNew) {
            // The press that raised the question is used up by it: the old points are gone, and
            // the rest of the second script adds none.
            EXPECT_TRUE(layer->mpPath->mPoints.empty());
        } else {
            // The scripts end at x = 120 and x = 260, 140 apart. Asking for more than 100 leaves
            // room for an end point that is not exact.
            ASSERT_FALSE(layer->mpPath->mPoints.empty());
            // The new stroke runs where the second script did.
            EXPECT_GT(layer->mpPath->mPoints.back().x, oldPoints.back().x + 100);
        }
        drive->disarmed = true;
        Store(0, std::nullopt);
    }
}

TEST(Info, ScreenshotOfTheSingleStrokeNotice)
{
    // Without a stored choice id 0 is shown by default; a leftover false would keep the notice
    // from opening.
    Store(0, std::nullopt);
    QWidget parent;
    ASSERT_TRUE(vz_test::ShowStandInWindow(parent, 640, 400, 100, 100));
    DialogInfo dialog(0, &parent);
    vz_test::ArmModal([](QWidget* modal) {
        vz_test::Screenshot("dialog_info_0");
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.exec(), 0);
}

} // namespace
