// The brush presets panel in the test window beside the canvas, tried as a new user would: pick
// a default preset (the tools panel follows), draw an icon and save the current brush as a new
// preset, paint with it, share it with the loopback brush library, and drop a preset file on
// the list.
#include "common/qt/data_location.h"
#include "common/qt/qt_helpers.h"
#include "support/http_test_server.h"
#include "support/modal_box.h"
#include "support/panels/canvas_input.h"
#include "support/panels/panels_test_window.h"
#include "support/test_env.h"
#include "vantu/brushes/palette.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/image/image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"
#include "vantu/qt/panels/brush_presets_view.h"
#include "vantu/qt/panels/panel_brush_presets.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/view/canvas.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <map>
#include <string>
#include <vector>

namespace {

using vz_test::stroke;

// The loopback server scripts its replies and counts its requests under this path, so it must
// equal the path the panel posts to. With any other value the script would not answer the upload
// and the record count would stay at zero.
char const* const kSharePath = "/products/videdevodire/app_interface/upload_brush.php";

// The new user's Brushes folder, seeded from the application's defaults as the start-up seeds it.
struct SeededHome
{
    // The home member is built before this body runs, so the data location already lies in the
    // temporary home when the defaults are copied there. A constructor cannot use ASSERT, so the
    // result of the copy is kept in a flag that SetUp checks.
    SeededHome()
    {
        register_png_comment_handler();
        seeded = copy_directory(QStringLiteral(VZ_RESOURCES_DIR "/Brushes"), GetDataLocation() + "/Brushes");
    }
    vz_test::NewHome home;
    bool seeded = false;
};

// Two snapshots can be compared by name because the key is the object name, not the order of the
// children. Boxes that share a name would collapse into one entry holding the last value read.
std::map<QString, int> spin_values(QWidget* panel)
{
    std::map<QString, int> out;
    for (QSpinBox* s : panel->findChildren<QSpinBox*>())
        out[s->objectName()] = s->value();
    return out;
}

// The image must still have at least as many pixels as the snapshot, since the loop runs over the
// snapshot's size. A pixel counts once however many of its four channels differ.
int changed_pixels(Image const& image, std::vector<ColorAucP> const& before)
{
    ColorAucP const* p = image.GetPixels();
    int n = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        n +=
            (p[i].r != before[i].r || p[i].g != before[i].g || p[i].b != before[i].b || p[i].a != before[i].a)
                ? 1
                : 0;
    return n;
}

// Returns a copy, so strokes painted later do not alter the snapshot. The width is widened before
// the multiplication to keep the pixel count from overflowing an int.
std::vector<ColorAucP> pixels_of(Image const& image)
{
    ColorAucP const* p = image.GetPixels();
    return std::vector<ColorAucP>(p, p + static_cast<std::size_t>(image.GetWidth()) * image.GetHeight());
}

// The member order matters: the home is made and seeded first, then the server, then the window,
// whose panels read the Brushes folder. Destruction runs the other way, so the window is gone
// before its home is.
struct Trial : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(seeded.seeded);
        ASSERT_TRUE(server.Listen());
        // The site address and the gallery author are set before the window is shown. Later the
        // author comes back as the username part of the upload, and TearDown removes both so that
        // no other test inherits them.
        qputenv("VZ_WEB_SITE", server.BaseUrl().toUtf8());
        QSettings settings;
        settings.setValue("gallery/author", "New User");
        settings.setValue("gallery/website", "https://new.example");
        ASSERT_TRUE(window.ShowAndWaitForCore(1260, 1000));
    }
    void TearDown() override
    {
        qunsetenv("VZ_WEB_SITE");
        QSettings().remove("gallery");
    }
    PanelBrushPresets& Panel() { return *window.GetBrushPresets(); }
    BrushPresetsModel& Model() { return *Panel().GetModel(); }
    BrushPresetsView& View() { return *Panel().GetView(); }
    CanvasCore& Core() { return window.GetCanvas()->GetCore(); }
    QPushButton* Button(char const* name) { return Panel().findChild<QPushButton*>(name); }
    void Shot(char const* name) { EXPECT_FALSE(vz_test::Screenshot(name).isEmpty()) << name; }
    void Settle()
    {
        // Painting and icon mode changes take effect in the canvas's passes, not inside the call
        // that asks for them. The wait afterwards lets queued widget events run before anything is
        // checked.
        vz_test::run_passes(window.GetCanvas(), 3);
        QTest::qWait(60);
    }
    void ClickRow(int row)
    {
        QModelIndex const index = Model().index(row, 0);
        // The row is scrolled into view first, because the click goes to the centre of its visual
        // rectangle in viewport coordinates, and a row further down the list would lie outside the
        // viewport.
        View().scrollTo(index);
        QTest::mouseClick(View().viewport(), Qt::LeftButton, Qt::NoModifier,
                          View().visualRect(index).center());
        QTest::qWait(50);
    }
    // Takes fractions of the canvas size, so the strokes do not depend on how the docks share the
    // window. On a canvas 1000 pixels wide, 0.35 gives x = 350.
    QPoint CanvasPoint(double fx, double fy)
    {
        GLWidget* c = window.GetCanvas();
        return QPoint(static_cast<int>(c->width() * fx), static_cast<int>(c->height() * fy));
    }

    SeededHome seeded;
    vz_test::HttpTestServer server;
    vz_test::PanelsTestWindow window;
};

TEST_F(Trial, NewUserTriesTheBrushesPanel)
{
    // The dock sits on the right under the palette, listing the default presets.
    QDockWidget* dock = window.GetBrushesDock();
    EXPECT_EQ(dock->windowTitle(), "Brushes");
    EXPECT_EQ(window.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_GT(dock->geometry().top(), window.GetPaletteDock()->geometry().top());
    int const defaults = Model().rowCount();
    ASSERT_GE(defaults, 8);
    Shot("brushes_list");

    // A click on a preset: the brush takes it and the tools panel's settings follow.
    int const ember = Model().FindPreset("Ember Silk");
    ASSERT_GE(ember, 0);
    std::map<QString, int> const before = spin_values(window.GetControls());
    Shot("brushes_controls_before");
    ClickRow(ember);
    Settle();
    std::map<QString, int> const after = spin_values(window.GetControls());
    int moved = 0;
    // Counts the spin boxes whose value differs from the snapshot taken before the click. The
    // lookup with at() throws if a box has vanished from the panel, so a missing setting cannot
    // pass as unchanged.
    for (auto const& v : before)
        moved += after.at(v.first) != v.second ? 1 : 0;
    EXPECT_GE(moved, 2) << "the tools panel's settings follow the preset";
    ColorAuc basic = Core().Painter().GetPalette()->mBasicColor;
    EXPECT_EQ(QColor(basic.r, basic.g, basic.b), QColor(235, 110, 30));
    Shot("brushes_controls_after");

    // Add Brush: the canvas shows the icon canvas and its new-brush bar; draw, name, save.
    GLWidget* canvas = window.GetCanvas();
    QTest::mouseClick(Button("buttonNew"), Qt::LeftButton);
    Settle();
    ASSERT_TRUE(Core().BrushIcon().IsOn());
    // The panel is disabled for as long as the icon is being drawn, so no other preset can be
    // picked or deleted before the new one is saved.
    EXPECT_FALSE(Panel().isEnabled());
    ASSERT_TRUE(canvas->GetNewBrushControls()->isVisible());
    stroke(canvas, CanvasPoint(0.35, 0.45), CanvasPoint(0.65, 0.55));
    Settle();
    QLineEdit* name = canvas->GetNewBrushLineEdit();
    name->setFocus();
    // The field holds a suggestion: select it and type over it.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    // The typed text is not the final name: the model later lists it as "My Swirl" and the file is
    // called "My Swirl.png", with the underscore turned into a space and each word capitalised.
    QTest::keyClicks(name, "my_swirl");
    Settle();
    Shot("brushes_icon_canvas");
    QTest::mouseClick(canvas->GetNewBrushButtonSave(), Qt::LeftButton);
    Settle();
    Settle();
    EXPECT_FALSE(Core().BrushIcon().IsOn());
    EXPECT_TRUE(Panel().isEnabled());
    ASSERT_EQ(Model().rowCount(), defaults + 1);
    int const swirl = Model().FindPreset("My Swirl");
    // The names are gathered only for the failure message, to show what the list held if the new
    // preset is not found under its expected name.
    QStringList names;
    for (int row = 0; row < Model().rowCount(); ++row)
        names << Model().GetPreset(row)->GetName();
    ASSERT_GE(swirl, 0) << names.join(", ").toStdString();
    EXPECT_TRUE(QFile::exists(GetDataLocation() + "/Brushes/My Swirl.png"));

    // Pick another preset, then the new one, and paint with it.
    ClickRow(Model().FindPreset("Neon Wire"));
    ClickRow(swirl);
    Settle();
    basic = Core().Painter().GetPalette()->mBasicColor;
    EXPECT_EQ(QColor(basic.r, basic.g, basic.b), QColor(235, 110, 30)) << "the new preset's colour";
    Image& artwork = *Core().Painter().GetCanvas()->GetImage();
    std::vector<ColorAucP> const clean = pixels_of(artwork);
    stroke(canvas, CanvasPoint(0.2, 0.3), CanvasPoint(0.8, 0.4));
    Settle();
    EXPECT_GT(changed_pixels(artwork, clean), 500);

    // Share it: Yes, then the library's answer.
    server.SetScript(kSharePath, vz_test::HttpScript());
    View().setCurrentIndex(Model().index(swirl, 0));
    QString question;
    // The handler is armed before the click because the question is modal and must be answered
    // while the click is still being handled; driven is checked right after it. The ampersand is
    // stripped since button texts may carry a mnemonic mark.
    auto yes = vz_test::ArmModal([&](QWidget* modal) {
        for (QLabel* label : modal->findChildren<QLabel*>())
            question += label->text();
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->text().remove('&') == "Yes")
                QTest::mouseClick(b, Qt::LeftButton);
    });
    QTest::mouseClick(Button("buttonShare"), Qt::LeftButton);
    EXPECT_TRUE(yes->driven);
    EXPECT_TRUE(question.contains("Share the brush \"My Swirl\" in the online Brushes library?"))
        << question.toStdString();
    QString answer;
    auto result = vz_test::ArmModal([&](QWidget* modal) {
        for (QLabel* label : modal->findChildren<QLabel*>())
            answer += label->text();
        vz_test::Screenshot("brushes_share_result");
        QTest::keyClick(modal, Qt::Key_Return);
    });
    // Unlike the question, the result box appears only once the upload has ended, so the test has
    // to keep the event loop running until the second handler has been driven.
    ASSERT_TRUE(vz_test::wait_until([&] { return result->driven; }, 15000));
    EXPECT_TRUE(answer.contains("Your brush was succesfully shared.")) << answer.toStdString();
    ASSERT_EQ(server.RecordCount(kSharePath), 1);
    EXPECT_EQ(server.Records().last().Part("brushname"), "My Swirl");
    EXPECT_EQ(server.Records().last().Part("username"), "New User");
    EXPECT_TRUE(Button("buttonShare")->isEnabled());

    // Drop a preset file from elsewhere on the list: it joins, selected and applied.
    QTemporaryDir elsewhere;
    QString const file = elsewhere.path() + "/dropped_brush.png";
    // The copy carries Ocean Ribbon's record under a new file name. The list is expected to show
    // "Dropped Brush", so the name comes from the file and not from the preset it was copied from.
    ASSERT_TRUE(QFile::copy(Model().GetPath(Model().FindPreset("Ocean Ribbon")), file));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QPoint const at = View().viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(View().viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(View().viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop may be accepted before the import is done, so the test waits for the row to appear
    // and only then looks at the selection and the gradient.
    ASSERT_TRUE(vz_test::wait_until([&] { return Model().FindPreset("Dropped Brush") >= 0; }, 15000));
    Settle();
    EXPECT_EQ(View().GetSelectedRow(), Model().FindPreset("Dropped Brush"));
    EXPECT_TRUE(Core().Painter().GetPalette()->mUseGradient) << "the dropped preset's gradient is applied";
    Shot("brushes_after_drop");
}

} // namespace
