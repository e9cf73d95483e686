#include "common/qt/delayed_events.h"

#include "common/qt/scoped_guard.h"

DelayedBase::DelayedBase(std::string const& name)
    : mProcessing(false)
    , mName(name)
{}

void DelayedBase::AddLinked(DelayedBase const* other)
{
    mLinked.push_back(other);
}

bool DelayedBase::IsInsidePass() const
{
    if (mProcessing)
        return true;
    for (DelayedBase const* linked : mLinked) {
        if (linked->mProcessing)
            return true;
    }
    return false;
}

DelayedEvents::DelayedEvents(std::string const& name)
    : DelayedBase(name)
{}

DelayedEvents::~DelayedEvents() = default;

void DelayedEvents::Add(boost::function<void()> const& f, bool runNowIfProcessing)
{
    if (runNowIfProcessing) {
        if (IsInsidePass())
            f();
        else
            mEvents.push_back(f);
        return;
    }
    if (mProcessing)
        mDeferred.push_back(f);
    else
        mEvents.push_back(f);
}

void DelayedEvents::Process()
{
    // A nested run would start again with the call that is running now.
    if (mProcessing)
        return;

    mProcessing = true;
    ScopedGuard endOfRun([this] {
        mProcessing = false;
        for (auto& deferred : mDeferred)
            mEvents.push_back(std::move(deferred));
        mDeferred.clear();
    });

    // Removes the running call after it returns or throws. Calls handed in meanwhile never
    // reach the main queue, so the running call stays at its front. A plain struct rather
    // than a ScopedGuard: this runs once per call.
    struct RemoveFront
    {
        std::deque<boost::function<void()>>& events;
        ~RemoveFront() { events.pop_front(); }
    };
    while (!mEvents.empty()) {
        RemoveFront removeFront{mEvents};
        mEvents.front()();
    }
}

bool DelayedEvents::IsEmpty() const
{
    return mEvents.empty();
}

DelayedEvent::DelayedEvent(std::string const& name)
    : DelayedBase(name)
    , mPending(false)
{}

void DelayedEvent::Add(boost::function<void()> const& f)
{
    if (IsInsidePass()) {
        f();
        return;
    }
    mPending = true;
    mEvent = f;
}

void DelayedEvent::Process()
{
    if (!mPending || mProcessing)
        return;

    mProcessing = true;
    ScopedGuard endOfRun([this] {
        mProcessing = false;
        mPending = false;
    });
    mEvent();
}
