#pragma once

#include "common/qt/delayed_events.h"
#include "vantu/layers/editor_path_paint_params.h"

#include <QString>

#include <cstddef>
#include <memory>

class CanvasCore;
class EditorPath;

// The canvas's side of re-rendering an editable layer's stroke on the repaint thread: the
// requests and their parking, what a finished pass records (the parameters step), the copy
// of a layer's pixels a cancelled render puts back, and the chain that re-renders every
// editable layer after a resize.
//
// GUI thread; what the worker also reads is touched under the thread's mutex.
class StrokeRerender
{
public:
    // The arguments of the latest request, kept for the repaint thread.
    struct Request
    {
        bool highQuality = false;
        EditorPath* path = nullptr;
        int layerId = -1;
        bool createAction = true;
        int count = 0; // requests processed so far
    };

    explicit StrokeRerender(CanvasCore& core);

    StrokeRerender(StrokeRerender const&) = delete;
    StrokeRerender& operator=(StrokeRerender const&) = delete;

    // ---- Requests ----
    // Parks a request (the newest wins) carrying the create-action flag as it is now.
    void Park(bool highQuality, EditorPath* pPath, int layerId);
    // Null path: the editor's; layer -1: the current one.
    void Run(bool highQuality, EditorPath* pPath, int layerId, bool doCreateActionAfterRepaint);
    Request const& GetLastRequest() const { return mLastRequest; }
    // Whether the next parked request's pass records a parameters step.
    void SetCreateActionAfterRepaint(bool create) { mCreateActionAfterRepaint = create; }
    bool IsCreateActionAfterRepaint() const { return mCreateActionAfterRepaint; }
    // Calls run when the thread's finished signal has been handled.
    DelayedEvents& GetFinishedEvents() { return mFinishedEvents; }

    // ---- The edited stroke ----
    // The brush, strings and palette settings into the current editable layer's stroke;
    // nothing without an editable current layer.
    void CopyPaintParametersToEditorPath();
    // After a drag of the edited stroke's points or boxes (their changed flags): parks one
    // low-quality re-render with no undo step and clears the flags.
    void RepaintChangedEditedStroke();
    // A user's change of the brush parameters restyles the edited stroke and re-renders it.
    void OnParametersChanged();
    // The stroke's values before the change the next parameters step records.
    void SetPaintParamsOldSnap(EditorPathPaintParams params);
    EditorPathPaintParams const& GetPaintParamsOldSnap() const { return mPaintParamsOldSnap; }
    // The set-up's: the brushes' and the palette's values as they are, as the first "before".
    void TakePaintParamsOldSnapFromBrushes();

    // ---- The thread's signals ----
    void ThreadStarted();
    void ThreadProgress();
    void ThreadFinished(bool highQuality, bool doCreateActionAfterRepaint, bool doRestart);

    // ---- The processing dialog ----
    // Opens the modal dialog outside every pass (asked for inside one: after it), so that
    // passes go on drawing the canvas under it (a resize, an expose); a close before it
    // opens leaves it unopened.
    void ShowProcessing(QString const& text);
    void CloseProcessing();

    // ---- Every editable layer, layer by layer ----
    void RepaintAllEditableLayers();
    void RepaintAllEditableLayers_Next();
    bool IsRepaintingAllEditableLayers() const { return mRepaintingAll; }
    // Ends that chain after its running pass was stopped: no further layer starts, the
    // layers not yet rendered keep their pending flag, the dialog closes.
    void CancelRepaintAllEditableLayers();

    // ---- The layer copy ----
    // The pixels of a layer (-1: the current one) before a re-render that the user can
    // cancel; a completed pass of that layer drops them, RestoreLayerCopy puts them back
    // (then drops them) and reports whether there were any. Thread idle or mutex held.
    void KeepLayerCopy(int layerId);
    bool RestoreLayerCopy();
    // After a stop: puts the copy back only when the copy's pass was cut short. A pass that
    // ended before the stop keeps what it rendered; its end, still on its way to the canvas,
    // drops the copy.
    bool RestoreLayerCopyOfCutPass();
    void DropLayerCopy();
    bool HasLayerCopy() const { return mLayerCopyId != -1; }

private:
    CanvasCore& mCore;
    Request mLastRequest;
    bool mCreateActionAfterRepaint = true;
    DelayedEvents mFinishedEvents;
    // The stroke's values before the change the next parameters step records. Taken from
    // the stroke at the first change after a step, an undo or redo, or a new stroke
    // (mRestylePending then set) and kept while the same stroke's change goes on.
    EditorPathPaintParams mPaintParamsOldSnap;
    bool mRestylePending = false;
    EditorPath const* mpRestylePath = nullptr;
    // One layer's bytes, kept for reuse: a copy is one memcpy.
    std::unique_ptr<unsigned char[]> mLayerCopy;
    std::size_t mLayerCopyBytes = 0;
    std::size_t mLayerCopyCapacity = 0;
    int mLayerCopyId = -1;
    bool mRepaintingAll = false;
    // Raised by every show and close: a show still waiting for its pass's end is dropped.
    unsigned mProcessingShows = 0;
    // Raised by every chain start and cancel: a step queued by an older chain is dropped.
    unsigned mRepaintAllChain = 0;
};
