#pragma once

#include <QGuiApplication>
#include <QString>

#include <functional>

// What the stroke re-render shows and asks of the window: the modal processing dialog and
// the mouse buttons held. The canvas widget installs the modal dialog; tests install a
// recording double that does not block. Without one the dialog calls are skipped.
class ProcessingUi
{
public:
    virtual ~ProcessingUi() = default;

    // Sets the bar to 0 and the label, then shows the dialog (modal: returns once closed).
    // The core calls it after a pass, outside every pass (StrokeRerender::ShowProcessing).
    virtual void Start(QString const& text) = 0;
    // As Start without its loop: the dialog is modal and drawn on the screen on return, for a
    // caller that runs a loop of its own (or blocks) until it calls close(). Without a window
    // nothing is shown.
    virtual void Open(QString const& /*text*/) {}
    virtual void SetMaximum(int maximum) = 0;
    virtual void IncreaseValue(int step) = 0;
    // While onCancel is set the box offers to stop the job: a Cancel button, Escape and the
    // window's close run it (once; the job then ends by itself). Empty: the box offers nothing.
    // Set before Open or while the box is up; close() clears it.
    virtual void SetOnCancel(std::function<void()> onCancel) { static_cast<void>(onCancel); }
    virtual void close() = 0;
    // The buttons held now; an undo step is recorded only with none held.
    virtual Qt::MouseButtons MouseButtons() const { return QGuiApplication::mouseButtons(); }
};
