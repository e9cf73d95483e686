#pragma once

#include "common/qt/callbacks.h"
#include "common/qt/memory_manager.h"

#include <functional>
#include <vector>

class Action;

// The undo and redo history: up to 100 owned steps, oldest first. It is also the memory
// reserve that MemoryManager trims when an allocation fails.
//
// GUI thread only; no lock.
class Actions : public FreeMemoryInterface
{
public:
    static constexpr int kMaxActions = 100;

    Actions();
    // Deletes every step. Unregisters itself from MemoryManager when registered there.
    ~Actions() override;

    Actions(Actions const&) = delete;
    Actions& operator=(Actions const&) = delete;

    // Takes ownership and records the step: a null one is ignored; an invalid one, or any
    // while recording is suspended, is deleted. Drops the redo tail, then merges the step
    // into the current one when both allow it, else appends it; at most 100 steps are kept.
    // The listeners hear of the kept or merged-into step.
    void Add(Action* action);

    // Room for one more step: the next Add then needs no allocation of its own, so a change
    // that cannot be taken back reserves before it starts. Throws std::bad_alloc.
    void Reserve();

    // Reverts the current step and returns it; null when there is none or it failed
    // (reported as "Unable to undo your action.", the position unchanged).
    Action* Undo();
    // Re-applies the step after the current one and returns it; null when there is none
    // or it failed (reported as "Unable to redo your action.", the position unchanged).
    Action* Redo();

    bool CanUndo();
    bool CanRedo();

    // Deletes every step; the suspension counter and the listeners stay.
    void Clear();

    // false suspends recording, true resumes it; the calls nest and the counter never
    // goes below 0.
    void EnableRecording(bool enable);

    // Deletes the oldest fifth of the steps (at least one), never the current step or a
    // redo step, and only with two or more steps and a current index of at least 2.
    // True when it deleted any.
    bool FreeMemory() override;

    void AddCallback(std::function<void(Action*)> const& listener);

    int GetCurrent() const { return mCurrent; }
    int GetCount() const { return static_cast<int>(mActions.size()); }
    Action* GetAction(int index) const { return mActions[static_cast<std::size_t>(index)]; }
    int GetRecordingSuspended() const { return mRecordingSuspended; }

private:
    void DeleteAt(std::size_t index);

    std::vector<Action*> mActions;
    int mCurrent = -1;
    int mRecordingSuspended = 0;
    Callbacks<Action*> mOnAdd;
};

// Tests only: called where the array of steps is about to grow (Add, Reserve); it throws to
// stand for a failed allocation there.
extern std::function<void()> g_history_growth_hook;

// Suspends an Actions' recording for a scope (the suspensions nest); null does nothing.
class RecordingSuspended
{
public:
    explicit RecordingSuspended(Actions* actions)
        : mpActions(actions)
    {
        if (mpActions)
            mpActions->EnableRecording(false);
    }
    ~RecordingSuspended()
    {
        if (mpActions)
            mpActions->EnableRecording(true);
    }
    RecordingSuspended(RecordingSuspended const&) = delete;
    RecordingSuspended& operator=(RecordingSuspended const&) = delete;

private:
    Actions* mpActions;
};
