// The brush presets panel and its list over the real headless painting core, offscreen: the
// form, applying presets to the brush and the palette panel, saving a new preset from the icon
// canvas, deleting, sharing against a loopback brush library, and presets dropped or
// downloaded onto the list.
#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/qt_helpers.h"
#include "support/http_test_server.h"
#include "support/panels/expect_form.h"
#include "support/presets/preset_file.h"
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"
#include "vantu/qt/panels/brush_presets/brush_share.h"
#include "vantu/qt/panels/brush_presets_view.h"
#include "vantu/qt/panels/panel_brush_presets.h"
#include "vantu/qt/panels/panel_gradients.h"
#include "vantu/qt/panels/panel_question.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using vz_stroke::CoreStrokeFixture;
using vz_test::HttpScript;
using vz_test::HttpTestServer;

namespace {

// The basic colour follows C, which ApplyTable reads back as 230, 90, 20. The value after K is 2
// and is read back as the brush's detail, which tells this record from the gradient one, where it
// is 3.
char const* const kBasic = "V|150|C|230|90|20|P|100|S|2|BRU|A|1|B|100|C|10000|D|1|E|20000|F|90000|G|20000|H|"
                           "25000|I|90000|J|0|K|2|L|10|M|1|N|1|O|1|END";
// Nine flags come first, then nine colours of three numbers each. The 24 numbers from 10 to 240
// fill colours 0 to 7, and 5, 6, 7 is colour 8. The second flag is F and the third T, so stop 1 is
// inactive and stop 2 active.
char const* const kGradient = "V|150|G|1|3|T|F|T|F|T|F|T|F|T|10|20|30|40|50|60|70|80|90|100|110|120|130|140|"
                              "150|160|170|180|190|200|210|220|"
                              "230|240|5|6|7|||60||1|BRU|A|2|B|40|K|3|L|5|M|0|N|0|O|1|END";
// Unlike the two records above, this one has a Z entry and no END. It still starts with plausible
// values, so a loader that applied entries as it read them would leave the brush half changed,
// which ApplyTable checks for.
char const* const kBroken = "V|150|C|1|2|3|P|50|S|0|BRU|B|77|Z|1";
char const* const kSharePath = "/products/videdevodire/app_interface/upload_brush.php";

// The per-user folders and the temporary folder of one test: a home of its own (the test
// mode of the standard locations keeps the data folder under the home).
class Sandbox
{
public:
    // The temporary directory is a member, so it exists before this body points HOME and TMPDIR at
    // it. An object that reads either variable has to be created after the sandbox and destroyed
    // before it.
    Sandbox()
    {
        mOldHome = qgetenv("HOME");
        mOldTmp = qgetenv("TMPDIR");
        QDir().mkpath(mDir.path() + "/tmp");
        qputenv("HOME", mDir.path().toLocal8Bit());
        qputenv("TMPDIR", (mDir.path() + "/tmp").toLocal8Bit());
    }
    // The old values are put back while the directory still exists, since mDir is only removed
    // after this body has run.
    ~Sandbox()
    {
        qputenv("HOME", mOldHome);
        qputenv("TMPDIR", mOldTmp);
    }
    QString Temp() const { return mDir.path() + "/tmp"; }
    // Hidden and system entries are listed too, so a leftover temporary file shows up even if its
    // name starts with a dot. Tests expect an empty list after an upload or an import.
    QStringList TempFiles() const
    {
        return QDir(Temp()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir mDir;
    QByteArray mOldHome;
    QByteArray mOldTmp;
};

// What the panels would have shown.
struct Messages
{
    // The sink captures this object, so the object must stay where it is for as long as the sink
    // is installed. The previous sink is kept and restored on destruction, which lets instances
    // nest as long as the inner one ends first.
    Messages()
    {
        mOld = set_message_sink(
            [this](MessageKind::Enum kind, QString const& text) { shown.emplace_back(kind, text); });
    }
    ~Messages() { set_message_sink(mOld); }
    std::vector<std::pair<MessageKind::Enum, QString>> shown;
    MessageSink mOld;
};

// Answers the panel's questions: 1 yes, 2 no, 0 closed.
struct Answers
{
    // The hook replies at once with the fixed answer, so no question box opens, and it records
    // title and text joined by a bar. As with the message sink, instances must end in the reverse
    // order of their creation.
    explicit Answers(int answer)
    {
        mOld = set_panel_question_hook(
            [this, answer](QWidget*, QString const& title, QString const& text, int, int) {
                asked << title + "|" + text;
                return answer;
            });
    }
    ~Answers() { set_panel_question_hook(mOld); }
    QStringList asked;
    PanelQuestionHook mOld;
};

QPixmap preview(QColor const& colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

// The name goes through SetName, which tidies it: "fire" is listed as "Fire". Tests that compare
// names or file paths must expect the tidied form and not the one passed here.
BrushPreset preset(QString const& name, QString const& record)
{
    BrushPreset p;
    p.SetName(name);
    p.SetRecord(record);
    p.SetPreview(preview(Qt::darkCyan));
    return p;
}

// The panel wired to the palette panel and the core as the main window wires them.
struct Rig
{
    // beforePanels runs in the rig's own home before the panels are built (a first start's
    // seeding).
    explicit Rig(std::function<void()> const& beforePanels = {})
        : fixture(300, 200, 0, 400, 300)
    {
        // The handler is registered before beforePanels and the panels run, because presets keep
        // their record inside PNG files and the panel reads such files from its folder.
        register_png_comment_handler();
        if (beforePanels)
            beforePanels();
        palette = std::make_unique<PanelGradients>();
        // The painter reads the gradient from the palette panel and writes colours back to it
        // through these three callbacks. They capture the rig, so it must not be moved once built.
        Core().Painter().SetGradientCallbacks([this] { return palette->GetGradient(); },
                                              [this](Gradient const& g) { palette->SetGradient(g); },
                                              [this](QColor const& c) { palette->SetBasicColor(c); });
        palette->SetPainter(&Core().Painter());
        palette->PainterInitializationFinished();
        panel = std::make_unique<PanelBrushPresets>();
        panel->SetPainter(&Core().Painter());
        panel->PainterInitializationFinished();
        panel->SetGradient(palette->GetGradient());
        // Tells the presets panel whether the palette is on its basic colour or on its gradient,
        // which decides what goes into the record of a newly saved preset.
        panel->SetIsBasicColorUsed([this] { return !palette->IsGradientUsed(); });
        QObject::connect(panel.get(), &PanelBrushPresets::ChangeBasicColor, palette.get(),
                         qOverload<ColorAuc const&>(&PanelGradients::SetBasicColor));
        QObject::connect(panel.get(), &PanelBrushPresets::ChangeGradient, palette.get(),
                         [this](Gradient const& g) {
                             // Setting the gradient is followed by switching it on, so that a
                             // gradient preset chosen while the basic colour was in use takes
                             // effect. ApplyTable expects IsGradientUsed to be true afterwards.
                             palette->SetGradient(g);
                             palette->SwitchOnGradient();
                         });
        // Saving from the icon canvas starts in the core: its signal carries the typed name to the
        // panel. The mode signal goes straight to setDisabled, so true, meaning icon mode is on,
        // disables the panel.
        QObject::connect(&Core(), &CanvasCore::SaveNewBrush, panel.get(), &PanelBrushPresets::SaveNewBrush);
        QObject::connect(&Core(), &CanvasCore::DrawingBrushIconModeChanged, panel.get(),
                         &QWidget::setDisabled);
    }
    CanvasCore& Core() { return fixture.GetCore(); }
    BrushVantu& Brush() { return *Core().Painter().GetBrushVantu(); }
    QCheckBox* UseColor() { return panel->findChild<QCheckBox*>("checkboxUseColor"); }
    QCheckBox* UseBlend() { return panel->findChild<QCheckBox*>("checkboxUseBlendingMode"); }
    QPushButton* Button(char const* name) { return panel->findChild<QPushButton*>(name); }
    BrushPresetsModel& Model() { return *panel->GetModel(); }
    BrushPresetsView& View() { return *panel->GetView(); }
    int Blend() { return Brush().mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->GetValue(); }
    int Detail() { return Brush().mParameters.GetInt(BrushVantuParameterIds::DETAIL)->GetValue(); }
    void Pass(int n = 1) { fixture.RunIdle(n); }
    // Adds a preset row (with its file) and clicks it as the view reports a click.
    void Choose(QString const& name, QString const& record)
    {
        // The model keeps its rows in name order, so the new row's number has to be asked for and
        // not assumed to be the last. The signal is emitted directly, which applies the preset
        // without changing the view's selection.
        int row = -1;
        Model().AddPreset(preset(name, record), true, &row);
        emit View().SelectionChanged(row);
    }

    // The sandbox comes first so that everything below is built inside the temporary home, and the
    // message sink second so that no construction step can open a box. The panels are declared
    // last and therefore die before the core whose painter they hold.
    Sandbox sandbox;
    Messages construction; // no box may block a test
    CoreStrokeFixture fixture;
    std::unique_ptr<PanelGradients> palette;
    std::unique_ptr<PanelBrushPresets> panel;
};

TEST(PanelBrushPresetsForm, WidgetsAsTheFormGivesThem)
{
    Sandbox sandbox;
    Messages messages;
    // Must exist before the panel, because slots named on_ are matched to widget signals while the
    // form is being set up, and a mismatch shows only as a warning at that moment.
    vz_test::UnmatchedSlotWarnings unmatched;
    PanelBrushPresets panel;
    EXPECT_EQ(unmatched.Stop(), 0) << "every on_ slot has its widget signal";
    EXPECT_TRUE(messages.shown.empty());
    // Building the panel alone creates the Brushes folder. The next check makes sure that folder
    // lies under the sandbox's home and not under the home of whoever runs the tests.
    EXPECT_TRUE(QFileInfo(GetDataLocation() + "/Brushes").isDir());
    EXPECT_TRUE(GetDataLocation().startsWith(QDir::homePath()));
    EXPECT_EQ(panel.objectName(), "PanelBrushPresets");
    EXPECT_EQ(panel.windowTitle(), "Form");
    EXPECT_EQ(panel.sizeHint(), QSize(200, 200));

    // The push buttons: 24 by 24, an icon for both states and no text.
    vz_test::expect_form(panel, {
                                    {"tableView", "BrushPresetsView", nullptr, nullptr, ""},
                                    {"widget", "QWidget", nullptr, nullptr, ""},
                                    {"checkboxUseColor", "QCheckBox", nullptr, "Use Palette", ""},
                                    {"checkboxUseBlendingMode", "QCheckBox", nullptr, "Use Blend Mode", ""},
                                    {"buttonShare", "QPushButton", nullptr, "", "Share Brush", {24, 24}},
                                    {"buttonNew", "QPushButton", nullptr, "", "Add Brush", {24, 24}},
                                    {"buttonDelete", "QPushButton", nullptr, "", "Remove Brush", {24, 24}},
                                });
    for (char const* name : {"buttonShare", "buttonNew", "buttonDelete"}) {
        SCOPED_TRACE(name);
        auto* b = panel.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->icon().pixmap(16, QIcon::Normal).isNull());
        EXPECT_FALSE(b->icon().pixmap(16, QIcon::Disabled).isNull());
    }
    EXPECT_TRUE(panel.findChild<QCheckBox*>("checkboxUseColor")->isChecked());
    EXPECT_TRUE(panel.findChild<QCheckBox*>("checkboxUseBlendingMode")->isChecked());
    // Eleven members: the seven widgets, three layouts and the spacer.
    EXPECT_NE(panel.findChild<QLayout*>("verticalLayout"), nullptr);
    EXPECT_NE(panel.findChild<QLayout*>("horizontalLayout"), nullptr);
    EXPECT_NE(panel.findChild<QLayout*>("verticalLayout_2"), nullptr);
    auto* row = panel.findChild<QHBoxLayout*>("horizontalLayout");
    ASSERT_EQ(row->count(), 5);
    // The spacer stands before the three buttons, so extra width goes there and the buttons stay
    // together at the right end.
    EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(2)->widget()->objectName(), "buttonShare");
    EXPECT_EQ(row->itemAt(4)->widget()->objectName(), "buttonDelete");
}

// {Use Palette, Use Blend Mode} × {colour, gradient, broken record}.
TEST(PanelBrushPresets, ApplyTable)
{
    struct Case
    {
        bool usePalette;
        bool useBlend;
        char const* record;
    };
    // Two states for each check box and three records give twelve cases. Each gets a rig of its
    // own, so nothing applied in one case can hide a failure in the next.
    std::vector<Case> cases;
    for (bool usePalette : {true, false})
        for (bool useBlend : {true, false})
            for (char const* record : {kBasic, kGradient, kBroken})
                cases.push_back({usePalette, useBlend, record});
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.record) + (c.usePalette ? " palette" : "") + (c.useBlend ? " blend" : ""));
        Rig rig;
        Messages messages;
        // Mode 3 is one that neither valid record selects, since they give 0 and 1. Finding 3
        // afterwards therefore proves that the blend mode was left alone.
        rig.Brush().mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->SetValue(3);
        rig.palette->SetBasicColor(QColor(1, 2, 3));
        Gradient const gradientBefore = *rig.palette->GetGradient();
        bool const gradientUsedBefore = rig.palette->IsGradientUsed();
        int const detailBefore = rig.Detail();
        rig.UseColor()->setChecked(c.usePalette);
        rig.UseBlend()->setChecked(c.useBlend);
        int basic = 0;
        int gradient = 0;
        QObject::connect(rig.panel.get(), &PanelBrushPresets::ChangeBasicColor, [&] { ++basic; });
        QObject::connect(rig.panel.get(), &PanelBrushPresets::ChangeGradient, [&] { ++gradient; });
        QSignalSpy changed(rig.panel.get(), &PanelBrushPresets::BrushParametersChanged);
        // The check boxes are set before this call because they are read when a preset is applied.
        // Changing them later would not test this application of the record.
        rig.Choose("p", c.record);
        rig.Pass(2);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_LE(basic + gradient, 1) << "never both";
        // Compares pointers, not text. This works because each case stores one of the three record
        // constants themselves; a copied string would not match.
        if (c.record == kBroken) {
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].second, "Brush loading failed!");
            EXPECT_EQ(basic + gradient, 0);
            // A record that fails to load must change nothing: blend mode, detail, part number and
            // palette all keep their earlier values. BrushParametersChanged is still emitted once,
            // as checked above for every case.
            EXPECT_EQ(rig.Blend(), 3);
            EXPECT_EQ(rig.Detail(), detailBefore);
            EXPECT_EQ(rig.Brush().mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->GetValue() ==
                          77,
                      false);
            EXPECT_EQ(rig.palette->IsGradientUsed(), gradientUsedBefore);
            EXPECT_EQ(rig.palette->GetGradient()->mColors, gradientBefore.mColors);
            continue;
        }
        EXPECT_TRUE(messages.shown.empty());
        bool const isBasic = c.record == kBasic;
        EXPECT_EQ(basic, c.usePalette && isBasic ? 1 : 0);
        EXPECT_EQ(gradient, c.usePalette && !isBasic ? 1 : 0);
        // Blend code 2 is mode 0, code 1 mode 1.
        EXPECT_EQ(rig.Blend(), c.useBlend ? (isBasic ? 0 : 1) : 3);
        EXPECT_EQ(rig.Detail(), isBasic ? 2 : 3);
        // With Use Palette off, the preset's colours must not reach the palette panel by any
        // route, so both its mode and its nine colours are compared with the copy taken before.
        if (!c.usePalette) {
            EXPECT_EQ(rig.palette->IsGradientUsed(), gradientUsedBefore);
            EXPECT_EQ(rig.palette->GetGradient()->mColors, gradientBefore.mColors);
        } else if (isBasic) {
            EXPECT_FALSE(rig.palette->IsGradientUsed());
            ColorAuc const b = rig.Core().Painter().GetPalette()->mBasicColor;
            EXPECT_EQ(QColor(b.r, b.g, b.b), QColor(230, 90, 20));
        } else {
            EXPECT_TRUE(rig.palette->IsGradientUsed());
            Gradient const& g = *rig.palette->GetGradient();
            EXPECT_EQ(g.mColors[0], QColor(10, 20, 30));
            EXPECT_EQ(g.mColors[8], QColor(5, 6, 7));
            EXPECT_FALSE(g.mActive[1]);
            EXPECT_TRUE(g.mActive[2]);
        }
    }
}

TEST(PanelBrushPresets, CommandsBeforeThePainterDoNothing)
{
    Sandbox sandbox;
    register_png_comment_handler();
    Messages messages;
    PanelBrushPresets panel;
    int row = -1;
    // The preset is added without being saved to a file. One row at the end shows that
    // SaveNewBrush, called without a painter, added nothing to the list.
    panel.GetModel()->AddPreset(preset("p", kBasic), false, &row);
    QSignalSpy changed(&panel, &PanelBrushPresets::BrushParametersChanged);
    emit panel.GetView()->SelectionChanged(row);
    panel.findChild<QPushButton*>("buttonNew")->click();
    panel.SaveNewBrush("x");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(panel.GetModel()->rowCount(), 1);
}

// Goes through the painter's viewport. The new-preset test keeps the reference it gets during icon
// mode, so that it can look at the same image again after the save has cleared it.
Image& icon_of(Rig& rig)
{
    return *rig.Core().Painter().GetViewport()->GetCanvas()->GetImage();
}

void draw_on(Image& icon)
{
    icon.FillRectangle(40, 60, 100, 80, Image::Pixel{200, 30, 90, 255});
    BoundingBox<int> box;
    // The box holds inclusive corners, while the fill above takes a width and a height: 40 + 100 -
    // 1 = 139 and 60 + 80 - 1 = 139. The changed area has to be reported because the fill writes
    // straight into the image.
    box.x0 = 40;
    box.y0 = 60;
    box.x1 = 139;
    box.y1 = 139;
    icon.AddModifiedRect(box);
}

// Alpha is compared as well, so an icon cleared to transparent would not pass. The function stops
// at the first pixel that differs.
bool is_opaque_black(Image const& image)
{
    QImage const q = qimage_from_image(image, BoundingBox<int>());
    for (int y = 0; y < q.height(); ++y)
        for (int x = 0; x < q.width(); ++x)
            if (q.pixel(x, y) != qRgba(0, 0, 0, 255))
                return false;
    return true;
}

TEST(PanelBrushPresets, NewPresetTakesTheLiveBrushAndTheIcon)
{
    Rig rig;
    Messages messages;
    // The two neighbours sort before and after "My New Brush", so the saved preset must land in
    // row 1. Simply appending it would put it in row 2 and fail the test.
    rig.Model().AddPreset(preset("Aaa", kBasic), true);
    rig.Model().AddPreset(preset("Zzz", kBasic), true);
    rig.Button("buttonNew")->click();
    rig.Pass(2);
    ASSERT_TRUE(rig.Core().BrushIcon().IsOn());
    EXPECT_FALSE(rig.panel->isEnabled());
    Image& icon = icon_of(rig);
    EXPECT_EQ(icon.GetWidth(), 256);
    draw_on(icon);
    QImage const drawn = qimage_from_image(icon, BoundingBox<int>());
    // Detail 4 differs from the value 2 in kBasic, so the stored record can only match if it was
    // taken from the live brush and not from a preset already in the list.
    rig.Brush().mParameters.GetInt(BrushVantuParameterIds::DETAIL)->SetOutputValue(4);
    // The expected record is built from the same four sources before the save: the brush, the
    // basic colour, the gradient and which of the two is in use. The stored record and the one
    // read back from the file must both equal it.
    BrushPreset live;
    live.ToString(rig.Brush(), rig.Core().Painter().GetPalette()->mBasicColor, *rig.palette->GetGradient(),
                  !rig.palette->IsGradientUsed());
    QSignalSpy changed(rig.panel.get(), &PanelBrushPresets::BrushParametersChanged);

    emit rig.Core().SaveNewBrush("my_new brush");
    rig.Pass(2);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(rig.Core().BrushIcon().IsOn());
    EXPECT_TRUE(rig.panel->isEnabled());
    EXPECT_TRUE(is_opaque_black(icon));
    ASSERT_EQ(rig.Model().rowCount(), 3);
    BrushPreset const* stored = rig.Model().GetPreset(1);
    EXPECT_EQ(stored->GetName(), "My New Brush");
    EXPECT_EQ(stored->GetRecord(), live.GetRecord());
    // QImage comparison takes the pixel format into account, so both sides are brought to one
    // format first; otherwise equal pictures could count as different.
    EXPECT_EQ(stored->GetPreview().toImage().convertToFormat(QImage::Format_ARGB32),
              drawn.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(changed.count(), 0) << "a new preset is not applied";
    EXPECT_EQ(rig.View().GetSelectedRow(), -1);
    // Its file, read back, is the same preset.
    BrushPreset file;
    ASSERT_TRUE(file.Load(rig.Model().GetPath(1)));
    EXPECT_EQ(file.GetRecord(), live.GetRecord());
}

TEST(PanelBrushPresets, AFailedNewPresetSaveStillLeavesIconModeAndSaysSo)
{
    Rig rig;
    Messages messages;
    // A file where the presets folder should be: no account, root included, writes into it.
    QString const folder = rig.Model().GetFolderPath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile f(folder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    rig.Button("buttonNew")->click();
    rig.Pass(2);
    ASSERT_TRUE(rig.Core().BrushIcon().IsOn());
    draw_on(icon_of(rig));
    // The save fails because the folder path now names a plain file. Icon mode must still end, the
    // icon must be cleared and the panel enabled again, or the user would be stuck on the icon
    // canvas after a failed save.
    emit rig.Core().SaveNewBrush("fire");
    rig.Pass(2);
    EXPECT_FALSE(rig.Core().BrushIcon().IsOn());
    EXPECT_TRUE(rig.panel->isEnabled());
    EXPECT_TRUE(is_opaque_black(icon_of(rig)));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].first, MessageKind::CRITICAL);
    // The path in the message uses the tidied name, so "fire" appears as "Fire.png". Exactly one
    // critical message is expected.
    EXPECT_EQ(messages.shown[0].second, "Failed to save brush to the file '" + folder + "/Fire.png'");
}

TEST(PanelBrushPresets, DeleteAsksAndOnlyYesDeletes)
{
    // Covers yes, no and a closed question. Only 1 may remove the row and its file; 2 and 0 must
    // keep both, so closing the box counts as a no.
    for (int answer : {1, 2, 0}) {
        SCOPED_TRACE(answer);
        Rig rig;
        rig.Model().AddPreset(preset("fire", kBasic), true);
        QString const path = rig.Model().GetPath(0);
        // Nothing is selected yet. This click comes before the recording hook is installed and the
        // next one after it, and neither may lead to a question.
        rig.Button("buttonDelete")->click();
        Answers noSelection(answer);
        rig.Button("buttonDelete")->click();
        EXPECT_TRUE(noSelection.asked.isEmpty()) << "nothing selected, nothing asked";
        rig.View().setCurrentIndex(rig.Model().index(0, 0));
        Answers answers(answer);
        rig.Button("buttonDelete")->click();
        ASSERT_EQ(answers.asked.size(), 1);
        EXPECT_EQ(answers.asked[0], "Vantu Zezuver|Are you sure you want to delete the brush 'Fire'?");
        EXPECT_EQ(rig.Model().rowCount(), answer == 1 ? 0 : 1);
        EXPECT_EQ(QFile::exists(path), answer != 1);
    }
}

// Base32 with the alphabet the brush library expects, most significant bit first, no padding.
QString base32(QByteArray const& bytes)
{
    static char const alphabet[] = "ABCDEFGHIJKMNPQRSTUVWXYZ23456789";
    QString out;
    unsigned buffer = 0; // only the bits not yet encoded are kept
    int bits = 0;
    for (char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        // At most four bits are left over from the previous byte, so the buffer never holds more
        // than twelve. Each round takes the top five of them, and a byte yields one or two
        // characters.
        while (bits >= 5) {
            out += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
        buffer &= (1u << bits) - 1;
    }
    // The leftover bits are moved to the top of a last group of five and filled with zeros. For
    // the single byte FF, 11111 gives "9" and the remaining 111 becomes 11100, which is 28 and
    // gives "6".
    if (bits > 0)
        out += QLatin1Char(alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

// Works out the hash separately from brush_share_hash, so the two can be compared. The key is
// appended after the UTF-8 bytes of the name, and that order changes the result.
QString expected_hash(QString const& name)
{
    return base32(
        QCryptographicHash::hash(name.toUtf8() + QByteArray(kBrushShareKey), QCryptographicHash::Sha256));
}

TEST(BrushShareHash, MatchesSha256InTheLibraryBase32)
{
    // Checks the helper against a fixed text first. Without this, a mistake shared by the helper
    // and the tested function would go unnoticed.
    EXPECT_EQ(base32(QCryptographicHash::hash("abc", QCryptographicHash::Sha256)),
              "ZJ6BPR6RAHH8WSKBIDRF5MTCEQ2AG2PDU2MZXHFWCD9YD6SACYYS");
    EXPECT_EQ(QByteArray(kBrushShareKey).size(), 10);
    for (QChar c : QString(kBrushShareKey))
        EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128);
    for (QString const& name :
         {QString("Fire"), QString::fromUtf8("Flamme \xc3\xa9t\xc3\xa9 \xe6\x97\xa5")}) {
        QString const hash = brush_share_hash(name);
        EXPECT_EQ(hash, expected_hash(name));
        // SHA-256 gives 256 bits: 51 full groups of five make 255, and the one remaining bit needs
        // a character of its own, which makes 52.
        EXPECT_EQ(hash.size(), 52);
    }
}

class PanelBrushPresetsShare : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mServer.Listen());
        // Points the share address at the loopback server before a test builds its rig. The author
        // has a letter outside ASCII so that the form test also covers the UTF-8 encoding of the
        // settings.
        qputenv("VZ_WEB_SITE", mServer.BaseUrl().toUtf8());
        QSettings settings;
        settings.setValue("gallery/author", QString::fromUtf8("Ann \xc3\x85"));
        settings.setValue("gallery/website", "https://ann.example");
    }
    void TearDown() override
    {
        qunsetenv("VZ_WEB_SITE");
        QSettings().remove("gallery");
    }
    // Shares the row's preset with the answer; returns once Share is enabled again.
    void Share(Rig& rig, int answer)
    {
        // Sharing works on the selected row, so the preset to share must be row 0. The hook lives
        // until this function returns, and exactly one question is expected by the time the click
        // is done.
        rig.View().setCurrentIndex(rig.Model().index(0, 0));
        Answers answers(answer);
        rig.Button("buttonShare")->click();
        ASSERT_EQ(answers.asked.size(), 1);
        if (answer == 1) {
            EXPECT_FALSE(rig.Button("buttonShare")->isEnabled()) << "disabled until the upload ends";
        }
        // Far above the longest time-out a case sets: the wait ends when the button does.
        ASSERT_TRUE(vz_test::wait_until([&] { return rig.Button("buttonShare")->isEnabled(); }, 180000));
        // Runs the events still queued when the button comes back, so the caller sees the final
        // messages and records.
        vz_test::drain_events();
    }

    HttpTestServer mServer;
};

TEST_F(PanelBrushPresetsShare, RepliesAndFailures)
{
    struct Case
    {
        char const* name;
        std::function<void(HttpTestServer&)> script;
        MessageKind::Enum kind;
        QString text;
    };
    // Builds a script step for a plain reply. The inner function captures status and body by
    // value, because it is called only later, from the case table.
    auto const answer = [](int status, QByteArray const& body) {
        return [=](HttpTestServer& s) {
            HttpScript script;
            script.status = status;
            script.body = body;
            s.SetScript(kSharePath, script);
        };
    };
    QString const unable = "Unable to connect to the Vantu Zezuver Brush Library.";
    // Leading stars choose the kind: two mean critical, three a warning, four information, and
    // they are removed along with surrounding spaces. One star is no marker, so "* x" is shown
    // whole. Text ends at a zero byte, and a reply with status 500 has its body ignored.
    std::vector<Case> const cases = {
        {"empty", answer(200, ""), MessageKind::INFORMATION, "Your brush was succesfully shared."},
        {"two", answer(200, "** x "), MessageKind::CRITICAL, "x"},
        {"three", answer(200, "*** x"), MessageKind::WARNING, "x"},
        {"four", answer(200, "**** x"), MessageKind::INFORMATION, "x"},
        {"one", answer(200, "* x"), MessageKind::INFORMATION, "* x"},
        {"after_zero", answer(200, QByteArray("*** y\0rest", 10)), MessageKind::WARNING, "y"},
        {"status_500", answer(500, "** hidden"), MessageKind::CRITICAL, unable},
        {"stall",
         [](HttpTestServer& s) {
             HttpScript script;
             script.mode = HttpScript::Mode::Stall;
             s.SetScript(kSharePath, script);
         },
         MessageKind::CRITICAL, unable + "\n\nConnection timed out."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Only the stalled server needs the time-out, which no reply can beat; a loopback reply
        // on a busy machine must never be cut short by it.
        bool const stalls = std::string(c.name) == "stall";
        rig.panel->SetShareTimeout(stalls ? 400 : 120000);
        rig.Model().AddPreset(preset("fire", kBasic), true);
        // The server is shared by all cases, so it is cleared before the next script is installed;
        // the other order would drop the new script or leave traces of the last case.
        mServer.Clear();
        c.script(mServer);
        Messages messages;
        Share(rig, 1);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].first, c.kind);
        EXPECT_EQ(messages.shown[0].second, c.text);
    }
    {
        SCOPED_TRACE("refused port");
        // Listening once obtains a port that was free a moment ago, and closing it again leaves
        // nobody there to answer. The connection is then refused at once, so the message carries
        // no time-out text.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        QByteArray const site = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
        closed.close();
        qputenv("VZ_WEB_SITE", site);
        Rig rig;
        rig.Model().AddPreset(preset("fire", kBasic), true);
        Messages messages;
        Share(rig, 1);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].second, unable);
    }
}

TEST_F(PanelBrushPresetsShare, TheFormCarriesThePresetInOrder)
{
    for (QString const& name : {QString("fire"), QString::fromUtf8("\xc3\xa9t\xc3\xa9")}) {
        Rig rig;
        // Clearing on each pass keeps the record count at 1 for the second name as well. The
        // server must be cleared before the script is set.
        mServer.Clear();
        mServer.SetScript(kSharePath, HttpScript());
        rig.Model().AddPreset(preset(name, kGradient), true);
        // The tidied name is read back from the model because both the brushname part and the hash
        // are made from it and not from the raw name passed in.
        QString const display = rig.Model().GetPreset(0)->GetName();
        QFile file(rig.Model().GetPath(0));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray const png = file.readAll();
        Messages messages;
        Share(rig, 1);
        ASSERT_EQ(mServer.RecordCount(kSharePath), 1);
        vz_test::HttpRecord const& r = mServer.Records().last();
        EXPECT_EQ(r.method, "POST");
        QStringList names;
        for (vz_test::FormPart const& p : r.parts)
            names << QString(p.name);
        // The order is compared as well as the names. The seven text parts come first and the
        // picture last, which is why the loop below stops at 7 and the image is taken with last().
        EXPECT_EQ(names, (QStringList{"brushname", "username", "website", "hash", "vpversion", "store",
                                      "platform", "image"}));
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(r.parts[i].contentType, "text/plain; charset=UTF-8") << i;
        EXPECT_EQ(QString::fromUtf8(r.Part("brushname")), display);
        EXPECT_EQ(QString::fromUtf8(r.Part("username")), QString::fromUtf8("Ann \xc3\x85"));
        EXPECT_EQ(r.Part("website"), "https://ann.example");
        EXPECT_EQ(QString::fromUtf8(r.Part("hash")), expected_hash(display));
        EXPECT_EQ(r.Part("vpversion"), QByteArray::number(get_version_number()));
        EXPECT_EQ(QString::fromUtf8(r.Part("store")), get_store_name(get_store_id()));
        EXPECT_EQ(QString::fromUtf8(r.Part("platform")), get_platform_name(get_platform_id()));
        vz_test::FormPart const& image = r.parts.last();
        EXPECT_EQ(image.contentType, "image/png");
        EXPECT_EQ(image.disposition, "form-data; name=\"image\"; filename=\"image.png\"");
        // The uploaded file is the preset: its picture and its record.
        QTemporaryDir dir;
        // Load takes a path, so the uploaded bytes are written to a file of their own, in a
        // directory outside the sandbox so that it cannot disturb the check for leftover temporary
        // files.
        QFile out(dir.path() + "/up.png");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(image.body);
        out.close();
        BrushPreset up;
        ASSERT_TRUE(up.Load(out.fileName()));
        EXPECT_EQ(up.GetRecord(), QString(kGradient));
        EXPECT_FALSE(png.isEmpty());
        // Sharing may use a temporary file, but it has to be gone by the time the Share button is
        // enabled again.
        EXPECT_TRUE(rig.sandbox.TempFiles().isEmpty()) << rig.sandbox.TempFiles().join(",").toStdString();
    }
}

TEST_F(PanelBrushPresetsShare, NoOrClosedSendsNothing)
{
    mServer.SetScript(kSharePath, HttpScript());
    for (int answer : {2, 0}) {
        Rig rig;
        rig.Model().AddPreset(preset("fire", kBasic), true);
        Messages messages;
        Share(rig, answer);
        // The button is never disabled after a no, so Share returns at once. The extra 200
        // milliseconds give an upload sent by mistake the time to reach the server and be counted.
        vz_test::drain_events(200);
        EXPECT_EQ(mServer.RecordCount(kSharePath), 0);
        EXPECT_TRUE(messages.shown.empty());
    }
}

TEST_F(PanelBrushPresetsShare, LinksPlantedUnderTheOldTemporaryNamesAreLeftAlone)
{
    mServer.SetScript(kSharePath, HttpScript());
    Rig rig;
    // Temp() is the tmp folder inside the sandbox's home, so this file lies one level up, outside
    // the folder where temporary files are made but still removed with the sandbox.
    QString const victim = rig.sandbox.Temp() + "/../victim.txt";
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Both links lead to the file above. Anything written through one of these names would replace
    // its text, so sharing and importing, run in turn below, must each use another name.
    for (char const* name : {"/shared_brush_preset.png", "/vantu_tmp_brush.png"})
        ASSERT_TRUE(QFile::link(victim, rig.sandbox.Temp() + name));
    rig.Model().AddPreset(preset("fire", kBasic), true);
    Messages messages;
    Share(rig, 1);
    EXPECT_TRUE(rig.View().ImportDownloadedPreset("http://x/y.png", vz_test::preset_file_bytes(kBasic)));
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
    // The names must still be links at the end, so neither operation may have deleted or replaced
    // them to make room for a file of its own.
    EXPECT_TRUE(QFileInfo(rig.sandbox.Temp() + "/shared_brush_preset.png").isSymLink());
    EXPECT_TRUE(QFileInfo(rig.sandbox.Temp() + "/vantu_tmp_brush.png").isSymLink());
}

// A new user's first start: the Brushes folder seeded from the build's defaults, as the
// start-up seeds it; every default preset is listed and applies without a message.
TEST(BrushPresetsFirstRun, DefaultPresetsAreListedAndEachApplies)
{
    QString const shipped = QStringLiteral(VZ_RESOURCES_DIR "/Brushes");
    int const files = QDir(shipped).entryList(QStringList() << "*.png", QDir::Files).size();
    ASSERT_GE(files, 8) << shipped.toStdString();
    Rig rig([&] {
        // The folder must not exist before the copy, which shows that nothing built so far in the
        // rig has created it. ASSERT only leaves this function, so a failed copy would show up
        // again in the row count below.
        ASSERT_FALSE(QDir(GetDataLocation()).exists());
        ASSERT_TRUE(copy_directory(shipped, GetDataLocation() + "/Brushes"));
    });
    ASSERT_EQ(rig.Model().rowCount(), files);
    int gradients = 0;
    for (int row = 0; row < rig.Model().rowCount(); ++row) {
        SCOPED_TRACE(rig.Model().GetPreset(row)->GetName().toStdString());
        Messages messages;
        // The flag belongs to one turn of the loop and is captured by reference, so the connection
        // is removed before the turn ends. The signal arrives during the emit, so the flag is
        // final by then.
        bool usedGradient = false;
        auto const connection = QObject::connect(rig.panel.get(), &PanelBrushPresets::ChangeGradient,
                                                 [&] { usedGradient = true; });
        emit rig.View().SelectionChanged(row);
        QObject::disconnect(connection);
        rig.Pass(2); // the palette takes the colour in a pass
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_EQ(rig.Model().GetPreset(row)->GetPreview().size(), QSize(256, 256));
        gradients += usedGradient ? 1 : 0;
        // The record is the brush's own: applying it and writing the brush again gives it back.
        BrushPreset again;
        // Writes the brush back as a record, using the gradient if the preset announced one and
        // the basic colour otherwise. Equal text means no default holds a value that the brush
        // would round, limit or drop.
        again.ToString(rig.Brush(), rig.Core().Painter().GetPalette()->mBasicColor,
                       *rig.palette->GetGradient(), !usedGradient);
        EXPECT_EQ(again.GetRecord().toStdString(), rig.Model().GetPreset(row)->GetRecord().toStdString());
    }
    EXPECT_GE(gradients, 2) << "some defaults carry gradients";
}

// --- The list: imports, downloads and drops -------------------------------------------------

TEST(BrushPresetsView, NamesFromLinks)
{
    struct Case
    {
        char const* url;
        char const* display;
    };
    // The name is taken from the path, so the query in the second link does not count even though
    // it ends in ".png". An upper-case ending or a text without one gives an empty name. The
    // result passes through SetName, which makes "b" into "B".
    for (Case const& c : std::vector<Case>{{"http://h/x/my_new_brush.png", "My New Brush"},
                                           {"http://h/Soft_Glow.png?x=/a.png", "Soft Glow"},
                                           {"http://h/brush.PNG", ""},
                                           {"file:///tmp/a/b.png", "B"},
                                           {"nothing", ""}}) {
        BrushPreset p;
        p.SetName(BrushPresetsView::NameFromUrl(c.url));
        EXPECT_EQ(p.GetName(), QString(c.display)) << c.url;
    }
}

TEST(BrushPresetsView, ImportDownloadedPresetSavesSelectsAndApplies)
{
    Rig rig;
    Messages messages;
    QSignalSpy selected(&rig.View(), &BrushPresetsView::SelectionChanged);
    QSignalSpy changed(rig.panel.get(), &PanelBrushPresets::BrushParametersChanged);
    EXPECT_TRUE(
        rig.View().ImportDownloadedPreset("http://h/soft_glow.png", vz_test::preset_file_bytes(kGradient)));
    ASSERT_EQ(rig.Model().rowCount(), 1);
    EXPECT_EQ(rig.Model().GetPreset(0)->GetName(), "Soft Glow");
    EXPECT_TRUE(QFile::exists(rig.Model().GetPath(0)));
    EXPECT_EQ(rig.View().GetSelectedRow(), 0);
    // One import must select once and apply once. A second signal would mean the preset was
    // applied twice, for example by both the insertion and the selection.
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rig.Detail(), 3);
    EXPECT_TRUE(rig.sandbox.TempFiles().isEmpty());

    // A valid picture without a record. Together with bytes that are no picture and with no bytes
    // at all, it checks that a refused import adds no row and leaves no temporary file.
    QImage plain(16, 16, QImage::Format_ARGB32);
    plain.fill(Qt::red);
    QByteArray plainPng;
    QBuffer buffer(&plainPng);
    buffer.open(QIODevice::WriteOnly);
    plain.save(&buffer, "PNG");
    for (QByteArray const& bytes : {plainPng, QByteArray("garbage"), QByteArray()}) {
        EXPECT_FALSE(rig.View().ImportDownloadedPreset("http://h/other.png", bytes));
        EXPECT_EQ(rig.Model().rowCount(), 1);
        EXPECT_TRUE(rig.sandbox.TempFiles().isEmpty());
    }
    EXPECT_TRUE(messages.shown.empty()) << "the import itself shows nothing";
}

// Sends a synthesised drop of the data onto the list; returns whether it was accepted.
bool drop(BrushPresetsView& view, QMimeData* data)
{
    QPoint const at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &event);
    return event.isAccepted();
}

class BrushPresetsDrops : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mServer.Listen());
        HttpScript good;
        // The two paths serve different records, with detail 3 for the wanted brush and 2 for the
        // other. The brush's detail therefore shows which download was applied, in addition to the
        // request counts.
        good.body = vz_test::preset_file_bytes(kGradient);
        mServer.SetScript("/a/wanted_brush.png", good);
        HttpScript other;
        other.body = vz_test::preset_file_bytes(kBasic);
        mServer.SetScript("/b/other.png", other);
    }
    QString Url(char const* path) const { return mServer.BaseUrl() + path; }
    void WaitForDownloads(Rig& rig)
    {
        // Downloads run after the drop has returned, so a test must wait here before it looks at
        // the list. The events drained afterwards let the last reply's import or message finish.
        ASSERT_TRUE(
            vz_test::wait_until([&] { return rig.View().GetRemoteData()->GetPendingCount() == 0; }, 15000));
        vz_test::drain_events();
    }

    HttpTestServer mServer;
};

TEST_F(BrushPresetsDrops, HtmlImageSourceWinsOverOtherUrls)
{
    Rig rig;
    Messages messages;
    auto* data = new QMimeData;
    // The tag and its attribute are in upper case and another attribute comes first, so the source
    // has to be found whatever its case or position. The URL list names a different file, which
    // must not be requested at all.
    data->setHtml("<p>x</p><IMG alt='a' SRC=\"" + Url("/a/wanted_brush.png") + "\">");
    data->setUrls({QUrl(Url("/b/other.png"))});
    EXPECT_TRUE(drop(rig.View(), data));
    WaitForDownloads(rig);
    EXPECT_EQ(mServer.RecordCount("/a/wanted_brush.png"), 1);
    EXPECT_EQ(mServer.RecordCount("/b/other.png"), 0);
    ASSERT_EQ(rig.Model().rowCount(), 1);
    EXPECT_EQ(rig.Model().GetPreset(0)->GetName(), "Wanted Brush");
    EXPECT_EQ(rig.Detail(), 3) << "applied";
    EXPECT_TRUE(messages.shown.empty());
    delete data;
}

TEST_F(BrushPresetsDrops, RelativeImageSourceFallsBackToTheFirstUrl)
{
    Rig rig;
    Messages messages;
    QMimeData data;
    // The source has no host, and a drop gives no page address to complete it with, so it cannot
    // be downloaded. The same file stands second in the URL list, so a request for it would show
    // that the wrong entry was taken.
    data.setHtml("<img src='/a/wanted_brush.png'>");
    data.setUrls({QUrl(Url("/b/other.png")), QUrl(Url("/a/wanted_brush.png"))});
    EXPECT_TRUE(drop(rig.View(), &data));
    WaitForDownloads(rig);
    EXPECT_EQ(mServer.RecordCount("/b/other.png"), 1);
    EXPECT_EQ(mServer.RecordCount("/a/wanted_brush.png"), 0);
    ASSERT_EQ(rig.Model().rowCount(), 1);
    EXPECT_EQ(rig.Model().GetPreset(0)->GetName(), "Other");
}

TEST_F(BrushPresetsDrops, ALocalFileImports)
{
    Rig rig;
    Messages messages;
    QTemporaryDir dir;
    QString const path = dir.path() + "/dropped_one.png";
    // The preset is saved under the name "x" but in a file called dropped_one.png. The list must
    // show "Dropped One", so the file name decides and not the name the preset had.
    ASSERT_TRUE(preset("x", kGradient).Save(path));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    EXPECT_TRUE(drop(rig.View(), &data));
    WaitForDownloads(rig);
    ASSERT_EQ(rig.Model().rowCount(), 1);
    EXPECT_EQ(rig.Model().GetPreset(0)->GetName(), "Dropped One");
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(BrushPresetsDrops, ImageAloneOrNothingUsable)
{
    Rig rig;
    {
        Messages messages;
        QMimeData data;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        // Only pixels arrive here, without a link or file that could hold a record. The drop is
        // refused with an explanation, while the plain text further down is refused silently.
        data.setImageData(image);
        EXPECT_FALSE(drop(rig.View(), &data));
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].second,
                  "Your browser does not support Drag & Drop metadata.\n\nPlease try "
                  "another browser or read FAQ on the website for more info.");
    }
    {
        Messages messages;
        QMimeData data;
        data.setText("just text");
        EXPECT_FALSE(drop(rig.View(), &data));
        EXPECT_TRUE(messages.shown.empty());
    }
    EXPECT_EQ(rig.Model().rowCount(), 0);
}

TEST_F(BrushPresetsDrops, BadDownloadsEndInAMessage)
{
    struct Case
    {
        char const* name;
        HttpScript script;
        char const* message;
    };
    HttpScript notFound;
    notFound.status = 404;
    HttpScript stall;
    stall.mode = HttpScript::Mode::Stall;
    HttpScript garbage;
    garbage.mode = HttpScript::Mode::Garbage;
    HttpScript flood;
    flood.mode = HttpScript::Mode::Flood;
    // With no length announced, the client cannot refuse the endless body from its header. It has
    // to stop while reading, by size or by time.
    flood.announceLength = false;
    HttpScript notPreset;
    notPreset.body = "this is no picture";
    std::vector<Case> const cases = {
        {"404", notFound, "Unable to download the brush."},
        {"stall", stall, "Unable to download the brush."},
        {"garbage", garbage, "Unable to download the brush."},
        {"flood", flood, "Unable to download the brush."},
        {"not_a_preset", notPreset, "The brush is not valid."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Must be set before the drop starts the download. The stalled server never answers, so
        // without a short limit the wait for pending downloads could run out first.
        rig.View().GetRemoteData()->SetDefaultTimeout(400);
        mServer.SetScript("/bad.png", c.script);
        Messages messages;
        QMimeData data;
        data.setUrls({QUrl(Url("/bad.png"))});
        // The drop is accepted even for a bad link, because the download has only just begun at
        // this point. The failure is reported later, in exactly one message.
        EXPECT_TRUE(drop(rig.View(), &data));
        WaitForDownloads(rig);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].second, QString(c.message));
        // Whether the download failed or its content was no preset, the list stays as it was. Only
        // the message differs: the last case arrives complete and is then found not to be a valid
        // brush.
        EXPECT_EQ(rig.Model().rowCount(), 0);
        EXPECT_TRUE(rig.sandbox.TempFiles().isEmpty());
    }
}

} // namespace
