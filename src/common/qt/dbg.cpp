/*
 * Numbers threads through one map, guarded by a recursive mutex that callers can share.
 */
#include "common/qt/dbg.h"

Dbg* Dbg::GetInstance()
{
    static Dbg instance;
    return &instance;
}

Dbg::Dbg()
    : mMutex(QMutex::Recursive)
{}

Dbg::~Dbg() = default;

int Dbg::GetThreadNumber()
{
    QMutexLocker lock(&mMutex);
    // A known thread keeps its entry; a new one gets the size before insertion, so the first gets
    // 0.
    auto const inserted =
        mThreadNumbers.emplace(QThread::currentThreadId(), static_cast<int>(mThreadNumbers.size()));
    return inserted.first->second;
}

QMutex& Dbg::GetMutex()
{
    return mMutex;
}
