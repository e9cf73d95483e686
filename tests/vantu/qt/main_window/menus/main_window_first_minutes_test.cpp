// What a new user meets in the first minutes, through the real widgets: a second stroke on a
// vector layer, the layers panel's export button, the panel's row after an open, a refused
// PSD open, the menu texts and the canvas under a modal question.
#include "commands_support.h"
#include "support/modal_box.h"

#include "common/qt/data_location.h"
#include "vantu/files/artwork_file.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/panels/layers_view.h"
#include "vantu/qt/panels/panel_layers.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <vector>

using namespace vz_commands;

namespace {

LayerEditable* CurrentEditable(CanvasCore& core)
{
    return dynamic_cast<LayerEditable*>(core.Painter().GetLayerManager()->GetCurrentLayer());
}

std::vector<EditorPoint> Points(CanvasCore& core)
{
    LayerEditable* layer = CurrentEditable(core);
    return layer ? layer->mpPath->mPoints : std::vector<EditorPoint>();
}

double MeanY(std::vector<EditorPoint> const& points)
{
    double sum = 0.0;
    for (EditorPoint const& p : points)
        sum += p.y;
    return points.empty() ? 0.0 : sum / static_cast<double>(points.size());
}

// The path once it stands still (the generative stroke records its points while it draws).
std::vector<EditorPoint> SettledPoints(CanvasCore& core)
{
    std::vector<EditorPoint> before = Points(core);
    for (int i = 0; i < 50; ++i) {
        QTest::qWait(200);
        std::vector<EditorPoint> now = Points(core);
        if (now.size() == before.size() && MeanY(now) == MeanY(before))
            return now;
        before = std::move(now);
    }
    return before;
}

QImage Grab(QRect const& global)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int RedPixels(QImage const& image)
{
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb const c = image.pixel(x, y);
            red += qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40;
        }
    return red;
}

// The main window fixture under a suite name of this file's own.
class FirstMinutesTest : public MainWindowTest
{};

} // namespace

// Two strokes on a vector layer with the real pointer: the second press asks the question.
// Cancel keeps the first stroke and paints nothing; Ok discards it and paints nothing; Ok
// with "Dont show this message again" discards it and stores the choice, after which the next
// second stroke discards unasked and paints.
TEST_F(FirstMinutesTest, ASecondStrokeOnAVectorLayerAsksWhetherToDiscardTheFirst)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    enum class Answer
    {
        Cancel,
        Ok,
        OkDontShowAgain,
        NotAsked
    };
    struct Row
    {
        Answer answer;
        bool keepsFirst;
        bool paintsSecond;
    };
    int row = 0;
    for (Row const r : {Row{Answer::Cancel, true, false}, Row{Answer::Ok, false, false},
                        Row{Answer::OkDontShowAgain, false, false}, Row{Answer::NotAsked, false, true}}) {
        SCOPED_TRACE(row);
        NewVectorLayer(*window);
        PaintStroke(*window, -60);
        std::vector<EditorPoint> const first = SettledPoints(core);
        ASSERT_FALSE(first.empty());

        QString text;
        auto question = vz_test::ArmModal([&](QWidget* modal) {
            for (QLabel* label : modal->findChildren<QLabel*>())
                text += label->text();
            if (row == 0)
                vz_test::Screenshot("main_window_discard_question");
            auto* box = modal->findChild<QDialogButtonBox*>("buttonbox");
            if (r.answer == Answer::OkDontShowAgain) {
                auto* check = modal->findChild<QCheckBox*>("checkboxDontShowAgain");
                QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(5, check->height() / 2));
            }
            QTest::mouseClick(
                box->button(r.answer == Answer::Cancel ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        PaintStroke(*window, 60);
        std::vector<EditorPoint> const after = SettledPoints(core);
        if (r.answer == Answer::NotAsked) {
            Wait(500);
            EXPECT_FALSE(question->driven);
        } else {
            EXPECT_TRUE(question->driven);
            EXPECT_FALSE(question->timedOut);
            EXPECT_TRUE(text.startsWith("Only a single stroke can be painted on a vector layer."))
                << text.toStdString();
        }
        question->disarmed = true;
        if (r.keepsFirst) {
            ASSERT_EQ(after.size(), first.size());
            EXPECT_EQ(MeanY(after), MeanY(first));
        } else if (!r.paintsSecond) {
            EXPECT_TRUE(after.empty()) << after.size();
        } else {
            ASSERT_FALSE(after.empty());
            // The new stroke runs 120 screen pixels below the first.
            EXPECT_GT(MeanY(after), MeanY(first) + 40.0);
        }
        EXPECT_EQ(QSettings().value("dialog_info/show_dialog_id_0").toString(),
                  r.answer == Answer::OkDontShowAgain || r.answer == Answer::NotAsked ? "false" : "");
        ++row;
    }
    vz_test::Screenshot("main_window_second_vector_stroke");
}

// While the question holds a pass, a window closed over the canvas leaves the canvas, not
// its own picture, behind.
TEST_F(FirstMinutesTest, TheCanvasRepaintsUnderAModalQuestion)
{
    auto window = Start();
    NewVectorLayer(*window);
    PaintStroke(*window);
    GLWidget* canvas = window->GetGLWidget();
    QRect const spot(canvas->mapToGlobal(QPoint(30, 30)), QSize(160, 90));
    int redBefore = -1, redShown = -1, redAfter = -1;
    auto question = vz_test::ArmModal(
        [&](QWidget* modal) {
            redBefore = RedPixels(Grab(spot));
            QWidget cover(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
            cover.setAutoFillBackground(true);
            QPalette palette = cover.palette();
            palette.setColor(QPalette::Window, Qt::red);
            cover.setPalette(palette);
            cover.setGeometry(spot);
            cover.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&cover, WAIT_CAP_MS / 2)) << "the cover never showed";
            // Waits on what the screen shows: the cover drawn, then the canvas back where it was.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return RedPixels(Grab(spot)) > spot.width() * spot.height() / 2; }, WAIT_CAP_MS / 2));
            redShown = RedPixels(Grab(spot));
            cover.hide();
            EXPECT_TRUE(QTest::qWaitFor([&] { return RedPixels(Grab(spot)) == redBefore; }, WAIT_CAP_MS / 2));
            redAfter = RedPixels(Grab(spot));
            vz_test::Screenshot("main_window_canvas_under_question");
            QTest::mouseClick(
                modal->findChild<QDialogButtonBox*>("buttonbox")->button(QDialogButtonBox::Cancel),
                Qt::LeftButton);
        },
        2 * WAIT_CAP_MS);
    PaintStroke(*window, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question->driven; }, 2 * WAIT_CAP_MS));
    EXPECT_GT(redShown, spot.width() * spot.height() / 2);
    EXPECT_EQ(redAfter, redBefore);
}

// The panel's "Export to Photoshop" button writes the exchange files, as the menu item does.
TEST_F(FirstMinutesTest, TheLayersPanelsExportButtonExports)
{
    auto window = Start();
    PaintStroke(*window);
    QString const exchange = GetDataLocation() + "/Data/Photoshop_plugin";
    QFile::remove(exchange + "/vantu2photoshop.png");
    QFile::remove(exchange + "/vantu2photoshop.dat");
    auto* button = window->GetPanelLayers()->findChild<QPushButton*>("buttonExportToPhotoshop");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QFile::exists(exchange + "/vantu2photoshop.png") &&
                   QFile::exists(exchange + "/vantu2photoshop.dat");
        },
        WAIT_CAP_MS));
    EXPECT_TRUE(ReadAll(exchange + "/vantu2photoshop.dat").startsWith("name="));
    vz_test::Screenshot("main_window_layers_panel_export");
}

// After an open the panel highlights the layer that is current: the last one the reader
// made, the bottom of the stack.
TEST_F(FirstMinutesTest, AfterAnOpenThePanelHighlightsTheCurrentLayer)
{
    QString const folder = vz_test::ScratchDir() + "/panel_row";
    QDir().mkpath(folder);
    QString const path = folder + "/Three.vpa";
    auto window = Start();
    CanvasCore& core = Core(*window);
    window->GetPanelLayers()->CreateNewBitmapLayer();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return core.Painter().GetLayerManager()->GetLayerCount() == 3; }, WAIT_CAP_MS));
    window->SaveFile(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, WAIT_CAP_MS));

    window->OpenArtwork(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetFileName() == path; }, WAIT_CAP_MS));
    LayerManager* layers = core.Painter().GetLayerManager();
    auto* view = window->GetPanelLayers()->findChild<LayersView*>();
    ASSERT_NE(view, nullptr);
    // The reader's last layer becomes current, and the panel follows, in later passes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return layers->GetCurrentLayerPosition() == 2 &&
                   !view->selectionModel()->selectedIndexes().isEmpty() &&
                   view->selectionModel()->currentIndex().row() == 2;
        },
        WAIT_CAP_MS));
    ASSERT_EQ(layers->GetLayerCount(), 3);
    EXPECT_EQ(layers->GetCurrentLayerPosition(), 2);
    QModelIndexList const selected = view->selectionModel()->selectedIndexes();
    ASSERT_FALSE(selected.isEmpty());
    for (QModelIndex const& index : selected)
        EXPECT_EQ(index.row(), layers->GetCurrentLayerPosition());
    EXPECT_EQ(view->selectionModel()->currentIndex().row(), layers->GetCurrentLayerPosition());
    vz_test::Screenshot("main_window_panel_after_open");
}

// A PSD that cannot be read is refused with its message and changes nothing: the untouched
// canvas still closes without a save question.
TEST_F(FirstMinutesTest, ARefusedPsdOpenLeavesTheSavedStateAsItWas)
{
    QString const folder = vz_test::ScratchDir() + "/broken_psd";
    QDir().mkpath(folder);
    QString const path = folder + "/Broken.psd";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("8BPS\0\1", 6) + QByteArray(40, '\x7f'));
    }
    auto window = Start();
    CanvasCore& core = Core(*window);
    ASSERT_TRUE(core.Painter().IsSaved());
    bool const inArtworkFormat = core.Painter().IsSavedInArtworkFormat();
    QStringList asked;
    MainWindow::sAskHook = [&asked](QString const& question) {
        asked << question;
        return int(DialogQuestion::No);
    };
    window->OpenArtwork(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mMessages.isEmpty(); }, WAIT_CAP_MS));
    Wait();
    EXPECT_TRUE(mMessages[0].startsWith("Unable to open the file '" + path + "'."))
        << mMessages[0].toStdString();
    EXPECT_TRUE(core.Painter().IsSaved());
    EXPECT_EQ(core.Painter().IsSavedInArtworkFormat(), inArtworkFormat);
    EXPECT_EQ(window->windowTitle(), Title());
    bool closed = false;
    window->CloseArtwork([&closed] { closed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, WAIT_CAP_MS));
    EXPECT_TRUE(asked.isEmpty()) << asked.join("|").toStdString();
}

// Menu texts show a literal "&" as itself: "Add & Remove Tool", never an underlined space.
TEST_F(FirstMinutesTest, MenuTextsShowALiteralAmpersand)
{
    auto window = Start();
    QStringList shown;
    for (QAction* bar : window->GetMenuBar()->actions())
        if (bar->menu())
            for (QAction* item : bar->menu()->actions())
                if (!item->isSeparator())
                    shown << item->iconText();
    EXPECT_TRUE(shown.contains("Add & Remove Tool")) << shown.join("|").toStdString();
    for (QString const& text : shown)
        EXPECT_FALSE(text.contains("  ") && !text.endsWith("  ")) << text.toStdString();
    QMenu* edit = Menu(*window, "&Edit");
    QApplication::setActiveWindow(window.get());
    QMenuBar* bar = window->GetMenuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(edit->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->isVisible(); }, WAIT_CAP_MS));
    Wait(300);
    vz_test::Screenshot("main_window_edit_menu");
    edit->hide();
    Wait();
}
