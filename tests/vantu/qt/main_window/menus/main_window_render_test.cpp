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

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace vz_commands;

namespace {

ParameterBool* BrushFlag(CanvasCore& core, BrushVantuParameterIds::Enum id)
{
    return core.Painter().GetBrushVantu()->mParameters.GetBool(id);
}

bool FillPolygons(CanvasCore& core)
{
    ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
    return BrushFlag(core, BrushVantuParameterIds::DO_FILL_POLYGONS)->GetValue();
}

bool Idle(CanvasCore& core)
{
    return !core.Painter().GetStrokeRepaintThreadBase()->IsRunning() &&
           QApplication::activeModalWidget() == nullptr;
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
            ThreadBase::Locker lock(core.Painter().GetStrokeRepaintThreadBase());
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
        auto* layer = dynamic_cast<LayerEditable*>(core.Painter().GetLayerManager()->GetCurrentLayer());
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !layer->mpPath->mPoints.empty() && !core.GetPendingStroke().GetEditable() &&
                       Idle(core);
            },
            WAIT_CAP_MS));
        Wait(300);
    }

    LayerEditable* CurrentVectorLayer(MainWindow& window)
    {
        return dynamic_cast<LayerEditable*>(Core(window).Painter().GetLayerManager()->GetCurrentLayer());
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return files->isVisible(); }, WAIT_CAP_MS));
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
            ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentType(core) == LayerType::VECTOR; }, WAIT_CAP_MS));
        }
        mMessages.clear();
        LayerStack const before = Layers(core);
        int const steps = core.Painter().GetActions()->GetCount();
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
        EXPECT_EQ(core.Painter().GetActions()->GetCount(), steps);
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
    EXPECT_EQ(core.Painter().GetEditor()->GetMod(), EditorMods::PAINT);
    // The finished pass switches polygon fill off; fill and detail stay as the job set them.
    EXPECT_FALSE(FillPolygons(core));
    EXPECT_TRUE(BrushFlag(core, BrushVantuParameterIds::DO_FILL)->GetValue());
    EXPECT_EQ(core.Objects()
                  .brushVantu->mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)
                  ->GetValue(),
              2);
    vz_test::Screenshot("main_window_hires_rendered");

    QString const path = vz_test::ScratchDir() + "/stroke.svg";
    QFile::remove(path);
    StartSvg(*window, 1, path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path) && Idle(core); }, 60000));
    // The writer goes at the end of the export's pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return core.Painter().GetBrushVantu()->mpPolygonWriter == nullptr; },
                                WAIT_CAP_MS))
        << "the export's writer stayed";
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
    int const detail = core.Objects()
                           .brushVantu->mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)
                           ->GetValue();
    window->ExportToSvg(path);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mMessages.isEmpty(); }, WAIT_CAP_MS));
    vz_test::SetEventExceptionHandler(nullptr);
    EXPECT_EQ(mMessages, QStringList{QString("Can not open file for writing: '%1'").arg(path)});
    EXPECT_EQ(core.Painter().GetBrushVantu()->mpPolygonWriter, nullptr);
    EXPECT_FALSE(FillPolygons(core));
    EXPECT_EQ(core.Objects()
                  .brushVantu->mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)
                  ->GetValue(),
              detail);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(core); }, WAIT_CAP_MS));
}

namespace {

// A folder whose file system holds only a few kilobytes: a small tmpfs where this process
// may mount one, else the folder itself under a file-size limit, which fails a write past
// the limit as a full disk does.
class SmallDisk
{
public:
    explicit SmallDisk(QString const& folder)
        : mFolder(folder)
    {
        QDir().mkpath(folder);
        QByteArray const where = QFile::encodeName(folder);
        mMounted = ::mount("tmpfs", where.constData(), "tmpfs", 0, "size=16k") == 0;
        if (!mMounted) {
            signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &mSaved);
            rlimit limit = mSaved;
            limit.rlim_cur = 16 * 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    ~SmallDisk()
    {
        if (mMounted) {
            ::umount(QFile::encodeName(mFolder).constData());
        } else {
            setrlimit(RLIMIT_FSIZE, &mSaved);
            signal(SIGXFSZ, SIG_DFL);
        }
        QDir(mFolder).removeRecursively();
    }
    SmallDisk(SmallDisk const&) = delete;
    SmallDisk& operator=(SmallDisk const&) = delete;

private:
    QString mFolder;
    bool mMounted = false;
    rlimit mSaved = {};
};

} // namespace

// An export that cannot be written (the disk fills up while its polygons are written, or the
// finished document cannot be put in place) ends with the failed write's message: the
// program goes on, the layer shows what it showed, no file or part of one is left, the older
// file stays, and the next export works.
TEST_F(RenderCommandsTest, AFailedSvgWriteSaysSoAndLeavesNoFile)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    PaintVectorStroke(*window, true);
    QByteArray const pixels = CurrentPixels(core);
    int const steps = core.Painter().GetActions()->GetCount();
    QString const folder = vz_test::ScratchDir() + "/small_disk";
    QByteArray const older("older drawing");
    enum class Failure
    {
        FULL_DISK,
        COMMIT
    };
    for (Failure failure : {Failure::FULL_DISK, Failure::COMMIT}) {
        bool const full = failure == Failure::FULL_DISK;
        SCOPED_TRACE(full ? "full disk" : "commit");
        std::unique_ptr<SmallDisk> disk;
        QString path;
        if (full) {
            disk = std::make_unique<SmallDisk>(folder);
            path = folder + "/stroke.svg";
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(older) == older.size());
        } else {
            // A folder in the target's place: the document is written whole, its rename fails.
            QDir(folder).removeRecursively();
            path = folder + "/stroke.svg";
            ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        }
        mMessages.clear();
        window->ExportToSvg(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mMessages.isEmpty() && Idle(core); }, 180000));
        Wait(200);
        // Nothing beside the target: no temporary file, no partial document.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"stroke.svg"});
        if (full)
            EXPECT_EQ(ReadAll(path), older);
        else
            EXPECT_TRUE(QFileInfo(path).isDir());
        disk.reset();
        ASSERT_EQ(mMessages.size(), 1) << mMessages.join("|").toStdString();
        EXPECT_TRUE(mMessages[0].startsWith("Unable to write the SVG file '" + path + "': "))
            << mMessages[0].toStdString();
        // The system's reason: no room left (or the file-size limit), or the folder in the way.
        QStringList const reasons = full ? QStringList{"No space left on device", "File too large"}
                                         : QStringList{"Is a directory", "cannot rename onto"};
        EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](QString const& r) {
            return mMessages[0].contains(r);
        })) << mMessages[0].toStdString();
        EXPECT_EQ(CurrentPixels(core), pixels);
        EXPECT_EQ(core.Painter().GetBrushVantu()->mpPolygonWriter, nullptr);
        EXPECT_FALSE(FillPolygons(core));
        EXPECT_EQ(core.Painter().GetActions()->GetCount(), steps);
        QDir(folder).removeRecursively();
    }
    vz_test::Screenshot("main_window_svg_write_failed");

    // The program goes on: the next export writes its file.
    QString const good = vz_test::ScratchDir() + "/after_failure.svg";
    QFile::remove(good);
    mMessages.clear();
    window->ExportToSvg(good);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(good) && Idle(core); }, 180000));
    EXPECT_TRUE(mMessages.isEmpty()) << mMessages.join("|").toStdString();
    EXPECT_TRUE(ReadAll(good).contains("</svg>"));
    QFile::remove(good);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(artwork) && window->GetFileName() == artwork; },
                                WAIT_CAP_MS));
    int opened = 0;
    QObject::connect(window->GetGLWidget(), &GLWidget::PainterArtworkInitialized, [&opened] { ++opened; });
    window->OpenArtwork(artwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened > 0 && Idle(core); }, WAIT_CAP_MS));
    // The opened artwork's vector layer becomes current.
    LayerManager* layers = core.Painter().GetLayerManager();
    int vector = -1;
    for (int position = 0; position < layers->GetLayerCount(); ++position)
        if (layers->GetLayerAt(position)->GetType() == LayerType::VECTOR)
            vector = position;
    ASSERT_GE(vector, 0);
    core.Painter().AddFixedEvent([layers, vector] { layers->SetCurrentLayer(vector); }, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentType(core) == LayerType::VECTOR; }, WAIT_CAP_MS));
    Wait(300);
    QByteArray const saved = ReadAll(artwork);
    QFileDialog* files = window->GetExportSvgFileDialog();
    auto answered = AnswerDetailDialog(1, true);
    window->ExportToSvg();
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->isVisible(); }, WAIT_CAP_MS))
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
    SVG
};

enum class CancelBy
{
    ESC_KEY,       // Esc typed into the processing dialog
    DIALOG_CANCEL, // the dialog's own cancel
    WINDOW_ESC,    // Esc reaching the main window's key handler
};

char const* Name(CancelBy by)
{
    switch (by) {
        case CancelBy::ESC_KEY:
            return "esc";
        case CancelBy::DIALOG_CANCEL:
            return "cancel";
        case CancelBy::WINDOW_ESC:
            return "window_esc";
    }
    return "";
}

// The stroke re-render thread with passes that can be held between two frames: a pass of the
// layer in mHoldLayer waits from its frame HOLD_FRAME on until the test lets it go or a stop or
// a restart is asked for. A cancel then always lands part-way, however loaded the machine.
class HeldThread : public StrokeRepaintThread
{
public:
    static constexpr int HOLD_FRAME = 5; // the frames before it show on the progress bar

    explicit HeldThread(PainterInterface* painter)
        : StrokeRepaintThread(painter, nullptr)
    {
        // Direct: it runs on the worker between two frames, without the thread's mutex.
        connect(
            this, static_cast<void (PaintingThread::*)(int, int, int, bool)>(&PaintingThread::Progress), this,
            [this](int frame, int, int layerId, bool) { Hold(frame, layerId); }, Qt::DirectConnection);
    }
    ~HeldThread() override
    {
        mHoldLayer = -1;
        Stop();
    }

    std::atomic<int> mHoldLayer{-1};
    std::atomic<bool> mHeld{false};

private:
    void Hold(int frame, int layerId)
    {
        if (layerId != mHoldLayer || frame < HOLD_FRAME)
            return;
        mHeld = true;
        while (mHoldLayer == layerId && !StopAsked())
            QThread::msleep(1);
        mHeld = false;
    }
    bool StopAsked()
    {
        Locker lock(this);
        return mStop || mRestart;
    }
};

HeldThread* HoldRenders(CanvasCore& core)
{
    auto* thread = new HeldThread(&core.Painter());
    core.SetStrokeRepaintThread(std::unique_ptr<StrokeRepaintThread>(thread));
    return thread;
}

} // namespace

class CancelTest : public RenderCommandsTest
{
protected:
    // Waits for the processing dialog and the held pass, counts the frame-rate notices
    // meanwhile, types keys that are shortcuts into the dialog, takes its picture and cancels.
    // beforeCancel runs just before the cancel.
    std::shared_ptr<vz_test::ModalResult> CancelPartWay(MainWindow& window, HeldThread* thread, CancelBy by,
                                                        QString const& shot,
                                                        std::function<void()> beforeCancel = {})
    {
        mFpsDuring = 0;
        mKeysFired = -1;
        mShownText.clear();
        return vz_test::ArmModal(
            [this, &window, thread, by, shot, beforeCancel](QWidget* modal) {
                auto* dialog = qobject_cast<DialogProcessing*>(modal);
                ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
                mShownText = dialog->findChild<QLabel*>("label")->text();
                auto* bar = dialog->findChild<QProgressBar*>("progressbar");
                // The chain's bar counts layers, and its start puts it back to 0 after the first
                // layer began: it shows nothing while that layer renders.
                bool const barMoves =
                    dialog->findChild<QLabel*>("label")->text() != "Rendering vector layers...";
                EXPECT_TRUE(QTest::qWaitFor([&] { return thread->mHeld && (!barMoves || bar->value() > 0); },
                                            WAIT_CAP_MS))
                    << shot.toStdString() << ": held " << thread->mHeld << ", bar " << bar->value();
                int fps = 0;
                auto counter =
                    QObject::connect(window.GetGLWidget(), &GLWidget::FpsChanged, [&fps] { ++fps; });
                // Passes go on under the box; a loaded machine runs them slowly.
                EXPECT_TRUE(QTest::qWaitFor([&fps] { return fps > 3; }, WAIT_CAP_MS))
                    << shot.toStdString() << ": " << fps << " frame-rate notices under the box";
                QObject::disconnect(counter);
                mFpsDuring = fps;
                mPartWay = bar->value() < bar->maximum();
                // Undo, Clear Layer and the Paint tool's keys do nothing while the box is up.
                int fired = 0;
                std::vector<QMetaObject::Connection> triggers;
                for (QAction* action : window.actions())
                    triggers.push_back(QObject::connect(action, &QAction::triggered, [&fired] { ++fired; }));
                for (QKeySequence const& keys :
                     {QKeySequence("Ctrl+Z"), QKeySequence(QKeySequence::Delete), QKeySequence("1")})
                    QTest::keySequence(dialog, keys);
                Wait(100);
                for (auto const& connection : triggers)
                    QObject::disconnect(connection);
                mKeysFired = fired;
                EXPECT_TRUE(dialog->isVisible());
                vz_test::Screenshot(shot);
                if (beforeCancel)
                    beforeCancel();
                switch (by) {
                    case CancelBy::ESC_KEY:
                        QTest::keyClick(dialog, Qt::Key_Escape);
                        break;
                    case CancelBy::DIALOG_CANCEL:
                        emit dialog->Canceled();
                        break;
                    case CancelBy::WINDOW_ESC:
                        QTest::keyClick(&window, Qt::Key_Escape);
                        break;
                }
            },
            60000);
    }

    int mFpsDuring = 0;
    int mKeysFired = -1;
    bool mPartWay = false;
    QString mShownText;
};

TEST_F(CancelTest, ACancelledRenderStopsAndPutsTheLayerBack)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    PaintVectorStroke(*window, true, 40);
    LayerEditable* layer = CurrentVectorLayer(*window);
    ASSERT_NE(layer, nullptr);
    HeldThread* thread = HoldRenders(core);
    QString const path = vz_test::ScratchDir() + "/cancelled.svg";
    struct Case
    {
        LongRender render;
        CancelBy by;
    };
    std::vector<Case> const cases = {
        {LongRender::HIRES, CancelBy::ESC_KEY},     {LongRender::HIRES, CancelBy::DIALOG_CANCEL},
        {LongRender::HIRES, CancelBy::WINDOW_ESC},  {LongRender::SVG, CancelBy::ESC_KEY},
        {LongRender::SVG, CancelBy::DIALOG_CANCEL}, {LongRender::SVG, CancelBy::WINDOW_ESC},
    };
    for (Case const& c : cases) {
        QString const name = QString(c.render == LongRender::HIRES ? "hires_" : "svg_") + Name(c.by);
        std::string const what = name.toStdString();
        QByteArray const before = CurrentPixels(core);
        int const steps = core.Painter().GetActions()->GetCount();
        // An older file at the target stays as it was.
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("older file");
        }
        thread->mHoldLayer = layer->GetId();
        std::shared_ptr<vz_test::ModalResult> cancel;
        auto armCancel = [&] {
            cancel =
                CancelPartWay(*window, thread, c.by, QString("main_window_cancel_%1_part_way").arg(name));
        };
        if (c.render == LongRender::HIRES)
            StartHiRes(*window, 5, armCancel);
        else
            StartSvg(*window, 4, path, armCancel);
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->driven && Idle(core); }, 60000)) << what;
        thread->mHoldLayer = -1;
        // The cancel's end, then a moment for anything it should not have left running.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !window->GetGLWidget()->GetDialogProcessing()->isVisible() && !FillPolygons(core) &&
                       core.Painter().GetBrushVantu()->mpPolygonWriter == nullptr;
            },
            WAIT_CAP_MS))
            << what;
        Wait(300);
        EXPECT_EQ(mShownText, c.render == LongRender::HIRES ? "Rendering..." : "Exporting to SVG...") << what;
        EXPECT_TRUE(mPartWay) << what;
        EXPECT_GT(mFpsDuring, 3) << what << ": the window kept its passes";
        EXPECT_EQ(mKeysFired, 0) << what;
        EXPECT_TRUE(Idle(core)) << what;
        EXPECT_FALSE(window->GetGLWidget()->GetDialogProcessing()->isVisible()) << what;
        EXPECT_FALSE(FillPolygons(core)) << what;
        EXPECT_EQ(core.Painter().GetBrushVantu()->mpPolygonWriter, nullptr) << what;
        EXPECT_TRUE(CurrentPixels(core) == before) << what << ": the layer as before the command";
        EXPECT_EQ(core.Painter().GetActions()->GetCount(), steps) << what;
        EXPECT_EQ(ReadAll(path), QByteArray("older file")) << what;
        EXPECT_EQ(QDir(vz_test::ScratchDir()).entryList({"cancelled.svg*"}, QDir::Files),
                  QStringList{"cancelled.svg"})
            << what << ": no other file left";
        vz_test::Screenshot(QString("main_window_cancel_%1_after").arg(name));
    }
}

// Re-rendering every vector layer (after a resize) is cancelled as one: the layers rendered
// keep their new pixels, the interrupted one gets back its pixels, those not reached keep
// theirs; the last two stay marked for a later render. The chain is held at one layer's pass.
TEST_F(CancelTest, ACancelledRepaintOfAllVectorLayersStopsTheChain)
{
    auto window = Start();
    CanvasCore& core = Core(*window);
    LayerManager* layers = core.Painter().GetLayerManager();
    for (int i = 0; i < 3; ++i)
        PaintVectorStroke(*window, true, 16, i * 40 - 40);
    HeldThread* thread = HoldRenders(core);
    auto vectorLayer = [&](int position) {
        return dynamic_cast<LayerEditable*>(layers->GetLayerAt(position));
    };
    for (int position = 0; position < 3; ++position)
        ASSERT_NE(vectorLayer(position), nullptr);
    // Pixels no render gives, standing in for the scaled pixels a resize leaves.
    auto scribble = [&] {
        core.Painter().AddFixedEvent(
            [&] {
                for (int position = 0; position < 3; ++position) {
                    Image* image = vectorLayer(position)->GetImage();
                    image->Fill({40, 80, 120, 255});
                    image->AddModifiedRect(
                        BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
                    layers->RecompositeLayer(vectorLayer(position));
                }
            },
            true);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return vectorLayer(2)->GetImage()->GetPixels()[0].r == 40; }, WAIT_CAP_MS));
        Wait(100);
    };

    struct Case
    {
        CancelBy by;
        int held;      // the position of the layer whose pass is held
        bool passEnds; // the held pass is let go and ends before the cancel reaches the window
    };
    std::vector<Case> const cases = {
        {CancelBy::ESC_KEY, 1, false},
        {CancelBy::DIALOG_CANCEL, 1, false},
        {CancelBy::WINDOW_ESC, 0, false},
        {CancelBy::WINDOW_ESC, 2, true},
    };
    for (Case const& c : cases) {
        std::string const what = std::string(Name(c.by)) + " at layer " + std::to_string(c.held) +
                                 (c.passEnds ? " after its pass ended" : "");
        scribble();
        LayerStack const before = Layers(core);
        thread->mHoldLayer = vectorLayer(c.held)->GetId();
        std::function<void()> letTheHeldPassEnd;
        if (c.passEnds)
            letTheHeldPassEnd = [thread] {
                // Its end is not yet handled by the window when the Esc arrives.
                thread->mHoldLayer = -1;
                thread->wait();
            };
        auto cancel = CancelPartWay(
            *window, thread, c.by,
            QString("main_window_cancel_all_%1_%2_part_way").arg(Name(c.by)).arg(c.held), letTheHeldPassEnd);
        core.Rerender().RepaintAllEditableLayers();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->driven && Idle(core); }, 60000)) << what;
        thread->mHoldLayer = -1;
        // The cancel's end, then a moment for anything it should not have left running.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !window->GetGLWidget()->GetDialogProcessing()->isVisible() && !FillPolygons(core) &&
                       !core.Rerender().IsRepaintingAllEditableLayers();
            },
            WAIT_CAP_MS))
            << what;
        Wait(300);
        EXPECT_EQ(mShownText, "Rendering vector layers...") << what;
        EXPECT_GT(mFpsDuring, 3) << what;
        EXPECT_EQ(mKeysFired, 0) << what;
        EXPECT_FALSE(core.Rerender().IsRepaintingAllEditableLayers()) << what;
        EXPECT_FALSE(window->GetGLWidget()->GetDialogProcessing()->isVisible()) << what;
        EXPECT_FALSE(FillPolygons(core)) << what;
        LayerStack const after = Layers(core);
        for (int position = 0; position < layers->GetLayerCount(); ++position) {
            auto const p = static_cast<std::size_t>(position);
            LayerEditable* vector = position < 3 ? vectorLayer(position) : nullptr;
            if (!vector) {
                EXPECT_TRUE(after.pixels[p] == before.pixels[p]) << what << ": bitmap layer " << position;
                continue;
            }
            bool const rendered = position < c.held || (c.passEnds && position == c.held);
            EXPECT_EQ(vector->mNeedsRerender, !rendered) << what << ": layer " << position;
            EXPECT_EQ(after.pixels[p] == before.pixels[p], !rendered) << what << ": layer " << position;
        }
        vz_test::Screenshot(QString("main_window_cancel_all_%1_%2_after").arg(Name(c.by)).arg(c.held));
    }

    // A later chain, not held, renders every layer.
    scribble();
    LayerStack const before = Layers(core);
    auto watchdog = vz_test::ArmModal([](QWidget*) {}, 60000);
    core.Rerender().RepaintAllEditableLayers();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !core.Rerender().IsRepaintingAllEditableLayers() && Idle(core); }, 60000));
    EXPECT_FALSE(watchdog->timedOut);
    LayerStack const after = Layers(core);
    for (int position = 0; position < 3; ++position) {
        EXPECT_FALSE(vectorLayer(position)->mNeedsRerender) << position;
        EXPECT_FALSE(after.pixels[static_cast<std::size_t>(position)] ==
                     before.pixels[static_cast<std::size_t>(position)])
            << position;
    }
}
