#pragma once

class QColor;
class QWidget;

// What the X server shows in a widget's native window where the program has drawn nothing yet:
// the part a resize adds while the window's thread is busy (an artwork being loaded or set up)
// is filled with the colour at once, not left as whatever the screen held there. Called with a
// GLX context current, whose display it uses; otherwise, or for a widget without a native
// window, nothing changes.
void set_native_background(QWidget const* widget, QColor const& colour);
