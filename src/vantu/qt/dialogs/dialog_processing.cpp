#include "vantu/qt/dialogs/dialog_processing.h"

#include "common/qt/message_box.h"
#include "ui_dialog_processing.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

DialogProcessing::DialogProcessing(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui::DialogProcessing)
    , mCloseAllowed(false)
{
    mpUi->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowCloseButtonHint) | Qt::CustomizeWindowHint);
    // Without a message-box parent there is nothing to centre on.
    if (QWidget* boxParent = message_box_parent()) {
        QSize const outer = boxParent->size();
        QSize const own = size();
        move((outer.width() - 1) / 2 - (own.width() - 1) / 2,
             (outer.height() - 1) / 2 - (own.height() - 1) / 2);
    }
}

DialogProcessing::~DialogProcessing()
{
    delete mpUi;
}

void DialogProcessing::Start(QString const& text)
{
    Open(text);
    // The job may have ended while the box was being drawn: its close() came first.
    if (!mCloseAllowed)
        exec();
}

void DialogProcessing::Open(QString const& text)
{
    mCloseAllowed = false;
    mpUi->progressbar->setValue(0);
    mpUi->label->setText(text);
    // Modal as exec makes it; exec then finds it shown.
    setAttribute(Qt::WA_ShowModal, true);
    show();
    // The window system maps the box when it will, and a picture painted before goes nowhere:
    // the job's work, queued on this thread, would leave the box undrawn (black) while it runs.
    QDeadlineTimer const cap(2000);
    while (isVisible() && windowHandle() && !windowHandle()->isExposed() && !cap.hasExpired()) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Drawn now, and sent to the window system.
    repaint();
}

void DialogProcessing::SetMaximum(int maximum)
{
    mpUi->progressbar->setMaximum(maximum);
}

void DialogProcessing::IncreaseValue(int step)
{
    mpUi->progressbar->setValue(mpUi->progressbar->value() + step);
}

void DialogProcessing::SetValue(int value)
{
    mpUi->progressbar->setValue(value);
}

void DialogProcessing::SetText(QString const& text)
{
    mpUi->label->setText(text);
}

bool DialogProcessing::close()
{
    mCloseAllowed = true;
    mpUi->label->setText(tr("Processing..."));
    return QDialog::close();
}

void DialogProcessing::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        emit Canceled();
        return;
    }
    // Every other key stops here: no key may accept or close the box.
    event->ignore();
}

void DialogProcessing::closeEvent(QCloseEvent* event)
{
    if (mCloseAllowed)
        QDialog::closeEvent(event);
    else
        event->ignore();
}
