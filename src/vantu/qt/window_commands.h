#pragma once

#include <QString>

#include <functional>

class CanvasCore;
class QWidget;

// What a command group of the main window reaches of the window it serves. The groups own
// their dialogs, parented to the window; the file name, the title and the questions stay
// the window's.
struct WindowCommandContext
{
    CanvasCore& core;
    // Parent of the groups' dialogs.
    QWidget& window;
    // Asks to save a changed artwork first; onClosed runs once it may be replaced (never
    // after Cancel).
    std::function<void(std::function<void()> onClosed)> closeArtwork;
    // A question in the window's question box: a DialogQuestion::Button, 0 for a box closed
    // without an answer.
    std::function<int(QString const& title, QString const& question, int buttons)> ask;
    // The artwork's file name (empty: untitled), and the title rebuilt for a file name.
    std::function<QString()> fileName;
    std::function<void(QString const& filename)> updateTitle;
};
