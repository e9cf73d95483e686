#pragma once

// Drives modal windows from inside their exec() and takes screenshots of the test screen.
//
// ArmModal is called before the code that opens a modal window. A zero timer, armed now,
// polls for the application's active modal widget; once it is shown, it waits until the
// window is active (so that window-context shortcuts fire), runs the drive function on it
// and keeps watching: a modal window that is still open when the watchdog runs out is
// closed (its own close slot first, then done(0)), and the result says so.

#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace vz_test {

struct ModalResult
{
    bool driven = false;   // the drive function ran on a modal window
    bool timedOut = false; // the watchdog had to close a window
    QWidget* modal = nullptr;
    // Set by the test when no modal window came: the driver stops polling.
    bool disarmed = false;
};

std::shared_ptr<ModalResult> ArmModal(std::function<void(QWidget* modal)> drive, int watchdogMs = 15000);

// Shows a plain window standing in for the main window, at pos with that size, and waits
// until it is on screen; false when it never was.
bool ShowStandInWindow(QWidget& window, int width, int height, int x = 0, int y = 0);

// Grabs the whole test screen (the dialog over its parent) into
// <build>/screenshots/<name>.png; returns the file's path, empty on failure.
QString Screenshot(QString const& name);
// Saves a widget's own picture (QWidget::grab) beside the screenshots, for offscreen tests.
QString SaveScreenshot(QPixmap const& picture, QString const& name);

} // namespace vz_test
