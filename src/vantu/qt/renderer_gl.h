#pragma once

#include "vantu/view/renderer.h"

#include <boost/function.hpp>

// The canvas widget's renderer: the window size and frame rate are plain fields the widget
// writes; the screen size and pixel ratio come from providers it installs. The GL calls
// need the widget's context to be current.
class RendererGl : public Renderer
{
public:
    RendererGl() = default;
    ~RendererGl() override;

    // An empty provider throws boost::bad_function_call.
    int GetScreenWidth() const override;
    int GetScreenHeight() const override;
    int GetDevicePixelRatio() const override;
    int GetWidth() const override { return mWidth; }
    int GetHeight() const override { return mHeight; }
    float GetFrameRate() const override { return mFrameRate; }
    // GL_MAX_TEXTURE_SIZE of the current context.
    int GetMaxTextureSize() const override;

    int mWidth = 0;
    int mHeight = 0;
    float mFrameRate = 0.0f;
    boost::function<int()> mGetScreenWidth;
    boost::function<int()> mGetScreenHeight;
    boost::function<int()> mGetDevicePixelRatio;
};

// The 2-D projection over the renderer's own width × height (the width and height given are
// not used): glOrtho(0, W, 0, H, near, far) with −1 meaning 0 for near and 10000 for far,
// an identity model-view and, with flipY, y growing downwards from the window's top.
void SetupOrthoProjection(Renderer const* renderer, bool flipY, float width, float height, float zNear,
                          float zFar);

// The desktop's size in device pixels: its logical width (height) times the renderer's
// device pixel ratio.
int ScreenPixelWidth(Renderer const* renderer);
int ScreenPixelHeight(Renderer const* renderer);
