#pragma once

#include "vantu/image/bounding_box.h"

#include <QtOpenGL/qgl.h>

#include <cstddef>

// Copies a box of 4-byte pixels (x0, y0, width × height) out of an image imageWidth pixels
// wide into out, row after row with no gaps (width × height × 4 bytes).
void pack_box_rows(unsigned char* out, unsigned char const* image, std::size_t imageWidth, std::size_t x0,
                   std::size_t y0, std::size_t width, std::size_t height);

// One OpenGL texture with power-of-two storage, partial uploads and a textured-quad draw.
// Every call needs the owner's GL context to be current. The destructor frees no GL name:
// the owner calls Delete while its context still exists.
class GlTexture
{
public:
    GlTexture() = default;

    // Storage of the smallest powers of two that hold width × height (1 for sizes up to 1),
    // uninitialised; u and v are the used fractions. Releases an earlier name first.
    void Create(int width, int height, GLint internalFormat);
    void Delete();
    // The caller's staging buffer for partial uploads, width × height RGBA pixels (not owned).
    void SetPixels(void* pixels, int width, int height);
    // Uploads the box of pixels, an image of the texture's width × height. An empty box makes
    // no GL call; a box reaching outside the image is clipped. A partial box is packed into
    // the staging buffer when it fits, else read straight from the source with the unpack
    // row length and skips; the staging buffer is never written past its size.
    void UploadRegion(void const* pixels, BoundingBox<int> const& box, GLenum format);
    // A quad of width × height at (x, y, z) showing the source rectangle of the image.
    void Draw(float x, float y, float z, float width, float height, float srcX, float srcY, float srcWidth,
              float srcHeight) const;
    // The whole image at its own size.
    void DrawAt(float x, float y) const;

    GLuint GetId() const { return mId; }
    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }
    float GetPowerOfTwoWidth() const { return mPowerOfTwoWidth; }
    float GetPowerOfTwoHeight() const { return mPowerOfTwoHeight; }
    float GetU() const { return mU; }
    float GetV() const { return mV; }
    bool IsCreated() const { return mCreated; }
    GLenum GetFormat() const { return mFormat; }

private:
    GLuint mId = 0;
    GLenum mTarget = 0;
    GLint mInternalFormat = 0;
    GLenum mFormat = 0;
    GLenum mType = 0;
    float mU = 0.0f;
    float mV = 0.0f;
    float mPowerOfTwoWidth = 0.0f;
    float mPowerOfTwoHeight = 0.0f;
    int mWidth = 0;
    int mHeight = 0;
    bool mCreated = false;
    unsigned char* mpStaging = nullptr;
    int mStagingWidth = 0;
    int mStagingHeight = 0;
};
