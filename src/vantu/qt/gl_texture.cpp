/*
 * Keeps an image in a texture whose sides are rounded up to powers of two and draws it as a
 * textured quad. Create sets the storage, the image size and the used fractions, which
 * UploadRegion clips against and Draw scales by, so it comes before both. An upload takes one of
 * three routes: the whole image as it lies, a box packed into the staging buffer, or a box read in
 * place through GL's unpack settings.
 */
#include "vantu/qt/gl_texture.h"

#include <cstring>

namespace {

int power_of_two_at_least(int n)
{
    int p = 1;
    // 300 gives 512, 512 stays 512, and zero or less gives 1. The bound at 2^30 stops the shift
    // before it overflows a signed int.
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

} // namespace

void pack_box_rows(unsigned char* out, unsigned char const* image, std::size_t imageWidth, std::size_t x0,
                   std::size_t y0, std::size_t width, std::size_t height)
{
    std::size_t const rowBytes = width * 4u;
    for (std::size_t row = 0; row < height; ++row)
        std::memcpy(out + row * rowBytes, image + ((y0 + row) * imageWidth + x0) * 4u, rowBytes);
}

void GlTexture::Create(int width, int height, GLint internalFormat)
{
    int const potWidth = power_of_two_at_least(width);
    int const potHeight = power_of_two_at_least(height);
    mPowerOfTwoWidth = static_cast<float>(potWidth);
    mPowerOfTwoHeight = static_cast<float>(potHeight);
    mInternalFormat = internalFormat;
    mTarget = GL_TEXTURE_2D;
    mFormat = GL_RGBA;
    mType = GL_UNSIGNED_BYTE;
    // A width of 300 in 512 texels of storage gives 300 / 512 = 0.5859375; the texels beyond are
    // never filled by an upload.
    mU = static_cast<float>(width) / mPowerOfTwoWidth;
    mV = static_cast<float>(height) / mPowerOfTwoHeight;

    Delete();
    glGenTextures(1, &mId);
    glEnable(mTarget);
    glBindTexture(mTarget, mId);
    // The internal format is also passed as the pixel format, so it must be a value valid as both,
    // such as GL_RGBA.
    glTexImage2D(mTarget, 0, mInternalFormat, potWidth, potHeight, 0, static_cast<GLenum>(mInternalFormat),
                 mType, nullptr);
    // No mipmaps are made, and GL's default minifying filter needs them: without this line the
    // texture would be incomplete.
    glTexParameteri(mTarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(mTarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(mTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(mTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(mTarget);

    mWidth = width;
    mHeight = height;
    mCreated = true;
}

void GlTexture::Delete()
{
    if (mId != 0)
        glDeleteTextures(1, &mId);
    mId = 0;
    mCreated = false;
}

void GlTexture::SetPixels(void* pixels, int width, int height)
{
    // Only the pointer is kept, so the buffer must outlive the uploads. Textures may share one,
    // because glTexSubImage2D has read the packed bytes by the time it returns.
    mpStaging = static_cast<unsigned char*>(pixels);
    mStagingWidth = width;
    mStagingHeight = height;
}

void GlTexture::UploadRegion(void const* pixels, BoundingBox<int> const& box, GLenum format)
{
    mFormat = format;
    BoundingBox<int> clipped = box;
    if (!clipped.IsEmpty())
        clipped.Clip(mWidth, mHeight);
    // The canonical empty box would overflow the source offset; nothing to upload anyway.
    if (clipped.IsEmpty() || !pixels)
        return;

    std::size_t const x0 = static_cast<std::size_t>(clipped.x0);
    std::size_t const y0 = static_cast<std::size_t>(clipped.y0);
    std::size_t const boxWidth = static_cast<std::size_t>(clipped.GetWidth());
    std::size_t const boxHeight = static_cast<std::size_t>(clipped.GetHeight());
    std::size_t const imageWidth = static_cast<std::size_t>(mWidth);
    // A whole image already has its rows end to end, so it needs neither packing nor a row length.
    bool const whole = boxWidth == imageWidth && boxHeight == static_cast<std::size_t>(mHeight);
    std::size_t const capacity =
        mpStaging ? static_cast<std::size_t>(mStagingWidth) * static_cast<std::size_t>(mStagingHeight) * 4u
                  : 0u;
    // A 100 × 50 box needs 20000 bytes. Without a staging buffer the capacity is 0 and no box
    // fits.
    bool const staged = !whole && boxWidth * boxHeight * 4u <= capacity;

    unsigned char const* source = static_cast<unsigned char const*>(pixels);
    void const* upload = pixels;
    if (staged) {
        pack_box_rows(mpStaging, source, imageWidth, x0, y0, boxWidth, boxHeight);
        upload = mpStaging;
    }

    // Unpack settings belong to the context, not the texture, so the caller's alignment is put
    // back at the end.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    bool const direct = !whole && !staged;
    if (direct) {
        // Too large for the staging buffer: let GL pick the box out of the source rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, mWidth);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, clipped.x0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, clipped.y0);
    }
    glEnable(mTarget);
    glBindTexture(mTarget, mId);
    glTexSubImage2D(mTarget, 0, clipped.x0, clipped.y0, static_cast<GLsizei>(boxWidth),
                    static_cast<GLsizei>(boxHeight), format, mType, upload);
    glDisable(mTarget);
    // A row length left set would make the next packed or whole upload read its rows at the wrong
    // stride.
    if (direct) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void GlTexture::Draw(float x, float y, float z, float width, float height, float srcX, float srcY,
                     float srcWidth, float srcHeight) const
{
    // Before Create both sizes are 0, and the divisions below would fail.
    if (mWidth <= 0 || mHeight <= 0)
        return;
    glEnable(mTarget);
    glBindTexture(mTarget, mId);

    // With 300 pixels in 512 texels, srcX 150 becomes 150 / 300 × 0.5859375 = 0.29296875, which is
    // texel 150 of 512.
    float const left = srcX / static_cast<float>(mWidth) * mU;
    float const top = srcY / static_cast<float>(mHeight) * mV;
    float const right = (srcX + srcWidth) / static_cast<float>(mWidth) * mU;
    float const bottom = (srcY + srcHeight) / static_cast<float>(mHeight) * mV;

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(x, y, z);

    GLfloat const vertices[] = {0.0f, 0.0f, width, 0.0f, width, height, 0.0f, height};
    GLfloat const texCoords[] = {left, top, right, top, right, bottom, left, bottom};
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // These pointers are client memory only while no buffer is bound to GL_ARRAY_BUFFER; the local
    // arrays need to last just until glDrawArrays returns.
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);

    glPopMatrix();
    glDisable(mTarget);
}

void GlTexture::DrawAt(float x, float y) const
{
    Draw(x, y, 0.0f, static_cast<float>(mWidth), static_cast<float>(mHeight), 0.0f, 0.0f,
         static_cast<float>(mWidth), static_cast<float>(mHeight));
}
