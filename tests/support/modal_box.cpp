/*
 * Acts on modal windows from a timer, because the exec() that opens one blocks its caller while
 * its own event loop still fires timers. ArmModal's poller shares a ModalResult with the test: the
 * test may set disarmed, the poller fills in the rest. The screenshot helpers write PNG files into
 * one build directory.
 */
#include "support/modal_box.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace vz_test {

namespace {

// Invoked by name, so a close slot that a subclass declares itself is found before QWidget's.
// done(0) sends no close event, so a dialog that ignores those still leaves its exec().
void ForceClose(QWidget* modal)
{
    // A window that refuses plain close requests offers its own close slot.
    QMetaObject::invokeMethod(modal, "close");
    if (modal->isVisible())
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(0);
}

} // namespace

std::shared_ptr<ModalResult> ArmModal(std::function<void(QWidget*)> drive, int watchdogMs)
{
    auto result = std::make_shared<ModalResult>();
    // Owned by the application: a poller still armed when its test ends goes with it.
    auto* poll = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    auto watched = std::make_shared<QPointer<QWidget>>();
    clock->start();
    poll->setInterval(10);
    // Captured by copy: the shared pointers keep the state alive after ArmModal has returned.
    QObject::connect(poll, &QTimer::timeout, [=] {
        if (result->disarmed) {
            poll->stop();
            poll->deleteLater();
            return;
        }
        // The clock runs from arming, so time spent before the window opens counts too.
        if (clock->elapsed() > watchdogMs) {
            poll->stop();
            poll->deleteLater();
            if (QWidget* modal = QApplication::activeModalWidget()) {
                result->timedOut = true;
                ForceClose(modal);
            }
            return;
        }
        if (result->driven) {
            // Watch the driven window until it closes.
            if (!*watched || !(*watched)->isVisible()) {
                poll->stop();
                poll->deleteLater();
            }
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Waiting and driving both run events. A tick in between would find driven still false and
        // drive the window twice.
        poll->stop();
        QPointer<QWidget> guard(modal);
        (void)QTest::qWaitForWindowActive(modal, 10000);
        // Null if the window was deleted during the wait; polling then goes on for another one.
        if (guard) {
            result->driven = true;
            result->modal = modal;
            *watched = modal;
            drive(modal);
        }
        poll->start();
    });
    poll->start();
    return result;
}

bool ShowStandInWindow(QWidget& window, int width, int height, int x, int y)
{
    window.setWindowTitle(QStringLiteral("Artwork"));
    window.resize(width, height);
    window.move(x, y);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

QString Screenshot(QString const& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QString();
    // Lets pending paints finish before the grab.
    QApplication::processEvents();
    return SaveScreenshot(screen->grabWindow(0), name);
}

QString SaveScreenshot(QPixmap const& picture, QString const& name)
{
    QString const dir = QStringLiteral(VZ_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    QString const path = dir + "/" + name + ".png";
    return picture.save(path, "PNG") ? path : QString();
}

} // namespace vz_test
