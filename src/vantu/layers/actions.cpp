/*
 * Keeps the undo history as an array of owned steps with mCurrent as the index of the last applied
 * one, -1 when there is none. Steps after mCurrent can be redone; Add drops them before it merges
 * or appends. Undo and Redo run a step and move the index, and code that deletes steps from the
 * front must lower the index by the same count.
 */
#include "vantu/layers/actions.h"

#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "vantu/layers/action.h"

#include <QCoreApplication>

#include <cmath>
#include <exception>

// Runs just before a full array grows. If it throws inside Add, the step is deleted just as when
// push_back fails.
std::function<void()> g_history_growth_hook;

namespace {

// Where the array of steps has no room for one more, its growth may fail.
void before_growth(std::vector<Action*> const& actions)
{
    if (actions.size() == actions.capacity() && g_history_growth_hook)
        g_history_growth_hook();
}

} // namespace

Actions::Actions() = default;

Actions::~Actions()
{
    // Another history may have been registered since, so the pointer is cleared only if it still
    // refers to this one.
    if (MemoryManager::GetInstance().GetHistory() == this)
        MemoryManager::GetInstance().SetHistory(nullptr);
    mOnAdd.Clear();
    for (Action* action : mActions)
        delete action;
}

// Leaves mCurrent alone, so a caller that removes a step at or before it must adjust it.
void Actions::DeleteAt(std::size_t index)
{
    Action* action = mActions[index];
    mActions.erase(mActions.begin() + static_cast<std::ptrdiff_t>(index));
    delete action;
}

void Actions::Add(Action* action)
{
    if (action == nullptr)
        return;
    // Add owns the step from the call on and may delete it here, in a merge or on failure, so
    // callers must not use the pointer afterwards.
    if (!action->IsValid() || mRecordingSuspended > 0) {
        delete action;
        return;
    }

    while (mCurrent < GetCount() - 1)
        DeleteAt(mActions.size() - 1);

    if (mCurrent >= 0) {
        Action* current = mActions[static_cast<std::size_t>(mCurrent)];
        if (current->GetType() == action->GetType() && current->IsMergableWith(action)) {
            current->MergeWith(action);
            delete action;
            // Listeners get the surviving step, because the new one is already deleted.
            mOnAdd.Process(current);
            return;
        }
    }

    try {
        before_growth(mActions);
        mActions.push_back(action);
    } catch (...) {
        delete action;
        throw;
    }
    ++mCurrent;
    action->PrintName();

    // The cap holds also when a listener throws.
    ScopedGuard cap([this] {
        if (GetCount() > kMaxActions) {
            DeleteAt(0);
            --mCurrent;
        }
    });
    mOnAdd.Process(action);
}

void Actions::Reserve()
{
    // The redo tail that Add drops may be empty, and the cap deletes the oldest step only
    // after the new one is in.
    before_growth(mActions);
    mActions.reserve(mActions.size() + 1);
}

Action* Actions::Undo()
{
    if (mCurrent >= GetCount())
        mCurrent = GetCount() - 1;
    if (mCurrent < 0)
        return nullptr;
    Action* action = mActions[static_cast<std::size_t>(mCurrent)];
    try {
        action->Undo();
        action->PrintName();
    } catch (std::exception const& e) {
        // The index has not moved yet, so the failed step stays current and can be tried again.
        show_error_message(e, QCoreApplication::translate("Actions", "Unable to undo your action."));
        return nullptr;
    }
    --mCurrent;
    return action;
}

Action* Actions::Redo()
{
    if (mCurrent >= GetCount()) {
        mCurrent = GetCount() - 1;
        return nullptr;
    }
    if (mCurrent >= GetCount() - 1)
        return nullptr;
    ++mCurrent;
    Action* action = mActions[static_cast<std::size_t>(mCurrent)];
    try {
        action->Redo();
        action->PrintName();
    } catch (std::exception const& e) {
        // The index was raised before the step ran, so both handlers lower it again to keep the
        // step redoable.
        --mCurrent;
        show_error_message(e, QCoreApplication::translate("Actions", "Unable to redo your action."));
        return nullptr;
    } catch (...) {
        --mCurrent;
        throw;
    }
    return action;
}

bool Actions::CanUndo()
{
    if (mCurrent > GetCount() - 1)
        mCurrent = GetCount() - 1;
    return mCurrent >= 0;
}

bool Actions::CanRedo()
{
    if (mCurrent >= GetCount()) {
        mCurrent = GetCount() - 1;
        return false;
    }
    return mCurrent < GetCount() - 1;
}

void Actions::Clear()
{
    std::vector<Action*> removed;
    // The array is emptied before the steps are deleted, so their destructors do not run while it
    // still lists them.
    removed.swap(mActions);
    mCurrent = -1;
    for (Action* action : removed)
        delete action;
}

void Actions::EnableRecording(bool enable)
{
    if (enable) {
        // Suspensions nest: two disabling calls need two enabling ones. A surplus enabling call is
        // ignored.
        if (mRecordingSuspended > 0)
            --mRecordingSuspended;
    } else {
        ++mRecordingSuspended;
    }
}

bool Actions::FreeMemory()
{
    int const count = GetCount();
    int n = static_cast<int>(std::lround(static_cast<float>(count) * 0.2f));
    if (n == 0)
        n = 1;
    // The current step is kept. With 50 steps and mCurrent 3, a fifth would be 10, but 3 are
    // deleted and mCurrent becomes 0.
    if (n > mCurrent)
        n = mCurrent;
    if (n <= 0 || count < 2 || mCurrent < 2)
        return false;

    // Runs while an allocation has failed: erasing from the front allocates nothing.
    for (int i = 0; i < n; ++i)
        delete mActions[static_cast<std::size_t>(i)];
    mActions.erase(mActions.begin(), mActions.begin() + n);
    mCurrent -= n;
    return true;
}

void Actions::AddCallback(std::function<void(Action*)> const& listener)
{
    mOnAdd.Add(listener);
}
