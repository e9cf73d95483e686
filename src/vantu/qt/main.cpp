// The entry point: the application's identity, the main window, the event loop.
#include "common/qt/critical_error.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/main_window.h"

#include <QApplication>
#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Orlenta");
    QCoreApplication::setApplicationName(get_application_title());
    QCoreApplication::setApplicationVersion(get_version_string());
    QStringList const arguments = QCoreApplication::arguments();
    try {
        std::unique_ptr<MainWindow> window(new MainWindow());
        if (argc == 2) {
            QString const path = QString::fromUtf8(argv[1]);
            if (QFile::exists(path))
                window->OpenArtwork(path);
        }
        window->show();
        // No splash screen yet: it is closed from the start, so no pass waits for the
        // drawing to finish.
        window->SplashScreenOnClose();
        window->StartPeriodicUpdate();
        window->ParseArgs(arguments);
        int const result = application.exec();
        window.reset();
        // Only a clean end drops the auto-save copy: after a fatal error it is what the next
        // start offers back.
        if (result == 0)
            AutoSaver::GetInstance()->Remove();
        return result;
    } catch (critical_error const& e) {
        show_critical_message(QString::fromUtf8(e.what()));
        std::exit(1);
    } catch (std::exception const& e) {
        show_critical_message(exception_message(e));
        return 0;
    }
}
