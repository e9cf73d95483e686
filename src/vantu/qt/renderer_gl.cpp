/*
 * Answers the canvas widget's size queries through its installed providers or OpenGL itself, and
 * sets the fixed-function matrices for 2-D drawing.
 */
#include "vantu/qt/renderer_gl.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QtOpenGL/qgl.h>

RendererGl::~RendererGl() = default;

int RendererGl::GetScreenWidth() const
{
    return mGetScreenWidth();
}

int RendererGl::GetScreenHeight() const
{
    return mGetScreenHeight();
}

int RendererGl::GetDevicePixelRatio() const
{
    return mGetDevicePixelRatio();
}

int RendererGl::GetMaxTextureSize() const
{
    GLint size = 0;
    // A query that ends in a GL error writes nothing, so the caller then gets the initial 0.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

void SetupOrthoProjection(Renderer const* renderer, bool flipY, float /*width*/, float height, float zNear,
                          float zFar)
{
    double const w = renderer->GetWidth();
    double const h = renderer->GetHeight();
    double const nearPlane = zNear == -1.0f ? 0.0 : static_cast<double>(zNear);
    double const farPlane = zFar == -1.0f ? 10000.0 : static_cast<double>(zFar);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, w, 0.0, h, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A vertex at y ends up at height - y: with height 600, y = 0 goes to 600, the top edge. The
    // flip uses the height argument while glOrtho uses the renderer's height, so the two must
    // agree for y = 0 to meet the window's top.
    if (flipY) {
        glScalef(1.0f, -1.0f, 1.0f);
        glTranslatef(0.0f, -height, 0.0f);
    }
}

int ScreenPixelWidth(Renderer const* renderer)
{
    return QApplication::desktop()->width() * renderer->GetDevicePixelRatio();
}

int ScreenPixelHeight(Renderer const* renderer)
{
    return QApplication::desktop()->height() * renderer->GetDevicePixelRatio();
}
