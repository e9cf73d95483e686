#pragma once

#include <QApplication>
#include <QString>

class ArtworkOpener;

// The process's application object. File-open requests of the desktop are handed to the main
// window, or retried every 200 ms until the entry point has made it known; exceptions that
// reach the event dispatch are shown (a fatal one also ends the event loop with status 1).
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

    // The main window's file commands: set once, immediately before the event loop; not owned.
    ArtworkOpener* mpMainWindow = nullptr;
    // The file of the latest file-open request.
    QString mFileToOpen;

    bool notify(QObject* receiver, QEvent* event) override;

    // True once a fatal error reached notify: the start-up stops instead of going on into a
    // loop that nobody asked to run.
    bool FatalErrorSeen() const { return mFatalErrorSeen; }

public slots:
    void OpenFile();

protected:
    bool event(QEvent* event) override;

private:
    bool mFatalErrorSeen = false;
};
