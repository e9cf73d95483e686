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

void check_artwork_size(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t safeBoundary,
                        std::int64_t layerImages, std::int64_t extraBytes)
{
    if (safeBoundary < 0 || layerImages < 0 || extraBytes < 0)
        throw ArtworkSizeRefused();
    // A size beyond what one picture holds is weighed all the same, so that the refusal says
    // what it needs where memory is what stops it; only absurd sides are merely unsupported.
    constexpr std::int64_t kWeighedSide = std::int64_t(1) << 20;
    if (canvasWidth >= 1 && canvasHeight >= 1 && canvasWidth <= kWeighedSide &&
        canvasHeight <= kWeighedSide) {
        std::int64_t const bytes =
            artwork_bytes_needed(canvasWidth, canvasHeight, safeBoundary, layerImages) + extraBytes;
        memory_budget::Limit bound = memory_budget::Limit::MEMORY;
        std::int64_t const available = memory_budget::available_bytes(&bound);
        if (bytes > available)
            throw ArtworkSizeRefused(
                memory_budget::canvas_refusal(canvasWidth, canvasHeight, bytes, false, available, bound));
    }
    if (!memory_budget::image_bytes_fit(canvasWidth, canvasHeight))
        throw ArtworkSizeRefused(memory_budget::size_refusal(canvasWidth, canvasHeight));
}

void add_new_artwork_layers(PainterQtInterface* painter, int safeBoundary, int backgroundIndex,
                            ColorAuc background)
{
    painter->GetCanvas()->mSafeBoundary = safeBoundary;
    LayerManager* layers = painter->GetLayerManager();
    bool const none = backgroundIndex == 3;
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
    std::int64_t const canvasWidth =
        static_cast<std::int64_t>(width) + 2 * static_cast<std::int64_t>(safeBoundary);
    std::int64_t const canvasHeight =
        static_cast<std::int64_t>(height) + 2 * static_cast<std::int64_t>(safeBoundary);
    check_artwork_size(canvasWidth, canvasHeight, safeBoundary, backgroundIndex == 3 ? 1 : 2);
    failure_point("setup");
    painter->SetupNewArtwork(
        static_cast<int>(canvasWidth), static_cast<int>(canvasHeight),
        [painter, safeBoundary, backgroundIndex, background] {
            add_new_artwork_layers(painter, safeBoundary, backgroundIndex, background);
        },
        false);
    if (dpi > 0)
        painter->GetCanvas()->mResolution = static_cast<float>(dpi);
}

namespace {

// Bytes one layer's scaling holds at once: its premultiplied copy and the scaled copy. -1
// when the scaled copy could not be one QImage.
std::int64_t scaling_bytes(std::int64_t oldWidth, std::int64_t oldHeight, std::int64_t oldMargin,
                           std::int64_t width, std::int64_t height)
{
    double const sx = static_cast<double>(width) / static_cast<double>(oldWidth - 2 * oldMargin);
    double const sy = static_cast<double>(height) / static_cast<double>(oldHeight - 2 * oldMargin);
    double const sw = static_cast<double>(oldWidth) * sx;
    double const sh = static_cast<double>(oldHeight) * sy;
    if (!(sw >= 1.0 && sh >= 1.0 && sw < 1e10 && sh < 1e10) ||
        !memory_budget::image_bytes_fit(static_cast<std::int64_t>(sw), static_cast<std::int64_t>(sh)))
        return -1;
    return 4 * oldWidth * oldHeight + 4 * static_cast<std::int64_t>(sw) * static_cast<std::int64_t>(sh);
}

} // namespace

void resize_artwork(PainterQtInterface* painter, int width, int height, int safeBoundary, bool scaleFields,
                    std::function<void()> const& beforeChange)
{
    Canvas* canvas = painter->GetCanvas();
    LayerManager* layers = painter->GetLayerManager();
    std::int64_t const canvasWidth =
        static_cast<std::int64_t>(width) + 2 * static_cast<std::int64_t>(safeBoundary);
    std::int64_t const canvasHeight =
        static_cast<std::int64_t>(height) + 2 * static_cast<std::int64_t>(safeBoundary);
    int const oldMargin = canvas->mSafeBoundary;

    // The layers that change, by display position.
    std::vector<LayerBitmap*> changing;
    std::int64_t scaling = 0;
    for (int position = 0; position < layers->GetLayerCount(); ++position) {
        auto* layer = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(position));
        if (!layer)
            continue;
        Image const& image = *layer->GetImage();
        if (image.GetWidth() == canvasWidth && image.GetHeight() == canvasHeight &&
            oldMargin == safeBoundary) {
            changing.push_back(nullptr);
            continue;
        }
        changing.push_back(layer);
        std::int64_t const bytes =
            scaling_bytes(image.GetWidth(), image.GetHeight(), oldMargin, width, height);
        if (width < 1 || height < 1 || bytes < 0)
            throw ArtworkSizeRefused();
        scaling = std::max(scaling, bytes);
    }
    auto const count = static_cast<std::int64_t>(
        std::count_if(changing.begin(), changing.end(), [](LayerBitmap* layer) { return layer != nullptr; }));
    std::int64_t const threads = std::min<std::int64_t>(count, std::max(1, omp_get_max_threads()));
    check_artwork_size(canvasWidth, canvasHeight, safeBoundary, count, threads * scaling);

    if (beforeChange)
        beforeChange();

    int const n = static_cast<int>(changing.size());
    std::vector<std::unique_ptr<PreparedLayerResize>> prepared(changing.size());
    std::vector<std::exception_ptr> failures(changing.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < n; ++i) {
        if (!changing[i])
            continue;
        try {
            failure_point("prepare", i);
            prepared[i] = changing[i]->PrepareResize(width, height, scaleFields, oldMargin, safeBoundary);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }
    for (std::exception_ptr const& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    failure_point("prepared");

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
        painter->SetupNewArtwork(
            static_cast<int>(canvasWidth), static_cast<int>(canvasHeight),
            [&] {
                swap_all();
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
    announce_all();
}
