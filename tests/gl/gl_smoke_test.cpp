// Runs under the test command's X server with Mesa: a real GL context renders into an FBO.
#include <gtest/gtest.h>

#include <QGLFramebufferObject>
#include <QGLWidget>
#include <QGuiApplication>
#include <QImage>
#include <vector>

// Draws a small patterned texture through the fixed-function pipeline into a framebuffer object
// and expects the read-back bytes to equal the source. The texture is uploaded, mapped onto a quad
// filling the target one texel per pixel, and read back. It all depends on the widget's context
// being current first.
TEST(GlSmoke, TextureRendersIntoFramebufferExactly)
{
    // The offscreen platform also claims OpenGL; only a real X display counts here.
    ASSERT_NE(QGuiApplication::platformName(), QString("offscreen"));
    ASSERT_TRUE(QGLFormat::hasOpenGL());
    QGLWidget widget;
    widget.resize(64, 64);
    widget.show();
    widget.makeCurrent();
    ASSERT_TRUE(widget.isValid());
    ASSERT_TRUE(widget.context()->isValid());

    int const w = 8, h = 4;
    std::vector<unsigned char> texels(w * h * 4);
    // 37 is odd, so the 128 values are all different before alpha is overwritten: a shifted or
    // flipped row cannot match by chance.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<unsigned char>((i * 37 + 11) & 0xff);
    for (size_t i = 3; i < texels.size(); i += 4)
        texels[i] = 255;

    QGLFramebufferObject fbo(w, h);
    ASSERT_TRUE(fbo.isValid());
    ASSERT_TRUE(fbo.bind());
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter expects mipmaps, and with only level 0 uploaded the texture
    // would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit per pixel with y upwards: texture row 0 lands on the bottom row, which glReadPixels
    // returns first, so no flip is needed.
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(w, 0);
    glTexCoord2f(1, 1);
    glVertex2f(w, h);
    glTexCoord2f(0, 1);
    glVertex2f(0, h);
    glEnd();
    glFinish();
    std::vector<unsigned char> back(texels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    fbo.release();
    glDeleteTextures(1, &tex);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(back, texels);
}
