// A child process for the crash tests of the auto-save copy and of the export: the main
// window as the entry point builds it, driven by a script of steps given as arguments. Every
// step announces itself on standard output, so that the parent can kill the process at a
// chosen moment.
//
//   answer:yes|no|hold  how the questions are answered from now on; hold never returns
//   paint:<dy>          a stroke dragged across the canvas with the real pointer, waited out
//   new:<w>x<h>         a new artwork of that size without margin, then "new"
//   noise:<seed>        the current layer filled with opaque noise of that seed, then "noise"
//   export-layer:<path> "export-start", the current layer exported to path as the export
//                       dialog's acceptance does, "export-done <milliseconds>"
//   dump:<folder>       every layer as <folder>/layer_<i>.png (its bytes unconverted), then
//                       "title <window title>" and "saved <saved> <saved as artwork>"
//   copy                "copy-start", the auto-save copy, "copy-done <milliseconds>"
//   copy-hold           "copy-start", the auto-save copy stopped once its temporary file is
//                       written, before it takes the copy's place: "copy-written", then
//                       nothing until killed
//   open:<path>         the open command, then "opened" once the title names the file
//   quit:<status>       0: the window is closed as the user closes it; else the loop ends
//                       with that status
//   wait                "waiting", then nothing until killed
//
// Before the script: "copy-path <path>"; every question asked: "question <text>"; after a
// question answered Yes: "answered". A wait of a step that runs out says "timed out <what>" and
// ends the process with status 3: the parent, waiting for the step's word, fails there.
#include "common/qt/atomic_file.h"
#include "common/qt/identity.h"
#include "support/noise_picture.h"
#include "support/panels/xtest_pointer.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

enum class Answer
{
    YES,
    NO,
    HOLD
};
Answer sAnswer = Answer::NO;

void Say(QString const& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void TimedOut(char const* what)
{
    Say(QStringLiteral("timed out ") + QLatin1String(what));
    std::_Exit(3);
}

void Await(std::function<bool()> const& condition, int ms, char const* what)
{
    if (!QTest::qWaitFor(condition, ms))
        TimedOut(what);
}

CanvasCore& Core(MainWindow& window)
{
    return window.GetGLWidget()->GetCore();
}

// Every layer's pixels, one after another.
QByteArray LayerBytes(MainWindow& window)
{
    QByteArray out;
    LayerManager* layers = Core(window).Painter().GetLayerManager();
    for (int i = 0; i < layers->GetLayerCount(); ++i)
        if (auto const* layer = dynamic_cast<LayerBitmap const*>(layers->GetLayerAt(i)))
            out.append(reinterpret_cast<char const*>(layer->GetImage()->GetPixels()),
                       layer->GetImage()->GetWidth() * layer->GetImage()->GetHeight() * 4);
    return out;
}

void Paint(MainWindow& window, int dy)
{
    GLWidget* canvas = window.GetGLWidget();
    QPoint const start = canvas->mapToGlobal(canvas->rect().center()) + QPoint(-120, dy - 40);
    vz_test::xtest_move(start);
    QTest::qWait(60);
    vz_test::xtest_left_button(true);
    for (int i = 1; i <= 12; ++i) {
        vz_test::xtest_move(start + QPoint(18 * i, 6 * i));
        QTest::qWait(40);
    }
    vz_test::xtest_left_button(false);
    // The stroke's trail fades out in the passes after the release: the pixels stand still
    // for a while once it has.
    CanvasCore& core = Core(window);
    Await([&core] { return !core.GetPendingStroke().GetBitmap(); }, 20000, "the stroke's end");
    QByteArray before = LayerBytes(window);
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(250);
        QByteArray now = LayerBytes(window);
        if (now == before)
            return;
        before = std::move(now);
    }
    TimedOut("the stroke's pixels standing still");
}

void Dump(MainWindow& window, QString const& folder)
{
    QDir().mkpath(folder);
    LayerManager* layers = Core(window).Painter().GetLayerManager();
    for (int i = 0; i < layers->GetLayerCount(); ++i) {
        auto const* layer = dynamic_cast<LayerBitmap const*>(layers->GetLayerAt(i));
        if (!layer)
            continue;
        Image const& image = *layer->GetImage();
        QImage const bytes(reinterpret_cast<uchar const*>(image.GetPixels()), image.GetWidth(),
                           image.GetHeight(), image.GetWidth() * 4, QImage::Format_RGBA8888);
        bytes.save(QStringLiteral("%1/layer_%2.png").arg(folder).arg(i));
    }
    Say(QStringLiteral("title ") + window.windowTitle());
    Say(QStringLiteral("saved %1 %2")
            .arg(int(Core(window).Painter().IsSaved()))
            .arg(int(Core(window).Painter().IsSavedInArtworkFormat())));
}

// Runs the steps; returns without quitting only for quit:0, whose close ends the loop.
void SetAnswer(QString const& value)
{
    sAnswer = value == QLatin1String("yes")    ? Answer::YES
              : value == QLatin1String("hold") ? Answer::HOLD
                                               : Answer::NO;
}

void RunScript(MainWindow& window, QStringList const& steps)
{
    for (QString const& step : steps) {
        QString const name = step.section(QLatin1Char(':'), 0, 0);
        QString const value = step.section(QLatin1Char(':'), 1);
        if (name == QLatin1String("answer")) {
            SetAnswer(value);
        } else if (name == QLatin1String("paint")) {
            Paint(window, value.toInt());
            Say(QStringLiteral("painted"));
        } else if (name == QLatin1String("dump")) {
            Dump(window, value);
        } else if (name == QLatin1String("new")) {
            window.SetupNewArtwork(value.section(QLatin1Char('x'), 0, 0).toInt(),
                                   value.section(QLatin1Char('x'), 1).toInt(), 0, 0);
            Say(QStringLiteral("new"));
        } else if (name == QLatin1String("noise")) {
            auto* layer =
                dynamic_cast<LayerBitmap*>(Core(window).Painter().GetLayerManager()->GetCurrentLayer());
            Image& image = *layer->GetImage();
            std::vector<std::uint8_t> const noise = vz_test::opaque_noise(image.GetCount(), value.toUInt());
            std::memcpy(image.GetPixels(), noise.data(), noise.size());
            image.AddModifiedRect(BoundingBox<int>{0, 0, image.GetWidth() - 1, image.GetHeight() - 1});
            Say(QStringLiteral("noise"));
        } else if (name == QLatin1String("export-layer")) {
            Say(QStringLiteral("export-start"));
            QElapsedTimer timer;
            timer.start();
            window.GetExportLayerFileDialog()->selectFile(value);
            emit window.GetExportLayerFileDialog()->accepted();
            // The export runs in the next pass; this runs right after it.
            bool done = false;
            Core(window).Painter().AddFixedEvent([&done] { done = true; }, true);
            Await([&done] { return done; }, 120000, "the export");
            Say(QStringLiteral("export-done %1").arg(timer.elapsed()));
        } else if (name == QLatin1String("copy")) {
            Say(QStringLiteral("copy-start"));
            QElapsedTimer timer;
            timer.start();
            AutoSaver::GetInstance()->Save();
            Say(QStringLiteral("copy-done %1").arg(timer.elapsed()));
        } else if (name == QLatin1String("copy-hold")) {
            Say(QStringLiteral("copy-start"));
            g_atomic_file_before_check = [](QString const&) {
                Say(QStringLiteral("copy-written"));
                for (;;)
                    QThread::sleep(1);
            };
            AutoSaver::GetInstance()->Save();
        } else if (name == QLatin1String("open")) {
            window.OpenArtwork(value);
            QString const file = QFileInfo(value).fileName();
            Await([&] { return window.windowTitle().contains(file); }, 30000, "the open");
            Say(QStringLiteral("opened"));
        } else if (name == QLatin1String("quit")) {
            if (value.toInt() == 0) {
                window.close();
                return;
            }
            QCoreApplication::exit(value.toInt());
            return;
        } else if (name == QLatin1String("wait")) {
            Say(QStringLiteral("waiting"));
            for (;;)
                QTest::qWait(1000);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Orlenta");
    QCoreApplication::setApplicationName(get_application_title());
    QCoreApplication::setApplicationVersion(get_version_string());
    QStringList steps = QCoreApplication::arguments().mid(1);
    // Leading answers hold for the recovery question, which comes before the script runs.
    while (!steps.isEmpty() && steps.front().startsWith(QLatin1String("answer:")))
        SetAnswer(steps.takeFirst().section(QLatin1Char(':'), 1));
    Say(QStringLiteral("copy-path ") + AutoSaver::GetInstance()->GetFileName());

    MainWindow::sAskHook = [](QString const& question) {
        Say(QStringLiteral("question ") + question.section(QLatin1Char('\n'), 0, 0));
        if (sAnswer == Answer::HOLD) {
            // As a box left open: the process is killed while it waits.
            for (;;)
                QThread::sleep(1);
        }
        if (sAnswer == Answer::YES) {
            Say(QStringLiteral("answered"));
            return int(DialogQuestion::Yes);
        }
        return int(DialogQuestion::No);
    };

    auto window = std::make_unique<MainWindow>();
    window->move(0, 0);
    window->show();
    window->SplashScreenOnClose();
    window->StartPeriodicUpdate();
    bool firstPass = false;
    QTimer::singleShot(0, [&] {
        CanvasCore& core = Core(*window);
        Await([&core] { return core.IsPainterCoreInitialized(); }, 60000, "the painting core");
        // The recovery offer runs after the first pass after the hand-over, over its frame;
        // this runs after it.
        core.Painter().AddFixedEvent(
            [&core, &firstPass] { core.RunAfterPass([&firstPass] { firstPass = true; }); }, true);
        Await([&firstPass] { return firstPass; }, 60000, "the first pass");
        RunScript(*window, steps);
    });
    int const result = application.exec();
    window.reset();
    if (result == 0)
        AutoSaver::GetInstance()->Remove();
    Say(QStringLiteral("exit %1").arg(result));
    return result;
}
