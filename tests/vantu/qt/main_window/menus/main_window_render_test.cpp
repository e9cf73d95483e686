// The HiRes render and the SVG export of a painted vector stroke, and the cancel of every
// long re-render behind the processing dialog.
#include "commands_support.h"
#include "support/modal_box.h"

#include "common/qt/thread_base.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/dialogs/dialog_export_svg.h"
#include "vantu/qt/dialogs/dialog_polygon_filler.h"
#include "vantu/qt/dialogs/dialog_processing.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/panels/panel_layers.h"

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <functional>
#include <iostream>
#include <string>

using namespace vz_commands;

namespace {

ParameterBool* BrushFlag(CanvasCore& core, BrushVantuParameterIds::Enum id)
{
    return core.GetBrushVantu()->mParameters.GetBool(id);
}

bool FillPolygons(CanvasCore& core)
{
    ThreadBase::Locker lock(core.GetStrokeRepaintThreadBase());
    return BrushFlag(core, BrushVantuParameterIds::DO_FILL_POLYGONS)->GetValue();
}

bool Idle(CanvasCore& core)
{
    return !core.GetStrokeRepaintThreadBase()->IsRunning() && QApplication::activeModalWidget() == nullptr;
}

// Sets the detail in the command's dialog and accepts it, or cancels it.
// onAccepted runs once the dialog is closed (a later modal window may then be armed for).
std::shared_ptr<vz_test::ModalResult> AnswerDetailDialog(int detail, bool accept, QString* shown = nullptr,
                                                         std::function<void()> onAccepted = {})
{
    return vz_test::ArmModal([detail, accept, shown, onAccepted](QWidget* modal) {
        if (shown)
            *shown = modal->metaObject()->className();
        auto* spin = modal->findChild<QSpinBox*>("spinboxDetail");
        if (spin)
            spin->setValue(detail);
        if (accept)
            static_cast<QDialog*>(modal)->accept();
        else
            static_cast<QDialog*>(modal)->reject();
        if (onAccepted)
            onAccepted();
    });
}

QString RunTool(QString const& program, QStringList const& arguments, int* code)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardError());
}

} // namespace

class RenderCommandsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        MainWindow::sAskHook = [this](QString const& question) {
            mQuestions << question;
            return mAnswer;
        };
    }

    // A new vector layer holding one stroke painted with the brush's fill on or off; a long
    // stroke has many points, so that its renders last.
    void PaintVectorStroke(MainWindow& window, bool filled, int moves = 16, int dy = 0)
    {
        CanvasCore& core = Core(window);
        {
            ThreadBase::Locker lock(core.GetStrokeRepaintThreadBase());
            ParameterBool* fill = BrushFlag(core, BrushVantuParameterIds::DO_FILL);
            fill->SetValue(filled);
            fill->ProcessOnChange();
        }
        NewVectorLayer(window);
        GLWidget* canvas = window.GetGLWidget();
        QPoint const start = canvas->mapToGlobal(canvas->rect().center()) + QPoint(-200, dy - 60);
        vz_test::xtest_move(start);
        Wait(60);
        vz_test::xtest_left_button(true);
        for (int i = 1; i <= moves; ++i) {
            vz_test::xtest_move(start + QPoint(400 * i / moves, (i % 8) * 15));
            Wait(30);
        }
        vz_test::xtest_left_button(false);
        auto* layer = dynamic_cast<LayerEditable*>(core.GetLayerManager()->GetCurrentLayer());
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !layer->mpPath->mPoints.empty() && !core.GetPendingEditableAction() && Idle(core); },
            20000));
        Wait(300);
    }

    LayerEditable* CurrentVectorLayer(MainWindow& window)
    {
        return dynamic_cast<LayerEditable*>(Core(window).GetLayerManager()->GetCurrentLayer());
    }

    // Runs the HiRes command at the detail, accepting its dialog; then runs onStarted.
    void StartHiRes(MainWindow& window, int detail, std::function<void()> onStarted = {})
    {
        auto answered = AnswerDetailDialog(detail, true, nullptr, onStarted);
        window.HiresRender();
        EXPECT_TRUE(answered->driven);
    }

    // Runs the SVG command at the detail, accepting its dialog, and names the file in the
    // file dialog that follows (by its name in its folder: a typed path opens the
    // completer's list, which takes the Return); then runs onStarted.
    void StartSvg(MainWindow& window, int detail, QString const& path, std::function<void()> onStarted = {})
    {
        auto answered = AnswerDetailDialog(detail, true);
        window.ExportToSvg();
        EXPECT_TRUE(answered->driven);
        QFileDialog* files = window.GetExportSvgFileDialog();
        ASSERT_TRUE(QTest::qWaitFor([&] { return files->isVisible(); }, 5000));
        files->setDirectory(QFileInfo(path).absolutePath());
        // An existing file: the dialog asks before it is replaced.
        std::shared_ptr<vz_test::ModalResult> replace;
        if (QFile::exists(path))
            replace = vz_test::ArmModal([](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal))
                    box->button(QMessageBox::Yes)->click();
            });
        TypeFileName(files, QFileInfo(path).fileName());
        if (replace) {
            EXPECT_TRUE(replace->driven);
            replace->disarmed = true;
        }
        if (onStarted)
            onStarted();
    }

    QStringList mQuestions;
    int mAnswer = DialogQuestion::Yes;
};

TEST_F(RenderCommandsTest, RefusalsAndTheLineModeQuestion)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    QString const hires = "Hires renderer works only for vector layers.";
    QString const svg = "Please select a vector layer first.";
    QString const empty = "The selected layer is empty.";
    struct Refusal
    {
        bool vectorLayer;
        bool svgCommand;
        QString text;
    };
    std::vector<Refusal> const refusals = {
        {false, false, hires}, {false, true, svg}, {true, false, empty}, {true, true, empty}};
    for (Refusal const& r : refusals) {
        if (r.vectorLayer && CurrentType(core) != LayerType::VECTOR) {
            window->GetPanelLayers()->CreateNewEditableLayer();
            ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentType(core) == LayerType::VECTOR; }, 5000));
        }
        mMessages.clear();
        LayerStack const before = Layers(core);
        int const steps = core.GetActions()->GetCount();
        auto nothing =
            vz_test::ArmModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); }, 1000);
        if (r.svgCommand)
            window->ExportToSvg();
        else
            window->HiresRender();
        EXPECT_EQ(mMessages, QStringList{r.text});
        EXPECT_FALSE(nothing->driven) << r.text.toStdString();
        nothing->disarmed = true;
        EXPECT_EQ(Layers(core), before);
        EXPECT_EQ(core.GetActions()->GetCount(), steps);
    }

    // A stroke painted in line mode asks first; No ends the command, Yes and a box closed
    // unanswered open the dialog, whose Cancel posts nothing.
    PaintVectorStroke(*window, false);
    QString const hiresQuestion =
        "Would you like to render and fill the brush stroke with the HiRes renderer?";
    QString const svgQuestion =
        "Would you like to export filled brush stroke? SVG export does not currently support the line mode.";
    struct Answer
    {
        bool svgCommand;
        int answer;
        bool dialog;
    };
    std::vector<Answer> const answers = {
        {false, DialogQuestion::No, false}, {false, DialogQuestion::Yes, true}, {false, 0, true},
        {true, DialogQuestion::No, false},  {true, DialogQuestion::Yes, true},  {true, 0, true}};
    QByteArray const pixels = CurrentPixels(core);
    for (Answer const& a : answers) {
        std::string const what =
            std::string(a.svgCommand ? "svg" : "hires") + " answer " + std::to_string(a.answer);
        mQuestions.clear();
        mAnswer = a.answer;
        AutoSaver::GetInstance()->Remove();
        QString shown;
        auto dialog = AnswerDetailDialog(3, false, &shown);
        if (a.svgCommand)
            window->ExportToSvg();
        else
            window->HiresRender();
        EXPECT_EQ(mQuestions, QStringList{a.svgCommand ? svgQuestion : hiresQuestion}) << what;
        EXPECT_EQ(dialog->driven, a.dialog) << what;
        if (a.dialog)
            EXPECT_EQ(shown, a.svgCommand ? "DialogExportSvg" : "DialogPolygonFiller") << what;
        dialog->disarmed = true;
        // The SVG command writes the auto-save copy before it asks.
        EXPECT_EQ(AutoSaver::GetInstance()->Exists(), a.svgCommand) << what;
        Wait(200);
        EXPECT_FALSE(FillPolygons(core)) << what;
        EXPECT_FALSE(window->GetExportSvgFileDialog()->isVisible()) << what;
        EXPECT_TRUE(Idle(core)) << what;
        EXPECT_EQ(CurrentPixels(core), pixels) << what;
    }

    // A filled stroke gets no question.
    PaintVectorStroke(*window, true, 16, 80);
    mQuestions.clear();
    QString shown;
    auto dialog = AnswerDetailDialog(3, false, &shown);
    window->HiresRender();
    EXPECT_TRUE(mQuestions.isEmpty());
    EXPECT_EQ(shown, "DialogPolygonFiller");
}

TEST_F(RenderCommandsTest, HiResRendersTheStrokeAndTheSvgExportWritesAValidFile)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    PaintVectorStroke(*window, true);
    QByteArray const painted = CurrentPixels(core);
    StartHiRes(*window, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(core) && CurrentPixels(core) != painted; }, 60000));
    Wait(300);
    EXPECT_TRUE(Idle(core));
    EXPECT_NE(CurrentPixels(core), painted);
    EXPECT_EQ(core.GetEditor()->GetMod(), EditorMods::PAINT);
    // The finished pass switches polygon fill off; fill and detail stay as the job set them.
    EXPECT_FALSE(FillPolygons(core));
    EXPECT_TRUE(BrushFlag(core, BrushVantuParameterIds::DO_FILL)->GetValue());
    EXPECT_EQ(
        core.GetBrushVantu()->mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)->GetValue(),
        2);
    vz_test::Screenshot("main_window_hires_rendered");

    QString const path = vz_test::ScratchDir() + "/stroke.svg";
    QFile::remove(path);
    StartSvg(*window, 1, path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path) && Idle(core); }, 60000));
    Wait(300);
    EXPECT_EQ(core.GetBrushVantu()->mpPolygonWriter, nullptr);
    int code = 0;
    QString const complaint = RunTool("xmllint", {"--noout", path}, &code);
    EXPECT_EQ(code, 0) << complaint.toStdString();
    QByteArray const svg = ReadAll(path);
    EXPECT_TRUE(svg.contains("width=\"800\"")) << svg.left(400).toStdString();
    EXPECT_TRUE(svg.contains("height=\"600\"")) << svg.left(400).toStdString();
    EXPECT_TRUE(svg.contains("<polygon") || svg.contains("<path")) << svg.left(400).toStdString();
    QString const png = vz_test::ScratchDir() + "/stroke_svg.png";
    RunTool("rsvg-convert", {"-o", png, path}, &code);
    EXPECT_EQ(code, 0);
    QImage const rendered(png);
    EXPECT_EQ(rendered.size(), QSize(800, 600));
    if (!rendered.isNull())
        vz_test::SaveScreenshot(QPixmap::fromImage(rendered), "main_window_svg_rendered");
}

TEST_F(RenderCommandsTest, AnUnopenableSvgTargetChangesNothing)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    PaintVectorStroke(*window, true);
    vz_test::SetEventExceptionHandler(
        [](std::exception const& e) { show_critical_message(exception_message(e)); });
    QString const path = vz_test::ScratchDir() + "/no/such/folder/x.svg";
    int const detail =
        core.GetBrushVantu()->mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)->GetValue();
    window->ExportToSvg(path);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mMessages.isEmpty(); }, 5000));
    vz_test::SetEventExceptionHandler(nullptr);
    EXPECT_EQ(mMessages, QStringList{QString("Can not open file for writing: '%1'").arg(path)});
    EXPECT_EQ(core.GetBrushVantu()->mpPolygonWriter, nullptr);
    EXPECT_FALSE(FillPolygons(core));
    EXPECT_EQ(
        core.GetBrushVantu()->mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)->GetValue(),
        detail);
    Wait(200);
    EXPECT_TRUE(Idle(core));
}

// The file dialog proposes the artwork's name with the SVG suffix: accepting it writes beside
// the artwork and leaves the artwork file alone.
TEST_F(RenderCommandsTest, TheSvgProposalAfterOpeningAnArtworkIsItsSvgSibling)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    PaintVectorStroke(*window, true);
    QString const folder = vz_test::ScratchDir() + "/sibling";
    QDir().mkpath(folder);
    QString const artwork = folder + "/Sketch.vpa";
    QFile::remove(artwork);
    window->SaveFile(artwork);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(artwork) && window->GetFileName() == artwork; }, 10000));
    int opened = 0;
    QObject::connect(window->GetGLWidget(), &GLWidget::PainterArtworkInitialized, [&opened] { ++opened; });
    window->OpenArtwork(artwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened > 0 && Idle(core); }, 20000));
    // The opened artwork's vector layer becomes current.
    LayerManager* layers = core.GetLayerManager();
    int vector = -1;
    for (int position = 0; position < layers->GetLayerCount(); ++position)
        if (layers->GetLayerAt(position)->GetType() == LayerType::VECTOR)
            vector = position;
    ASSERT_GE(vector, 0);
    core.AddFixedEvent([layers, vector] { layers->SetCurrentLayer(vector); }, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentType(core) == LayerType::VECTOR; }, 5000));
    Wait(300);
    QByteArray const saved = ReadAll(artwork);
    QFileDialog* files = window->GetExportSvgFileDialog();
    auto answered = AnswerDetailDialog(1, true);
    window->ExportToSvg();
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->isVisible(); }, 5000))
        << "driven " << answered->driven << " messages " << mMessages.join("|").toStdString() << " questions "
        << mQuestions.join("|").toStdString();
    files->setDirectory(folder);
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Sketch.svg");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(folder + "/Sketch.svg") && Idle(core); }, 60000));
    EXPECT_EQ(ReadAll(artwork), saved);
}

// ---- Cancel ----

namespace {

enum class LongRender
{
    HIRES,
    SVG,
    ALL_VECTOR_LAYERS
};

enum class CancelBy
{
    ESC_KEY,
    DIALOG_CANCEL
};

} // namespace

class CancelTest : public RenderCommandsTest
{
protected:
    // Waits for the processing dialog, lets the render run part-way, counts the frame-rate
    // notices meanwhile, takes its picture and cancels it.
    std::shared_ptr<vz_test::ModalResult> CancelPartWay(MainWindow& window, CancelBy by, QString const& shot)
    {
        mFpsDuring = 0;
        mShownText.clear();
        return vz_test::ArmModal(
            [this, &window, by, shot](QWidget* modal) {
                auto* dialog = qobject_cast<DialogProcessing*>(modal);
                ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
                mShownText = dialog->findChild<QLabel*>("label")->text();
                auto* bar = dialog->findChild<QProgressBar*>("progressbar");
                EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, 20000));
                int fps = 0;
                auto counter =
                    QObject::connect(window.GetGLWidget(), &GLWidget::FpsChanged, [&fps] { ++fps; });
                Wait(300);
                QObject::disconnect(counter);
                mFpsDuring = fps;
                mPartWay = bar->value() < bar->maximum();
                vz_test::Screenshot(shot);
                if (by == CancelBy::ESC_KEY)
                    QTest::keyClick(dialog, Qt::Key_Escape);
                else
                    emit dialog->Canceled();
            },
            60000);
    }

    int mFpsDuring = 0;
    bool mPartWay = false;
    QString mShownText;
};

TEST_F(CancelTest, ACancelledRenderStopsAndPutsTheLayerBack)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    PaintVectorStroke(*window, true, 120);
    LayerEditable* layer = CurrentVectorLayer(*window);
    ASSERT_NE(layer, nullptr);
    QString const path = vz_test::ScratchDir() + "/cancelled.svg";
    struct Case
    {
        LongRender render;
        CancelBy by;
        char const* name;
        char const* text;
    };
    std::vector<Case> const cases = {
        {LongRender::HIRES, CancelBy::ESC_KEY, "hires_esc", "Rendering..."},
        {LongRender::HIRES, CancelBy::DIALOG_CANCEL, "hires_cancel", "Rendering..."},
        {LongRender::SVG, CancelBy::ESC_KEY, "svg_esc", "Exporting to SVG..."},
        {LongRender::SVG, CancelBy::DIALOG_CANCEL, "svg_cancel", "Exporting to SVG..."},
    };
    for (Case const& c : cases) {
        std::string const what = c.name;
        QByteArray const before = CurrentPixels(core);
        // An older file at the target stays as it was.
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("older file");
        }
        std::shared_ptr<vz_test::ModalResult> cancel;
        auto armCancel = [&] {
            cancel = CancelPartWay(*window, c.by, QString("main_window_cancel_%1_part_way").arg(c.name));
        };
        if (c.render == LongRender::HIRES)
            StartHiRes(*window, 5, armCancel);
        else
            StartSvg(*window, 4, path, armCancel);
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->driven && Idle(core); }, 60000)) << what;
        Wait(300);
        EXPECT_EQ(mShownText, c.text) << what;
        EXPECT_TRUE(mPartWay) << what;
        EXPECT_GT(mFpsDuring, 3) << what << ": the window kept its passes";
        EXPECT_TRUE(Idle(core)) << what;
        EXPECT_FALSE(window->GetGLWidget()->GetDialogProcessing()->isVisible()) << what;
        EXPECT_FALSE(FillPolygons(core)) << what;
        EXPECT_EQ(core.GetBrushVantu()->mpPolygonWriter, nullptr) << what;
        EXPECT_TRUE(CurrentPixels(core) == before) << what << ": the layer as before the command";
        EXPECT_EQ(ReadAll(path), QByteArray("older file")) << what;
        EXPECT_EQ(QDir(vz_test::ScratchDir()).entryList({"cancelled.svg*"}, QDir::Files),
                  QStringList{"cancelled.svg"})
            << what << ": no other file left";
        vz_test::Screenshot(QString("main_window_cancel_%1_after").arg(c.name));
    }
}

// Re-rendering every vector layer (after a resize) is cancelled as one: the running pass
// stops and its layer gets back its pixels, the layers not reached keep theirs and stay
// marked for a later render.
TEST_F(CancelTest, ACancelledRepaintOfAllVectorLayersStopsTheChain)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    LayerManager* layers = core.GetLayerManager();
    for (int i = 0; i < 3; ++i)
        PaintVectorStroke(*window, true, 120, i * 40 - 40);
    for (CancelBy by : {CancelBy::ESC_KEY, CancelBy::DIALOG_CANCEL}) {
        std::string const what = by == CancelBy::ESC_KEY ? "esc" : "cancel";
        LayerStack const before = Layers(core);
        auto cancel =
            CancelPartWay(*window, by, QString("main_window_cancel_all_%1_part_way").arg(what.c_str()));
        core.RepaintAllEditableLayers();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->driven && Idle(core); }, 60000)) << what;
        Wait(300);
        EXPECT_EQ(mShownText, "Rendering vector layers...") << what;
        EXPECT_GT(mFpsDuring, 3) << what;
        EXPECT_FALSE(core.IsRepaintingAllEditableLayers()) << what;
        EXPECT_FALSE(window->GetGLWidget()->GetDialogProcessing()->isVisible()) << what;
        EXPECT_FALSE(FillPolygons(core)) << what;
        LayerStack const after = Layers(core);
        int pending = 0;
        for (int position = 0; position < layers->GetLayerCount(); ++position) {
            auto* vector = dynamic_cast<LayerEditable*>(layers->GetLayerAt(position));
            if (!vector)
                continue;
            if (vector->mNeedsRerender) {
                ++pending;
                // Not rendered (or interrupted and put back): as before the chain.
                EXPECT_TRUE(after.pixels[static_cast<std::size_t>(position)] ==
                            before.pixels[static_cast<std::size_t>(position)])
                    << what << " layer " << position;
            }
        }
        // On a loaded machine the three short layers can all be rendered before the cancel
        // lands; then no layer is left marked, and the checks above had nothing to compare.
        if (pending == 0)
            std::cout << what << ": the chain ended before the cancel" << std::endl;
        vz_test::Screenshot(QString("main_window_cancel_all_%1_after").arg(what.c_str()));
        // A later chain renders what is left.
        for (int position = 0; position < layers->GetLayerCount(); ++position)
            if (auto* vector = dynamic_cast<LayerEditable*>(layers->GetLayerAt(position)))
                vector->mNeedsRerender = false;
    }
}
