#include "vantu/qt/core/processing_box.h"

#include "common/qt/if_alive.h"
#include "common/qt/qmutex_log.h"
#include "common/qt/scoped_guard.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/processing_ui.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

ProcessingBox::ProcessingBox(CanvasCore& core, QString text)
    : mCore(core)
    , mpUi(core.GetProcessingUi())
    , mText(std::move(text))
{}

ProcessingBox::~ProcessingBox()
{
    if (mShown)
        mpUi->close();
}

bool ProcessingBox::OutsidePasses(CanvasCore& core)
{
    QMutexLog& mainLoop = core.GetMainLoopMutex();
    if (!mainLoop.tryLock(0))
        return false;
    mainLoop.unlock();
    return true;
}

bool ProcessingBox::CanRunAside() const
{
    return mpUi && OutsidePasses(mCore);
}

void ProcessingBox::Show()
{
    if (mShown || !mpUi)
        return;
    mShown = true;
    mpUi->SetMaximum(mTotal);
    mShownTotal = mTotal;
    if (mOnCancel)
        mpUi->SetOnCancel(mOnCancel);
    mpUi->Open(mText);
    mShownDone = 0;
    // What was done before the box came.
    SetProgress(mDone, mTotal);
}

void ProcessingBox::SetCancel(std::function<void()> onCancel)
{
    bool const wasOffered = static_cast<bool>(mOnCancel);
    mOnCancel = std::move(onCancel);
    if (mShown && (wasOffered || mOnCancel))
        mpUi->SetOnCancel(mOnCancel);
}

void ProcessingBox::SetProgress(int done, int total)
{
    // The reports of a worker's threads may arrive out of order: the bar never goes back.
    mTotal = total;
    mDone = std::max(mDone, done);
    if (!mShown)
        return;
    if (mTotal != mShownTotal) {
        mpUi->SetMaximum(mTotal);
        mShownTotal = mTotal;
    }
    if (mDone > mShownDone) {
        mpUi->IncreaseValue(mDone - mShownDone);
        mShownDone = mDone;
    }
}

void ProcessingBox::RunAside(std::function<void(JobProgress const&)> const& work, int showAfterMs)
{
    mCore.HoldPasses(true);
    ScopedGuard release([this] { mCore.HoldPasses(false); });
    QEventLoop loop;
    // Receives the worker's reports on this thread; its end comes after them.
    QObject receiver;
    bool ended = false;
    QTimer showing;
    showing.setSingleShot(true);
    if (!mShown && showAfterMs >= 0) {
        QObject::connect(&showing, &QTimer::timeout, &receiver, [this, &loop] {
            Show();
            // The loop again, now with the user's input: the modal box takes it.
            loop.quit();
        });
        showing.start(showAfterMs);
    }
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work([&receiver, this](int done, int total) {
                post_queued(&receiver, [this, done, total] { SetProgress(done, total); });
            });
        } catch (...) {
            failure = std::current_exception();
        }
        post_queued(&receiver, [&ended, &loop] {
            ended = true;
            loop.quit();
        });
    });
    {
        // Whatever leaves the loop, the worker is waited for: it uses what lives here.
        ScopedGuard join([&worker] { worker.join(); });
        while (!ended)
            loop.exec(mShown ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
    if (failure)
        std::rethrow_exception(failure);
}
