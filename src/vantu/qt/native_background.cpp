#include "vantu/qt/native_background.h"

#include <QColor>
#include <QGuiApplication>
#include <QWidget>

// After the Qt headers: Xlib's macros (None, Bool, FocusIn...) would shadow their names.
#include <GL/glx.h>

void set_native_background(QWidget const* widget, QColor const& colour)
{
    if (!widget || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Only a window that exists: asking for the id of one that does not would make it native.
    WId const window = widget->internalWinId();
    // The toolkit's own connection, on which its GL context was made.
    Display* const display = glXGetCurrentDisplay();
    if (window == 0 || !display)
        return;
    unsigned long const pixel = (static_cast<unsigned long>(colour.red()) << 16) |
                                (static_cast<unsigned long>(colour.green()) << 8) |
                                static_cast<unsigned long>(colour.blue());
    XSetWindowBackground(display, static_cast<Window>(window), pixel);
    XFlush(display);
}
