/*
 * Keeps one process-wide pointer to the undo history, which it uses but never deletes, and a retry
 * loop that answers a failed allocation by dropping undo steps.
 */
#include "common/qt/memory_manager.h"

#include <new>

MemoryManager& MemoryManager::GetInstance()
{
    static MemoryManager instance;
    return instance;
}

void MemoryManager::SetHistory(FreeMemoryInterface* history)
{
    mpHistory = history;
}

FreeMemoryInterface* MemoryManager::GetHistory() const
{
    return mpHistory;
}

bool MemoryManager::FreeMemory()
{
    return mpHistory != nullptr && mpHistory->FreeMemory();
}

bool retry_on_bad_alloc(std::function<void()> const& work)
{
    for (;;) {
        try {
            // Starts from the beginning on each attempt, so the work must tolerate its own
            // half-done earlier run.
            work();
            return true;
        } catch (std::bad_alloc const&) {}
        // Freed outside the handler, so the failed allocation's exception is gone first.
        if (!MemoryManager::GetInstance().FreeMemory())
            return false;
    }
}
