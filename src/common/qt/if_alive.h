#pragma once

// Listeners and queued jobs that call back into a Qt object: the core's listener lists and
// passes outlive the panels and dialogs that register with them, so a call finds its object
// gone and does nothing.

#include "common/qt/qt_helpers.h"

#include <QPointer>

#include <functional>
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
