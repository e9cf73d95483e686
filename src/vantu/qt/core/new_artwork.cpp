/*
 * Creates an empty artwork or resizes an existing one, weighing the memory needed before anything
 * changes. Both paths widen the size by the safe boundary, pass it through check_artwork_size and
 * then let the painter's SetupNewArtwork rebuild the canvas, handing it a callback that fills in
 * the layers. A resize first scales the layers into separate pixels, then swaps them in inside
 * that callback, so a failure can be undone by swapping back. ArtworkResize therefore has to be
 * constructed, prepared and applied in that order.
 */
#include "vantu/qt/core/new_artwork.h"

#include "vantu/image/memory_budget.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"

#include <boost/function.hpp>

#include <omp.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

std::function<void(char const* step, int index)> g_artwork_failure_hook;

namespace {

// An index of -1 marks a step that belongs to no single layer. Prepare calls this from several
// threads at once, so an installed hook must cope with concurrent calls.
void failure_point(char const* step, int index = -1)
{
    if (g_artwork_failure_hook)
        g_artwork_failure_hook(step, index);
}

} // namespace

std::int64_t artwork_bytes_needed(std::int64_t canvasWidth, std::int64_t canvasHeight,
                                  std::int64_t safeBoundary, std::int64_t layerImages)
{
    return memory_budget::artwork_bytes(canvasWidth, canvasHeight, safeBoundary, layerImages);
}

namespace {

// The size as the user typed it, and the canvas with its safe boundary where that differs:
// "23000 x 23000 pixels (27600 x 27600 with the safe boundary)".
std::string typed_size(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t safeBoundary)
{
    auto const pair = [](std::int64_t w, std::int64_t h) {
        return std::to_string(w) + " x " + std::to_string(h);
    };
    // Without a boundary the typed size and the canvas are the same, so one pair is enough.
    // Otherwise the boundary is taken off both sides: 27600 with a boundary of 2300 gives 23000.
    if (safeBoundary <= 0)
        return pair(canvasWidth, canvasHeight);
    return pair(canvasWidth - 2 * safeBoundary, canvasHeight - 2 * safeBoundary) + " pixels (" +
           pair(canvasWidth, canvasHeight) + " with the safe boundary)";
}

} // namespace

void check_artwork_size(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t safeBoundary,
                        std::int64_t layerImages, std::int64_t extraBytes)
{
    // A negative extraBytes would lower the sum compared with the available memory and let too
    // large a canvas through. This refusal carries no reason text.
    if (safeBoundary < 0 || layerImages < 0 || extraBytes < 0)
        throw ArtworkSizeRefused();
    // A size beyond what one picture holds is weighed all the same, so that the refusal says
    // what it needs where memory is what stops it; only absurd sides are merely unsupported.
    constexpr std::int64_t kWeighedSide = std::int64_t(1) << 20;
    // With sides up to 1048576, one picture at four bytes a pixel takes at most 2^42 bytes, well
    // within 64 bits. Sizes outside these bounds skip the memory estimate and meet only the image
    // check below.
    if (canvasWidth >= 1 && canvasHeight >= 1 && canvasWidth <= kWeighedSide &&
        canvasHeight <= kWeighedSide) {
        std::int64_t const bytes =
            artwork_bytes_needed(canvasWidth, canvasHeight, safeBoundary, layerImages) + extraBytes;
        memory_budget::Limit bound = memory_budget::Limit::MEMORY;
        std::int64_t const available = memory_budget::available_bytes(&bound);
        // A need exactly equal to what is available still passes.
        if (bytes > available)
            throw ArtworkSizeRefused("The canvas is too large for this computer's memory: a canvas of " +
                                     typed_size(canvasWidth, canvasHeight, safeBoundary) + " needs " +
                                     std::to_string(memory_budget::megabytes(bytes)) + " MB" +
                                     memory_budget::memory_left(available, bound));
    }
    if (!memory_budget::image_bytes_fit(canvasWidth, canvasHeight))
        throw ArtworkSizeRefused("The canvas size " + typed_size(canvasWidth, canvasHeight, safeBoundary) +
                                 " is not supported.");
}

void add_new_artwork_layers(PainterQtInterface* painter, int safeBoundary, int backgroundIndex,
                            ColorAuc background)
{
    painter->GetCanvas()->mSafeBoundary = safeBoundary;
    LayerManager* layers = painter->GetLayerManager();
    bool const none = backgroundIndex == 3;
    // With a background the stack grows from background alone to background, empty, and the final
    // move makes it empty, background, position 0 being the top. With index 3 the transparent
    // layer is the only one and there is nothing to move.
    if (!none) {
        layers->AddNewBitmapLayer(background);
        layers->SetCurrentLayer(0);
        layers->RecompositeLayerAt(0);
    }
    layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    // The empty layer goes on top and stays current.
    if (!none)
        layers->MoveLayer(1, 0);
}

void setup_new_artwork(PainterQtInterface* painter, int width, int height, int dpi, int safeBoundary,
                       int backgroundIndex, ColorAuc background)
{
    // Widened before doubling and adding, so that large int arguments cannot overflow before the
    // check sees them. A width of 1920 with a boundary of 100 gives 2120.
    std::int64_t const canvasWidth =
        static_cast<std::int64_t>(width) + 2 * static_cast<std::int64_t>(safeBoundary);
    std::int64_t const canvasHeight =
        static_cast<std::int64_t>(height) + 2 * static_cast<std::int64_t>(safeBoundary);
    // The layer count must match what add_new_artwork_layers creates: one for index 3, two
    // otherwise.
    check_artwork_size(canvasWidth, canvasHeight, safeBoundary, backgroundIndex == 3 ? 1 : 2);
    failure_point("setup");
    // The callback captures by value, so it does not depend on this function's locals.
    painter->SetupNewArtwork(
        static_cast<int>(canvasWidth), static_cast<int>(canvasHeight),
        [painter, safeBoundary, backgroundIndex, background] {
            add_new_artwork_layers(painter, safeBoundary, backgroundIndex, background);
        },
        false);
    // Set after the set-up, on the canvas the painter has then. A dpi of 0 or less leaves the
    // resolution as the set-up left it.
    if (dpi > 0)
        painter->GetCanvas()->mResolution = static_cast<float>(dpi);
}

namespace {

// Bytes one layer's scaling holds at once: its premultiplied copy and the scaled copy. -1
// when the scaled copy could not be one QImage.
std::int64_t scaling_bytes(std::int64_t oldWidth, std::int64_t oldHeight, std::int64_t oldMargin,
                           std::int64_t width, std::int64_t height)
{
    // The factor comes from the area inside the margins, but the whole picture is scaled by it. An
    // old width of 1200 with margin 100 has 1000 inside; a new width of 2000 gives a factor of 2
    // and a scaled copy 2400 wide.
    double const sx = static_cast<double>(width) / static_cast<double>(oldWidth - 2 * oldMargin);
    double const sy = static_cast<double>(height) / static_cast<double>(oldHeight - 2 * oldMargin);
    double const sw = static_cast<double>(oldWidth) * sx;
    double const sh = static_cast<double>(oldHeight) * sy;
    // Written as a negation so that NaN fails too: margins that use up the whole old side divide
    // by zero. The upper bound keeps the casts to 64-bit integers defined, and the fit check comes
    // before the product below is formed.
    if (!(sw >= 1.0 && sh >= 1.0 && sw < 1e10 && sh < 1e10) ||
        !memory_budget::image_bytes_fit(static_cast<std::int64_t>(sw), static_cast<std::int64_t>(sh)))
        return -1;
    // Four bytes a pixel for both copies: 1200 x 1200 scaled to 2400 x 2400 needs 5,760,000 +
    // 23,040,000 = 28,800,000 bytes.
    return 4 * oldWidth * oldHeight + 4 * static_cast<std::int64_t>(sw) * static_cast<std::int64_t>(sh);
}

} // namespace

// Reads the old margin now, because Apply overwrites it on the canvas. The layer pointers
// collected here are not owned, so the layers must stay alive and unchanged in size until Apply is
// done.
ArtworkResize::ArtworkResize(PainterQtInterface* painter, int width, int height, int safeBoundary,
                             bool scaleFields, int threads)
    : mpPainter(painter)
    , mWidth(width)
    , mHeight(height)
    , mSafeBoundary(safeBoundary)
    , mOldMargin(painter->GetCanvas()->mSafeBoundary)
    , mScaleFields(scaleFields)
    , mThreads(std::max(1, threads))
{
    LayerManager* layers = painter->GetLayerManager();
    std::int64_t const canvasWidth =
        static_cast<std::int64_t>(width) + 2 * static_cast<std::int64_t>(safeBoundary);
    std::int64_t const canvasHeight =
        static_cast<std::int64_t>(height) + 2 * static_cast<std::int64_t>(safeBoundary);
    std::int64_t scaling = 0;
    for (int position = 0; position < layers->GetLayerCount(); ++position) {
        auto* layer = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(position));
        if (!layer)
            continue;
        Image const& image = *layer->GetImage();
        // Equal picture size is not enough: 1000 with margin 100 and 800 with margin 200 both make
        // 1200, yet the content has to be scaled. The null entry keeps the later entries at their
        // index.
        if (image.GetWidth() == canvasWidth && image.GetHeight() == canvasHeight &&
            mOldMargin == safeBoundary) {
            mChanging.push_back(nullptr);
            continue;
        }
        mChanging.push_back(layer);
        ++mChangingCount;
        std::int64_t const bytes =
            scaling_bytes(image.GetWidth(), image.GetHeight(), mOldMargin, width, height);
        if (width < 1 || height < 1 || bytes < 0)
            throw ArtworkSizeRefused();
        // Only the largest need is kept, as an upper bound for whichever layers are being scaled
        // at the same moment.
        scaling = std::max(scaling, bytes);
    }
    // Five changing layers on eight threads hold at most five pairs of copies at once, twelve
    // layers at most eight. Layers that stay as they are need no new pixels and are left out of
    // the count.
    std::int64_t const holding = std::min<std::int64_t>(mChangingCount, mThreads);
    check_artwork_size(canvasWidth, canvasHeight, safeBoundary, mChangingCount, holding * scaling);
}

ArtworkResize::~ArtworkResize() = default;

// Results are collected in a local vector and moved to mPrepared only when every layer has
// succeeded, so a failure leaves nothing half prepared for Apply. Each iteration writes only its
// own slots, which is why the threads need no lock.
void ArtworkResize::Prepare(std::function<void()> const& layerDone)
{
    int const n = static_cast<int>(mChanging.size());
    std::vector<std::unique_ptr<PreparedLayerResize>> prepared(mChanging.size());
    std::vector<std::exception_ptr> failures(mChanging.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(mThreads)
    for (int i = 0; i < n; ++i) {
        if (!mChanging[i])
            continue;
        // An exception must not leave an OpenMP parallel region, as that would end the program. It
        // is stored here and rethrown after the loop.
        try {
            failure_point("prepare", i);
            prepared[i] =
                mChanging[i]->PrepareResize(mWidth, mHeight, mScaleFields, mOldMargin, mSafeBoundary);
        } catch (...) {
            failures[i] = std::current_exception();
        }
        // Runs after a failed layer too, and possibly on several threads at once. It stands
        // outside the try block, so it must not throw.
        if (layerDone)
            layerDone();
    }
    // If several layers failed, the one with the lowest index is reported and the other exceptions
    // are dropped.
    for (std::exception_ptr const& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    failure_point("prepared");
    mPrepared = std::move(prepared);
}

// Needs a successful Prepare first: with mPrepared empty the canvas would be rebuilt while no
// layer changed size. Swap is its own inverse here, so calling swap_all a second time brings the
// old pixels back.
void ArtworkResize::Apply()
{
    Canvas* canvas = mpPainter->GetCanvas();
    int const oldMargin = mOldMargin;
    int const safeBoundary = mSafeBoundary;
    std::vector<std::unique_ptr<PreparedLayerResize>>& prepared = mPrepared;
    bool swapped = false;
    auto swap_all = [&prepared] {
        for (auto& layer : prepared)
            if (layer)
                layer->Swap();
    };
    auto announce_all = [&prepared] {
        for (auto& layer : prepared)
            if (layer)
                layer->Announce();
    };
    try {
        // These int sums cannot overflow, since the constructor has already checked the same sums
        // in 64 bits.
        mpPainter->SetupNewArtwork(
            mWidth + 2 * safeBoundary, mHeight + 2 * safeBoundary,
            [&] {
                swap_all();
                // Tells the handler below whether the layers hold new pixels. A failure before
                // this point must not swap, or it would put the new pixels in.
                swapped = true;
                canvas->mSafeBoundary = safeBoundary;
                failure_point("canvas");
            },
            true);
    } catch (...) {
        // The margin the layers have, whatever size the canvas was left at: a following
        // set-up reads it as theirs.
        canvas->mSafeBoundary = oldMargin;
        if (swapped) {
            swap_all();
            announce_all();
        }
        throw;
    }
    // Announced only once the set-up has returned, when canvas size, margin and layers agree.
    announce_all();
}

void resize_artwork(PainterQtInterface* painter, int width, int height, int safeBoundary, bool scaleFields,
                    std::function<void()> const& beforeChange)
{
    // The same thread count goes into the memory check and the scaling, so the estimate matches
    // what Prepare really runs.
    ArtworkResize resize(painter, width, height, safeBoundary, scaleFields, omp_get_max_threads());
    if (beforeChange)
        beforeChange();
    resize.Prepare();
    resize.Apply();
}
