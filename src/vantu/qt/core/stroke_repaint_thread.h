#pragma once

#include "common/qt/painting_thread.h"

class PainterInterface;

// The canvas's stroke-repaint thread as far as the painting core needs it now: the thread
// object with its recursive mutex (named "StrokeRepaintThreadMutex") and the questions the
// core asks of it. Nothing starts it yet: the re-rendering of editable strokes comes with
// its own class, which replaces run().
class StrokeRepaintThread : public PaintingThread
{
    Q_OBJECT

public:
    StrokeRepaintThread(PainterInterface* painter, QObject* parent);
    ~StrokeRepaintThread() override;

    void ClearLayer(int layerId) override;
    void InvalidateLayer(int layerId) override;

protected:
    void run() override;
    void MakeLayerCurrent(int layerId) override;
};
