#include "vantu/image/image.h"

#include "common/qt/contract_breach.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/image/pixel_memory.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <new>
#include <ostream>
#include <utility>

namespace {

// Two huge pages: a box from this size up is advised dense when it is written.
constexpr std::size_t kDenseAdviceBytes = std::size_t(4) << 20;
// A fill from this size up is shared among the processors: its first touch of a fresh
// buffer is mostly the system providing pages, which then happens on all of them.
constexpr std::size_t kParallelFillBytes = std::size_t(8) << 20;
// What one thread fills at a time, a huge page's worth.
constexpr std::size_t kFillPartPixels = (std::size_t(2) << 20) / sizeof(Image::Pixel);

// count pixels of the colour from p on.
void FillRun(Image::Pixel* p, std::size_t count, Image::Pixel color)
{
    if (color.r == color.g && color.r == color.b && color.r == color.a) {
        std::memset(p, color.r, count * sizeof(Image::Pixel));
        return;
    }
    static_assert(sizeof(Image::Pixel) == sizeof(std::uint32_t), "a pixel is one 32-bit word");
    if constexpr (sizeof(wchar_t) == sizeof(Image::Pixel)) {
        // The C library's wide fill stores whole vectors (and bypasses the cache on large
        // buffers): faster than a pixel at a time, and than a loop over words.
        wchar_t word;
        std::memcpy(&word, &color, sizeof word);
        std::wmemset(reinterpret_cast<wchar_t*>(p), word, count);
    } else {
        std::uint32_t word;
        std::memcpy(&word, &color, sizeof word);
        std::fill_n(reinterpret_cast<std::uint32_t*>(p), count, word);
    }
}

// Buffers are cache-line aligned (so that vector kernels can use aligned loads) and zero.
Image::Pixel* AllocatePixels(std::size_t count)
{
    return static_cast<Image::Pixel*>(pixel_memory::allocate_zeroed(count * sizeof(Image::Pixel)));
}

void FreePixels(Image::Pixel* p, std::size_t count)
{
    pixel_memory::release(p, count * sizeof(Image::Pixel));
}

// A breached caller contract: nothing is written. One line on the log, and a stop in
// debug builds.
void ReportBreach(char const* what)
{
    report_contract_breach(std::string("Image: ") + what + "; nothing done");
}

bool RectInside(long long x0, long long y0, long long x1, long long y1, int width, int height)
{
    return x0 >= 0 && y0 >= 0 && x1 < width && y1 < height;
}

unsigned char ScaleClamped(unsigned char c, float f)
{
    float const v = c * f;
    return v < 255.0f ? static_cast<unsigned char>(v) : 255;
}

} // namespace

std::size_t ImagePixelCount(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::bad_alloc();
    const std::int64_t count = static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height);
    if (count > INT_MAX)
        throw std::bad_alloc();
    return static_cast<std::size_t>(count);
}

Image::Image()
{
    Release();
}

Image::Image(int width, int height)
{
    Release();
    Resize(width, height);
}

Image::~Image()
{
    BeforeChange();
    mOnModified.Clear();
    FreePixels(mpPixels, static_cast<std::size_t>(mCount));
}

void Image::Release()
{
    BeforeChange();
    FreePixels(mpPixels, static_cast<std::size_t>(mCount));
    mpPixels = nullptr;
    mKnownTransparent.store(true, std::memory_order_relaxed);
    mPaintBoxKnown.store(false, std::memory_order_relaxed);
    mCount = 0;
    mWidth = 0;
    mHeight = 0;
    mModified = false;
    opacity = 1.0f;
}

void Image::Resize(int width, int height)
{
    // Allocate before touching any field: a failure leaves the image as it was.
    const std::size_t count = ImagePixelCount(width, height);
    Pixel* pixels = AllocatePixels(count);

    BeforeChange();
    FreePixels(mpPixels, static_cast<std::size_t>(mCount));
    mpPixels = pixels;
    mKnownTransparent.store(true, std::memory_order_relaxed);
    mPaintBoxKnown.store(false, std::memory_order_relaxed);
    mCount = static_cast<int>(count);
    mWidth = width;
    mHeight = height;
    mFillColor = Pixel{0, 0, 0, 0};

    AddModifiedRect(BoundingBox<int>{0, 0, width - 1, height - 1});
}

void Image::AdviseSparse() noexcept
{
    pixel_memory::advise_sparse(mpPixels, static_cast<std::size_t>(mCount) * sizeof(Pixel));
}

void Image::AdviseDense(BoundingBox<int> const& box) noexcept
{
    BoundingBox<int> clipped = box;
    clipped.Clip(mWidth, mHeight);
    if (clipped.IsEmpty() || 2 * static_cast<long long>(clipped.GetWidth()) < mWidth)
        return;
    std::size_t const width = static_cast<std::size_t>(mWidth);
    std::size_t const from =
        (static_cast<std::size_t>(clipped.y0) * width + static_cast<std::size_t>(clipped.x0)) * sizeof(Pixel);
    std::size_t const to =
        (static_cast<std::size_t>(clipped.y1) * width + static_cast<std::size_t>(clipped.x1) + 1) *
        sizeof(Pixel);
    pixel_memory::advise_dense(mpPixels, static_cast<std::size_t>(mCount) * sizeof(Pixel), from, to);
}

void Image::Fill(Pixel color)
{
    if (color.r == 0 && color.g == 0 && color.b == 0 && color.a == 0 && IsKnownTransparent()) {
        // Zero already; its pages stay unprovided.
        mFillColor = color;
        return;
    }
    MarkWritten();
    mFillColor = color;
    if (mCount == 0)
        return;
    AdviseDense(BoundingBox<int>{0, 0, mWidth - 1, mHeight - 1});
    const std::size_t count = static_cast<std::size_t>(mCount);
    if (count * sizeof(Pixel) < kParallelFillBytes) {
        FillRun(mpPixels, count, color);
        return;
    }
    // Each thread fills a run of whole parts: the bytes are the same on any number of them.
    Pixel* const pixels = mpPixels;
    const std::ptrdiff_t parts = static_cast<std::ptrdiff_t>((count + kFillPartPixels - 1) / kFillPartPixels);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t part = 0; part < parts; ++part) {
        const std::size_t from = static_cast<std::size_t>(part) * kFillPartPixels;
        FillRun(pixels + from, std::min(kFillPartPixels, count - from), color);
    }
}

void Image::FillCheckerboard(int cellSize, Pixel odd, Pixel even)
{
    MarkWritten();
    if (cellSize < 1) {
        ReportBreach("FillCheckerboard with a cell size below 1");
        return;
    }
    mFillColor = Pixel{0, 0, 0, 0};
    for (int y = 0; y < mHeight; ++y) {
        Pixel* row = mpPixels + static_cast<std::size_t>(y) * mWidth;
        int const cy = y / cellSize;
        for (int x = 0; x < mWidth; ++x)
            row[x] = ((cy + x / cellSize) & 1) ? odd : even;
    }
}

void Image::FillRectangle(int left, int top, int width, int height, Pixel color)
{
    MarkWritten();
    if (width <= 0 || height <= 0)
        return;
    long long const right = static_cast<long long>(left) + width - 1;
    long long const bottom = static_cast<long long>(top) + height - 1;
    if (!RectInside(left, top, right, bottom, mWidth, mHeight)) {
        ReportBreach("FillRectangle outside the image");
        return;
    }
    for (int y = top; y <= bottom; ++y) {
        Pixel* row = mpPixels + static_cast<std::size_t>(y) * mWidth;
        for (int x = left; x <= right; ++x)
            row[x] = color;
    }
}

void Image::DrawLine(int x0, int y0, int x1, int y1, Pixel color)
{
    MarkWritten();
    // A line whose bounding rectangle misses the image writes nothing; skip the walk.
    if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= mWidth && x1 >= mWidth) ||
        (y0 >= mHeight && y1 >= mHeight))
        return;

    // Axis-parallel lines light every point between their ends: write the part inside.
    if (y0 == y1 || x0 == x1) {
        long long const xa = std::max(0, std::min(x0, x1)), xb = std::min(mWidth - 1, std::max(x0, x1));
        long long const ya = std::max(0, std::min(y0, y1)), yb = std::min(mHeight - 1, std::max(y0, y1));
        for (long long yy = ya; yy <= yb; ++yy)
            for (long long xx = xa; xx <= xb; ++xx)
                mpPixels[static_cast<std::size_t>(xx) + static_cast<std::size_t>(yy) * mWidth] = color;
        return;
    }

    // 64-bit steps: the error terms of far-apart ends overflow int.
    long long x = x0, y = y0;
    long long const dx = x1 > x0 ? static_cast<long long>(x1) - x0 : static_cast<long long>(x0) - x1;
    long long const dy = y1 > y0 ? static_cast<long long>(y1) - y0 : static_cast<long long>(y0) - y1;
    int const sx = x0 < x1 ? 1 : -1;
    int const sy = y0 < y1 ? 1 : -1;
    long long err = dx - dy;
    for (;;) {
        if (x >= 0 && x < mWidth && y >= 0 && y < mHeight)
            mpPixels[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * mWidth] = color;
        if (x == x1 && y == y1)
            break;
        // Both coordinates only move one way: once past the image on either, no later
        // point can fall inside.
        if ((sx > 0 ? x >= mWidth : x < 0) || (sy > 0 ? y >= mHeight : y < 0))
            break;
        long long const e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void Image::DrawRectangle(int left, int top, int width, int height, Pixel color)
{
    // Sides are axis-parallel, so limiting a far corner to the int range keeps every
    // pixel they light inside the image.
    auto corner = [](int start, int extent) {
        const long long v = static_cast<long long>(start) + extent - 1;
        return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
    };
    int const right = corner(left, width);
    int const bottom = corner(top, height);
    DrawLine(left, top, right, top, color);
    DrawLine(right, top, right, bottom, color);
    DrawLine(right, bottom, left, bottom, color);
    DrawLine(left, bottom, left, top, color);
}

void Image::CopyRegion(Image const& source, Coord2d<int> sourcePos, BoundingBox<int> const& target)
{
    MarkWritten();
    if (target.IsEmpty())
        return;
    long long const w = target.GetWidth();
    long long const h = target.GetHeight();
    if (!RectInside(target.x0, target.y0, target.x1, target.y1, mWidth, mHeight) ||
        !RectInside(sourcePos.x, sourcePos.y, sourcePos.x + w - 1, sourcePos.y + h - 1, source.mWidth,
                    source.mHeight)) {
        ReportBreach("CopyRegion outside an image");
        return;
    }
    for (long long j = 0; j < h; ++j) {
        Pixel* dst = mpPixels + static_cast<std::size_t>(target.y0 + j) * mWidth + target.x0;
        Pixel const* src =
            source.mpPixels + static_cast<std::size_t>(sourcePos.y + j) * source.mWidth + sourcePos.x;
        if (dst != src)
            std::memmove(dst, src, static_cast<std::size_t>(w) * sizeof(Pixel));
    }
}

void Image::CopyBox(Image const& source, BoundingBox<int> const& box)
{
    MarkWritten();
    if (box.IsEmpty())
        return;
    if (source.mWidth != mWidth || !RectInside(box.x0, box.y0, box.x1, box.y1, mWidth, mHeight) ||
        box.y1 >= source.mHeight) {
        ReportBreach("CopyBox outside an image or between widths");
        return;
    }
    const std::size_t w = static_cast<std::size_t>(box.GetWidth());
    for (int y = box.y0; y <= box.y1; ++y) {
        const std::size_t offset = static_cast<std::size_t>(y) * mWidth + box.x0;
        if (mpPixels + offset != source.mpPixels + offset)
            std::memcpy(mpPixels + offset, source.mpPixels + offset, w * sizeof(Pixel));
    }
}

void Image::CopyOnModifiedCallbacksTo(Image& other) const
{
    if (&other != this)
        other.mOnModified = mOnModified;
}

void Image::PremultiplyAlpha()
{
    MarkWritten();
    for (int i = 0; i < mCount; ++i) {
        Pixel& p = mpPixels[i];
        float const f = p.a / 255.0f;
        p.r = ScaleClamped(p.r, f);
        p.g = ScaleClamped(p.g, f);
        p.b = ScaleClamped(p.b, f);
    }
}

void Image::UnpremultiplyAlpha()
{
    MarkWritten();
    for (int i = 0; i < mCount; ++i) {
        Pixel& p = mpPixels[i];
        if (p.a == 0)
            continue;
        float const g = 1.0f / (p.a / 255.0f);
        p.r = ScaleClamped(p.r, g);
        p.g = ScaleClamped(p.g, g);
        p.b = ScaleClamped(p.b, g);
    }
}

bool Image::IsTransparent() const
{
    for (int i = 0; i < mCount; ++i)
        if (mpPixels[i].a != 0)
            return false;
    return true;
}

void Image::AddModifiedRect(BoundingBox<int> const& box)
{
    BoundingBox<int> clipped = box;
    clipped.Clip(mWidth, mHeight);
    if (clipped.IsEmpty())
        return;
    mModifiedBox.Union(clipped);
    mModified = true;
    mOnModified.Process(clipped);
}

void Image::AddOnModifiedCallback(OnModifiedFunction listener, bool callNow)
{
    if (!callNow) {
        mOnModified.Add(std::move(listener));
        return;
    }
    // Keep a copy to call: the list may hold the added listener back until a running
    // pass ends.
    OnModifiedFunction now = listener;
    mOnModified.Add(std::move(listener));
    now(BoundingBox<int>{0, 0, mWidth - 1, mHeight - 1});
}

std::ostream& operator<<(std::ostream& out, Image const& image)
{
    out << "Image[" << image.GetWidth() << ", " << image.GetHeight() << "]\n";
    Image::Pixel const* p = image.GetPixels();
    for (int y = 0; y < image.GetHeight(); ++y) {
        out << "  [" << y << "]:";
        for (int x = 0; x < image.GetWidth(); ++x, ++p)
            out << " (" << int(p->r) << "'," << int(p->g) << "'," << int(p->b) << "'," << int(p->a) << ")";
        out << "\n";
    }
    return out;
}

void Image::CopyPixels(Image const& source, ImageOneFrame_PixelsIndicesIterator const& it)
{
    MarkWritten();
    if (source.GetWidth() != mWidth || source.GetHeight() != mHeight || it.GetWidth() != mWidth ||
        it.GetHeight() != mHeight) {
        report_contract_breach("Image::CopyPixels: source or list of another size; nothing done");
        return;
    }
    Pixel const* src = source.GetPixels();
    unsigned const count = static_cast<unsigned>(mCount);
    for (int p : it) {
        // One unsigned compare skips the negative marks and anything outside the image.
        if (static_cast<unsigned>(p) < count)
            mpPixels[p] = src[p];
    }
}

void Image::SwapPixels(Image& other) noexcept
{
    BeforeChange();
    other.BeforeChange();
    std::swap(mpPixels, other.mpPixels);
    std::swap(mCount, other.mCount);
    std::swap(mWidth, other.mWidth);
    std::swap(mHeight, other.mHeight);
    std::swap(mFillColor, other.mFillColor);
    bool const known = mKnownTransparent.load(std::memory_order_relaxed);
    mKnownTransparent.store(other.mKnownTransparent.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
    other.mKnownTransparent.store(known, std::memory_order_relaxed);
    bool const boxKnown = mPaintBoxKnown.load(std::memory_order_relaxed);
    mPaintBoxKnown.store(other.mPaintBoxKnown.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.mPaintBoxKnown.store(boxKnown, std::memory_order_relaxed);
    std::swap(mPaintBox, other.mPaintBox);
}

Image::Pixel* Image::GetPixelsInBox(BoundingBox<int> const& box)
{
    BeforeChange();
    BoundingBox<int> clipped = box;
    clipped.Clip(mWidth, mHeight);
    // A box of a few huge pages is written whole by its writer (a layer's picture, say); a
    // smaller one is not worth the call.
    if (static_cast<std::size_t>(clipped.GetWidth()) * static_cast<std::size_t>(clipped.GetHeight()) *
            sizeof(Pixel) >=
        kDenseAdviceBytes)
        AdviseDense(clipped);
    // Inside what is marked already nothing changes, and nothing is written here: the writers
    // of parts of a box marked before may run on several threads at once.
    if (!mKnownTransparent.load(std::memory_order_relaxed) &&
        (!mPaintBoxKnown.load(std::memory_order_acquire) ||
         (clipped.x0 >= mPaintBox.x0 && clipped.y0 >= mPaintBox.y0 && clipped.x1 <= mPaintBox.x1 &&
          clipped.y1 <= mPaintBox.y1)))
        return mpPixels;
    if (mKnownTransparent.load(std::memory_order_relaxed)) {
        mPaintBox = clipped;
        mPaintBoxKnown.store(true, std::memory_order_release);
    } else if (mPaintBoxKnown.load(std::memory_order_relaxed)) {
        mPaintBox.Union(clipped);
        mPaintBoxKnown.store(true, std::memory_order_release);
    }
    mKnownTransparent.store(false, std::memory_order_relaxed);
    return mpPixels;
}

void Image::ArmBeforeChange(BeforeChangeFunction hook)
{
    std::lock_guard<std::mutex> lock(mBeforeChangeMutex);
    mBeforeChange = std::move(hook);
    mBeforeChangeArmed.store(static_cast<bool>(mBeforeChange), std::memory_order_release);
}

void Image::RunBeforeChange()
{
    // Under the lock: a second writer waits here until the first one's hook has returned.
    std::lock_guard<std::mutex> lock(mBeforeChangeMutex);
    if (!mBeforeChangeArmed.load(std::memory_order_relaxed))
        return;
    BeforeChangeFunction const hook = std::move(mBeforeChange);
    mBeforeChange = nullptr;
    if (hook)
        hook(*this);
    mBeforeChangeArmed.store(false, std::memory_order_release);
}

void Image::DisarmBeforeChange()
{
    std::lock_guard<std::mutex> lock(mBeforeChangeMutex);
    mBeforeChangeArmed.store(false, std::memory_order_release);
    mBeforeChange = nullptr;
}

BoundingBox<int> Image::GetPaintBox() const
{
    if (mKnownTransparent.load(std::memory_order_relaxed) || mCount == 0)
        return BoundingBox<int>();
    if (mPaintBoxKnown.load(std::memory_order_acquire))
        return mPaintBox;
    return BoundingBox<int>{0, 0, mWidth - 1, mHeight - 1};
}
