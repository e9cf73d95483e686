#include "vantu/qt/main_window_blocked_close.h"

#include "vantu/qt/dialogs/dialog_processing.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// The atom of that name on the display, 0 when it has none.
std::uint32_t atom(xcb_connection_t* connection, char const* name)
{
    xcb_intern_atom_cookie_t const cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    std::uint32_t const found = reply ? reply->atom : 0;
    std::free(reply);
    return found;
}

} // namespace

BlockedCloseFilter::BlockedCloseFilter(QWidget* window)
    : mpWindow(window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    mInstalled = true;
}

BlockedCloseFilter::~BlockedCloseFilter()
{
    if (mInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedCloseFilter::KnowAtoms()
{
    if (!mAtomsLookedUp) {
        mAtomsLookedUp = true;
        // Atoms belong to the display, not to a connection: a short connection of our own
        // finds them (Qt's own is not public).
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(connection)) {
            mProtocols = atom(connection, "WM_PROTOCOLS");
            mDeleteWindow = atom(connection, "WM_DELETE_WINDOW");
        }
        xcb_disconnect(connection);
    }
    return mProtocols != 0 && mDeleteWindow != 0;
}

bool BlockedCloseFilter::ProcessingBoxUp() const
{
    // Only behind the window's own processing box: a question box's answer comes first, and
    // Qt's own way holds.
    for (DialogProcessing const* box : mpWindow->findChildren<DialogProcessing*>())
        if (box->isVisible() && box->isModal())
            return true;
    return false;
}

bool BlockedCloseFilter::nativeEventFilter(QByteArray const& eventType, void* message, long* /*result*/)
{
    if (eventType != "xcb_generic_event_t" || !mpWindow)
        return false;
    auto const* event = static_cast<xcb_generic_event_t const*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    auto const* client = static_cast<xcb_client_message_event_t const*>(message);
    if (client->format != 32 || !mpWindow->isWindow() ||
        client->window != static_cast<xcb_window_t>(mpWindow->internalWinId()) || !ProcessingBoxUp())
        return false;
    if (!KnowAtoms() || client->type != mProtocols || client->data.data32[0] != mDeleteWindow)
        return false;
    QMetaObject::invokeMethod(mpWindow.data(), "close", Qt::QueuedConnection);
    return true;
}
