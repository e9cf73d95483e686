// The renderer's GL half on a real context: texture storage, partial uploads, the
// projection and an exact textured draw with the frame's state.
#include "gl_canvas_support.h"

#include "vantu/image/image.h"
#include "vantu/qt/gl_texture.h"
#include "vantu/qt/renderer_gl.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <QGLFramebufferObject>
#include <QGLWidget>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>

using namespace gl_test;

namespace {

// A current GL context for the test's lifetime.
class GlContext : public testing::Test
{
protected:
    // Shows the window and waits for its exposure before making the context current. A failed
    // assertion here makes gtest skip the test body, so the tests can take a valid current context
    // for granted.
    void SetUp() override
    {
        ASSERT_NE(QGuiApplication::platformName(), QString("offscreen"));
        mWidget.resize(64, 64);
        mWidget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mWidget));
        mWidget.makeCurrent();
        ASSERT_TRUE(mWidget.isValid());
    }
    // Runs after the test body, even one ended early by an assertion, and before the members are
    // destroyed, so the texture is deleted while its context still exists.
    void TearDown() override { mTexture.Delete(); }

    // The texture's whole storage, RGBA rows.
    std::vector<unsigned char> TexImage()
    {
        // glGetTexImage writes the whole level, padding included, so the buffer is sized by the
        // storage and not by the picture: 940 x 740 needs 1024 * 1024 * 4 bytes.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(mTexture.GetPowerOfTwoWidth()) *
                                         static_cast<std::size_t>(mTexture.GetPowerOfTwoHeight()) * 4u);
        glBindTexture(GL_TEXTURE_2D, mTexture.GetId());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        return bytes;
    }

    // Declared before the texture so that it is destroyed after it.
    QGLWidget mWidget;
    GlTexture mTexture;
};

// The same seed gives the same bytes, so a failure repeats. With opaque set, every fourth byte,
// the alpha, becomes 255.
std::vector<unsigned char> RandomBytes(std::size_t n, quint32 seed, bool opaque)
{
    QRandomGenerator random(seed);
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(random.bounded(256));
    if (opaque) {
        for (std::size_t i = 3; i < n; i += 4)
            bytes[i] = 255;
    }
    return bytes;
}

} // namespace

TEST_F(GlContext, CreateRoundsTheStorageUpToPowersOfTwo)
{
    struct Case
    {
        int width, height;
        int storageWidth, storageHeight;
        float u, v;
    };
    // u and v are the used share of the storage, as in 940 / 1024 = 0.91796875. An empty picture
    // still gets 1 x 1 storage, with u and v at 0. The power-of-two divisors make these floats
    // exact, so they can be compared with plain equality.
    Case const cases[] = {
        {940, 740, 1024, 1024, 0.91796875f, 0.72265625f},
        {1024, 1, 1024, 1, 1.0f, 1.0f},
        {0, 0, 1, 1, 0.0f, 0.0f},
        {1025, 3, 2048, 4, 1025.0f / 2048.0f, 0.75f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        mTexture.Create(c.width, c.height, GL_RGBA);
        GLint w = 0, h = 0;
        // Asks GL for the real level size instead of relying on the class's own numbers.
        glBindTexture(GL_TEXTURE_2D, mTexture.GetId());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(c.storageWidth, w);
        EXPECT_EQ(c.storageHeight, h);
        EXPECT_EQ(c.u, mTexture.GetU());
        EXPECT_EQ(c.v, mTexture.GetV());
        EXPECT_TRUE(mTexture.IsCreated());
    }
    GLuint const old = mTexture.GetId();
    mTexture.Create(8, 8, GL_RGBA);
    // Creating again must not leak the earlier texture: its name is either gone or has been reused
    // for the new one.
    EXPECT_FALSE(glIsTexture(old) && old != mTexture.GetId());
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST_F(GlContext, UploadRegionPacksTheBoxAndNeverOverrunsTheStagingBuffer)
{
    // Both sizes are powers of two, so the storage has no padding and one offset formula serves
    // the source and the texture read back.
    int const width = 1024, height = 16;
    std::vector<unsigned char> const source = RandomBytes(std::size_t(width) * height * 4u, 7, false);
    std::vector<unsigned char> const zeros(source.size(), 0);
    mTexture.Create(width, height, GL_RGBA);

    unsigned char const sentinel = 0xA5;
    struct Case
    {
        char const* name;
        BoundingBox<int> box;
        int stagingPixels;       // staging buffer size, width × 1
        BoundingBox<int> landed; // what reaches the texture (empty: nothing)
        std::size_t packed;      // staged bytes
    };
    // Box corners are inclusive: {3, 7, 12, 11} is 10 x 5 pixels, 200 bytes packed. The clipped
    // box keeps x 1020 to 1023 and y 14 to 15, so 4 * 2 * 4 = 32 bytes. Where packed is 0 but
    // landed is not, the pixels must arrive without touching the staging buffer.
    Case const cases[] = {
        {"10 x 5 at (3, 7)", {3, 7, 12, 11}, 64, {3, 7, 12, 11}, 200},
        {"whole image, read directly", {0, 0, width - 1, height - 1}, 64, {0, 0, width - 1, height - 1}, 0},
        {"empty", BoundingBox<int>(), 64, BoundingBox<int>(), 0},
        {"reaching outside, clipped", {1020, 14, 1030, 40}, 64, {1020, 14, 1023, 15}, 32},
        {"larger than the staging buffer", {3, 7, 12, 11}, 4, {3, 7, 12, 11}, 0},
        {"wholly outside", {2000, 0, 2100, 3}, 64, BoundingBox<int>(), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Blanks the whole texture so that pixels left by the previous case cannot pass for this
        // one's.
        mTexture.UploadRegion(zeros.data(), BoundingBox<int>{0, 0, width - 1, height - 1}, GL_RGBA);
        // The 64 extra bytes lie beyond the size told to SetPixels and act as a guard: a write
        // past the end changes the sentinel.
        std::vector<unsigned char> staging(static_cast<std::size_t>(c.stagingPixels) * 4u + 64u, sentinel);
        mTexture.SetPixels(staging.data(), c.stagingPixels, 1);
        // GL keeps errors until they are read, so older ones are drained and the next check speaks
        // for the tested upload alone.
        while (glGetError() != GL_NO_ERROR) {}

        mTexture.UploadRegion(source.data(), c.box, GL_RGBA);
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());

        // Packed rows first, then the sentinel up to and past the buffer's end.
        for (std::size_t i = 0; i < staging.size(); ++i) {
            if (i < c.packed) {
                // Packed rows follow each other without gaps. For the 10-wide box a row is 40
                // bytes, so i = 45 is row 1, byte 5. With an empty landed box packed is 0, and
                // this division is not reached.
                std::size_t const row = i / (std::size_t(c.landed.GetWidth()) * 4u);
                std::size_t const col = i % (std::size_t(c.landed.GetWidth()) * 4u);
                ASSERT_EQ(
                    source[((std::size_t(c.landed.y0) + row) * width + std::size_t(c.landed.x0)) * 4u + col],
                    staging[i])
                    << i;
            } else {
                ASSERT_EQ(sentinel, staging[i]) << i;
            }
        }
        std::vector<unsigned char> const texture = TexImage();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Checks the whole texture, so a pixel written outside the landed box fails as
                // surely as one missing inside it.
                bool const inside = !c.landed.IsEmpty() && x >= c.landed.x0 && x <= c.landed.x1 &&
                                    y >= c.landed.y0 && y <= c.landed.y1;
                std::size_t const at = (std::size_t(y) * width + std::size_t(x)) * 4u;
                ASSERT_EQ(
                    0, std::memcmp(texture.data() + at, inside ? source.data() + at : zeros.data() + at, 4))
                    << x << ", " << y;
            }
        }
    }
}

TEST_F(GlContext, OrthoProjectionCoversTheRenderersOwnSize)
{
    RendererSoftware renderer(300, 200);
    // The width of 999 differs from the renderer's 300 on purpose of the check: the projection
    // must still come out for 300. The two negative depths must give the range 0 to 10000.
    SetupOrthoProjection(&renderer, false, 999.0f, 200.0f, -1.0f, -1.0f);
    GLfloat projection[16], modelView[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    // glOrtho(0, 300, 0, 200, 0, 10000).
    GLfloat const expected[16] = {2.0f / 300,    0, 0,  0,  0,  2.0f / 200, 0, 0, 0, 0,
                                  -2.0f / 10000, 0, -1, -1, -1, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(expected[i], projection[i]) << i;
        EXPECT_FLOAT_EQ(i % 5 == 0 ? 1.0f : 0.0f, modelView[i]) << i;
    }
    // Flipped: y runs down from the top of a 200-high window.
    SetupOrthoProjection(&renderer, true, 300.0f, 200.0f, 1.0f, 0.0f);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    // Together these two entries map y to 200 - y, so 30 becomes 170.
    EXPECT_FLOAT_EQ(-1.0f, modelView[5]);
    EXPECT_FLOAT_EQ(200.0f, modelView[13]);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    // Depths that are not negative are used as given: -2 / (far - near) with near 1 and far 0 is
    // 2.
    EXPECT_FLOAT_EQ(2.0f, projection[10]);
}

// The canvas's own frame state: a random opaque picture drawn at (0, 0) lands byte for byte
// with its top-left at the window's top-left, also after a frame whose QPainter overlay left
// its own GL state behind.
TEST(CanvasFrame, TextureDrawIsExactAfterPainterOverlays)
{
    CanvasSettings const settings;
    CaptureWidget widget;
    ASSERT_TRUE(ShowCanvas(widget, 200, 120));
    int const w = widget.width(), h = widget.height();
    widget.makeCurrent();
    // Opaque, so that blending left on by the frame state cannot alter the colours.
    std::vector<unsigned char> const picture = RandomBytes(std::size_t(w) * h * 4u, 11, true);
    GlTexture texture;
    // At 200 x 120 the storage is 256 x 128, so an exact draw also depends on stopping at u =
    // 0.78125 and v = 0.9375.
    texture.Create(w, h, GL_RGBA);
    texture.UploadRegion(picture.data(), BoundingBox<int>{0, 0, w - 1, h - 1}, GL_RGBA);

    QGLFramebufferObject fbo(w, h);
    ASSERT_TRUE(fbo.isValid());
    // The first round draws before any overlay; the second and third draw after one.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        widget.BeginFrame(widget.GetCore());
        ASSERT_TRUE(fbo.bind());
        glViewport(0, 0, w, h);
        // The framebuffer still holds the same picture from the round before, so without clearing,
        // a draw that did nothing would pass.
        glClear(GL_COLOR_BUFFER_BIT);
        texture.DrawAt(0.0f, 0.0f);
        // glPopMatrix acts on the selected stack, so the model-view mode is chosen first.
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glFinish();
        std::vector<unsigned char> const back = ReadRgba(w, h);
        // Released before painting, so that the overlay goes to the widget and not into the
        // framebuffer.
        fbo.release();
        ASSERT_TRUE(back == picture);

        // An overlay as the frame paints it: paths, text, a pixmap, antialiased.
        QPainter painter(&widget);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setPen(QPen(Qt::red, 3));
        painter.setBrush(QColor(0, 255, 0, 100));
        painter.drawEllipse(QRectF(10.5, 10.5, 80, 40));
        painter.drawText(QPointF(20, 90), "overlay");
        QPixmap pixmap(16, 16);
        pixmap.fill(QColor(0, 0, 255, 128));
        painter.drawPixmap(QPointF(100.5, 30.25), pixmap);
        painter.end();
    }
    texture.Delete();
}
