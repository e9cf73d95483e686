#pragma once

#include "common/qt/scoped_guard.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// A list of listeners run in the order they were added.
//
// A listener may add to or clear the list it is run from: such changes wait
// until the outermost pass over the list has ended, so that no running
// std::function is ever moved or destroyed. A listener added during a pass
// therefore first runs in the next pass. Not thread-safe.
template <class... T>
class Callbacks
{
public:
    using Function = std::function<void(T...)>;

    Callbacks() = default;

    // A copy holds the list as it will stand once any running pass has ended,
    // and is idle.
    Callbacks(Callbacks const& other)
        : mListeners(other.mPendingClear ? std::vector<Function>() : other.mListeners)
    {
        mListeners.insert(mListeners.end(), other.mPendingAdds.begin(), other.mPendingAdds.end());
    }

    Callbacks& operator=(Callbacks const& other)
    {
        if (this != &other) {
            Callbacks copy(other);
            Clear();
            for (auto& f : copy.mListeners)
                Add(std::move(f));
        }
        return *this;
    }

    void Add(Function listener)
    {
        if (mDepth > 0)
            mPendingAdds.push_back(std::move(listener));
        else
            mListeners.push_back(std::move(listener));
    }

    void Clear()
    {
        if (mDepth > 0) {
            // Listeners added earlier in this pass are cleared with the rest.
            mPendingClear = true;
            mPendingAdds.clear();
        } else {
            // Destroy outside the vector: a listener's destructor may add to this list.
            std::vector<Function> removed;
            removed.swap(mListeners);
        }
    }

    // Runs every listener with the arguments. A listener's exception ends the pass
    // and reaches the caller; the list is idle again afterwards.
    void Process(T... args)
    {
        ++mDepth;
        ScopedGuard guard([this] { EndPass(); });
        // The list cannot change during a pass, so its size is fixed here.
        const std::size_t count = mListeners.size();
        for (std::size_t i = 0; i < count; ++i)
            mListeners[i](args...);
    }

    bool IsProcessing() const { return mDepth > 0; }

    // Listeners in the list now, changes waiting for the end of a pass excluded.
    std::size_t Size() const { return mListeners.size(); }

private:
    void EndPass()
    {
        if (--mDepth > 0)
            return;
        // Take the pending changes out first: destroying a listener may run code
        // that adds to this list again.
        std::vector<Function> adds;
        adds.swap(mPendingAdds);
        std::vector<Function> removed;
        if (mPendingClear) {
            mPendingClear = false;
            removed.swap(mListeners);
        }
        for (auto& f : adds)
            mListeners.push_back(std::move(f));
    }

    std::vector<Function> mListeners;
    int mDepth = 0;
    bool mPendingClear = false;
    std::vector<Function> mPendingAdds;
};
