#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include <boost/function.hpp>

// Common part of the holders of deferred calls: the processing flag and the links through
// which a holder learns that work is already inside its owner's safe point.
// No locks: a holder is used by one thread at a time.
class DelayedBase
{
public:
    explicit DelayedBase(std::string const& name);

    // Links are set once while the owner is built; each linked holder must outlive this one.
    void AddLinked(DelayedBase const* other);

    // True while this holder or any linked one is running its calls.
    bool IsInsidePass() const;

protected:
    ~DelayedBase() = default;

    bool mProcessing;
    std::vector<DelayedBase const*> mLinked;
    std::string mName;
};

// First-in, first-out queue of deferred calls, run at the owner's safe point by Process.
class DelayedEvents : public DelayedBase
{
public:
    explicit DelayedEvents(std::string const& name);
    // Calls still queued are dropped unrun.
    ~DelayedEvents();

    DelayedEvents(DelayedEvents const&) = delete;
    DelayedEvents& operator=(DelayedEvents const&) = delete;

    // With runNowIfProcessing, a call handed in while this holder or a linked one is
    // processing runs at once, nested. Otherwise it is queued; one handed in during this
    // queue's own run waits for the next Process.
    void Add(boost::function<void()> const& f, bool runNowIfProcessing);

    // Runs the queued calls in order. Calls handed in meanwhile without runNowIfProcessing
    // wait for the next Process. An exception from a call ends the run; that call is
    // dropped and the rest wait for the next Process. Does nothing while already running.
    void Process();

    bool IsEmpty() const;
    // Calls waiting for a Process (those handed in during the running one included).
    std::size_t GetCount() const { return mEvents.size() + mDeferred.size(); }

private:
    std::deque<boost::function<void()>> mEvents;
    std::deque<boost::function<void()>> mDeferred;
};

// Slot for one kind of request: only the newest call handed in before the next Process
// runs; older ones are dropped unrun.
class DelayedEvent : public DelayedBase
{
public:
    explicit DelayedEvent(std::string const& name = std::string());

    DelayedEvent(DelayedEvent const&) = delete;
    DelayedEvent& operator=(DelayedEvent const&) = delete;

    // Inside a pass (own or linked) the call runs at once, nested.
    void Add(boost::function<void()> const& f);

    // Runs the waiting call, if any, once; an exception from it is not retried.
    // Does nothing while already running.
    void Process();

    // A call waits for the next Process.
    bool IsPending() const { return mPending; }

private:
    bool mPending;
    boost::function<void()> mEvent;
};
