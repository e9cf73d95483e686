#pragma once

#include "vantu/view/cursor_type.h"

class CanvasCore;
class Image;
class QPainter;
class QRect;

// The canvas widget's child bars that the drawing places under what they act on.
struct ChildBar
{
    enum Enum
    {
        PLACING = 0,   // Ok and Cancel of a picture being placed
        NEW_BRUSH = 1, // name, Save and Cancel of a new brush preset
    };
};

// What a main-loop pass and the core set-up need of the drawing back end. The canvas
// widget implements it with OpenGL; the core itself never includes an OpenGL header.
// Calls come on the GUI thread, inside a pass or the set-up.
class FrameInterface
{
public:
    virtual ~FrameInterface() = default;

    // Start of a frame: make the context current, push the model-view matrix (popped by
    // Draw), set the projection for the window, clear to opaque black, enable blending and
    // line smoothing; then the renderer takes the window's size.
    virtual void BeginFrame(CanvasCore& core) = 0;
    // The renderer's frame rate, in frames per second (infinite for a 0 ms frame).
    virtual void SetFrameRate(CanvasCore& core, float fps) = 0;
    // Set-up: the viewport texture (the viewport picture's size) and the checkerboard
    // texture (20 pixels larger each way, uploaded once), both staged through staging,
    // which is as large as the viewport's buffer.
    virtual void CreateTextures(CanvasCore& core, Image* staging) = 0;
    // Draws the frame: the changed part of the view picture, the checkerboard, the canvas
    // and the overlays.
    virtual void Draw(CanvasCore& core) = 0;
    // glFinish.
    virtual void Finish(CanvasCore& core) = 0;

    // The widget under the global pointer position is the canvas.
    virtual bool IsPointerOverCanvas(CanvasCore& /*core*/) { return false; }
    // Shows the cursor kind on the canvas.
    virtual void SetCursor(CanvasCore& /*core*/, CursorType::Enum /*type*/) {}
    // Moves the bar to geometry, shows it and renders it into the painter there; nothing
    // while the widget has no such bar.
    virtual void RenderBar(CanvasCore& /*core*/, QPainter& /*painter*/, ChildBar::Enum /*bar*/,
                           QRect const& /*geometry*/)
    {}
    // New preferences: the hand-tracking client (the widget's, as it needs widgets) rereads its
    // settings. Called between the view's reload and the tablet's.
    virtual void ReloadHandTracking(CanvasCore& /*core*/) {}
};

// Draws nothing. The frame rate goes to the core's renderer when that is a
// RendererSoftware; otherwise nowhere.
class NullFrame : public FrameInterface
{
public:
    void BeginFrame(CanvasCore& /*core*/) override {}
    void SetFrameRate(CanvasCore& core, float fps) override;
    void CreateTextures(CanvasCore& /*core*/, Image* /*staging*/) override {}
    void Draw(CanvasCore& /*core*/) override {}
    void Finish(CanvasCore& /*core*/) override {}
};
