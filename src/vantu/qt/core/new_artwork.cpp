#include "vantu/qt/core/new_artwork.h"

#include "vantu/image/image_one_frame.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"

#include <boost/function.hpp>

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
    std::int64_t const pixels = canvasWidth * canvasHeight;
    std::int64_t const area = std::max<std::int64_t>(0, canvasWidth - 2 * safeBoundary) *
                              std::max<std::int64_t>(0, canvasHeight - 2 * safeBoundary);
    // Canvas 4, per-frame counts 4 and pixel list 4, snapshot 4, the save image with the
    // boundary 4 a pixel; the save image of the artwork area 4 an area pixel; the per-frame
    // records are fixed; a thumbnail is a few kilobytes.
    std::int64_t const fixed = static_cast<std::int64_t>(ImageOneFrame::MAX_PIXELS) * 16 + (1 << 20);
    return 20 * pixels + 4 * area + layerImages * (4 * pixels + 4096) + fixed;
}

void check_artwork_size(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t safeBoundary,
                        std::int64_t layerImages, std::int64_t extraBytes)
{
    if (!memory_budget::image_bytes_fit(canvasWidth, canvasHeight) || safeBoundary < 0 || layerImages < 0 ||
        extraBytes < 0)
        throw ArtworkSizeRefused();
    try {
        memory_budget::check(artwork_bytes_needed(canvasWidth, canvasHeight, safeBoundary, layerImages) +
                             extraBytes);
    } catch (std::bad_alloc const&) {
        throw ArtworkSizeRefused();
    }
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
