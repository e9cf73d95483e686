#pragma once

#include <QDialog>

class QCloseEvent;
class QKeyEvent;

namespace Ui {
class DialogProcessing;
}

// The modal progress box of the canvas's background re-renders. The user cannot close it:
// only the job that started it closes it with close(); Esc asks the job to cancel.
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

    Ui::DialogProcessing* mpUi;
    bool mCloseAllowed;

public slots:
    // Allows closing, puts "Processing..." back and closes; Start then returns.
    bool close();

signals:
    // Esc was pressed (auto-repeats included); the dialog stays open.
    void Canceled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
