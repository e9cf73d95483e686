/*
 * Returns stored numbers for every renderer query, so that view code can run without a window.
 * Screen size, pixel ratio and texture limit are fixed at construction; the window size and frame
 * rate may be rewritten at any time.
 */
#include "vantu/view/renderer_software.h"

// The pixel ratio and the texture limit take the defaults of the longer constructor.
RendererSoftware::RendererSoftware(int width, int height)
    : RendererSoftware(width, height, width, height)
{}

RendererSoftware::RendererSoftware(int width, int height, int screenWidth, int screenHeight,
                                   int devicePixelRatio, int maxTextureSize)
    : mWidth(width)
    , mHeight(height)
    , mScreenWidth(screenWidth)
    , mScreenHeight(screenHeight)
    , mDevicePixelRatio(devicePixelRatio)
    , mMaxTextureSize(maxTextureSize)
{}

RendererSoftware::~RendererSoftware() = default;

int RendererSoftware::GetScreenWidth() const
{
    return mScreenWidth;
}

int RendererSoftware::GetScreenHeight() const
{
    return mScreenHeight;
}

int RendererSoftware::GetDevicePixelRatio() const
{
    return mDevicePixelRatio;
}

int RendererSoftware::GetWidth() const
{
    return mWidth;
}

int RendererSoftware::GetHeight() const
{
    return mHeight;
}

// Stays 0 until the owner writes the field.
float RendererSoftware::GetFrameRate() const
{
    return mFrameRate;
}

int RendererSoftware::GetMaxTextureSize() const
{
    return mMaxTextureSize;
}
