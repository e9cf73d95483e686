#pragma once

#include <QString>

#include <functional>

class ArtworkDocument;
class CanvasCore;
class QWidget;

// What a command group of the main window reaches of the window it serves. The groups own
// their dialogs, parented to the window; the questions and the title stay the window's, the
// file name and the saved marks the document's.
struct WindowCommandContext
{
    CanvasCore& core;
    // Parent of the groups' dialogs, and the source of the window's own drags.
    QWidget& window;
    ArtworkDocument& document;
    // Asks to save a changed artwork first; onClosed runs once it may be replaced (never
    // after Cancel).
    std::function<void(std::function<void()> onClosed)> closeArtwork;
    // A question in the window's question box: a DialogQuestion::Button, 0 for a box closed
    // without an answer.
    std::function<int(QString const& title, QString const& question, int buttons)> ask;
    // Shows the title again (the artwork's size is in it).
    std::function<void()> showTitle;
};
