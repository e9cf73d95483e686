#pragma once

// Listeners and queued jobs that call back into a Qt object: the core's listener lists and
// passes outlive the panels and dialogs that register with them, so a call finds its object
// gone and does nothing.

#include "common/qt/qt_helpers.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <mutex>
#include <utility>

namespace if_alive_detail {

template <bool GuiThreadOnly, class T, class F>
auto guarded(T* object, F body)
{
    return [guard = QPointer<T>(object), body](auto&&... args) {
        // The thread first: another thread reads nothing of the object, not even its guard.
        if (GuiThreadOnly && !is_gui_thread())
            return;
        if (guard)
            std::invoke(body, *guard, std::forward<decltype(args)>(args)...);
    };
}

// Held while a job is handed to another thread's queue and taken before it runs there.
// Qt's queue orders the two already, but inside its uninstrumented library: the thread
// sanitizer would see the job's captures written on one thread and read on another.
inline std::mutex& queued_order()
{
    static std::mutex order;
    return order;
}

} // namespace if_alive_detail

// A callable for any listener list: runs body(*object, args...) (body a member function or
// a callable taking the object first) while the object exists, else nothing.
template <class T, class F>
auto if_alive(T* object, F body)
{
    return if_alive_detail::guarded<false>(object, std::move(body));
}

// The same, and only on the GUI thread: a listener that another thread may run (the stroke
// re-render writes pen pressure into the brush settings) touches no widget there.
template <class T, class F>
auto if_alive_on_gui_thread(T* object, F body)
{
    return if_alive_detail::guarded<true>(object, std::move(body));
}

// Runs job() later on context's thread, from its event loop; for jobs posted by a worker
// thread. Nothing runs when context is gone first.
template <class F>
void post_queued(QObject* context, F job)
{
    std::lock_guard<std::mutex> handing(if_alive_detail::queued_order());
    QMetaObject::invokeMethod(
        context,
        [job = std::move(job)]() mutable {
            {
                std::lock_guard<std::mutex> handed(if_alive_detail::queued_order());
            }
            job();
        },
        Qt::QueuedConnection);
}
