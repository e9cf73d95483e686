// Stamp brushes.
//
// One stamp (OPACITY 0.5, HARDNESS 0) of the simple brush in NORMAL and LUMINOSITY and of
// the eraser, at SIZE 25 and 100, against, in the same run:
//   ref_mypaint_dab    libmypaint's dab of the same radius and opacity, soft (hardness
//                      0.5), on a fixed tiled surface inside begin/end_atomic, on one thread
//                      (eraser groups: the dab in eraser mode);
//   ref_pixman_*       pixman compositing over the stamp's square through an a8 mask of the
//                      stamp: OVER of the solid colour (HSL_LUMINOSITY beside LUMINOSITY),
//                      or OUT_REVERSE of a solid alpha 0.3 × OPACITY through the profile
//                      (the eraser's multiplier without noise);
//   ref_box_kernel     the image core's box kernel of the mode over the same square, with
//                      a source of the colour at opacity 0.5.
// The simple brush also runs in every mode at SIZE 100 against its box kernel.
// Stamps repeat on the same pixels (the destination is not restored, on either side).
//
// Passes on 3000 × 2000: one main-loop pass of each brush along a circle (30 px a pass,
// STEP 20) at SIZE 25 and 100, and the worst pass, 1,000 stamps of SIZE 100 at STEP 1;
// ref_budget_25ms is the 25 ms pass budget, so the ratio is the share of it.
#include "support/bench_support.h"
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/image/blend_modes.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <pixman.h>

extern "C" {
#include <mypaint-fixed-tiled-surface.h>
#include <mypaint-surface.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vz_stroke;
using Pixel = Image::Pixel;

// Shared by the brushes, the pixman rows, the box kernel and the libmypaint dab, so a change here
// moves every side of the comparison together.
constexpr float kOpacity = 0.5f;
// Opaque, so premultiplying it leaves its channels as they are.
const ColorAuc kColour{200, 120, 40, 255};

// Must hold the whole square of the largest stamp, as StampSquare does not clip: at size 100 it
// covers 156 to 356 of 512, and in the smoke run, at size 8, 24 to 40 of 64.
int StampCanvas()
{
    return vz_bench::Smoke() ? 64 : 512;
}
int PassWidth()
{
    return vz_bench::Smoke() ? 300 : 3000;
}
int PassHeight()
{
    return vz_bench::Smoke() ? 200 : 2000;
}
// The stamp size used: small in the smoke run.
float Size(float size)
{
    // Sizes 25 and 100 both become 8 in the smoke run, which keeps the stamp inside the 64 px
    // canvas.
    return vz_bench::Smoke() ? std::min(size, 8.0f) : size;
}

// The fixed seed gives canvases of equal size the same pixels, so the sides that use it start from
// the same picture.
void FillRandom(Image& image)
{
    std::mt19937 rng(4711);
    for (int i = 0; i < image.GetCount(); ++i) {
        // About a third of the pixels are opaque; the others get an alpha from 64 to 255.
        int const a = rng() % 3 == 0 ? 255 : 64 + static_cast<int>(rng() % 192);
        // The remainder by a + 1 keeps each channel at or below alpha, as premultiplied pixels
        // require: with alpha 64 a channel lies between 0 and 64.
        auto c = [&]() { return static_cast<unsigned char>(rng() % (a + 1)); };
        image.GetPixels()[i] = Pixel{c(), c(), c(), static_cast<unsigned char>(a)};
    }
    image.ResetModified();
}

template <class B>
B* AddStampBrush(StrokeFixture& f)
{
    // The choice is made at compile time because each branch returns a different pointer type, and
    // only the one that matches B would compile.
    if constexpr (std::is_same<B, BrushEraser>::value)
        return f.AddBrush(BrushId::ERASER, std::make_unique<BrushEraser>(&f.GetMouse(), &f.GetViewport()));
    else
        return f.AddBrush(BrushId::SIMPLE,
                          std::make_unique<BrushSimple>(&f.GetMouse(), &f.GetViewport(), &f.GetPalette()));
}

// Sets the parameters by position so that one body serves both brushes. Both ParameterIds enums
// must therefore keep size, opacity, hardness and step at 0 to 3; reordering one of them would
// still compile but set the wrong values.
template <class B>
void SetUp(B* b, float size, float step, int mode)
{
    using Ids = typename B::ParameterIds;
    b->mParameters.GetFloat(static_cast<Ids>(0))->SetOutputValue(size);
    b->mParameters.GetFloat(static_cast<Ids>(1))->SetOutputValue(kOpacity);
    b->mParameters.GetFloat(static_cast<Ids>(2))->SetOutputValue(0.0f);
    b->mParameters.GetFloat(static_cast<Ids>(3))->SetOutputValue(step);
    // The eraser has no blending mode here, so the mode argument is ignored for it.
    if constexpr (std::is_same<B, BrushSimple>::value)
        b->mParameters.GetEnum(BrushSimpleParameterIds::BLENDING_MODE)->SetValue(mode);
    // Comes after all the values are set; StampMask calls it again once it has changed the
    // opacity.
    b->ApplyParameters();
}

// The square a stamp of this size visits about the canvas centre.
struct Square
{
    // The fractional centre of the stamp, for the brush and the libmypaint dab.
    float cx, cy;
    // Whole pixels, for the box kernel and pixman: the top left corner and the length of a side.
    int x0, y0, side;
};

// Expects a size that has already been through Size(). For 100 on the 512 canvas the centre pixel
// is 256, the corner 256 - 100 = 156 and the side 2 * 100 + 1 = 201. The offsets 0.3 and 0.6 put
// the stamp's centre between pixels, while the square stays on whole ones.
Square StampSquare(float size)
{
    int const reach = static_cast<int>(size);
    float const c = static_cast<float>(StampCanvas() / 2);
    return Square{c + 0.3f, c + 0.6f, static_cast<int>(c) - reach, static_cast<int>(c) - reach,
                  2 * reach + 1};
}

// Times PaintStamp alone: the position is written straight into the brush, so neither the pointer
// nor a main-loop pass takes part.
template <class B>
void StampOnce(benchmark::State& state, float size, int mode)
{
    size = Size(size);
    StrokeFixture f(StampCanvas(), StampCanvas());
    FillRandom(f.GetLayer());
    f.GetPalette().mBasicColor = kColour;
    B* b = AddStampBrush<B>(f);
    SetUp(b, size, 20.0f, mode);
    const Square sq = StampSquare(size);
    b->mCurrentPos = Coord2d<float>{sq.cx, sq.cy};
    for (auto _ : state)
        b->PaintStamp();
    benchmark::DoNotOptimize(f.GetLayer().GetPixels()[0]);
    // Counts the pixels of the square as items, 201 * 201 = 40,401 at size 100. The reference rows
    // count the same way, which makes their items per second comparable.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sq.side * sq.side);
}

void BoxKernel(benchmark::State& state, float size, ColorMixMode::Enum mode)
{
    size = Size(size);
    Image destination(StampCanvas(), StampCanvas());
    FillRandom(destination);
    Image source(StampCanvas(), StampCanvas());
    // The colour is stored premultiplied at full alpha, and the opacity is carried by the image,
    // not by its pixels.
    source.Fill(Premultiplied(kColour));
    source.opacity = kOpacity;
    const Square sq = StampSquare(size);
    // The far corner of a box is inclusive, hence the - 1: 156 + 201 - 1 = 356.
    BoundingBox<int> const box{sq.x0, sq.y0, sq.x0 + sq.side - 1, sq.y0 + sq.side - 1};
    Image const* s = &source;
    for (auto _ : state)
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, &destination, s, box);
    benchmark::DoNotOptimize(destination.GetPixels()[0]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sq.side * sq.side);
}

// The stamp's profile (OPACITY 1) or weights (OPACITY 0.5) as an a8 mask.
std::vector<std::uint8_t> StampMask(float size, float opacity, int* stride)
{
    // A tiny canvas is enough, as nothing is painted; the brush is only asked for its stamp cells.
    StrokeFixture f(8, 8);
    BrushSimple* b = AddStampBrush<BrushSimple>(f);
    SetUp(b, size, 20.0f, 0);
    // Replaces the opacity that SetUp has just set to kOpacity.
    b->mParameters.GetFloat(BrushSimpleParameterIds::OPACITY)->SetOutputValue(opacity);
    b->ApplyParameters();
    int const reach = static_cast<int>(size);
    // Must equal the side from StampSquare, as PixmanStamp uses both for the same mask. The stride
    // is this rounded up to a multiple of 4, which pixman requires of a row: 201 becomes 204, and
    // the padding bytes stay 0.
    int const side = 2 * reach + 1;
    *stride = (side + 3) & ~3;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(*stride * side), 0);
    // Offsets run from -reach to reach, so the cell (-reach, -reach) lands at index 0 of the mask.
    // A weight of 0.5 is stored as 128, since 127.5 rounds up.
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx)
            mask[static_cast<std::size_t>((dy + reach) * *stride + dx + reach)] =
                static_cast<std::uint8_t>(std::lround(255.0f * b->GetStampCell(dx, dy)));
    }
    return mask;
}

void PixmanStamp(benchmark::State& state, float size, pixman_op_t op, bool eraser)
{
    size = Size(size);
    Image destination(StampCanvas(), StampCanvas());
    FillRandom(destination);
    int stride = 0;
    // The eraser's mask holds the bare profile because its opacity already goes into the solid
    // colour below; using kOpacity here too would apply it twice.
    std::vector<std::uint8_t> maskBytes = StampMask(size, eraser ? 1.0f : kOpacity, &stride);
    const Square sq = StampSquare(size);
    // Both bit images wrap memory owned by the destination and maskBytes, so those must live until
    // the unref calls. Pixman composites straight into the destination's pixels.
    pixman_image_t* dst = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, destination.GetWidth(), destination.GetHeight(),
        reinterpret_cast<uint32_t*>(destination.GetPixels()), destination.GetWidth() * 4);
    pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, sq.side, sq.side,
                                                    reinterpret_cast<uint32_t*>(maskBytes.data()), stride);
    // Premultiplied 16-bit colour.
    const Pixel p = Premultiplied(kColour);
    // Multiplying by 257 stretches 8 bits over the full 16: 255 becomes 65535 and 200 becomes
    // 51400.
    pixman_color_t colour = {static_cast<uint16_t>(p.r * 257), static_cast<uint16_t>(p.g * 257),
                             static_cast<uint16_t>(p.b * 257), static_cast<uint16_t>(p.a * 257)};
    // Only alpha matters to OUT_REVERSE, which scales the destination by one minus the masked
    // alpha. Here that is 0.3 * 0.5 = 0.15, or 9830 of 65535, so a stamp keeps 85 % where the mask
    // is full.
    if (eraser)
        colour = pixman_color_t{0, 0, 0, static_cast<uint16_t>(0.3f * kOpacity * 65535.0f + 0.5f)};
    pixman_image_t* src = pixman_image_create_solid_fill(&colour);
    // Source and mask are read from their origin, while the destination starts at the square's
    // corner.
    for (auto _ : state)
        pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, sq.x0, sq.y0, sq.side, sq.side);
    pixman_image_unref(src);
    pixman_image_unref(mask);
    pixman_image_unref(dst);
    benchmark::DoNotOptimize(destination.GetPixels()[0]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sq.side * sq.side);
}

void MypaintDab(benchmark::State& state, float size, bool eraser)
{
    size = Size(size);
    // The thread count set here outlasts this function, so the old one is kept and put back at the
    // end; otherwise later benchmarks would run their OpenMP work on one thread.
    int const threads = omp_get_max_threads();
    omp_set_num_threads(1);
    MyPaintFixedTiledSurface* fixed = mypaint_fixed_tiled_surface_new(StampCanvas(), StampCanvas());
    MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(fixed);
    const Square sq = StampSquare(size);
    // The dab takes its colour as plain fractions, not premultiplied: 200 / 255 is about 0.78.
    float const r = kColour.r / 255.0f;
    float const g = kColour.g / 255.0f;
    float const b = kColour.b / 255.0f;
    MyPaintRectangle roi;
    // Something to paint over (or erase).
    mypaint_surface_begin_atomic(surface);
    // This dab is opaque, hard and 4 px larger in radius than the timed one, so the timed dab
    // falls on painted pixels. It is drawn outside the loop.
    mypaint_surface_draw_dab(surface, sq.cx, sq.cy, size + 4.0f, 0.3f, 0.6f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f,
                             0.0f, 0.0f, 0.0f);
    mypaint_surface_end_atomic(surface, &roi);
    for (auto _ : state) {
        // Libmypaint queues dabs and renders them at end_atomic, so the timed loop has to hold the
        // whole begin, draw and end sequence.
        mypaint_surface_begin_atomic(surface);
        // The argument after the hardness is the alpha the dab paints towards: 1 paints the colour
        // and 0 erases.
        mypaint_surface_draw_dab(surface, sq.cx, sq.cy, size, r, g, b, kOpacity, 0.5f, eraser ? 0.0f : 1.0f,
                                 1.0f, 0.0f, 0.0f, 0.0f);
        mypaint_surface_end_atomic(surface, &roi);
    }
    // The surface is an interface of the fixed tiled surface, not a second object, so this one
    // unref releases both.
    mypaint_surface_unref(surface);
    omp_set_num_threads(threads);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sq.side * sq.side);
}

// The time of one pass as a share of the 25 ms budget, as a counter beside the time.
void ShareOfBudget(benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    // Measures up to the moment of the call, so callers must call this straight after their loop.
    // For example, 1,000 passes in 5 s take 0.005 s each, a share of 0.2.
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Avoids dividing by zero when no iteration has run.
    if (state.iterations() > 0)
        state.counters["share_of_25ms"] = seconds / static_cast<double>(state.iterations()) / 0.025;
}

// Runs whole passes through the fixture, so pointer handling and the stepping between stamps count
// as well as the painting.
template <class B>
void CirclePass(benchmark::State& state, float size)
{
    StrokeFixture f(PassWidth(), PassHeight());
    FillRandom(f.GetLayer());
    B* b = AddStampBrush<B>(f);
    SetUp(b, Size(size), 20.0f, 0);
    // The radius follows the canvas height, 0.35 * 2000 = 700 px, and 70 px in the smoke run; the
    // 30 px between passes does not shrink with it.
    const Script circle = Circle(PassWidth() / 2.0f, PassHeight() / 2.0f, PassHeight() * 0.35f, 30.0f, 4000);
    // The press happens at the first point in a pass of its own, before the clock starts, so the
    // loop times only a stroke already under way.
    PassInput press;
    press.press = true;
    press.move = true;
    press.x = press.pressX = circle[0].x;
    press.y = press.pressY = circle[0].y;
    f.RunPass(press);
    std::size_t i = 1;
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PassInput in;
        in.move = true;
        in.x = circle[i].x;
        in.y = circle[i].y;
        f.RunPass(in);
        // Wraps to 1 and not to 0, as point 0 belonged to the press.
        i = i + 1 < circle.size() ? i + 1 : 1;
        f.GetLayer().ResetModified();
    }
    ShareOfBudget(state, start);
}

// 1,000 stamps in one pass: a straight segment of 2,100 px across the canvas at a spacing
// of 2 px (SIZE 100, STEP 1), so that every sub-step stamps.
template <class B>
void WorstPass(benchmark::State& state)
{
    StrokeFixture f(PassWidth(), PassHeight());
    FillRandom(f.GetLayer());
    B* b = AddStampBrush<B>(f);
    SetUp(b, Size(100.0f), 1.0f, 0);
    // Shrinks the segment with the canvas: in the smoke run it goes from 40 to 250 of 300 px.
    float const scale = PassWidth() / 3000.0f;
    float const y = PassHeight() / 2.0f;
    // The four points lie on one horizontal line, 2,100 px apart. Only p1 and p2 are on the
    // canvas, at 400 and 2500 of 3000; p0 and p3 extend the line evenly on both sides.
    Coord2d<float> const p0{-1700.0f * scale, y};
    Coord2d<float> const p1{400.0f * scale, y};
    Coord2d<float> const p2{2500.0f * scale, y};
    Coord2d<float> const p3{4600.0f * scale, y};
    Mouse& mouse = f.GetMouse();
    // Starts the stroke at p1 and runs its first pass untimed.
    mouse.pos = p1;
    b->StartDrawing();
    b->Update();
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Rewrites the position history before each pass, so every iteration paints the same
        // segment instead of going on from where the last one ended. The order matters: p0, p1 and
        // p2 go into the buffer, and p3 arrives as the mouse's new position.
        b->mpMousePosBuffer->SetAll(p0);
        b->mpMousePosBuffer->Push(p0);
        b->mpMousePosBuffer->Push(p1);
        b->mpMousePosBuffer->Push(p2);
        mouse.pos = p3;
        // Set again for every pass, together with the position.
        mouse.moved = true;
        b->Update();
        f.GetLayer().ResetModified();
    }
    ShareOfBudget(state, start);
}

// Does no work: it reports a fixed time, so that the budget appears as a row to divide by.
void Budget(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.025);
}

std::string Lower(std::string s)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

benchmark::internal::Benchmark* Micro(benchmark::internal::Benchmark* b)
{
    // Wall time, so that work on several threads is counted in full; Pass does the same in
    // milliseconds.
    return b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

benchmark::internal::Benchmark* Pass(benchmark::internal::Benchmark* b)
{
    return b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void Budget25ms(std::string const& group)
{
    benchmark::RegisterBenchmark((group + ":ref_budget_25ms").c_str(), Budget)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

// A row's name is its group, a colon and its side. Rows to be compared must share the group
// exactly, so each group string is built once and reused.
bool RegisterAll()
{
    for (float size : {25.0f, 100.0f}) {
        const std::string s = std::to_string(static_cast<int>(size));
        for (ColorMixMode::Enum mode : {ColorMixMode::NORMAL, ColorMixMode::LUMINOSITY}) {
            const std::string group = "stamp_simple_" + Lower(ColorMixMode::GetName(mode)) + "_" + s;
            Micro(benchmark::RegisterBenchmark((group + ":brush").c_str(), StampOnce<BrushSimple>, size,
                                               static_cast<int>(mode)));
            Micro(
                benchmark::RegisterBenchmark((group + ":ref_mypaint_dab").c_str(), MypaintDab, size, false));
            // Each mode gets the pixman operator that corresponds to it; a mode added to this list
            // would fall into the luminosity branch and need a case of its own.
            if (mode == ColorMixMode::NORMAL)
                Micro(benchmark::RegisterBenchmark((group + ":ref_pixman_over").c_str(), PixmanStamp, size,
                                                   PIXMAN_OP_OVER, false));
            else
                Micro(benchmark::RegisterBenchmark((group + ":ref_pixman_hsl_luminosity").c_str(),
                                                   PixmanStamp, size, PIXMAN_OP_HSL_LUMINOSITY, false));
            Micro(benchmark::RegisterBenchmark((group + ":ref_box_kernel").c_str(), BoxKernel, size, mode));
        }
        const std::string group = "stamp_eraser_" + s;
        // The 0 only fills the mode parameter, which SetUp ignores for the eraser.
        Micro(benchmark::RegisterBenchmark((group + ":brush").c_str(), StampOnce<BrushEraser>, size, 0));
        Micro(benchmark::RegisterBenchmark((group + ":ref_mypaint_dab_eraser").c_str(), MypaintDab, size,
                                           true));
        Micro(benchmark::RegisterBenchmark((group + ":ref_pixman_out_reverse").c_str(), PixmanStamp, size,
                                           PIXMAN_OP_OUT_REVERSE, true));
    }
    // Relies on the modes being numbered from 0 to COUNT - 1 without gaps.
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        auto const mode = static_cast<ColorMixMode::Enum>(m);
        const std::string group = "stamp_mode_" + Lower(ColorMixMode::GetName(mode)) + "_100";
        Micro(benchmark::RegisterBenchmark((group + ":brush").c_str(), StampOnce<BrushSimple>, 100.0f, m));
        Micro(benchmark::RegisterBenchmark((group + ":ref_box_kernel").c_str(), BoxKernel, 100.0f, mode));
    }
    for (float size : {25.0f, 100.0f}) {
        const std::string s = std::to_string(static_cast<int>(size));
        for (bool eraser : {true, false}) {
            const std::string group = std::string("pass_") + (eraser ? "eraser" : "simple") + "_circle_" + s;
            // These rows print in microseconds and their budget row in milliseconds: 5,000 µs
            // against 25 ms is a share of 0.2.
            Micro(benchmark::RegisterBenchmark((group + ":brush").c_str(),
                                               eraser ? CirclePass<BrushEraser> : CirclePass<BrushSimple>,
                                               size));
            Budget25ms(group);
        }
    }
    for (bool eraser : {true, false}) {
        const std::string group =
            std::string("pass_") + (eraser ? "eraser" : "simple") + "_worst_1000_stamps";
        Pass(benchmark::RegisterBenchmark((group + ":brush").c_str(),
                                          eraser ? WorstPass<BrushEraser> : WorstPass<BrushSimple>));
        Budget25ms(group);
    }
    return true;
}

// Initialising this constant is what runs RegisterAll, before main.
bool const gRegistered = RegisterAll();

} // namespace
