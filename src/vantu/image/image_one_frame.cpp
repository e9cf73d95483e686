/*
 * Turns the weights gathered for one frame into pixels of an RGBA image. A list names the touched
 * pixels, and for each one DrawOnImage reads a weight and colour, converts the weight to coverage
 * through a ramp, mixes the result into the target and sets the frame's cell back to 0. Long lists
 * are split among threads that share the buffers but keep their own box and skip count, merged at
 * the end. Clear restarts only the list, so the old weights must be drawn or wiped by ClearScene
 * first.
 */
#include "vantu/image/image_one_frame.h"

#include "common/qt/contract_breach.h"
#include "common/qt/elapsed.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "common/qt/thread_base.h"
#include "vantu/image/image.h"

#include <QFile>
#include <QTextStream>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <new>
#include <string>
#include <type_traits>

namespace {

// Weight divisor of mixing: samples of lines and spans are many per pixel, polygon fills
// few but heavy.
float WeightDivisor(bool fill, bool antiAliasing)
{
    if (!fill)
        return 128.0f;
    return antiAliasing ? 100.0f : 1.0f;
}

// Set up once per draw and then shared by the mixing threads. The struct itself is const to them
// and owns nothing, but they do write through target, scene and list.
struct MixInputs
{
    unsigned char* target; // RGBA bytes of the target image
    std::uint32_t* scene;
    int* list;
    // Indexed by list entry, not by pixel as scene is.
    ImageOneFrame::EntryRecord const* records;
    std::size_t recordCount;
    float const* ramp;
    std::size_t limit; // pixel indices below this are inside target and scene
    std::size_t sceneCount;
    int width; // row length of the frame, for the box
    bool kind2;
    unsigned char color[3];
    float intensity;
    float divisor;
};

// Mixes entry e into pixel p. J is the coverage, which levels off towards 1, while K grows
// linearly with the weight and drives LIGHTEN and the extra darkening of DARKEN. Mode is a
// template argument, so the choice costs nothing per pixel. The caller must have checked p against
// limit.
template <int Mode>
inline void MixPixel(MixInputs const& in, int e, int p)
{
    unsigned char* px = in.target + 4 * static_cast<std::size_t>(p);
    float const b[3] = {static_cast<float>(px[0]), static_cast<float>(px[1]), static_cast<float>(px[2])};
    float const a = px[3] / 255.0f;

    std::uint32_t w;
    float c[3];
    // Kind 2 has one colour for the whole frame and its weight in the scene cell; other kinds take
    // both from the entry's record.
    if (in.kind2) {
        w = in.scene[p];
        c[0] = in.color[0];
        c[1] = in.color[1];
        c[2] = in.color[2];
        if (w == 0) {
            // A listed pixel without weight (a repeated entry already mixed): mark it so
            // that later walks of the list skip it.
#pragma omp critical
            {
                if (in.scene[p] == 0)
                    in.list[e] = -1;
            }
        }
    } else {
        // The record array may be shorter than the list, so an entry beyond it counts as weight 0.
        ImageOneFrame::EntryRecord r = {0, 0, 0, 0};
        if (static_cast<std::size_t>(e) < in.recordCount)
            r = in.records[e];
        w = r.weight;
        if (w > 0) {
            // The record holds colour sums, and dividing by the weight gives the average: red 800
            // at weight 4 is 200.
            c[0] = static_cast<float>(std::min<std::uint32_t>(r.red / w, 255));
            c[1] = static_cast<float>(std::min<std::uint32_t>(r.green / w, 255));
            c[2] = static_cast<float>(std::min<std::uint32_t>(r.blue / w, 255));
        } else {
            // Avoids dividing by 0. The values have no effect on the result, because weight 0
            // makes both J and K 0.
            c[0] = static_cast<float>(r.red);
            c[1] = static_cast<float>(r.green);
            c[2] = static_cast<float>(r.blue);
        }
    }

    // Weight 64 at intensity 1000 and divisor 128 gives v = 500, hence K = 0.0008 and ramp entry
    // 500 >> 5 = 15, a coverage of about 0.0015.
    float const v = static_cast<float>(w) * in.intensity / in.divisor;
    float J;
    float K;
    // Converting a float of 2^32 or more to a 32-bit unsigned integer is undefined, so huge values
    // skip the cast and take full coverage.
    if (v > 4294966272.0f) {
        J = 1.0f;
        K = static_cast<float>(1.6e-6 * 4294966272.0);
    } else {
        const std::uint32_t M = static_cast<std::uint32_t>(v);
        K = static_cast<float>(static_cast<double>(M) * 1.6e-6);
        // One ramp entry serves 32 steps of M. From M = 3200000 on the index would pass 99999, and
        // coverage is simply 1.
        const std::uint32_t idx = M >> 5;
        J = idx <= 99999u ? in.ramp[idx] : 1.0f;
    }
    float const L = 1.0f - J;
    // The resulting alpha of drawing coverage J over alpha a: a = 0.5 and J = 0.5 give 0.75,
    // stored as 191.
    float const N = a * L + J;

    // The target is premultiplied, so its colour is only scaled by L: 200 at J = 0.25 over 100
    // gives 50 + 75 = 125.
    if (Mode == ImageOneFrameMixMode::NORMAL) {
        for (int i = 0; i < 3; ++i)
            px[i] = static_cast<unsigned char>(c[i] * J + b[i] * L);
    } else if (Mode == ImageOneFrameMixMode::LIGHTEN) {
        for (int i = 0; i < 3; ++i) {
            // The floor of 10 lets even a black channel of the colour brighten the target.
            float const o = std::max(c[i], 10.0f) * K + b[i];
            px[i] = static_cast<unsigned char>(o < 255.0f ? o : 255.0f);
        }
    } else if (Mode == ImageOneFrameMixMode::DARKEN) {
        float x[3];
        // Works on straight colour: divide by alpha, take the darker of target and colour, mix,
        // subtract 100 × K, then multiply by the new alpha N. For an opaque 100, colour 40, J =
        // 0.5 and K = 0.35, the mix is 70 and the result 35. N cannot be 0 here, since it is at
        // least a.
        if (a != 0.0f) {
            for (int i = 0; i < 3; ++i) {
                float const q = b[i] / a;
                float const u = q < 255.0f ? q : 255.0f;
                x[i] = (std::min(u, c[i]) * J + u * a * L) / N;
            }
        } else if (px[0] == 0 && px[1] == 0 && px[2] == 0) {
            x[0] = c[0];
            x[1] = c[1];
            x[2] = c[2];
        } else {
            x[0] = b[0];
            x[1] = b[1];
            x[2] = b[2];
        }
        for (int i = 0; i < 3; ++i) {
            float const o = std::trunc(std::trunc(x[i] - 100.0f * K) * N);
            px[i] = o > 0.0f ? static_cast<unsigned char>(o) : 0;
        }
    } else {
        px[0] = px[1] = px[2] = 0;
    }
    px[3] = static_cast<unsigned char>(N * 255.0f);
}

// What one range of entries reports. Each thread fills its own, so the loop over the entries needs
// no lock for it.
struct RangeResult
{
    BoundingBox<int> box;
    long long skipped = 0;
    int firstSkippedEntry = 0;
    int firstSkippedPixel = 0;
};

// The box corners are inclusive pixel coordinates: index 25 at width 10 is (5, 2). Width must not
// be 0.
inline void GrowBox(BoundingBox<int>& box, int p, int width)
{
    int const x = p % width;
    int const y = p / width;
    box.x0 = std::min(box.x0, x);
    box.y0 = std::min(box.y0, y);
    box.x1 = std::max(box.x1, x);
    box.y1 = std::max(box.y1, y);
}

inline void NoteSkipped(RangeResult& r, int e, int p)
{
    if (r.skipped++ == 0) {
        r.firstSkippedEntry = e;
        r.firstSkippedPixel = p;
    }
}

// Entries [first, last) of the list. Each entry's pixel belongs to one caller only.
template <int Mode>
void MixRange(MixInputs const& in, int first, int last, RangeResult& r)
{
    for (int e = first; e < last; ++e) {
        // Asks for the cell and the pixel four entries ahead, for writing, because neighbouring
        // entries may lie far apart in memory.
        if (e + 4 < last) {
            int const q = in.list[e + 4];
            if (q >= 0 && static_cast<std::size_t>(q) < in.limit) {
                __builtin_prefetch(in.scene + q, 1);
                __builtin_prefetch(in.target + 4 * static_cast<std::size_t>(q), 1);
            }
        }
        int const p = in.list[e];
        if (p < 0)
            continue;
        if (static_cast<std::size_t>(p) >= in.limit) {
            NoteSkipped(r, e, p);
            // Keep the invariant that a non-zero cell is listed: this one will not be again.
            if (static_cast<std::size_t>(p) < in.sceneCount)
                in.scene[p] = 0;
            continue;
        }
        MixPixel<Mode>(in, e, p);
        // Must follow MixPixel, which reads the weight from this cell. In kind 2 a repeat of the
        // pixel later in the list then finds 0 and adds nothing.
        in.scene[p] = 0;
        GrowBox(r.box, p, in.width);
    }
}

// Picks the instantiation once per range instead of once per pixel. An unknown mode runs as -1,
// which blackens the colour but still updates alpha.
void MixRangeMode(int mode, MixInputs const& in, int first, int last, RangeResult& r)
{
    switch (mode) {
        case ImageOneFrameMixMode::NORMAL:
            MixRange<ImageOneFrameMixMode::NORMAL>(in, first, last, r);
            break;
        case ImageOneFrameMixMode::LIGHTEN:
            MixRange<ImageOneFrameMixMode::LIGHTEN>(in, first, last, r);
            break;
        case ImageOneFrameMixMode::DARKEN:
            MixRange<ImageOneFrameMixMode::DARKEN>(in, first, last, r);
            break;
        default:
            MixRange<-1>(in, first, last, r);
            break;
    }
}

void RecordStatistic(std::string const& name, float value)
{
    Singleton<StatisticsBunch>::GetInstance()->Add(name, value);
}

std::string const& TimerName()
{
    static const std::string name("timer_one_frame_draw_on_img");
    return name;
}

} // namespace

// Keeps the address of the frame, which must outlive the iterator. mpLast points at the last entry
// itself, not one past it: length 4 means entries 1 to 3 and mpLast at entry 3. An empty list
// leaves it at the unused entry 0.
ImageOneFrame_PixelsIndicesIterator::ImageOneFrame_PixelsIndicesIterator(ImageOneFrame const& frame)
    : mpFrame(&frame)
    , mpEntries(frame.GetPixelsList())
    , mWidth(frame.GetWidth())
    , mHeight(frame.GetHeight())
{
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(std::max(frame.GetLength(), 1)),
                                                     frame.GetListCapacity());
    mpLast = mpEntries + (length > 0 ? length - 1 : 0);
}

ImageOneFrame::ImageOneFrame(int width, int height, Palette* palette)
    : mpPalette(palette)
{
    Resize(width, height);

    mpRamp.reset(new float[RAMP_SIZE]);
    // Each step reads the stored float, computes in double and stores float again, so the
    // ramp levels off where the step falls below half a float unit (about 0.9997).
    mpRamp[0] = 0.0f;
    mpRamp[1] = 0.0001f;
    // Follows 1 − 0.9999^i closely: entry 10000 is about 0.632.
    for (int i = 2; i < RAMP_SIZE; ++i)
        mpRamp[i] = static_cast<float>(static_cast<double>(mpRamp[i - 1]) * 0.9999 + 0.0001);

    mpStamp.reset(new int[STAMP_SIDE * STAMP_SIDE]);
    for (int j = 0; j < STAMP_SIDE; ++j) {
        for (int i = 0; i < STAMP_SIDE; ++i) {
            float const dx = static_cast<float>(31 - i);
            float const dy = static_cast<float>(31 - j);
            float const dist = std::sqrt(dx * dx + dy * dy);
            float const v = 64.0f * (1.0f - dist / 40.0f);
            // Falls linearly from 64 at cell (31, 31) to 32 at distance 20. Entry 0, about 43.8
            // away, would come out negative and is raised to 1.
            mpStamp[j * STAMP_SIDE + i] = std::max(1, static_cast<int>(v));
        }
    }
}

ImageOneFrame::~ImageOneFrame() = default;

template <class T>
ImageOneFrame::Buffer<T> ImageOneFrame::ZeroedBuffer(std::size_t n)
{
    static_assert(std::is_trivial<T>::value, "calloc gives zero bytes, not constructed objects");
    // calloc may return null for a size of 0, which would look like a failure, so at least one
    // element is requested.
    void* p = std::calloc(std::max<std::size_t>(n, 1), sizeof(T));
    if (p == nullptr)
        throw std::bad_alloc();
    return Buffer<T>(static_cast<T*>(p));
}

void ImageOneFrame::Resize(int width, int height)
{
    const std::size_t count = ImagePixelCount(width, height);
    // Each pixel is listed at most once per frame, after the unused entry 0, so this many
    // entries can never overflow; a record per entry, up to MAX_PIXELS. Sized by the canvas: a
    // small one does not carry the largest lists (42 MB made and freed with every new artwork,
    // which under the address sanitizer cost most of an open's time).
    const std::size_t capacity = count + 1;
    const std::size_t recordCount = std::min<std::size_t>(MAX_PIXELS, capacity);

    // Everything is allocated before anything is replaced: a failure leaves the image as it was.
    Buffer<std::uint32_t> scene = ZeroedBuffer<std::uint32_t>(count);
    Buffer<int> pixels = ZeroedBuffer<int>(capacity);
    Buffer<EntryRecord> records = ZeroedBuffer<EntryRecord>(recordCount);

    // Only moves and plain assignments follow, none of which can throw.
    mWidth = width;
    mHeight = height;
    mSceneCount = count;
    mpScene = std::move(scene);
    mpPixels = std::move(pixels);
    mListCapacity = capacity;
    mpRecords = std::move(records);
    mRecordCount = recordCount;
    mKind = 0;
    mLostSamples = 0;
    // The length is only cut to fit the new list, not reset; Clear is what empties it.
    if (static_cast<std::size_t>(mLength) > mListCapacity)
        mLength = static_cast<int>(mListCapacity);
}

void ImageOneFrame::SetBoundingBox(BoundingBox<int> const& area)
{
    mArea = area;
    mAreaWidth = area.GetWidth();
    mAreaHeight = area.GetHeight();
}

// Length 1 means empty, as entry 0 is unused. Neither the cells nor the old entries are touched.
void ImageOneFrame::Clear(int kind)
{
    mKind = kind;
    mLength = 1;
}

std::size_t ImageOneFrame::GetMemoryBytes() const
{
    return mSceneCount * sizeof(std::uint32_t) + mListCapacity * sizeof(int) +
           mRecordCount * sizeof(EntryRecord) + (mpRamp ? RAMP_SIZE * sizeof(float) : 0) +
           (mpStamp ? STAMP_SIDE * STAMP_SIDE * sizeof(int) : 0);
}

// Returns the changed area with its margin, or an empty box when there is no target or no entry
// was usable. The list keeps its length afterwards.
BoundingBox<int> ImageOneFrame::DrawOnImage(Image* target, ImageOneFrameMixMode::Enum mode)
{
    auto const start = std::chrono::steady_clock::now();
    BoundingBox<int> box;
    if (target == nullptr) {
        report_contract_breach("ImageOneFrame::DrawOnImage: no target; nothing done");
        return box;
    }

    int const length = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(mLength, 1)), mListCapacity));
    MixInputs in;
    // The writable GetPixels also runs the image's before-change hook, so it is called once here,
    // before any thread writes.
    in.target = reinterpret_cast<unsigned char*>(target->GetPixels());
    in.scene = mpScene.get();
    in.list = mpPixels.get();
    in.records = mpRecords.get();
    in.recordCount = mRecordCount;
    in.ramp = mpRamp.get();
    in.sceneCount = mSceneCount;
    // An index below both counts is valid in both buffers. It names the same position only if the
    // widths agree, and the box is computed with the frame's width.
    in.limit = std::min<std::size_t>(static_cast<std::size_t>(std::max(target->GetCount(), 0)), mSceneCount);
    in.width = mWidth;
    in.kind2 = mKind == 2;
    in.color[0] = mColor[0];
    in.color[1] = mColor[1];
    in.color[2] = mColor[2];
    in.intensity = static_cast<float>(mIntensity);
    in.divisor = WeightDivisor(mFill, mAntiAliasing);

    RangeResult total;
    // Also keeps negative values away from MixPixel, whose cast to an unsigned integer needs v of
    // at least 0.
    if (mIntensity <= 0) {
        // No pixel is written, but the cells still return to 0 and the box is reported.
        for (int e = 1; e < length; ++e) {
            int const p = in.list[e];
            if (p < 0)
                continue;
            if (static_cast<std::size_t>(p) >= in.limit) {
                NoteSkipped(total, e, p);
                if (static_cast<std::size_t>(p) < in.sceneCount)
                    in.scene[p] = 0;
                continue;
            }
            in.scene[p] = 0;
            GrowBox(total.box, p, in.width);
        }
    } else {
        int const threads = length > 999 ? processor_count() : 1;
        int const entries = length - 1;
        if (threads <= 1) {
            // Short lists stay on the calling thread: no region to start.
            MixRangeMode(mode, in, 1, length, total);
        } else {
#pragma omp parallel num_threads(threads)
            {
                // Contiguous chunks, the first (entries mod T) threads one entry longer.
                int const t = omp_get_thread_num();
                // The runtime may grant fewer threads than requested, so the split uses the real
                // number. Ten entries on four threads start at 1, 4, 7 and 9, with sizes 3, 3, 2
                // and 2.
                int const nt = omp_get_num_threads();
                int const base = entries / nt;
                int const extra = entries % nt;
                int const first = 1 + t * base + std::min(t, extra);
                int const last = first + base + (t < extra ? 1 : 0);
                RangeResult r;
                MixRangeMode(mode, in, first, last, r);
#pragma omp critical
                {
                    total.box.Union(r.box);
                    // Threads arrive here in any order; comparing entry numbers still reports the
                    // earliest skipped entry of the list.
                    if (r.skipped > 0 &&
                        (total.skipped == 0 || r.firstSkippedEntry < total.firstSkippedEntry)) {
                        total.firstSkippedEntry = r.firstSkippedEntry;
                        total.firstSkippedPixel = r.firstSkippedPixel;
                    }
                    total.skipped += r.skipped;
                }
            }
        }
    }

    if (total.skipped > 0) {
        std::cerr << "ImageOneFrame::DrawOnImage: skipped " << total.skipped
                  << " entries outside the image (first i:" << total.firstSkippedEntry
                  << " ppos:" << total.firstSkippedPixel << ") pImgOut{ pixels_count:" << target->GetCount()
                  << " num_channels:4 size:" << target->GetWidth() << "x" << target->GetHeight()
                  << " } I1F{ mLength:" << mLength << " capacity:" << mListCapacity << " size:" << mWidth
                  << "x" << mHeight << " }" << std::endl;
    }
    if (mLostSamples > 0) {
        RecordStatistic("count_one_frame_lost_samples", static_cast<float>(mLostSamples));
        mLostSamples = 0;
    }

    // The margin of 10 is clipped to the target: x from 5 to 20 becomes 0 to 30 in a wide enough
    // image. Listeners are called from AddModifiedRect, so this has to come after all threads have
    // finished writing.
    if (!total.box.IsEmpty()) {
        box = total.box;
        box.x0 = std::max(0, box.x0 - 10);
        box.y0 = std::max(0, box.y0 - 10);
        box.x1 = std::min(box.x1 + 10, target->GetWidth() - 1);
        box.y1 = std::min(box.y1 + 10, target->GetHeight() - 1);
        target->AddModifiedRect(box);
    }
    RecordStatistic(TimerName(), seconds_since(start));
    return box;
}

// Writes one line per row, weights separated by spaces. An existing file is replaced, and a failed
// write may leave a partial one.
bool ImageOneFrame::SaveAsText(QString const& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    for (int y = 0; y < mHeight; ++y) {
        std::uint32_t const* row = mpScene.get() + static_cast<std::size_t>(y) * mWidth;
        for (int x = 0; x < mWidth; ++x) {
            if (x > 0)
                out << ' ';
            out << static_cast<quint32>(row[x]);
        }
        out << '\n';
    }
    // The stream buffers its output, so a write error may show only after the flush; the status is
    // checked after it.
    out.flush();
    return out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

// Wipes every cell, listed or not, and leaves the list alone. It costs a pass over the whole
// canvas, where drawing resets just the listed cells.
void ImageOneFrame::ClearScene()
{
    std::fill_n(mpScene.get(), mSceneCount, 0u);
}

void ImageOneFrame::CompressScene()
{
    // Flattens high weights: 100 becomes 50, 25 stays 25 and 1 rises to 5. Zero stays zero and
    // non-zero stays non-zero, so the list still matches the cells. The largest result, 5 × 65535,
    // fits easily.
    for (std::size_t i = 0; i < mSceneCount; ++i)
        mpScene[i] = 5u * static_cast<std::uint32_t>(std::sqrt(static_cast<double>(mpScene[i])));
}

// Unlike the box from DrawOnImage, this one is not clipped: a single pixel at (3, 4) gives -7, -6
// to 13, 14. Callers must clip it before using it as pixel coordinates.
BoundingBox<int> ImageOneFrame::GetPixelsBoundingBox() const
{
    BoundingBox<int> box;
    int const length = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(mLength, 1)), mListCapacity));
    if (mWidth > 0) {
        for (int e = 1; e < length; ++e) {
            if (mpPixels[e] >= 0)
                GrowBox(box, mpPixels[e], mWidth);
        }
    }
    box.x0 -= 10;
    box.y0 -= 10;
    box.x1 += 10;
    box.y1 += 10;
    return box;
}

std::ostream& operator<<(std::ostream& out, ImageOneFrame const& frame)
{
    out << " mpScene:" << std::endl;
    std::uint32_t const* scene = frame.GetScene();
    for (int y = 0; y < frame.GetHeight(); ++y) {
        // The width of 3 is a minimum, so weights of 1000 and more push their row out of line.
        for (int x = 0; x < frame.GetWidth(); ++x)
            out << std::setw(3) << scene[static_cast<std::size_t>(y) * frame.GetWidth() + x] << " ";
        out << std::endl;
    }
    out << " mpPixels:" << std::endl;
    ImageOneFrame_PixelsIndicesIterator it(frame);
    for (int p : it)
        out << " " << p;
    out << std::endl;
    return out;
}
