/*
 * Turns repaint requests into the flags that a worker's run() reads under the mutex.
 */
#include "common/qt/painting_thread.h"

PaintingThread::PaintingThread(PainterInterface* painter, QObject* parent)
    : ThreadBase(parent)
    , mpPainter(painter)
    , mHighQuality(false)
    , mLayerId(0)
    , mDoCreateActionAfterRepaint(true)
{}

void PaintingThread::StartRepaint(int layerId, bool doCreateActionAfterRepaint)
{
    Locker lock(this);
    if (!mEnabled)
        return;
    bool const active = IsActive();
    // A restart already pending is kept; the newer request just replaces the fields that the next
    // pass will read.
    if (active && !mRestart)
        mRestart = CanRestartByStartCall();
    mHighQuality = !active;
    mLayerId = layerId;
    mDoCreateActionAfterRepaint = doCreateActionAfterRepaint;
    MakeLayerCurrent(layerId);
    ThreadBase::Start();
}

bool PaintingThread::ShouldFinish()
{
    Locker lock(this);
    // With mHighQuality now set, this test fails after the extra pass, so it is not repeated
    // endlessly.
    if (!mRestart && !mHighQuality) {
        // The pass that just ended was a preview: render the newest request once more, well.
        mRestart = true;
        mHighQuality = true;
    }
    return ThreadBase::ShouldFinish();
}
