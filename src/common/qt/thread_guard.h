#pragma once

#include "common/qt/thread_base.h"

// Runs body holding the thread's lock unless the thread is running; false (body not run)
// then. Work that changes what the worker may be using goes through here. A null thread
// runs the body unlocked.
template <class F>
bool run_while_thread_idle(ThreadBase* thread, F const& body)
{
    if (!thread) {
        body();
        return true;
    }
    ThreadBase::Locker lock(thread);
    if (thread->IsRunning())
        return false;
    body();
    return true;
}
