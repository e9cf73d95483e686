/*
 * Turns desktop file-open events into OpenArtwork calls and keeps critical_error and
 * std::exception from leaving the event dispatch. event() stores the name and calls OpenFile(),
 * which re-arms its own timer while mpMainWindow is null.
 */
#include "vantu/qt/app/application.h"

#include "common/qt/critical_error.h"
#include "common/qt/message_box.h"
#include "vantu/qt/file_commands.h"

#include <QFileOpenEvent>
#include <QTimer>

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{}

Application::~Application() = default;

bool Application::event(QEvent* event)
{
    if (event->type() != QEvent::FileOpen)
        return QApplication::event(event);
    mFileToOpen = static_cast<QFileOpenEvent*>(event)->file();
    OpenFile();
    return true;
}

void Application::OpenFile()
{
    if (mpMainWindow) {
        mpMainWindow->OpenArtwork(mFileToOpen);
        return;
    }
    // Each early request keeps its own retry; a retry opens whatever name is current then.
    QTimer::singleShot(200, this, SLOT(OpenFile()));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (critical_error const& e) {
        // Recorded as well because exit() has no effect while no event loop runs, as during the
        // start-up's processEvents() passes; run_guarded polls the flag there.
        mFatalErrorSeen = true;
        show_critical_message(QString::fromUtf8(e.what()));
        QCoreApplication::exit(1);
        return false;
    } catch (std::exception const& e) {
        show_critical_message(exception_message(e));
        return false;
    }
}
