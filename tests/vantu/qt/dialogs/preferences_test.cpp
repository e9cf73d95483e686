/*
 * Runs the preferences dialog against the real settings store and checks what it shows, what it
 * writes and when. Prefs supplies the painting core, the controls panel that sets the value
 * ranges, and helpers that open a dialog, press its buttons and run it with a driver. A dialog
 * loads its values in an idle pass after it gets its painter, and writes only on OK. The tests
 * share one store, so each clears it before opening a dialog, and several compare the file byte by
 * byte to prove that nothing was written.
 */
#include "common/qt/message_box.h"
#include "support/modal_box.h"
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/qt/dialogs/dialog_preferences.h"
#include "vantu/qt/dialogs/list_widget_one_column.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/widgets/qslider_click_n_go.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

namespace {

// Asks QSettings for the path, so the tests follow whatever organisation, application and format
// are set for the process.
QString SettingsFile()
{
    return QSettings().fileName();
}

// Gives an empty array if the file cannot be opened. Two missing files would compare equal, so the
// caller first asserts that its reference is not empty.
QByteArray FileBytes()
{
    QFile f(SettingsFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Prefs
{
    // The controls panel binds the widget ranges that the preferences read.
    Prefs()
        : fixture(240, 160, 0, 240, 160)
    {
        // The painter comes first, since the second call works with it. Both have to run before a
        // dialog is loaded, which reads the ranges set here.
        panel.SetPainter(&fixture.GetCore().Painter());
        panel.PainterInitializationFinished();
    }
    // A fresh dialog over the current store, loaded in the next pass.
    std::unique_ptr<DialogPreferences> Open()
    {
        auto dialog = std::make_unique<DialogPreferences>(nullptr);
        dialog->SetPainter(&fixture.GetCore().Painter());
        // This pass does the loading. Until a dialog has been loaded its exec returns 0 without
        // opening.
        fixture.RunIdle(1);
        return dialog;
    }
    template <class W>
    static W* Find(DialogPreferences& d, char const* name)
    {
        // The failed expectation does not stop the test; it puts the missing name in the log
        // before the caller uses the null.
        W* w = d.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static int Spin(DialogPreferences& d, char const* name) { return Find<QSpinBox>(d, name)->value(); }
    static void Press(DialogPreferences& d, QWidget* modal, QDialogButtonBox::StandardButton which)
    {
        (void)modal;
        // Clicks the real button instead of calling accept or reject, so its connection to the
        // dialog is tested too.
        QTest::mouseClick(Find<QDialogButtonBox>(d, "buttonBox")->button(which), Qt::LeftButton);
    }
    // Runs exec with the driver; returns exec's result.
    static int Run(DialogPreferences& d, std::function<void(QWidget*)> drive)
    {
        // Only for a dialog that is expected to open: a driver that did not run counts as a
        // failure.
        auto driven = vz_test::ArmModal(drive);
        int const result = d.exec();
        EXPECT_TRUE(driven->driven);
        return result;
    }

    // Built before the panel and destroyed after it, because the panel is given this fixture's
    // painter.
    vz_stroke::CoreStrokeFixture fixture;
    PanelControls panel;
};

// The order matters: the expected values in the tests are matched to these names by index.
char const* const SPINS[] = {"spinboxOpacity",     "spinboxSoft",           "spinboxSpeed",
                             "spinboxCenter",      "spinboxFocus",          "spinboxChaos",
                             "spinboxNoise",       "spinboxPenOpacity",     "spinboxPenSize",
                             "spinboxPenHardness", "spinboxPenStep",        "spinboxEraserOpacity",
                             "spinboxEraserSize",  "spinboxEraserHardness", "spinboxEraserStep"};

TEST(Preferences, EmptyStoreShowsTheDefaultsAndOkWritesEveryKey)
{
    QSettings().clear();
    Prefs p;
    auto d = p.Open();
    // In the order of SPINS: 100 for opacity, chaos, noise and the two sizes, 70 for centre and
    // focus, 0 for the rest.
    int const expected[] = {100, 0, 0, 70, 70, 100, 100, 0, 100, 0, 0, 0, 100, 0, 0};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(Prefs::Spin(*d, SPINS[i]), expected[i]) << SPINS[i];
    EXPECT_EQ(Prefs::Spin(*d, "spinboxSafeBoundarySize"), 10);
    EXPECT_EQ(Prefs::Spin(*d, "spinboxSafeBoundaryOpacity"), 20);
    EXPECT_TRUE(Prefs::Find<QCheckBox>(*d, "checkboxLeapEnable")->isChecked());
    EXPECT_TRUE(Prefs::Find<QRadioButton>(*d, "radioLeapShift")->isChecked());
    EXPECT_TRUE(Prefs::Find<QCheckBox>(*d, "checkboxWacomUsePressure")->isChecked());
    for (QCheckBox* box : d->findChild<QTabWidget*>("tabwidgetWacom")->findChildren<QCheckBox*>())
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    // Only the two Size rows reach 200.
    EXPECT_EQ(Prefs::Find<QSpinBox>(*d, "spinboxPenSize")->maximum(), 200);
    EXPECT_EQ(Prefs::Find<QSpinBox>(*d, "spinboxEraserSize")->minimum(), -200);
    EXPECT_EQ(Prefs::Find<QSpinBox>(*d, "spinboxCenter")->maximum(), 100);
    EXPECT_EQ(Prefs::Find<QSpinBox>(*d, "spinboxCenter")->minimum(), -100);
    // The page list is fixed to its widest item.
    auto* list = Prefs::Find<ListWidgetOneColumn>(*d, "contents");
    // Equal minimum and maximum mean a fixed width; the size hints below must match the grid so
    // that the rows are uniform.
    EXPECT_EQ(list->minimumWidth(), list->maximumWidth());
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(list->item(i)->sizeHint(), list->gridSize());

    // Set after loading and with an empty store, so the true found in the viewport after OK can
    // only have come from the view itself.
    p.fixture.GetCore().Painter().GetViewport()->SetShowSafeBoundary(true);
    EXPECT_EQ(Prefs::Run(*d, [&](QWidget* modal) { Prefs::Press(*d, modal, QDialogButtonBox::Ok); }), 1);

    QSettings stored;
    EXPECT_EQ(stored.value("safe_boundary/size_percent").toString(), QString("10"));
    // Compared as a number, so "20" and "20.0" are equally good.
    EXPECT_EQ(stored.value("safe_boundary/opacity").toString().toDouble(), 20.0);
    // The on/off choices of this group and of use_pressure are written as "1" and "0", while the
    // check boxes of the single rows are written as "true".
    EXPECT_EQ(stored.value("leap/enabled").toString(), QString("1"));
    EXPECT_EQ(stored.value("leap/mouse_press").toString(), QString("0"));
    EXPECT_EQ(stored.value("wacom/use_pressure").toString(), QString("1"));
    EXPECT_EQ(stored.value("wacom/val_StringsParameterIds::MASS_1").toString(), QString("70"));
    EXPECT_EQ(stored.value("wacom/checked_BrushEraserParameterIds::STEP").toString(), QString("true"));
    // One value for each name in SPINS, so a row left out when writing shows up here.
    EXPECT_EQ(stored.allKeys().filter("wacom/val_").size(), 15);
    // The viewport applied what was written.
    Viewport* view = p.fixture.GetCore().Painter().GetViewport();
    EXPECT_TRUE(view->GetShowSafeBoundary());
    // An opacity setting of 20 ends up as an alpha of 0.8, which is 1 − 20/100. The tolerance
    // covers the integer channels of QColor.
    EXPECT_NEAR(view->GetSafeBoundaryColor().alphaF(), 0.8, 0.01);

    // A fresh dialog reads the same.
    auto again = p.Open();
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(Prefs::Spin(*again, SPINS[i]), expected[i]) << SPINS[i];
}

// Stored values from outside are shown and written back limited or as the default.
TEST(Preferences, HostileStoredValues)
{
    struct Row
    {
        char const* key;
        QVariant stored;
        char const* spin; // or null for the mouse-press choice
        int shown;
        char const* written;
    };
    // Numbers outside the range go to the nearest limit: 500 becomes 100 for opacity but 200 for a
    // size, and "1e3" is read as 1000 and becomes 100. Text that is no number, empty text and
    // "1e400", which is too large for a double, give the default instead of a limit. For the mouse
    // press only "1" selects two fingers; "2" and "true" count as 0.
    Row const rows[] = {
        {"wacom/val_BrushVantuParameterIds::OPACITY", 500, "spinboxOpacity", 100, "100"},
        {"wacom/val_BrushSimpleParameterIds::SIZE", 500, "spinboxPenSize", 200, "200"},
        {"wacom/val_BrushEraserParameterIds::SIZE", -999, "spinboxEraserSize", -200, "-200"},
        {"wacom/val_StringsParameterIds::MASS_1", -999, "spinboxCenter", -100, "-100"},
        {"safe_boundary/size_percent", 1000, "spinboxSafeBoundarySize", 100, "100"},
        {"safe_boundary/size_percent", "abc", "spinboxSafeBoundarySize", 10, "10"},
        {"safe_boundary/size_percent", "20.0", "spinboxSafeBoundarySize", 20, "20"},
        {"safe_boundary/size_percent", "1e400", "spinboxSafeBoundarySize", 10, "10"},
        {"safe_boundary/opacity", "", "spinboxSafeBoundaryOpacity", 20, "20"},
        {"wacom/val_StringsParameterIds::RANDD", "1e3", "spinboxNoise", 100, "100"},
        {"leap/mouse_press", "true", nullptr, 0, "0"},
        {"leap/mouse_press", "2", nullptr, 0, "0"},
        {"leap/mouse_press", "1", nullptr, 1, "1"},
    };
    Prefs p;
    for (Row const& r : rows) {
        SCOPED_TRACE(r.key + std::string(" = ") + r.stored.toString().toStdString());
        // Each row starts from an empty store with a single bad value, so the rows cannot
        // influence one another.
        QSettings().clear();
        QSettings().setValue(r.key, r.stored);
        auto d = p.Open();
        if (r.spin)
            EXPECT_EQ(Prefs::Spin(*d, r.spin), r.shown);
        else
            EXPECT_EQ(Prefs::Find<QRadioButton>(*d, "radioLeapTwoFingers")->isChecked(), r.shown == 1);
        Prefs::Run(*d, [&](QWidget* modal) { Prefs::Press(*d, modal, QDialogButtonBox::Ok); });
        // After OK the limited value replaces the bad one in the store. Comparing as numbers
        // ignores how it is formatted.
        EXPECT_EQ(QSettings().value(r.key).toString().toDouble(), QString(r.written).toDouble());
    }
}

// Leaving without OK writes nothing; Reset and double-click change only the values.
TEST(Preferences, CancelWritesNothingAndTheControlsKeepTheirState)
{
    QSettings().clear();
    Prefs p;
    auto d = p.Open();
    // A first OK fills the file with every key, giving the complete reference that the exits below
    // are compared with.
    Prefs::Run(*d, [&](QWidget* modal) { Prefs::Press(*d, modal, QDialogButtonBox::Ok); });
    QByteArray const file = FileBytes();
    ASSERT_FALSE(file.isEmpty());

    enum class Exit
    {
        Cancel,
        Esc,
        Close
    };
    // Reset is pressed before each exit, so there are changed values that a wrong exit would
    // write.
    for (Exit exit : {Exit::Cancel, Exit::Esc, Exit::Close}) {
        EXPECT_EQ(Prefs::Run(*d,
                             [&](QWidget* modal) {
                                 QTest::mouseClick(Prefs::Find<QPushButton>(*d, "buttonWacomReset"),
                                                   Qt::LeftButton);
                                 if (exit == Exit::Cancel)
                                     Prefs::Press(*d, modal, QDialogButtonBox::Cancel);
                                 else if (exit == Exit::Esc)
                                     QTest::keyClick(modal, Qt::Key_Escape);
                                 else
                                     modal->windowHandle()->close();
                             }),
                  0);
        // Comparing the whole file also catches a key that was added or changed elsewhere, not
        // just the values that were reset.
        EXPECT_EQ(FileBytes(), file);
    }
    // The next opening shows the zeros, check boxes untouched.
    for (char const* spin : SPINS)
        EXPECT_EQ(Prefs::Spin(*d, spin), 0) << spin;
    // Reset puts the numbers to 0 but leaves the row's own check box ticked.
    EXPECT_TRUE(Prefs::Find<QCheckBox>(*d, "checkboxCenter")->isChecked());

    // A double-click on a slider puts its row to 0; the toggles enable their groups.
    Prefs::Find<QSpinBox>(*d, "spinboxFocus")->setValue(55);
    Prefs::Run(*d, [&](QWidget* modal) {
        auto* tabs = Prefs::Find<QTabWidget>(*d, "tabwidgetWacom");
        // The slider's page has to be the visible one, so that it is laid out and its width and
        // height are real when the click position is computed.
        tabs->setCurrentIndex(0);
        auto* slider = Prefs::Find<QSliderClickNGo>(*d, "sliderFocus");
        // A fifth of the way along lies well away from the middle, where 0 sits in a range such as
        // −100 to 100. A slider that merely jumped to the click would not end at 0.
        QTest::mouseDClick(slider, Qt::LeftButton, Qt::NoModifier,
                           QPoint(slider->width() / 5, slider->height() / 2));
        QTest::mouseRelease(slider, Qt::LeftButton);
        // Lets work that the double-click has queued finish before the value is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(slider->value(), 0);
        auto* leap = Prefs::Find<QCheckBox>(*d, "checkboxLeapEnable");
        auto* pressure = Prefs::Find<QCheckBox>(*d, "checkboxWacomUsePressure");
        leap->click();
        pressure->click();
        EXPECT_FALSE(Prefs::Find<QGroupBox>(*d, "groupLeapMousePress")->isEnabled());
        EXPECT_FALSE(tabs->isEnabled());
        // Clicked a second time to show that the tabs come back as well as go.
        pressure->click();
        EXPECT_TRUE(tabs->isEnabled());
        Prefs::Press(*d, modal, QDialogButtonBox::Cancel);
    });
    // Cancel keeps the file as it was but does not undo the change in the dialog's own widgets.
    EXPECT_EQ(Prefs::Spin(*d, "spinboxFocus"), 0);
    EXPECT_TRUE(Prefs::Find<QCheckBox>(*d, "checkboxFocus")->isChecked());
    EXPECT_EQ(FileBytes(), file);
}

TEST(Preferences, VisibleFollowsTheViewAndTheThreePages)
{
    QSettings().clear();
    Prefs p;
    QWidget parent;
    ASSERT_TRUE(vz_test::ShowStandInWindow(parent, 800, 600));
    auto d = std::make_unique<DialogPreferences>(&parent);
    // Before the loader has run it shows nothing.
    auto watch = vz_test::ArmModal([](QWidget*) {}, 3000);
    EXPECT_EQ(d->exec(), 0);
    // No modal came, so this driver is still armed and must be stood down before Run arms the next
    // one.
    watch->disarmed = true;
    // The result 0 is also what Cancel gives; only the driver that did not run shows that the
    // dialog never opened.
    EXPECT_FALSE(watch->driven);
    d->SetPainter(&p.fixture.GetCore().Painter());
    p.fixture.RunIdle(1);

    // Changed after loading, so the check box has to be set from the view when the dialog opens.
    // The local below starts as true, so that false must really have been read.
    p.fixture.GetCore().Painter().GetViewport()->SetShowSafeBoundary(false);
    bool visible = true;
    Prefs::Run(*d, [&](QWidget* modal) {
        visible = Prefs::Find<QCheckBox>(*d, "checkboxSafeBoundaryVisible")->isChecked();
        auto* list = Prefs::Find<ListWidgetOneColumn>(*d, "contents");
        char const* const names[] = {"dialog_preferences_safe_boundary", "dialog_preferences_wacom",
                                     "dialog_preferences_leap"};
        for (int row = 0; row < 3; ++row) {
            // Item rectangles are in the coordinates of the list's viewport, so the click is sent
            // there and not to the list itself.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->visualItemRect(list->item(row)).center());
            // The rows of the list and the pages of the stack share one order; inserting a page in
            // only one of them breaks this.
            EXPECT_EQ(Prefs::Find<QStackedWidget>(*d, "pages")->currentIndex(), row);
            vz_test::Screenshot(names[row]);
        }
        Prefs::Press(*d, modal, QDialogButtonBox::Ok);
    });
    EXPECT_FALSE(visible);
    EXPECT_EQ(QSettings().value("safe_boundary/visible").toString(), QString("false"));
}

// A store that cannot be written is reported, naming its file; the values still apply.
TEST(Preferences, UnwritableStoreIsReported)
{
    QSettings().clear();
    Prefs p;
    auto d = p.Open();
    QString const file = SettingsFile();
    // The file has to go first, because a folder cannot be created while a file has its name. The
    // dialog was loaded before this, so only the writing meets the obstacle.
    QFile::remove(file);
    // A folder where the file should be: no write can replace it (root ignores modes).
    ASSERT_TRUE(QDir().mkpath(file));
    QStringList warnings;
    // The previous sink is kept for restoring. The new one refers to the local list, so it must
    // not stay installed after this test.
    MessageSink old = set_message_sink([&](MessageKind::Enum kind, QString const& text) {
        if (kind == MessageKind::WARNING)
            warnings << text;
    });
    p.fixture.GetCore().Painter().GetViewport()->SetShowSafeBoundary(false);
    Prefs::Run(*d, [&](QWidget* modal) {
        Prefs::Find<QCheckBox>(*d, "checkboxSafeBoundaryVisible")->setChecked(true);
        Prefs::Press(*d, modal, QDialogButtonBox::Ok);
    });
    // Restored, and the folder removed, before the assertions: a failed ASSERT returns at once and
    // would leave both behind for later tests.
    set_message_sink(old);
    QDir(file).removeRecursively();
    // Many keys are written, but the failure must be reported once and not for each key.
    ASSERT_EQ(warnings.size(), 1);
    // Only the name is looked for, so it does not matter how the message writes the rest of the
    // path.
    EXPECT_TRUE(warnings.front().contains(QFileInfo(file).fileName())) << warnings.front().toStdString();
}

} // namespace
