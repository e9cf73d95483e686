#pragma once

#include "vantu/view/renderer.h"

// A renderer without a window: reports the sizes it was given. The window size and frame
// rate are plain fields that the owner writes, as the canvas widget does with its renderer.
class RendererSoftware : public Renderer
{
public:
    // A window of width × height on a screen of the same size.
    RendererSoftware(int width, int height);
    RendererSoftware(int width, int height, int screenWidth, int screenHeight, int devicePixelRatio = 1,
                     int maxTextureSize = 16384);
    ~RendererSoftware() override;

    int GetScreenWidth() const override;
    int GetScreenHeight() const override;
    int GetDevicePixelRatio() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    float GetFrameRate() const override;
    int GetMaxTextureSize() const override;

    int mWidth;
    int mHeight;
    float mFrameRate = 0.0f;

private:
    int mScreenWidth;
    int mScreenHeight;
    int mDevicePixelRatio;
    int mMaxTextureSize;
};
