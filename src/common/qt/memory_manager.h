#pragma once

#include <functional>

// What the memory manager needs of the undo history: drop the oldest steps.
// Returns true when at least one step was dropped.
class FreeMemoryInterface
{
public:
    virtual ~FreeMemoryInterface() = default;
    virtual bool FreeMemory() = 0;
};

// Frees undo steps when an allocation fails. The painter core registers its undo
// history right after creating it.
class MemoryManager
{
public:
    static MemoryManager& GetInstance();

    void SetHistory(FreeMemoryInterface* history);
    FreeMemoryInterface* GetHistory() const;

    // False without a registered history; otherwise the history's answer.
    bool FreeMemory();

private:
    MemoryManager() = default;

    FreeMemoryInterface* mpHistory = nullptr;
};

// Runs the work; on std::bad_alloc frees undo steps and runs the whole work again, as long
// as something could be freed. True once a run completes, false when memory ran out and
// nothing more could be freed. Other exceptions pass through.
bool retry_on_bad_alloc(std::function<void()> const& work);
