#pragma once

#include "common/qt/thread_base.h"

class PainterInterface;

// Worker that repaints one layer of the artwork. A request made while the thread is idle
// is rendered at high quality; one made while a pass runs is rendered at low quality
// first and followed by one high-quality pass (see ShouldFinish).
//
// run() of a subclass follows this protocol:
// 1. Lock; copy the request (its own data, mLayerId, mHighQuality,
//    mDoCreateActionAfterRepaint); emit RepaintStarted(); unlock.
// 2. Between work units lock and test mRestart and mStop; when either is set, unlock and end
//    the pass early; else unlock, do the unit and emit Progress.
// 3. At the end lock; when mRestart or mStop is set emit Progress(-1, 1, id, highQuality);
//    emit RepaintFinished; call ShouldFinish; unlock; return when it gave true, else go to 1.
class PaintingThread : public ThreadBase
{
    Q_OBJECT

public:
    PaintingThread(PainterInterface* painter, QObject* parent);

    // The request entry point, called with or without the mutex held. Does nothing while
    // disabled.
    void StartRepaint(int layerId, bool doCreateActionAfterRepaint);

    // Called by run() instead of ThreadBase::ShouldFinish: a low-quality pass that ended
    // without a pending restart is followed by one high-quality pass.
    bool ShouldFinish();

    // Fills the layer's image with transparent black when it is a bitmap layer.
    virtual void ClearLayer(int layerId) = 0;
    // Marks the whole image of a bitmap layer as changed and re-composites it; then lets
    // every layer update its parameters.
    virtual void InvalidateLayer(int layerId) = 0;

    // The layer of the newest request, which a running pass renders; read it under the lock.
    int GetRequestedLayerId() const { return mLayerId; }

signals:
    void RepaintStarted();
    void RepaintFinished(bool highQuality, bool doCreateActionAfterRepaint, bool doRestart);
    void Progress(int i, int iMax, int id, bool highQuality);

protected:
    // Makes the layer with that id the current one; called by StartRepaint under the mutex.
    virtual void MakeLayerCurrent(int layerId) = 0;

    PainterInterface* mpPainter;
    bool mHighQuality;
    int mLayerId;
    bool mDoCreateActionAfterRepaint;
};
