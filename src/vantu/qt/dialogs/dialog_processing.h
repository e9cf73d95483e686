#pragma once

#include <QDialog>

#include <functional>

class QCloseEvent;
class QKeyEvent;

namespace Ui {
class DialogProcessing;
}

// Tests only: called as each wait for a shown box to be drawn on the screen ends, with whether
// it was (false: the wait's cap ran out, or the box closed first).
extern std::function<void(bool drawn)> g_processing_drawn_hook;

// The modal progress box of the window's long jobs. The user cannot close it: only the job
// that started it closes it with close(). Esc asks the job to cancel; a job that can be
// stopped also gets a Cancel button, and the window's close stops it too. The window's own
// close keys ask the window behind to close: it does once the job has ended.
class DialogProcessing : public QDialog
{
    Q_OBJECT

public:
    // Placed once, centred on the size of the message-box parent at this moment.
    explicit DialogProcessing(QWidget* parent);
    ~DialogProcessing() override;

    // Resets the bar, shows the text and runs modally until close(); drawn on the screen
    // before its loop runs anything.
    void Start(QString const& text);
    // As Start, without the loop: returns once the box is modal and drawn on the screen. The
    // caller's own loop (or work) follows until it calls close().
    void Open(QString const& text);
    void SetMaximum(int maximum);
    // The bar ignores a value past its maximum.
    void IncreaseValue(int step);
    void SetValue(int value);
    void SetText(QString const& text);
    // While set, the Cancel button shows, and it, Esc and the window's close run onCancel
    // once (the button is then disabled and the text says the job is being cancelled). Set
    // empty while the box is up: the button stays, disabled. close() takes it away.
    void SetOnCancel(std::function<void()> onCancel);

    Ui::DialogProcessing* mpUi;
    bool mCloseAllowed;

public slots:
    // Allows closing, puts "Processing..." back and closes; Start then returns.
    bool close();

signals:
    // Esc was pressed (auto-repeats included) in a box without a Cancel button; the dialog
    // stays open.
    void Canceled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Turns the loop, without the user's input, until the box has been painted since the
    // window system last exposed it.
    void DrawOnScreen();
    void Cancel();

    std::function<void()> mOnCancel;
    // Whether this showing of the box offers Cancel (its Esc then cancels, nothing else).
    bool mCancelOffered = false;
};
