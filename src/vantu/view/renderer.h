#pragma once

// What the view needs to know of the drawing window and the screen. The OpenGL renderer of
// the canvas widget implements it; RendererSoftware stands in for it without a window.
// Nothing draws through this interface: the canvas draws with OpenGL and QPainter directly.
class Renderer
{
public:
    virtual ~Renderer() = default;

    // Screen size in device pixels.
    virtual int GetScreenWidth() const = 0;
    virtual int GetScreenHeight() const = 0;
    virtual int GetDevicePixelRatio() const = 0;
    // Size of the drawing window in pixels.
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    // Frames per second of the main loop.
    virtual float GetFrameRate() const = 0;
    // Largest texture side the drawing can upload.
    virtual int GetMaxTextureSize() const = 0;
};
