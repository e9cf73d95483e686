#pragma once

#include <QObject>

#include <functional>

class CanvasCore;
class GLWidget;
class QKeyEvent;
class QMenuBar;
class QWidget;
class RenderCommands;

// The meaning of the keys pressed over the canvas. The window passes its own keys to the
// canvas widget, whose painter hands every key back here (the processing dialog's Cancel
// comes as an Esc). Space moves the view, Ctrl switches the stroke editor to adding and
// removing points while held, Return and Esc place or drop a picture and save or drop a
// brush icon, the arrows move the edited box, the bracket keys change the brush size. Esc
// also leaves full screen, brings back a hidden menu bar and stops a polygon-fill render.
//
// A QObject so that the canvas's connections end with it.
class CanvasKeys : public QObject
{
public:
    // window: the main window, whose full screen Esc leaves with toggleFullscreen. Takes the
    // keys the canvas hands back from now on.
    CanvasKeys(GLWidget& canvas, QWidget& window, QMenuBar* menuBar, RenderCommands& render,
               std::function<void()> toggleFullscreen);

    // The window's own key events go to the canvas widget.
    void KeyPress(QKeyEvent* event);
    void KeyRelease(QKeyEvent* event);

private:
    void OnCanvasKeyPress(QKeyEvent event);
    void OnCanvasKeyRelease(QKeyEvent event);
    void Escape(CanvasCore& core);

    GLWidget& mCanvas;
    QWidget& mWindow;
    QMenuBar* mpMenuBar;
    RenderCommands& mRender;
    std::function<void()> mToggleFullscreen;
};
