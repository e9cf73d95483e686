#include "vantu/qt/dialogs/dialog_processing.h"

#include "common/qt/message_box.h"
#include "ui_dialog_processing.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace {

// How long a box may take to be mapped before the job goes on without it drawn: far beyond
// what a loaded machine takes, only so that a box the window system never maps cannot hold
// the job for ever.
constexpr int MAP_CAP_MS = 15000;

// Whether a box has been painted since the window system last exposed it: a picture painted
// before the box is mapped goes nowhere. Wakes the loop that waits for it at each change.
class ExposeWatch : public QObject
{
public:
    ExposeWatch(QWidget* box, QEventLoop* loop)
        : mpBox(box)
        , mpLoop(loop)
    {}

    bool Drawn() const { return mDrawn && mpBox->windowHandle() && mpBox->windowHandle()->isExposed(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The box paints itself while it handles an expose: the expose comes first. An expose
        // that finds the picture painted already only flushes it, with no paint to count (a
        // window manager exposes a box twice as it maps it, and a still bar paints nothing
        // after): marked out of date first, the box paints again as the expose is handled.
        if (event->type() == QEvent::Expose && watched == mpBox->windowHandle()) {
            mDrawn = false;
            mpBox->update();
            mpLoop->quit();
        } else if (event->type() == QEvent::Paint && watched == mpBox) {
            mDrawn = mpBox->windowHandle() && mpBox->windowHandle()->isExposed();
            mpLoop->quit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* mpBox;
    QEventLoop* mpLoop;
    bool mDrawn = false;
};

} // namespace

std::function<void(bool)> g_processing_drawn_hook;

DialogProcessing::DialogProcessing(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui::DialogProcessing)
    , mCloseAllowed(false)
{
    mpUi->setupUi(this);
    connect(mpUi->cancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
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
    DrawOnScreen();
}

void DialogProcessing::DrawOnScreen()
{
    // The window system maps the box when it will, and a picture painted before goes nowhere:
    // the job's work, queued on this thread, would leave the box undrawn (black under its
    // title bar) while it runs. So the loop turns until the box has painted itself on an
    // expose, or since the last one. Behind a window that is not on the screen (minimised)
    // the box may never be mapped: nothing to wait for.
    QWindow* const window = windowHandle();
    QWidget* const behind = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window || (behind && (!behind->windowHandle() || !behind->windowHandle()->isExposed()))) {
        repaint();
        return;
    }
    QEventLoop wait;
    ExposeWatch watch(this, &wait);
    window->installEventFilter(&watch);
    installEventFilter(&watch);
    // Mapped already (shown again before the window system took the hiding): painted now.
    if (window->isExposed())
        repaint();
    QTimer cap;
    cap.setSingleShot(true);
    connect(&cap, &QTimer::timeout, &wait, &QEventLoop::quit);
    cap.start(MAP_CAP_MS);
    while (isVisible() && !watch.Drawn() && cap.isActive())
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    removeEventFilter(&watch);
    window->removeEventFilter(&watch);
    if (g_processing_drawn_hook)
        g_processing_drawn_hook(watch.Drawn());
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

void DialogProcessing::SetOnCancel(std::function<void()> onCancel)
{
    bool const offered = static_cast<bool>(onCancel);
    mOnCancel = std::move(onCancel);
    if (offered) {
        mCancelOffered = true;
        mpUi->cancelButton->setEnabled(true);
        mpUi->cancelButton->show();
    } else {
        mpUi->cancelButton->setEnabled(false);
    }
}

void DialogProcessing::Cancel()
{
    if (!mOnCancel)
        return;
    std::function<void()> const onCancel = std::move(mOnCancel);
    mOnCancel = nullptr;
    mpUi->cancelButton->setEnabled(false);
    mpUi->label->setText(tr("Cancelling..."));
    onCancel();
}

bool DialogProcessing::close()
{
    mCloseAllowed = true;
    mOnCancel = nullptr;
    mCancelOffered = false;
    mpUi->cancelButton->hide();
    mpUi->label->setText(tr("Processing..."));
    return QDialog::close();
}

void DialogProcessing::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (mCancelOffered)
            Cancel();
        else
            emit Canceled();
        return;
    }
    // The window's close keys are the window's: it closes once the job has ended (its close
    // then asks what it always asks).
    if (event->matches(QKeySequence::Quit) || event->matches(QKeySequence::Close)) {
        event->accept();
        if (QWidget* behind = parentWidget())
            QMetaObject::invokeMethod(behind->window(), "close", Qt::QueuedConnection);
        return;
    }
    // Every other key stops here: no key may accept or close the box.
    event->ignore();
}

void DialogProcessing::closeEvent(QCloseEvent* event)
{
    if (mCloseAllowed) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    // The window manager's close of a box that offers Cancel is its Cancel.
    if (mCancelOffered)
        Cancel();
}
