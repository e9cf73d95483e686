#pragma once

#include "vantu/image/bounding_box.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <memory>

class Image;
class ImageOneFrame;
class ImageOneFrame_PendingPixels;
class Palette;
class QString;

// How the density image is mixed onto a layer (the generative brush's blending mode).
struct ImageOneFrameMixMode
{
    // Fixed to int: the mode comes from a parameter that stores any int read from text
    // unchecked, and an unknown mode must still be a value this type can hold.
    enum Enum : int
    {
        NORMAL = 0,
        LIGHTEN = 1,
        DARKEN = 2
    };
};

// The pixels touched in one frame, in list order. Entry 0 is a sentinel; users visit
// entries 1 .. last (begin() .. end()) and skip negative entries. Each entry is a pixel
// index y · width + x.
class ImageOneFrame_PixelsIndicesIterator
{
public:
    explicit ImageOneFrame_PixelsIndicesIterator(ImageOneFrame const& frame);
    // A list held elsewhere: entries[0] is the sentinel, length counts it.
    ImageOneFrame_PixelsIndicesIterator(int const* entries, int length, int width, int height)
        : mpFrame(nullptr)
        , mpEntries(entries)
        , mpLast(entries + (length > 0 ? length - 1 : 0))
        , mWidth(width)
        , mHeight(height)
    {}

    int const* begin() const { return mpEntries + 1; }
    int const* end() const { return mpLast + 1; }
    int GetEntryCount() const { return static_cast<int>(mpLast - mpEntries); }
    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }
    ImageOneFrame const* GetFrame() const { return mpFrame; }

private:
    ImageOneFrame const* mpFrame;
    int const* mpEntries; // entry 0, the sentinel
    int const* mpLast;    // the last entry (mLength - 1)
    int mWidth;
    int mHeight;
};

// The generative brush's per-frame density image. The curve rasteriser deposits
// weighted samples per pixel (a hit weight in accumulation kind 2, a weighted colour
// record in kind 1) and lists every newly touched pixel once; DrawOnImage then mixes
// the listed pixels onto a layer through a saturating response ramp and zeroes their
// cells, so a frame costs what the stroke touches, not the canvas size.
class ImageOneFrame
{
public:
    // Colour records are kept for this many list entries (the sentinel included).
    static constexpr int MAX_PIXELS = 2100000;
    static constexpr int RAMP_SIZE = 100000;
    static constexpr int STAMP_SIDE = 64;

    // Kind-1 record: the summed weight and the summed weight × channel of the samples.
    struct EntryRecord
    {
        std::uint32_t weight;
        std::uint32_t red;
        std::uint32_t green;
        std::uint32_t blue;
    };

    // Throws std::bad_alloc when the buffers cannot be had.
    ImageOneFrame(int width, int height, Palette* palette);
    ~ImageOneFrame();
    ImageOneFrame(ImageOneFrame const&) = delete;
    ImageOneFrame& operator=(ImageOneFrame const&) = delete;

    // Replaces every buffer by a zeroed one for the new size and sets the kind to 0.
    // Throws std::bad_alloc for a negative side, more than INT_MAX pixels or a failed
    // allocation; the image is then unchanged.
    void Resize(int width, int height);
    // The drawing area the tiling folds positions into.
    void SetBoundingBox(BoundingBox<int> const& area);
    // Starts a new list for the given accumulation kind. The cells are not touched:
    // only mixing returns them to 0, so a filled frame must be mixed first.
    void Clear(int kind);
    void BeginFrame() {}

    // Mixes the listed pixels onto target, zeroes their cells and returns the touched
    // box widened by 10 and clipped to target (reported with AddModifiedRect).
    BoundingBox<int> DrawOnImage(Image* target, ImageOneFrameMixMode::Enum mode);

    // Deposits of the rasterisers. p is a pixel index; w a weight (0 deposits nothing).
    // Kind 2, safe from many threads at once: the cell grows by w (saturating) and the
    // pixel is listed by the one deposit that found its cell 0.
    inline void DepositWeight(int p, std::uint32_t w);
    // The same, but a newly touched pixel waits in the calling thread's pending block and
    // is listed when that block is flushed: the threads then meet on the list's length
    // once a block instead of once a pixel.
    inline void DepositWeight(int p, std::uint32_t w, ImageOneFrame_PendingPixels& pending);
    // Lists count pixels in consecutive entries taken at once; safe from many threads.
    inline void AppendPixels(int const* pixels, int count);
    // Kind 1, one thread: the pixel's record grows by (w, w·red, w·green, w·blue),
    // saturating. A pixel that would need a record beyond MAX_PIXELS is refused (its cell
    // untouched) and the sample counted as lost.
    inline void DepositColor(int p, std::uint32_t w, unsigned char red, unsigned char green,
                             unsigned char blue);

    // Developer dump: the cells as unsigned numbers, one image row per line.
    // Returns false when the file cannot be written.
    bool SaveAsText(QString const& path) const;
    // Helpers outside the painting path.
    void ClearScene();
    void CompressScene();
    BoundingBox<int> GetPixelsBoundingBox() const;

    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }
    int GetLength() const { return mLength; }
    int GetKind() const { return mKind; }
    std::uint32_t* GetScene() { return mpScene.get(); }
    std::uint32_t const* GetScene() const { return mpScene.get(); }
    int* GetPixelsList() { return mpPixels.get(); }
    int const* GetPixelsList() const { return mpPixels.get(); }
    EntryRecord const* GetRecords() const { return mpRecords.get(); }
    // Entries the list can hold, the sentinel included.
    std::size_t GetListCapacity() const { return mListCapacity; }
    // Bytes held by the image's buffers.
    std::size_t GetMemoryBytes() const;
    float const* GetRamp() const { return mpRamp.get(); }
    int const* GetStampTable() const { return mpStamp.get(); }

    void SetColor(unsigned char red, unsigned char green, unsigned char blue)
    {
        mColor[0] = red;
        mColor[1] = green;
        mColor[2] = blue;
    }
    unsigned char const* GetColor() const { return mColor; }
    void SetIntensity(int intensity) { mIntensity = intensity; }
    int GetIntensity() const { return mIntensity; }
    void SetFill(bool fill) { mFill = fill; }
    bool GetFill() const { return mFill; }
    void SetAntiAliasing(bool aa) { mAntiAliasing = aa; }
    bool GetAntiAliasing() const { return mAntiAliasing; }
    void SetTiling(bool tiling) { mTiling = tiling; }
    bool GetTiling() const { return mTiling; }
    BoundingBox<int> const& GetBoundingBox() const { return mArea; }
    int GetAreaWidth() const { return mAreaWidth; }
    int GetAreaHeight() const { return mAreaHeight; }
    Palette* GetPalette() const { return mpPalette; }

    // Kind-1 samples refused since the last mix (they are reported by DrawOnImage).
    std::uint64_t GetLostSamples() const { return mLostSamples; }

private:
    // The large buffers come zeroed from calloc: untouched pages cost nothing until used.
    struct FreeDeleter
    {
        void operator()(void* p) const { std::free(p); }
    };
    template <class T>
    using Buffer = std::unique_ptr<T[], FreeDeleter>;
    template <class T>
    static Buffer<T> ZeroedBuffer(std::size_t n);

    // Kind-2 cell addition, atomic; true for the one deposit that found the cell 0.
    inline bool AddWeight(int p, std::uint32_t w);

    static std::uint32_t SaturatingAdd(std::uint32_t a, std::uint64_t b)
    {
        const std::uint64_t s = a + b;
        return s > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(s);
    }

    int mWidth = 0;
    int mHeight = 0;
    std::size_t mSceneCount = 0;
    Buffer<std::uint32_t> mpScene;
    Buffer<int> mpPixels;
    std::size_t mListCapacity = 0;
    // Records held: MAX_PIXELS, or fewer on a small canvas.
    std::size_t mRecordCount = 0;
    int mLength = 1;
    Buffer<EntryRecord> mpRecords;
    std::unique_ptr<float[]> mpRamp;
    std::unique_ptr<int[]> mpStamp;
    int mKind = 0;
    unsigned char mColor[3] = {0, 0, 0};
    int mIntensity = 1;
    bool mFill = false;
    bool mAntiAliasing = false;
    bool mTiling = false;
    BoundingBox<int> mArea;
    int mAreaWidth = 0;
    int mAreaHeight = 0;
    Palette* mpPalette = nullptr; // not owned, never dereferenced here
    std::uint64_t mLostSamples = 0;
};

// " mpScene:", the cells row by row, " mpPixels:" and the list entries.
std::ostream& operator<<(std::ostream& out, ImageOneFrame const& frame);

// Newly touched pixels of one thread's kind-2 deposits, listed in blocks (flushed when
// full and when destroyed). The list's order within a run is not fixed anyway: mixing
// treats each listed pixel alone.
class ImageOneFrame_PendingPixels
{
public:
    explicit ImageOneFrame_PendingPixels(ImageOneFrame& frame)
        : mFrame(frame)
    {}
    ~ImageOneFrame_PendingPixels() { Flush(); }
    ImageOneFrame_PendingPixels(ImageOneFrame_PendingPixels const&) = delete;
    ImageOneFrame_PendingPixels& operator=(ImageOneFrame_PendingPixels const&) = delete;

    void Add(int p)
    {
        if (mCount == SIZE)
            Flush();
        mPixels[mCount++] = p;
    }
    inline void Flush();

private:
    static constexpr int SIZE = 256;
    ImageOneFrame& mFrame;
    int mPixels[SIZE];
    int mCount = 0;
};

inline bool ImageOneFrame::AddWeight(int p, std::uint32_t w)
{
    if (w == 0 || static_cast<std::size_t>(static_cast<unsigned>(p)) >= mSceneCount)
        return false;
    std::uint32_t* cell = &mpScene[p];
    std::uint32_t old = __atomic_load_n(cell, __ATOMIC_RELAXED);
    std::uint32_t sum;
    do {
        sum = SaturatingAdd(old, w);
    } while (!__atomic_compare_exchange_n(cell, &old, sum, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    // Exactly one deposit sees the cell at 0, so each pixel is listed once.
    return old == 0;
}

inline void ImageOneFrame::AppendPixels(int const* pixels, int count)
{
    if (count <= 0)
        return;
    // The list holds every pixel of the image, so the entries are always inside it.
    int const e = __atomic_fetch_add(&mLength, count, __ATOMIC_RELAXED);
    const std::size_t first = static_cast<std::size_t>(e);
    if (first >= mListCapacity)
        return;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), mListCapacity - first);
    std::copy(pixels, pixels + n, mpPixels.get() + first);
}

inline void ImageOneFrame::DepositWeight(int p, std::uint32_t w)
{
    if (AddWeight(p, w))
        AppendPixels(&p, 1);
}

inline void ImageOneFrame::DepositWeight(int p, std::uint32_t w, ImageOneFrame_PendingPixels& pending)
{
    if (AddWeight(p, w))
        pending.Add(p);
}

inline void ImageOneFrame_PendingPixels::Flush()
{
    mFrame.AppendPixels(mPixels, mCount);
    mCount = 0;
}

inline void ImageOneFrame::DepositColor(int p, std::uint32_t w, unsigned char red, unsigned char green,
                                        unsigned char blue)
{
    if (w == 0 || static_cast<std::size_t>(static_cast<unsigned>(p)) >= mSceneCount)
        return;
    std::uint32_t& cell = mpScene[p];
    if (cell == 0) {
        if (static_cast<std::size_t>(mLength) >= mRecordCount) {
            ++mLostSamples;
            return;
        }
        int const e = mLength++;
        cell = static_cast<std::uint32_t>(e);
        mpPixels[e] = p;
        mpRecords[e] = {w, SaturatingAdd(0, std::uint64_t(w) * red),
                        SaturatingAdd(0, std::uint64_t(w) * green),
                        SaturatingAdd(0, std::uint64_t(w) * blue)};
        return;
    }
    if (cell >= mRecordCount) {
        // Not an entry number (a cell left over from another kind): no record to grow.
        ++mLostSamples;
        return;
    }
    EntryRecord& r = mpRecords[cell];
    r.weight = SaturatingAdd(r.weight, w);
    r.red = SaturatingAdd(r.red, std::uint64_t(w) * red);
    r.green = SaturatingAdd(r.green, std::uint64_t(w) * green);
    r.blue = SaturatingAdd(r.blue, std::uint64_t(w) * blue);
}
