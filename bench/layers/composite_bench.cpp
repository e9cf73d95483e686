// Compositing of the layer stack.
//
// "composite10": LayerManager::Composite of 10 NORMAL layers (opaque and translucent, some
// with a layer opacity below 1) over the whole 3000 × 2000 canvas, against pixman OVER of
// the same premultiplied layers onto the same background (layer opacity as a solid mask),
// and against memcpy of the bytes the compositing reads (every layer once).
//
// "composite_list_1e4" and "composite_list_1e5": the pixel-list path over a stroke-like list
// of 10 000 and 100 000 pixels against the box path over the list's bounding box.
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"
#include "vantu/view/mouse.h"

#include "support/bench_support.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Pixel = Image::Pixel;

int const kLayers = 10;
// Alpha 255 makes the background opaque.
const ColorAuc kBackground{230, 225, 215, 255};

int Width()
{
    return vz_bench::Smoke() ? 60 : 3000;
}

int Height()
{
    return vz_bench::Smoke() ? 40 : 2000;
}

// A stack of 10 NORMAL layers: even ones opaque blocks with transparent gaps, odd ones
// translucent gradients; every third layer at opacity 0.6.
struct Stack
{
    // The random seed is fixed, so the ten layers have the same content in every run.
    Stack()
        : canvas(Width(), Height())
        , manager(&canvas, &mouse, nullptr)
    {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> byte(0, 255);
        int const w = Width();
        int const h = Height();
        for (int l = 0; l < kLayers; ++l) {
            LayerBitmap* layer = manager.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            Pixel* p = layer->GetImage()->GetPixels();
            const Pixel solid{static_cast<unsigned char>(byte(rng)), static_cast<unsigned char>(byte(rng)),
                              static_cast<unsigned char>(byte(rng)), 255};
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    Pixel& q = p[static_cast<std::size_t>(y) * w + x];
                    if (l % 2 == 0) {
                        // Blocks of 97 × 61 pixels, of which every third along a row or column is
                        // a gap. Adding l moves the gaps by one block per layer: block (0, 0) is
                        // empty in layer 0 and solid in layer 2.
                        bool const inside = ((x / 97 + y / 61 + l) % 3) != 0;
                        q = inside ? solid : Pixel{0, 0, 0, 0};
                    } else {
                        // Alpha rises towards the lower right and starts higher in later layers.
                        // At the centre of the full canvas layer 1 gets (127 + 127 + 20) / 2 =
                        // 137. Near the far corner the sum passes 255 and wraps: layer 9 ends at
                        // 344 % 256 = 88.
                        int const a = (x * 255 / w + y * 255 / h + l * 20) / 2 % 256;
                        q = Premultiplied(ColorAuc{solid.r, solid.g, solid.b, static_cast<unsigned char>(a)});
                    }
                }
            }
            // Applies to layers 2, 5 and 8, so both opaque and translucent layers are composited
            // with a reduced opacity.
            if (l % 3 == 2)
                layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.6f);
        }
        manager.SetBackgroundColor(kBackground);
        // Runs once, after the opacities are set; the benchmarks do not repeat it.
        manager.UpdateLayerParameters();
    }

    // BoundingBox corners are inclusive here, hence the - 1.
    BoundingBox<int> Whole() const { return BoundingBox<int>{0, 0, Width() - 1, Height() - 1}; }

    // The manager is constructed with the addresses of canvas and mouse. Members are built in
    // declaration order and destroyed in reverse, so these two must stay above it.
    Canvas canvas;
    Mouse mouse;
    LayerManager manager;
};

// Built once and shared by the composite benchmarks, so the manager and pixman work from the same
// layers.
Stack& TheStack()
{
    static Stack stack;
    return stack;
}

void Report(benchmark::State& state, std::int64_t pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
}

void BM_Composite(benchmark::State& state)
{
    Stack& s = TheStack();
    for (auto _ : state) {
        s.manager.Composite(s.Whole(), nullptr);
        benchmark::ClobberMemory();
    }
    Report(state, static_cast<std::int64_t>(Width()) * Height());
}

// The pixman image refers to the Image's own memory and copies nothing, so the Image must outlive
// it. The last argument is the row stride in bytes, at 4 bytes a pixel.
pixman_image_t* Wrap(Image& image)
{
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, image.GetWidth(), image.GetHeight(),
                                    reinterpret_cast<std::uint32_t*>(image.GetPixels()),
                                    image.GetWidth() * 4);
}

// Does the same compositing with pixman. Wrapping the layers and building the masks happens before
// the timed loop.
void BM_Pixman(benchmark::State& state)
{
    Stack& s = TheStack();
    Image target(Width(), Height());
    pixman_image_t* destination = Wrap(target);
    std::vector<pixman_image_t*> sources;
    std::vector<pixman_image_t*> masks;
    // Bottom first, as the stack composites.
    for (int p = kLayers - 1; p >= 0; --p) {
        LayerBitmap* layer = static_cast<LayerBitmap*>(s.manager.GetLayerAt(p));
        sources.push_back(Wrap(*layer->GetImage()));
        // A null mask means full opacity to pixman, so layers at 1.0 are composited without the
        // extra multiplication.
        pixman_image_t* mask = nullptr;
        if (layer->mOpacity < 1.0f) {
            // Only the alpha of the mask scales the source here. The opacity goes to 16 bits with
            // rounding: 0.6 becomes 39321.
            const pixman_color_t alpha = {0, 0, 0,
                                          static_cast<std::uint16_t>(layer->mOpacity * 65535.0f + 0.5f)};
            mask = pixman_image_create_solid_fill(&alpha);
        }
        masks.push_back(mask);
    }
    // pixman colours are premultiplied with 16 bits a channel. The factor 257 maps the 8-bit range
    // exactly onto it, 255 to 65535 and 230 to 59110.
    const Pixel bg = Premultiplied(kBackground);
    const pixman_color_t background = {
        static_cast<std::uint16_t>(bg.r * 257), static_cast<std::uint16_t>(bg.g * 257),
        static_cast<std::uint16_t>(bg.b * 257), static_cast<std::uint16_t>(bg.a * 257)};
    // Unlike BoundingBox, a pixman box excludes its right and bottom edge, so it takes the full
    // width and height.
    const pixman_box32_t box = {0, 0, Width(), Height()};
    for (auto _ : state) {
        // SRC overwrites the result of the previous iteration; without it the layers would pile up
        // on the old picture.
        pixman_image_fill_boxes(PIXMAN_OP_SRC, destination, &background, 1, &box);
        for (std::size_t i = 0; i < sources.size(); ++i)
            pixman_image_composite32(PIXMAN_OP_OVER, sources[i], masks[i], destination, 0, 0, 0, 0, 0, 0,
                                     Width(), Height());
        benchmark::ClobberMemory();
    }
    // Releases the pixman wrappers and masks. The layer pixels still belong to their Images.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        pixman_image_unref(sources[i]);
        if (masks[i])
            pixman_image_unref(masks[i]);
    }
    pixman_image_unref(destination);
    Report(state, static_cast<std::int64_t>(Width()) * Height());
}

// A memcpy of every layer's bytes.
void BM_Memcpy(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(Width()) * Height() * sizeof(Pixel);
    // One copy of the combined size of all layers. Report then counts canvas pixels, not bytes, so
    // the item rate compares directly with the other two benchmarks.
    vz_bench::MemcpyReference(state, bytes * kLayers, 1);
    Report(state, static_cast<std::int64_t>(Width()) * Height());
}

// A stroke-like touched-pixel list: vertical spans of a wave, column after column, as a
// thick brush leaves them, until `count` pixels; with its bounding box.
struct PixelList
{
    explicit PixelList(int count)
    {
        int const w = Width();
        int const h = Height();
        // Gives columns of 21 pixels for the list of 10000 and 51 for that of 100000, which then
        // span 477 and 1961 columns of the full canvas. In a smoke run 60 columns of 7 pixels end
        // the list at 420, short of count.
        int const radius = vz_bench::Smoke() ? 3 : (count > 20000 ? 25 : 10);
        float const amplitude = h * 0.05f;
        entries.push_back(0); // the sentinel
        // The sentinel is included in the size, so size <= count means that fewer than count
        // pixels are stored.
        for (int x = 0; x < w && static_cast<int>(entries.size()) <= count; ++x) {
            int const cy = static_cast<int>(h / 2 + amplitude * std::sin(x / 40.0f));
            for (int y = std::max(0, cy - radius); y <= std::min(h - 1, cy + radius); ++y) {
                // Cuts the last column short, so that the list does not exceed count pixels.
                if (static_cast<int>(entries.size()) > count)
                    break;
                entries.push_back(y * w + x);
                box.Union(BoundingBox<int>{x, y, x, y});
            }
        }
    }

    // The iterator is given a pointer into entries and a length that includes the sentinel. The
    // PixelList must therefore stay alive and unchanged while the iterator is in use.
    ImageOneFrame_PixelsIndicesIterator Iterator() const
    {
        return ImageOneFrame_PixelsIndicesIterator(entries.data(), static_cast<int>(entries.size()), Width(),
                                                   Height());
    }

    std::vector<int> entries;
    BoundingBox<int> box;
};

template <int N>
void BM_List(benchmark::State& state)
{
    Stack& s = TheStack();
    const PixelList list(N);
    const ImageOneFrame_PixelsIndicesIterator it = list.Iterator();
    for (auto _ : state) {
        s.manager.Composite(list.box, &it);
        benchmark::ClobberMemory();
    }
    // The sentinel is not a pixel and is subtracted.
    Report(state, static_cast<std::int64_t>(list.entries.size()) - 1);
    state.counters["box_pixels"] = static_cast<double>(list.box.GetWidth()) * list.box.GetHeight();
}

// Builds the same list just for its bounding box. Items are box pixels here but list pixels in
// BM_List, so compare the two by time per iteration rather than by item rate.
template <int N>
void BM_ListBox(benchmark::State& state)
{
    Stack& s = TheStack();
    const PixelList list(N);
    for (auto _ : state) {
        s.manager.Composite(list.box, nullptr);
        benchmark::ClobberMemory();
    }
    Report(state, static_cast<std::int64_t>(list.box.GetWidth()) * list.box.GetHeight());
}

} // namespace

BENCHMARK(BM_Composite)->Name("composite10:layer_manager")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pixman)->Name("composite10:ref_pixman")->Unit(benchmark::kMillisecond)->UseRealTime();
// The memcpy reference is registered with manual time, unlike the other benchmarks, which use the
// wall clock.
BENCHMARK(BM_Memcpy)->Name("composite10:ref_memcpy")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_TEMPLATE(BM_List, 10000)
    ->Name("composite_list_1e4:list")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_ListBox, 10000)
    ->Name("composite_list_1e4:ref_box")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_List, 100000)
    ->Name("composite_list_1e5:list")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_ListBox, 100000)
    ->Name("composite_list_1e5:ref_box")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
