#include "vantu/qt/app/run_application.h"

#include "common/qt/atomic_file.h"
#include "common/qt/critical_error.h"
#include "common/qt/data_location.h"
#include "common/qt/dbg.h"
#include "common/qt/elapsed.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/resident_libraries.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/online/online_resources.h"
#include "vantu/qt/app/application.h"
#include "vantu/qt/app/general_style.h"
#include "vantu/qt/app/splash_screen.h"
#include "vantu/qt/app/user_data_folders.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/dialogs/dialogs_resources.h"
#include "vantu/qt/file_commands.h"
#include "vantu/qt/main_window.h"
#include "vantu/qt/panels/panels_resources.h"

#include <QFontDatabase>
#include <QGLFormat>
#include <QLocale>
#include <QStringList>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <future>
#include <memory>

// Static libraries keep their resources only when something registers them, and a missing
// stylesheet, font or logo fails silently: register every one before the style is made.
static void init_all_resources()
{
    Q_INIT_RESOURCE(app_resources);
    Q_INIT_RESOURCE(cursors_resources);
    Q_INIT_RESOURCE(layers_resources);
    init_online_resources();
    init_panels_resources();
    init_dialogs_resources();
}

namespace {

// Address-sanitizer builds only: the leak check at exit must still name the GL driver's
// allocations, which it cannot once the driver is unloaded with the application object.
void keep_libraries_for_leak_check()
{
#if defined(__SANITIZE_ADDRESS__)
    keep_loaded_libraries_resident();
#endif
}

// The objects of the guarded stretch, destroyed in reverse order of their making: the main
// window first, the splash screen after the main window.
struct GuardedObjects
{
    std::unique_ptr<QFont> mpFont;
    std::unique_ptr<SplashScreen> mpSplash;
    std::unique_ptr<QGLFormat> mpFormat;
    std::unique_ptr<QStringList> mpArguments;
    std::unique_ptr<MainWindow> mpMainWindow;

    void TearDown()
    {
        mpMainWindow.reset();
        mpArguments.reset();
        mpFormat.reset();
        mpSplash.reset();
        mpFont.reset();
    }
};

void write_application_location()
{
    QString const text = GetProgramFilePath() + "\n";
    try {
        write_file_atomically(GetDataLocation() + "/Data/app_location.dat", text.toLocal8Bit());
    } catch (std::exception const&) {
        // An unwritable data folder was reported when the folders were prepared.
    }
}

void install_font(GuardedObjects& objects)
{
    int const id = QFontDatabase::addApplicationFont(":/fonts/Ubuntu-R.ttf");
    // The compiled-in face is a stand-in that reports its own family: let "Ubuntu", which the
    // stylesheet names too, reach it.
    QStringList const families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (!families.isEmpty() && families.first() != "Ubuntu")
        QFont::insertSubstitution("Ubuntu", families.first());
    objects.mpFont.reset(new QFont("Ubuntu", -1, -1, false));
    QApplication::setFont(*objects.mpFont);
}

// Steps 10 to 37; returns the exit status. Throws what the start-up or the loop throws.
int run_guarded(Application& application, StartupHooks const& hooks, SetupStepTimer& timer, int argc,
                char** argv, GuardedObjects& objects)
{
    if (hooks.mGuardedStart)
        hooks.mGuardedStart(application);
    LoadStyleSheet(":/stylesheets/stylesheet_vantu.qss");
    timer.Line("4");

    install_font(objects);
    timer.Line("5");

    // The default folders are copied while the splash comes up; the main window's panels list
    // them, so the window waits for the copy (t9). A failure reaches the handlers from get().
    std::future<void> folders = std::async(std::launch::async, [] { PrepareUserDataFolders(); });
    timer.Line("6");
    timer.Line("7");

    objects.mpSplash.reset(new SplashScreen());
    objects.mpSplash->show();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (application.FatalErrorSeen())
        return 1;
    timer.Line("8");

    objects.mpFormat.reset(new QGLFormat(QGLFormat::defaultFormat()));
    objects.mpFormat->setSampleBuffers(false);
    objects.mpFormat->setDepth(false);
    QGLFormat::setDefaultFormat(*objects.mpFormat);
    objects.mpArguments.reset(new QStringList(QCoreApplication::arguments()));
    folders.get();
    timer.Line("9");

    write_application_location();

    timer.Restart();
    objects.mpMainWindow.reset(new MainWindow());
    MainWindow* const window = objects.mpMainWindow.get();
    // The window's own options are read by ParseArgs; anything else names a file, opened
    // once the event loop runs (below). One that is missing is refused by the open job.
    QString commandLineFile;
    if (argc == 2) {
        QString const path = QString::fromUtf8(argv[1]);
        if (path != "-disable-debug" && path != "-replay-mouse")
            commandLineFile = path;
    }
    timer.Line("10");

    SplashScreen* const splash = objects.mpSplash.get();
    if (SplashScreen::PausesCanvasUpdates()) {
        QObject::connect(splash, SIGNAL(OnClose()), window, SLOT(StartPeriodicUpdate()));
        QObject::connect(window, SIGNAL(RefreshSplashScreen()), splash, SLOT(HideAndShow()));
    } else {
        window->StartPeriodicUpdate();
    }
    QObject::connect(splash, SIGNAL(OnClose()), window, SLOT(SplashScreenOnClose()));
    window->show();
    splash->CloseAfterTimeout();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (application.FatalErrorSeen())
        return 1;
    timer.Line("11");

    window->ParseArgs(*objects.mpArguments);
    timer.Line("12");

    window->activateWindow();
    QApplication::setActiveWindow(window);
    timer.Line("13");

    keep_libraries_for_leak_check();
    application.mpMainWindow = &window->GetFileCommands();
    // The canvas's first passes run inside the window's first paint, which the start-up's
    // show() and event passes deliver: a refusal's modal box opened there stayed unpainted
    // (black, or not on the screen at all), and held the start-up, with the splash's display
    // timer not yet armed, until it was answered. Posted from the running loop, the open and
    // its box come in a pass of their own.
    if (!commandLineFile.isEmpty())
        QTimer::singleShot(0, window, [window, commandLineFile] {
            window->GetFileCommands().OpenCommandLineFile(commandLineFile);
        });
    if (hooks.mBeforeExec)
        hooks.mBeforeExec(application, *window);
    int const result = application.exec();
    objects.TearDown();
    // Only a clean end drops the auto-save copy: after a fatal error it is what the next start
    // offers back.
    if (result == 0)
        AutoSaver::GetInstance()->Remove();
    return result;
}

} // namespace

int RunApplication(int& argc, char** argv, StartupHooks const& hooks)
{
    // The literal path: the compiler's own __FILE__ is absolute in this build.
    SetupStepTimer timer("main", "../src/vantu/qt/main.cpp");
    Dbg::GetInstance()->mDebugEnabled = false;
    // Declared first, destroyed last; the style it owns goes with it.
    Application application(argc, argv);
    if (hooks.mAfterApplication)
        hooks.mAfterApplication(application);
    timer.Line("1");

    if (!QGLFormat::hasOpenGL()) {
        keep_libraries_for_leak_check();
        show_critical_message(
            QObject::tr("We are sorry, but %1 is unable to start, because your system has no OpenGL support.")
                .arg(get_application_title()));
        return 0;
    }
    QCoreApplication::setOrganizationName("Orlenta");
    QCoreApplication::setOrganizationDomain(QUrl(get_website_url()).host());
    QCoreApplication::setApplicationName(get_application_title());
    QCoreApplication::setApplicationVersion(get_version_string());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    timer.Line("2");

    init_all_resources();
    // Presets and gradients keep their records in a PNG comment: without its reader the panels
    // would list none of them and could save none.
    register_png_comment_handler();
    GeneralStyle* const style = new GeneralStyle();
    style->setBaseStyle(QStyleFactory::create("plastique"));
    // The application owns the style from here and deletes it once, before itself.
    QApplication::setStyle(style);
    timer.Line("3");

    GuardedObjects objects;
    try {
        int const result = run_guarded(application, hooks, timer, argc, argv, objects);
        objects.TearDown();
        return result;
    } catch (critical_error const& e) {
        keep_libraries_for_leak_check();
        objects.TearDown();
        show_critical_message(QString::fromUtf8(e.what()));
        std::exit(1);
    } catch (std::exception const& e) {
        keep_libraries_for_leak_check();
        objects.TearDown();
        show_critical_message(exception_message(e));
        return 0;
    }
}
