#pragma once

#include "common/qt/callbacks.h"
#include "vantu/image/bounding_box.h"
#include "vantu/image/color.h"
#include "vantu/image/coord2d.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>

class ImageOneFrame_PixelsIndicesIterator;

// Pixel count of a width × height image, computed in 64 bits. Throws std::bad_alloc
// for a negative side or more than INT_MAX pixels, so that every buffer of the image
// core (and its byte count, 4 × the result) can be sized from it without overflow.
std::size_t ImagePixelCount(int width, int height);

// An RGBA bitmap, 8 bits a channel, whose colour bytes are premultiplied by alpha.
// Pixel (x, y) is element x + y × width of the buffer, rows top to bottom.
// Besides the pixels it keeps a modified box (the union of every rectangle marked
// since a consumer last reset it) and listeners told of each marked rectangle.
// Drawing is done by the users through the buffer, followed by AddModifiedRect.
class Image
{
public:
    using Pixel = ColorAucP;
    using OnModifiedFunction = std::function<void(BoundingBox<int> const&)>;
    using OnModifiedCallbacks = Callbacks<BoundingBox<int> const&>;
    using BeforeChangeFunction = std::function<void(Image const&)>;

    Image();
    // Throws std::bad_alloc when the buffer cannot be had (see Resize).
    Image(int width, int height);
    ~Image();

    Image(Image const&) = delete;
    Image& operator=(Image const&) = delete;

    // Frees the buffer, sets the size to 0 × 0, the modified flag to false and
    // opacity to 1. The modified box and the listeners stay.
    void Release();

    // Replaces the buffer by a zeroed one of the new size, clears the fill colour and
    // marks the whole image modified. Throws std::bad_alloc for a negative side, more
    // than INT_MAX pixels or a failed allocation; the image is then unchanged.
    void Resize(int width, int height);

    // Writes the colour into every pixel and remembers it as the fill colour (an image known
    // to be transparent is left untouched by a transparent fill); a large image on all
    // processors. Records no modification.
    void Fill(Pixel color);
    // Pixel (x, y) gets `odd` when x / cellSize + y / cellSize is odd, else `even`.
    // Clears the fill colour; records no modification. cellSize must be at least 1.
    void FillCheckerboard(int cellSize, Pixel odd, Pixel even);
    // Pixels with left <= x < left + width and top <= y < top + height; nothing for
    // width <= 0 or height <= 0. The rectangle must lie inside the image.
    void FillRectangle(int left, int top, int width, int height, Pixel color);
    // Bresenham line from (x0, y0) to (x1, y1), both ends included; points outside the
    // image are skipped. Records no modification.
    void DrawLine(int x0, int y0, int x1, int y1, Pixel color);
    // The outline of the rectangle as four lines.
    void DrawRectangle(int left, int top, int width, int height, Pixel color);

    // Pixel (target.x0 + i, target.y0 + j) := source pixel (sourcePos.x + i, sourcePos.y + j)
    // over the target box. Both rectangles must lie inside their images. No record.
    void CopyRegion(Image const& source, Coord2d<int> sourcePos, BoundingBox<int> const& target);
    // Copies the box from a source of the same width at the same coordinates. No record.
    void CopyBox(Image const& source, BoundingBox<int> const& box);
    // Copies every pixel the iterator lists from a source of the same size, at the same
    // index. Defined beside the iterator (image_one_frame.cpp).
    void CopyPixels(Image const& source, ImageOneFrame_PixelsIndicesIterator const& it);
    // Exchanges buffer, size and fill colour with the other image; listeners, modified
    // state and opacity stay with each object. Records nothing.
    void SwapPixels(Image& other) noexcept;
    // The other image's listeners become copies of this image's.
    void CopyOnModifiedCallbacksTo(Image& other) const;

    // Straight to premultiplied alpha in place, and back. No record.
    void PremultiplyAlpha();
    void UnpremultiplyAlpha();

    // True when every alpha byte is 0, and for an image without pixels.
    bool IsTransparent() const;
    // True while the buffer is as Resize made it (zero): no writable pixels were handed out
    // and no operation wrote it since. False says nothing. Readers may skip such a buffer
    // without touching its pages, which the system has not even provided yet.
    bool IsKnownTransparent() const { return mKnownTransparent.load(std::memory_order_relaxed); }

    // The buffer will be written only in part (a small picture on a large layer): its pages
    // come one by one, not a huge page at a time. Before the first write.
    void AdviseSparse() noexcept;
    // The box is about to be written whole: where it spans at least half the width, the huge
    // pages inside its rows come a huge page at a time (fewer page faults); a narrower box
    // would bring in mostly blank memory with them. GetPixelsInBox gives this advice for
    // boxes of several huge pages itself.
    void AdviseDense(BoundingBox<int> const& box) noexcept;

    // Writable pixels: from here on the buffer is no longer known to be transparent.
    Pixel* GetPixels()
    {
        MarkWritten();
        return mpPixels;
    }
    // Writable pixels to be written inside the box only: the pixels outside it (and outside
    // the boxes of earlier calls) stay known to be zero (GetPaintBox). Several threads may
    // call it at once for boxes inside the paint box, which it then leaves as it is.
    Pixel* GetPixelsInBox(BoundingBox<int> const& box);
    // A box outside which every pixel is still zero, as Resize made it: empty while the image
    // is known to be transparent, the whole image once writable pixels were handed out
    // without a box. Readers may leave the pixels outside unread.
    BoundingBox<int> GetPaintBox() const;
    Pixel const* GetPixels() const { return mpPixels; }
    int GetCount() const { return mCount; }
    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }
    Pixel GetFillColor() const { return mFillColor; }

    // The modified state belongs to its consumer: it reads the flag and box, acts on
    // the box, then resets both. The image never resets them itself.
    bool IsModified() const { return mModified; }
    BoundingBox<int> const& GetModifiedBox() const { return mModifiedBox; }
    void ResetModified()
    {
        mModified = false;
        mModifiedBox.Reset();
    }

    // Clips the box to the image; a non-empty result grows the modified box, sets the
    // modified flag and is passed to every listener in order.
    void AddModifiedRect(BoundingBox<int> const& box);
    // Appends a listener; with callNow it is called at once with the whole image.
    void AddOnModifiedCallback(OnModifiedFunction listener, bool callNow);
    OnModifiedCallbacks const& GetOnModifiedCallbacks() const { return mOnModified; }

    // A one-shot hook for an owner that keeps a copy of the pixels taken only when needed: it
    // runs once, with the pixels still as they were, before they next change: the first
    // writable pixels handed out or written by an operation, a release, a resize, a swap or
    // the image's end. The writer may be any thread; a writer on another thread waits until
    // the hook has returned. The hook must not change this image, nor throw. Replaces an
    // armed hook.
    void ArmBeforeChange(BeforeChangeFunction hook);
    // Runs the hook now if it is still armed; returns once it has run, here or on a writer.
    void RunBeforeChange();
    // Drops the hook unrun (once a running one has returned).
    void DisarmBeforeChange();
    bool IsArmedBeforeChange() const { return mBeforeChangeArmed.load(std::memory_order_acquire); }

    // Opacity of this image when the blend kernels mix from it; 1 after Release.
    // A bitmap layer keeps it equal to its own opacity. Unused by Image itself.
    float opacity = 1.0f;

private:
    Pixel* mpPixels = nullptr;
    int mCount = 0;
    int mWidth = 0;
    int mHeight = 0;
    bool mModified = false;
    BoundingBox<int> mModifiedBox;
    Pixel mFillColor = {0, 0, 0, 0};
    OnModifiedCallbacks mOnModified;
    void BeforeChange()
    {
        if (mBeforeChangeArmed.load(std::memory_order_acquire))
            RunBeforeChange();
    }
    void MarkWritten()
    {
        BeforeChange();
        mPaintBoxKnown.store(false, std::memory_order_relaxed);
        mKnownTransparent.store(false, std::memory_order_relaxed);
    }

    // Atomic: a re-render thread may take writable pixels while the main loop composites.
    std::atomic<bool> mKnownTransparent{true};
    // mPaintBox holds every written pixel while this is set (it is written before the flag).
    std::atomic<bool> mPaintBoxKnown{false};
    BoundingBox<int> mPaintBox;

    // Cleared only once the hook has returned, so that a writer seeing it clear writes after it.
    std::atomic<bool> mBeforeChangeArmed{false};
    std::mutex mBeforeChangeMutex;
    BeforeChangeFunction mBeforeChange;
};

// "Image[w, h]" and a line per row: "  [y]:" then " (r',g',b',a)" per pixel.
std::ostream& operator<<(std::ostream& out, Image const& image);
