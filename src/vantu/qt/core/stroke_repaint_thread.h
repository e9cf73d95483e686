#pragma once

#include "common/qt/painting_thread.h"

#include <QString>

#include <deque>
#include <memory>

class BrushVantu;
class EditorPath;
struct Mouse;
class PainterInterface;
class PainterQtInterface;

// Re-renders the stroke of an editable layer on a low-priority thread by replaying its
// path through the generative brush, frame by frame. A request that finds the thread idle
// starts a final (high-quality) pass; one that finds it running makes the next pass a
// preview and cuts a running final pass short at its next frame; after the last preview
// one final pass renders the newest request.
//
// Ownership while a pass runs: the worker alone writes the generative brush's engine state,
// the core Mouse, the palette's processing and the target layer. It reads parameter values
// under the thread mutex, so GUI writers of brush, strings or palette values lock it and
// leave UpdateTargetVar to the worker's next frame while the thread runs.
class StrokeRepaintThread : public PaintingThread
{
    Q_OBJECT

public:
    // What the canvas needs to know about one finished pass, beyond RepaintFinished's
    // arguments; queued in emission order, one per RepaintFinished.
    struct FinishedPass
    {
        int layerId = -1;
        unsigned generation = 0;
        bool cut = false; // stopped or restarted before its end
        // Why the pass failed (a write of its SVG export, memory); empty when it did not.
        // A failed pass counts as cut.
        QString error;
    };

    StrokeRepaintThread(PainterInterface* painter, QObject* parent);
    ~StrokeRepaintThread() override;

    // GUI thread. Copies the path and starts or restarts the thread. An empty path clears
    // the layer: at once while the thread is idle, else as a pass that draws nothing, so
    // that a running pass cannot paint over the cleared layer. A request for another layer
    // than the running pass's stops that pass first.
    void Request(EditorPath* path, int layerId, bool doCreateActionAfterRepaint);

    // The high-quality flag: only a final pass is cut short by a newer request.
    bool CanRestartByStartCall() override;

    void ClearLayer(int layerId) override;
    void InvalidateLayer(int layerId) override;

    // GUI thread, after Stop: passes begun before this call belong to the old artwork.
    void NewArtwork();
    unsigned GetGeneration();
    // The record of the oldest finished pass not yet taken (a default one when none).
    FinishedPass TakeFinishedPass();
    // The record of the newest finished pass not yet taken, left in place (a default one
    // when none).
    FinishedPass NewestFinishedPass();

    // True on the repaint thread while it writes parameter values itself; the canvas
    // ignores the change notifications these writes cause.
    static bool IsWorkerWriting();

    // Preview sub-step count for a path of n points.
    static int PreviewStepCount(int n);

    // On the worker while it completes an export's document (the writer's failure call):
    // the finished pass carries the message.
    void FailPass(QString const& message);

protected:
    void run() override;
    void MakeLayerCurrent(int layerId) override;
    // The brush a pass replays through; tests return a gated double.
    virtual BrushVantu* RepaintBrush();

private:
    struct Pass;
    // Replays the pass's path; returns true when it was cut short.
    bool ReplayPass(Pass& pass);
    // The brush, strings and mouse as the stroke's first frame left them; drawing started.
    void StartReplay(Pass const& pass, BrushVantu& brush, Mouse& mouse);
    // Frame by frame from the third point until the brush stops; true when cut short.
    bool ReplayFrames(Pass const& pass, BrushVantu& brush, Mouse& mouse, int layerId);

    PainterQtInterface* mpPainterQt;
    std::unique_ptr<EditorPath> mpRequestPath;
    unsigned mGeneration = 0;
    std::deque<FinishedPass> mFinishedPasses;
    QString mPassFailure;
};
