#pragma once

// A long job of the window's thread under the processing box: the box comes when asked (at
// once, or once the job has run a while), carries the job's progress and stays over the window
// until the job ends. The parts of the job that only read the artwork or a file, or write what
// no pass may see half done (the composite of a new canvas), run on a worker thread while this
// thread's event loop turns with passes held: the window is drawn on every expose and resize
// meanwhile (the canvas as its last pass left it).

#include <QString>

#include <functional>

class CanvasCore;
class ProcessingUi;

// Steps done of how many (0 while the count is not known yet); reported from any thread.
using JobProgress = std::function<void(int done, int total)>;

class ProcessingBox
{
public:
    // Not shown yet. Without a processing UI nothing is ever shown.
    ProcessingBox(CanvasCore& core, QString text);
    // Closes the box when it was shown.
    ~ProcessingBox();
    ProcessingBox(ProcessingBox const&) = delete;
    ProcessingBox& operator=(ProcessingBox const&) = delete;

    // Whether no pass runs on this thread now (it holds no "MainLoopMutex").
    static bool OutsidePasses(CanvasCore& core);
    // Whether the box and RunAside's loop may run here: a processing UI exists and no pass
    // runs (a loop inside a pass would hold the main loop inside a paint event).
    bool CanRunAside() const;

    // Shows the box now: modal and drawn on the screen on return.
    void Show();
    bool IsShown() const { return mShown; }
    // The bar: done of total (total 0: a bar that only says the job goes on). Window's thread.
    void SetProgress(int done, int total);
    // While set, the box offers Cancel (its button, Escape and the window's close), which runs
    // onCancel once on the window's thread: it asks the job to stop, and the job then ends by
    // itself. Only for a job that can be stopped; empty once it no longer can.
    void SetCancel(std::function<void()> onCancel);

    // Runs work on a worker thread and returns once it has ended, throwing what it threw; work
    // reports its progress to the bar through the callable it is given. When the box is not
    // shown yet it shows after showAfterMs of the work (0 at once, negative never); until then
    // the user's input waits for the job's end. Only where CanRunAside.
    void RunAside(std::function<void(JobProgress const&)> const& work, int showAfterMs = -1);

private:
    CanvasCore& mCore;
    ProcessingUi* mpUi;
    QString mText;
    std::function<void()> mOnCancel;
    bool mShown = false;
    // As reported, and as the bar shows it.
    int mDone = 0;
    int mTotal = 0;
    int mShownDone = 0;
    int mShownTotal = 0;
};
