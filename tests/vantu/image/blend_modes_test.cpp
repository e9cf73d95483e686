/*
 * Checks the blend kernels by computing the same mix in several ways and requiring equal bytes.
 * MixBox and MixList run the dispatched image functions at the level LevelScope has set, while the
 * level tables call a named level's row kernels directly. The expected side comes from a table of
 * worked pixels, from MixOnePixel's per-pixel formulas, or from the first level tried. Opacity
 * travels in the source image on the dispatched route and as an argument on the direct one.
 * Kernels write over their destination, so comparisons between levels start from a fresh copy.
 * Random inputs use fixed seeds, so a failing run can be repeated.
 */
#include "vantu/image/blend_modes.h"

#include "blend_levels.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/color_mix_pixel.h"
#include "vantu/image/color_space.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Box = BoundingBox<int>;
using Px = ColorAucP;
using Mode = ColorMixMode::Enum;

std::string Text(Px p)
{
    // The byte channels promote to int in std::to_string, so they print as numbers and not as
    // characters.
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ", " +
           std::to_string(p.a) + ")";
}

// A named function, because ASSERT_PRED2 takes its predicate by name and applies it to the two
// pixels that follow.
bool Same(Px a, Px b)
{
    return a == b;
}

// Sets a kernel level for one scope and restores the previous one.
class LevelScope
{
public:
    // The current level is read in the initialiser list, before the body changes it; the other way
    // round the destructor would restore the new level and leak it into later tests.
    explicit LevelScope(BlendKernelLevel level)
        : mPrevious(blend_kernel_level())
    {
        // The setter reports a level of its own, kept apart from the requested one so that failure
        // messages name what the setter returned.
        mApplied = blend_set_kernel_level(level);
    }
    // Runs on an early return from a failed ASSERT too, so one failure does not leave the process
    // at an odd level.
    ~LevelScope() { blend_set_kernel_level(mPrevious); }
    BlendKernelLevel Applied() const { return mApplied; }

private:
    BlendKernelLevel mPrevious;
    BlendKernelLevel mApplied;
};

// Counts from 0 up to the processor's best level, which relies on the enumerators being
// consecutive. Callers that compare levels take the first entry as their reference.
std::vector<BlendKernelLevel> AllLevels()
{
    std::vector<BlendKernelLevel> levels;
    for (int l = 0; l <= static_cast<int>(blend_best_kernel_level()); ++l)
        levels.push_back(static_cast<BlendKernelLevel>(l));
    return levels;
}

// Mixes through the dispatcher at the current level. The box corners are inclusive, and opacity is
// no parameter here: callers set source.opacity beforehand.
void MixBox(Mode mode, Image& destination, Image const& source, Box const& box)
{
    Image const* s = &source;
    ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, &destination, s, box);
}

// entries[0] is the sentinel.
void MixList(Mode mode, Image& destination, Image const& source, std::vector<int> const& entries)
{
    // The entry count passed on includes the sentinel, so a list of one entry names no pixel. The
    // iterator also carries the image size its indices refer to, taken here from the destination.
    Image const* s = &source;
    ImageOneFrame_PixelsIndicesIterator list(entries.data(), static_cast<int>(entries.size()),
                                             destination.GetWidth(), destination.GetHeight());
    ImageOneFrame_PixelsIndicesIterator const* l = &list;
    ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_Iterator>(mode, &destination, s, l);
}

// Corners are inclusive, hence the minus one: a 67 × 13 image gives {0, 0, 66, 12}.
Box WholeBox(Image const& image)
{
    return Box{0, 0, image.GetWidth() - 1, image.GetHeight() - 1};
}

// Returns a copy, so the result stays as it was when the image is mixed again or destroyed.
std::vector<Px> PixelsOf(Image const& image)
{
    return std::vector<Px>(image.GetPixels(), image.GetPixels() + image.GetCount());
}

// Copies without a size check: the vector must hold no more pixels than the image.
void SetPixels(Image& image, std::vector<Px> const& pixels)
{
    std::copy(pixels.begin(), pixels.end(), image.GetPixels());
}

// ---------------------------------------------------------------------------------------
// Worked examples: one table, through both forms, at every kernel level.

struct Example
{
    Mode mode;
    Px source;
    Px destination;
    // Copied into source.opacity before mixing. Values above 1 are allowed: the row with 1.7
    // expects the same bytes as its twin with 1.0.
    float opacity;
    Px expected;
};

// Colours are premultiplied on both sides. Second row: opacity 0.5 scales {200, 100, 50, 255} to
// {100, 50, 25, 128}, and opaque white keeps 255 − 128 = 127 of each channel, giving {227, 177,
// 152, 255}; the third row starts from the scaled colour and must agree. First bounded ADDITIVE
// row: NORMAL's alpha is 128 + 128 × 127/255, rounded to 192, so red's sum of 200 stops at 192
// while green's 150 passes.
const Example kExamples[] = {
    {ColorMixMode::NORMAL, {255, 0, 0, 255}, {0, 0, 255, 255}, 1.0f, {255, 0, 0, 255}},
    {ColorMixMode::NORMAL, {200, 100, 50, 255}, {255, 255, 255, 255}, 0.5f, {227, 177, 152, 255}},
    {ColorMixMode::NORMAL, {100, 50, 25, 128}, {255, 255, 255, 255}, 1.0f, {227, 177, 152, 255}},
    {ColorMixMode::NORMAL, {100, 50, 25, 128}, {0, 0, 0, 0}, 1.0f, {100, 50, 25, 128}},
    {ColorMixMode::NORMAL, {100, 50, 25, 128}, {0, 0, 200, 200}, 1.0f, {100, 50, 125, 228}},
    {ColorMixMode::NORMAL, {10, 20, 30, 40}, {1, 2, 3, 4}, 0.0f, {1, 2, 3, 4}},
    {ColorMixMode::NORMAL, {10, 20, 30, 40}, {1, 2, 3, 4}, 1.7f, {11, 22, 33, 43}},
    {ColorMixMode::NORMAL, {10, 20, 30, 40}, {1, 2, 3, 4}, 1.0f, {11, 22, 33, 43}},
    {ColorMixMode::ADDITIVE, {100, 100, 100, 255}, {200, 200, 200, 255}, 1.0f, {255, 255, 255, 255}},
    // ADDITIVE's sum is bounded by NORMAL's alpha, not by 255: a saturating byte sum
    // differs from the first rows on; transparent sides and alpha 1 and 254 at the edges.
    {ColorMixMode::ADDITIVE, {100, 50, 25, 128}, {100, 100, 100, 128}, 1.0f, {192, 150, 125, 192}},
    {ColorMixMode::ADDITIVE, {200, 100, 50, 200}, {100, 100, 100, 100}, 1.0f, {222, 200, 150, 222}},
    {ColorMixMode::ADDITIVE, {200, 100, 50, 200}, {100, 100, 100, 100}, 0.5f, {161, 150, 125, 161}},
    {ColorMixMode::ADDITIVE, {200, 100, 50, 255}, {10, 20, 30, 255}, 0.5f, {110, 70, 55, 255}},
    {ColorMixMode::ADDITIVE, {200, 100, 50, 255}, {50, 50, 50, 100}, 1.0f, {250, 150, 100, 255}},
    {ColorMixMode::ADDITIVE, {10, 20, 30, 255}, {240, 230, 200, 255}, 1.0f, {250, 250, 230, 255}},
    {ColorMixMode::ADDITIVE, {100, 50, 25, 128}, {0, 0, 0, 0}, 1.0f, {100, 50, 25, 128}},
    {ColorMixMode::ADDITIVE, {9, 9, 9, 0}, {10, 20, 30, 40}, 1.0f, {10, 20, 30, 40}},
    {ColorMixMode::ADDITIVE, {3, 2, 1, 3}, {5, 5, 5, 9}, 0.1f, {5, 5, 5, 9}},
    {ColorMixMode::ADDITIVE, {1, 1, 1, 1}, {200, 150, 100, 254}, 1.0f, {201, 151, 101, 254}},
    {ColorMixMode::ADDITIVE, {120, 60, 0, 254}, {1, 0, 0, 1}, 1.0f, {121, 60, 0, 254}},
    {ColorMixMode::SUBTRACTIVE, {100, 150, 0, 255}, {200, 100, 50, 255}, 1.0f, {100, 0, 50, 255}},
    {ColorMixMode::SUBTRACTIVE, {100, 100, 100, 255}, {100, 100, 100, 128}, 1.0f, {100, 100, 100, 255}},
    {ColorMixMode::LINEAR_BURN, {100, 100, 100, 255}, {200, 200, 200, 255}, 1.0f, {45, 45, 45, 255}},
    {ColorMixMode::DARKEN, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {128, 100, 50, 255}},
    {ColorMixMode::LIGHTEN, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {200, 128, 128, 255}},
    {ColorMixMode::MULTIPLY, {255, 255, 255, 255}, {10, 20, 30, 255}, 1.0f, {10, 20, 30, 255}},
    {ColorMixMode::MULTIPLY, {128, 128, 128, 255}, {200, 100, 50, 255}, 1.0f, {100, 50, 25, 255}},
    {ColorMixMode::SCREEN, {128, 128, 128, 255}, {200, 100, 50, 255}, 1.0f, {228, 178, 153, 255}},
    {ColorMixMode::COLOR_DODGE, {255, 255, 255, 255}, {0, 10, 128, 255}, 1.0f, {0, 255, 255, 255}},
    {ColorMixMode::COLOR_BURN, {0, 0, 0, 255}, {128, 128, 128, 255}, 1.0f, {0, 0, 0, 255}},
    {ColorMixMode::COLOR_BURN, {0, 0, 0, 255}, {255, 255, 255, 255}, 1.0f, {255, 255, 255, 255}},
    {ColorMixMode::OVERLAY, {128, 128, 128, 255}, {200, 100, 50, 255}, 1.0f, {200, 100, 50, 255}},
    {ColorMixMode::HARD_LIGHT, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {200, 100, 50, 255}},
    {ColorMixMode::SOFT_LIGHT, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {158, 114, 89, 255}},
    {ColorMixMode::SOFT_LIGHT, {50, 50, 50, 255}, {128, 128, 128, 255}, 1.0f, {89, 89, 89, 255}},
    {ColorMixMode::SOFT_LIGHT, {200, 200, 200, 255}, {20, 20, 20, 255}, 1.0f, {45, 45, 45, 255}},
    {ColorMixMode::VIVID_LIGHT, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {255, 93, 0, 255}},
    {ColorMixMode::VIVID_LIGHT, {0, 0, 0, 200}, {100, 100, 100, 100}, 1.0f, {222, 222, 222, 222}},
    {ColorMixMode::VIVID_LIGHT, {0, 0, 0, 200}, {50, 50, 50, 100}, 1.0f, {0, 0, 0, 222}},
    {ColorMixMode::LINEAR_LIGHT, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {255, 73, 0, 255}},
    {ColorMixMode::PIN_LIGHT, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {145, 128, 100, 255}},
    {ColorMixMode::HARD_MIX, {200, 100, 50, 255}, {128, 128, 128, 255}, 1.0f, {255, 0, 0, 255}},
    {ColorMixMode::HARD_MIX, {0, 0, 0, 218}, {0, 0, 232, 232}, 1.0f, {0, 0, 232, 252}},
    {ColorMixMode::DIFFERENCE, {255, 255, 255, 255}, {10, 20, 30, 255}, 1.0f, {245, 235, 225, 255}},
    {ColorMixMode::EXCLUSION, {255, 255, 255, 255}, {10, 20, 30, 255}, 1.0f, {245, 235, 225, 255}},
    {ColorMixMode::HUE, {255, 0, 0, 255}, {100, 100, 200, 255}, 1.0f, {200, 100, 100, 255}},
    {ColorMixMode::SATURATION, {255, 0, 0, 255}, {100, 100, 200, 255}, 1.0f, {0, 0, 200, 255}},
    {ColorMixMode::COLOR, {255, 0, 0, 255}, {100, 100, 200, 255}, 1.0f, {200, 0, 0, 255}},
    {ColorMixMode::LUMINOSITY, {255, 0, 0, 255}, {100, 100, 200, 255}, 1.0f, {128, 128, 255, 255}},
    {ColorMixMode::LUMINOSITY, {255, 0, 0, 255}, {50, 50, 100, 128}, 1.0f, {58, 58, 118, 128}},
    {ColorMixMode::LUMINOSITY, {255, 255, 255, 255}, {0, 0, 0, 0}, 1.0f, {0, 0, 0, 0}},
    {ColorMixMode::COLOR, {1, 1, 1, 1}, {100, 60, 20, 200}, 0.3f, {99, 59, 19, 200}},
};

// Each example fills a row of 37 pixels (vector blocks and a tail) among untouched
// neighbours: the box form mixes the row, the list form the same pixels in a shuffled
// list with negative entries mixed in.
TEST(BlendModes, WorkedExamplesInBothFormsAtEveryLevel)
{
    // Three rows so that the mixed middle one has an untouched row on each side; a kernel that
    // runs past either end of its row lands on border pixels.
    int const w = 37, h = 3;
    const Px border{9, 8, 7, 200};
    for (BlendKernelLevel level : AllLevels()) {
        // Declared inside the loop, so the previous level is back before the next iteration reads
        // it.
        LevelScope scope(level);
        for (Example const& ex : kExamples) {
            const std::string what = std::string(ColorMixMode::GetName(ex.mode)) + " " + Text(ex.source) +
                                     " over " + Text(ex.destination) + " opacity " +
                                     std::to_string(ex.opacity) + " at " +
                                     blend_kernel_level_name(scope.Applied());
            Image source(w, h), byBox(w, h), byList(w, h);
            source.Fill(ex.source);
            source.opacity = ex.opacity;
            byBox.Fill(border);
            byList.Fill(border);
            for (int x = 0; x < w; ++x) {
                // Index w + x is pixel x of the middle row, the only row that gets the example's
                // destination.
                byBox.GetPixels()[w + x] = ex.destination;
                byList.GetPixels()[w + x] = ex.destination;
            }
            // Both corners are inclusive, so top and bottom equal to 1 select exactly one row.
            MixBox(ex.mode, byBox, source, Box{0, 1, w - 1, 1});
            // The sentinel's value lies far beyond the 111 pixels of the image, so code that took
            // it for an index would leave the buffer.
            std::vector<int> entries{123456};
            for (int x = w - 1; x >= 0; --x) {
                entries.push_back(w + x);
                // Puts a negative entry after x = 35, 30, down to 0, so skipped entries fall
                // between valid ones and also end the list: 1 sentinel, 37 pixels and 8 negatives.
                if (x % 5 == 0)
                    entries.push_back(-1);
            }
            MixList(ex.mode, byList, source, entries);
            for (int i = 0; i < w * h; ++i) {
                // i / w is the row number: only row 1 may hold the mixed colour, and the rest must
                // still be the border.
                const Px expected = i / w == 1 ? ex.expected : border;
                ASSERT_PRED2(Same, byBox.GetPixels()[i], expected)
                    << what << " box, pixel " << i << " got " << Text(byBox.GetPixels()[i]);
                ASSERT_PRED2(Same, byList.GetPixels()[i], expected)
                    << what << " list, pixel " << i << " got " << Text(byList.GetPixels()[i]);
            }
        }
    }
}

// All modes work on the same destination and it is checked once at the end, since a stray write by
// one of them would have to be undone exactly by a later one to stay hidden.
TEST(BlendModes, EmptyBoxAndSentinelOnlyListChangeNothing)
{
    Image source(8, 8), destination(8, 8);
    source.Fill(Px{10, 20, 30, 40});
    destination.Fill(Px{1, 2, 3, 4});
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        MixBox(static_cast<Mode>(m), destination, source, Box());
        // Left 5 is beyond right 4, so the box is empty although its rows 2 to 3 are a valid
        // range.
        MixBox(static_cast<Mode>(m), destination, source, Box{5, 2, 4, 3});
        // The only entry is the sentinel. Its value 0 would be a valid pixel index, so treating it
        // as an entry would change pixel 0.
        MixList(static_cast<Mode>(m), destination, source, std::vector<int>{0});
    }
    for (Px p : PixelsOf(destination))
        ASSERT_EQ(p, (Px{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------------------
// Random images: invariants and agreement of forms and levels.

// A premultiplied pixel whose alpha is drawn from {0, 255, random}.
Px RandomPremultiplied(std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    int a = 0;
    // Alpha 0 and 255 each get about a third of the draws, because a plain random byte would hit
    // these special cases only about once in 256.
    switch (rng() % 3) {
        case 0:
            a = 0;
            break;
        case 1:
            a = 255;
            break;
        default:
            a = byte(rng);
            break;
    }
    // The remainder by a + 1 keeps a channel at or below its alpha: with alpha 128, byte 200
    // becomes 200 % 129 = 71. The lambda reads a by reference, so it has to run after the switch
    // has settled the alpha.
    auto channel = [&]() { return static_cast<unsigned char>(a == 0 ? 0 : byte(rng) % (a + 1)); };
    Px p;
    p.r = channel();
    p.g = channel();
    p.b = channel();
    p.a = static_cast<unsigned char>(a);
    return p;
}

// One 32-bit draw fills all four channels, so colours may exceed their alpha: the inputs that
// RandomPremultiplied never makes.
Px RandomBytes(std::mt19937& rng)
{
    const std::uint32_t v = rng();
    Px p;
    std::memcpy(&p, &v, sizeof p);
    return p;
}

// Both ends, two partial values and one above 1.
float const kOpacities[] = {0.0f, 0.3f, 0.5f, 1.0f, 1.7f};

// The literal per-pixel mixing of any mode.
template <class M>
struct MixOneKernel
{
    // Adapter for the dispatcher, which hands over the mode as a type with a value member, while
    // color_mix_pixel wants the enumerator itself as template argument.
    static void f(Px* destination, Px source, float opacity)
    {
        color_mix_pixel<M::value>(*destination, source, opacity);
    }
};

// Mixes one pixel in place with the mode chosen at run time. The tests use it as the expected side
// for the vector kernels, so it must stay on the per-pixel formulas and not go through a row
// kernel.
void MixOnePixel(Mode mode, Px& destination, Px source, float opacity)
{
    ColorMixMode::EnumToFunctionTemplateArg<MixOneKernel>(mode, &destination, source, opacity);
}

// Box and list forms are run on equal copies at each level, compared with each other and with the
// first level, and the agreed pixels are then checked against rules that hold whatever the mode's
// formula.
TEST(BlendModes, RandomPremultipliedImagesKeepTheInvariantsInEveryModeFormAndLevel)
{
    int const w = 67, h = 13; // 871 pixels: several gathered chunks and vector tails
    // A fixed seed makes the images and the list order the same on each run.
    std::mt19937 rng(20240611);
    std::vector<Px> sourcePixels(w * h), destinationPixels(w * h);
    for (Px& p : sourcePixels)
        p = RandomPremultiplied(rng);
    for (Px& p : destinationPixels)
        p = RandomPremultiplied(rng);
    // Entry 0 is the sentinel; after it each pixel index appears exactly once. A repeated index
    // would be mixed twice and the list result would no longer match the box.
    std::vector<int> entries{0};
    for (int i = 0; i < w * h; ++i)
        entries.push_back(i);
    // Starts at the second entry so that the sentinel keeps its place.
    std::shuffle(entries.begin() + 1, entries.end(), rng);
    // Scatters the values −1 to −40 through the list. The position is 1 plus a remainder below
    // size − 1, so an insertion never goes before the sentinel nor behind the last entry.
    for (int i = 0; i < 40; ++i)
        entries.insert(entries.begin() + 1 + static_cast<int>(rng() % (entries.size() - 1)), -1 - i);

    Image source(w, h);
    SetPixels(source, sourcePixels);
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        const Mode mode = static_cast<Mode>(m);
        for (float opacity : kOpacities) {
            source.opacity = opacity;
            // Emptied for each mode and opacity; the first level fills it and the later ones must
            // reproduce it.
            std::vector<Px> reference;
            for (BlendKernelLevel level : AllLevels()) {
                LevelScope scope(level);
                const std::string what = std::string(ColorMixMode::GetName(mode)) + " opacity " +
                                         std::to_string(opacity) + " at " +
                                         blend_kernel_level_name(scope.Applied());
                Image byBox(w, h), byList(w, h);
                // Both images start again from the same destination, since the previous level's
                // run wrote over its own copies.
                SetPixels(byBox, destinationPixels);
                SetPixels(byList, destinationPixels);
                MixBox(mode, byBox, source, WholeBox(byBox));
                MixList(mode, byList, source, entries);
                const std::vector<Px> box = PixelsOf(byBox);
                ASSERT_TRUE(box == PixelsOf(byList)) << what << ": box and list differ";
                if (reference.empty())
                    reference = box;
                ASSERT_TRUE(box == reference) << what << ": differs from the reference level";
                for (int i = 0; i < w * h; ++i) {
                    const Px out = box[i];
                    const Px before = destinationPixels[i];
                    // A premultiplied result must remain premultiplied: rounding a colour up while
                    // its alpha rounds down would break this.
                    ASSERT_TRUE(out.r <= out.a && out.g <= out.a && out.b <= out.a)
                        << what << ": colour above alpha " << Text(out) << " from " << Text(sourcePixels[i])
                        << " over " << Text(before);
                    // With source alpha 0 the colours are 0 as well, so not even rounding may
                    // alter the destination, at whatever opacity.
                    if (sourcePixels[i].a == 0) {
                        ASSERT_EQ(out, before) << what << ": transparent source changed " << Text(before);
                    }
                    // The HSV modes recolour what is there and add no coverage, so the
                    // destination's alpha has to come back unchanged.
                    if (ColorMixMode::IsHsv(m)) {
                        ASSERT_EQ(out.a, before.a) << what << ": HSV mode changed alpha of " << Text(before);
                    }
                }
            }
        }
    }
}

// Colour bytes above their alpha (straight or corrupt data) still give defined bytes,
// the same at every level (the sanitizer build checks for undefined behaviour).
TEST(BlendModes, ArbitraryBytesGiveTheSameBytesAtEveryLevel)
{
    // 1037 pixels, of which the first 256 are replaced by the corner cases below and the rest stay
    // random.
    int const w = 61, h = 17;
    std::mt19937 rng(77);
    std::vector<Px> sourcePixels(w * h), destinationPixels(w * h);
    for (Px& p : sourcePixels)
        p = RandomBytes(rng);
    for (Px& p : destinationPixels)
        p = RandomBytes(rng);
    // Corners of the byte space.
    unsigned char const corners[] = {0, 1, 254, 255};
    // Runs over the 4 × 4 × 4 × 4 = 256 corner combinations as a pixel index, which must stay
    // below w × h.
    int i = 0;
    for (unsigned char a : corners)
        for (unsigned char b : corners)
            for (unsigned char c : corners)
                for (unsigned char d : corners) {
                    // c and d are the two alphas, so each pair of corner alphas meets every pair
                    // of corner values a and b in the colour channels, including colours of 255
                    // under alpha 0.
                    sourcePixels[i] = Px{a, b, a, c};
                    destinationPixels[i] = Px{b, d, c, d};
                    ++i;
                }
    Image source(w, h);
    SetPixels(source, sourcePixels);
    // Beyond the usual range come negative, infinite and not-a-number opacities. Converting such a
    // product straight to an integer would be undefined, so the levels agree only if they bound
    // the value the same way first.
    float const opacities[] = {0.0f,
                               0.3f,
                               1.0f,
                               1.7f,
                               -0.5f,
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        for (float opacity : opacities) {
            source.opacity = opacity;
            std::vector<Px> reference;
            for (BlendKernelLevel level : AllLevels()) {
                LevelScope scope(level);
                Image destination(w, h);
                SetPixels(destination, destinationPixels);
                MixBox(static_cast<Mode>(m), destination, source, WholeBox(destination));
                // There is no literal result to compare with here: the first level's bytes become
                // the reference, and the test asks only for agreement.
                if (reference.empty())
                    reference = PixelsOf(destination);
                ASSERT_TRUE(PixelsOf(destination) == reference)
                    << ColorMixMode::GetName(static_cast<Mode>(m)) << " opacity " << opacity << " at "
                    << blend_kernel_level_name(scope.Applied());
            }
        }
    }
}

// A negative opacity acts as 0: the source vanishes instead of wrapping around.
TEST(BlendModes, NegativeOpacityActsAsZero)
{
    Image source(5, 1), destination(5, 1);
    source.Fill(Px{200, 100, 50, 255});
    destination.Fill(Px{1, 2, 3, 4});
    // Without a lower bound, LiteralScale's arithmetic would take red to 200 × −0.75 + 0.5 =
    // −149.5, truncated to −149, which wraps to 107 as a byte.
    source.opacity = -0.75f;
    MixBox(ColorMixMode::NORMAL, destination, source, WholeBox(destination));
    for (Px p : PixelsOf(destination))
        EXPECT_EQ(p, (Px{1, 2, 3, 4}));
}

// The expected opacity step. It does not clamp, so the opacity must lie in 0 to 1 for the result
// to fit a byte.
unsigned char LiteralScale(unsigned char c, float o)
{
    // The product is a float but the half is added in double. For byte 1 and the float just below
    // 0.5, a float sum would round up to 1.0 and give 1; the double sum stays below 1 and gives 0.
    return static_cast<unsigned char>(static_cast<int>(static_cast<double>(c * o) + 0.5));
}

// The opacity step, float and integer form, at every vector level, against the literal
// trunc(c × o + 0.5) with the sum in double, for every byte and a spread of opacities
// (mixed onto a transparent destination, the result is the scaled source itself).
TEST(BlendModes, OpacityScalingEqualsTheLiteralStepForEveryByte)
{
    // Values where rounding is most likely to slip: both sides of one half, just below 1,
    // opacities that bring byte 255 to about 1 or one half, and one so small that each byte scales
    // to 0.
    std::vector<float> opacities = {0.0f,
                                    0.5f,
                                    0.3f,
                                    1.0f / 255.0f,
                                    0.5f / 255.0f,
                                    1e-30f,
                                    std::nextafter(1.0f, 0.0f),
                                    std::nextafter(0.5f, 0.0f),
                                    std::nextafter(0.5f, 1.0f)};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 4000; ++i)
        opacities.push_back(unit(rng));
    for (int n = 1; n < 255; ++n) // opacities that put c × o on a half for some byte
        opacities.push_back((n + 0.5f) / 255.0f);
    for (int n = 1; n < 100; ++n) // a slider in steps of 1 %
        opacities.push_back(n / 100.0f);
    int const w = 256;
    std::vector<std::uint32_t> source(w);
    for (int c = 0; c < w; ++c) {
        // Red and blue run up while green runs down, so neighbouring channels differ and a mix-up
        // between them shows. Alpha stays 255, which keeps the pixel premultiplied.
        const Px p{static_cast<unsigned char>(c), static_cast<unsigned char>(255 - c),
                   static_cast<unsigned char>(c), 255};
        std::memcpy(&source[c], &p, 4);
    }
    int withMultiplier = 0;
    for (float o : opacities) {
        // A negative answer means this opacity has no integer form, so only the float form is
        // tried for it.
        int const multiplier = blend_opacity_multiplier(o);
        // The comparison adds 0 or 1, counting the opacities that have an integer form.
        withMultiplier += multiplier >= 0;
        std::vector<int> scales{BLEND_SCALE_FLOAT};
        if (multiplier >= 0)
            scales.push_back(BLEND_SCALE_INTEGER);
        for (RowLevel const& level : VectorLevels()) {
            for (int scale : scales) {
                if (level.rows(ColorMixMode::NORMAL, scale) == nullptr)
                    continue;
                // A zeroed row is a transparent destination, over which NORMAL leaves just the
                // scaled source.
                std::vector<std::uint32_t> out(w, 0u);
                // Opacity and multiplier are passed whichever form runs. A missing multiplier is
                // sent as 0, because −1 cast to unsigned would become a huge number.
                level.rows(ColorMixMode::NORMAL, scale)(
                    out.data(), source.data(), w, o, static_cast<unsigned>(multiplier >= 0 ? multiplier : 0));
                for (int c = 0; c < w; ++c) {
                    Px in, got;
                    std::memcpy(&in, &source[c], 4);
                    std::memcpy(&got, &out[c], 4);
                    // The expected side is computed from the unscaled bytes, channel by channel
                    // and alpha included, since premultiplied colour and alpha have to shrink
                    // together.
                    ASSERT_EQ(got, (Px{LiteralScale(in.r, o), LiteralScale(in.g, o), LiteralScale(in.b, o),
                                       LiteralScale(in.a, o)}))
                        << "byte " << c << " opacity " << o << " at " << level.name
                        << (scale == BLEND_SCALE_INTEGER ? " integer" : " float");
                }
            }
        }
    }
    // The integer form serves the usual opacities; the float form stays for the rest.
    EXPECT_GE(blend_opacity_multiplier(0.5f), 0);
    EXPECT_GE(blend_opacity_multiplier(0.3f), 0);
    // Guards against a multiplier search that gives up too often: the integer checks above would
    // then be skipped silently and still pass.
    EXPECT_GT(withMultiplier, static_cast<int>(opacities.size()) / 2);
    // Opacity 1 needs no scaling and a negative one has no valid factor; both are reported as −1.
    EXPECT_EQ(blend_opacity_multiplier(1.0f), -1);
    EXPECT_EQ(blend_opacity_multiplier(-0.5f), -1);
}

// The integer opacity step is (c × m + 32768) >> 16 for every multiplier m and every byte
// c, in each of the four channels (no carry between the channels sharing a lane); onto a
// transparent destination the result is the scaled source itself.
TEST(BlendModes, IntegerScalingIsExactForEveryMultiplierAndByte)
{
    int const w = 256;
    std::vector<std::uint32_t> source(w);
    for (int c = 0; c < w; ++c) {
        unsigned char const b = static_cast<unsigned char>(c);
        // The same byte in all four channels, so a carry out of one channel would show up in its
        // neighbour.
        const Px p{b, b, b, b};
        std::memcpy(&source[c], &p, 4);
    }
    // Over a transparent destination MULTIPLY also reduces to the scaled source, so a second
    // kernel can be checked against the same expected row.
    const Mode modes[] = {ColorMixMode::NORMAL, ColorMixMode::MULTIPLY};
    const std::vector<RowLevel> levels = VectorLevels();
    std::vector<std::uint32_t> out(w), expected(w);
    for (unsigned m = 0; m < 65536; ++m) {
        // Byte 201 with multiplier 32768 gives 100.5, and the added half makes it 101; byte 200
        // gives exactly 100. The largest case, 255 × 65535 + 32768, still shifts down to 255, so
        // the product with 0x01010101 copies the byte into four channels without overlap.
        for (int c = 0; c < w; ++c)
            expected[c] = ((c * m + 32768u) >> 16) * 0x01010101u;
        for (RowLevel const& level : levels) {
            for (Mode mode : modes) {
                if (level.rows(mode, BLEND_SCALE_INTEGER) == nullptr)
                    continue;
                // The previous kernel mixed into this row, so it has to be transparent again.
                std::fill(out.begin(), out.end(), 0u);
                // Opacity is passed as 0 on purpose or not at all relevant to the result: the
                // integer form has to take its factor from m alone.
                level.rows(mode, BLEND_SCALE_INTEGER)(out.data(), source.data(), w, 0.0f, m);
                if (out == expected)
                    continue;
                // Finds the first differing byte for the message. The loop needs no bound because
                // the rows are known to differ here.
                int c = 0;
                while (out[c] == expected[c])
                    ++c;
                FAIL() << ColorMixMode::GetName(mode) << " at " << level.name << ", multiplier " << m
                       << ", byte " << c << ": 0x" << std::hex << out[c] << " instead of 0x" << expected[c];
            }
        }
    }
}

// Every mode's vector kernel with either form of the opacity step, on arbitrary bytes,
// against the literal per-pixel mixing.
TEST(BlendModes, ScaledSourcesMixLikeTheLiteralFormulasInBothScalingForms)
{
    int const n = 1000;
    std::mt19937 rng(99);
    std::vector<std::uint32_t> source(n), destination(n);
    // The remainders by 2 and by 3 are independent, so within six pixels all four pairings of
    // premultiplied and arbitrary source and destination occur.
    for (int i = 0; i < n; ++i) {
        // Premultiplied and arbitrary pixels alike.
        const Px s = i % 2 ? RandomPremultiplied(rng) : RandomBytes(rng);
        const Px d = i % 3 ? RandomPremultiplied(rng) : RandomBytes(rng);
        std::memcpy(&source[i], &s, 4);
        std::memcpy(&destination[i], &d, 4);
    }
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // All below 1, so that a scaling step is needed; opacity 1 uses the unscaled kernels, which
    // other tests cover.
    std::vector<float> opacities{0.0f, 0.3f, 0.5f, 0.999f};
    for (int i = 0; i < 6; ++i)
        opacities.push_back(unit(rng));
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        for (float o : opacities) {
            // Computed once per mode and opacity and shared by both scaling forms at every level,
            // so the two forms are also held equal to each other.
            std::vector<Px> literal(n);
            for (int i = 0; i < n; ++i) {
                Px s, d;
                std::memcpy(&s, &source[i], 4);
                std::memcpy(&d, &destination[i], 4);
                MixOnePixel(static_cast<Mode>(m), d, s, o);
                literal[i] = d;
            }
            int const multiplier = blend_opacity_multiplier(o);
            for (RowLevel const& level : VectorLevels()) {
                for (int scale : {BLEND_SCALE_FLOAT, BLEND_SCALE_INTEGER}) {
                    // The integer form runs only where the opacity has a multiplier, and a level
                    // may have no kernel for a mode and scale.
                    if ((scale == BLEND_SCALE_INTEGER && multiplier < 0) || level.rows(m, scale) == nullptr)
                        continue;
                    // The kernel mixes in place, so each run needs its own copy of the
                    // destination.
                    std::vector<std::uint32_t> out = destination;
                    level.rows(m, scale)(out.data(), source.data(), n, o,
                                         static_cast<unsigned>(multiplier >= 0 ? multiplier : 0));
                    for (int i = 0; i < n; ++i) {
                        Px got;
                        std::memcpy(&got, &out[i], 4);
                        ASSERT_EQ(got, literal[i])
                            << ColorMixMode::GetName(static_cast<Mode>(m)) << " opacity " << o << " at "
                            << level.name << " pixel " << i;
                    }
                }
            }
        }
    }
}

// The weighted row kernels (one colour at a weight per pixel, a stamp's row) against the
// pixel rule at that weight, at every vector level: weights that leave the pixel alone
// (negative, not a number), that scale the colour to nothing, partial, 1 and above;
// premultiplied and arbitrary destinations; rows of every length up to a few vectors,
// starting away from the buffer's start, with the pixels around them untouched.
TEST(BlendModes, WeightedRowsMixLikeThePixelRuleAtEachWeight)
{
    std::vector<WeightedLevel> const levels = WeightedLevels();

    // −0.0 belongs to the weights that are mixed, as it compares equal to 0, while −1 and
    // not-a-number must leave the pixel alone. The small values around 0.002 lie near the point
    // where a colour byte of 255 first rounds to 1, at 0.5/255 ≈ 0.00196.
    float const kWeights[] = {-1.0f,  -0.0f, std::numeric_limits<float>::quiet_NaN(),
                              0.0f,   1e-4f, 0.0019f,
                              0.002f, 0.3f,  0.5f,
                              0.999f, 1.0f,  1.3f};
    // An opaque colour, two partly transparent ones, the faintest possible alpha of 1, and a fully
    // transparent one.
    const Px colours[] = {
        {230, 120, 20, 255}, {100, 50, 25, 190}, {1, 0, 1, 1}, {0, 0, 0, 0}, {200, 10, 90, 60}};
    // Three untouched pixels on each side of the row; they also start the row 12 bytes into the
    // buffer, so a kernel cannot count on an aligned start.
    int const kGuard = 3;
    int const kLongest = 40;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.2f);
    std::vector<float> weights(kLongest);
    std::vector<Px> start(kLongest + 2 * kGuard);
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        for (Px const& colour : colours) {
            std::uint32_t word;
            std::memcpy(&word, &colour, 4);
            for (int n = 1; n <= kLongest; ++n) {
                // About half the weights come from the special list and half from 0 to 1.2, so
                // lanes that skip, mix partly and mix fully meet in one vector.
                for (float& w : weights)
                    w = rng() % 2 ? kWeights[rng() % (sizeof kWeights / sizeof kWeights[0])] : unit(rng);
                for (Px& p : start)
                    p = rng() % 4 ? RandomPremultiplied(rng) : RandomBytes(rng);
                // Starts as a copy of the whole buffer, so the guard pixels, and those beyond a
                // short row, are expected unchanged.
                std::vector<Px> expected = start;
                for (int i = 0; i < n; ++i) {
                    // False for negative weights and for not-a-number, which fails every ordered
                    // comparison; writing it as a skip on weight < 0 would let not-a-number
                    // through.
                    if (weights[i] >= 0.0f)
                        MixOnePixel(static_cast<Mode>(m), expected[kGuard + i], colour, weights[i]);
                }
                for (WeightedLevel const& level : levels) {
                    std::vector<Px> got = start;
                    // No null check here, unlike the plain rows: each level has to supply a
                    // weighted kernel for every mode.
                    level.rows(m)(reinterpret_cast<std::uint32_t*>(got.data() + kGuard), word, weights.data(),
                                  n);
                    // Compares the whole buffer and not just the row, so a write before or after
                    // it fails too. The weight in the message is looked up only for pixels inside
                    // the row, as the others have none.
                    for (std::size_t i = 0; i < got.size(); ++i) {
                        ASSERT_EQ(got[i], expected[i])
                            << ColorMixMode::GetName(static_cast<Mode>(m)) << " colour " << Text(colour)
                            << " at " << level.name << ", row of " << n << ", pixel " << int(i) - kGuard
                            << " weight "
                            << (i >= kGuard && int(i) < kGuard + n ? weights[i - kGuard] : 0.0f);
                    }
                }
            }
        }
    }
    // COUNT is one past the last mode and must give null instead of a kernel.
    EXPECT_EQ(blend_weighted_row_function_sse2(ColorMixMode::COUNT), nullptr);
    // The dispatched lookup has no weighted kernel to offer at the reference level, so callers
    // must be ready for null. The scope is opened last and affects only this check.
    LevelScope reference(BlendKernelLevel::REFERENCE);
    EXPECT_EQ(blend_weighted_row_function(ColorMixMode::NORMAL), nullptr);
}

// Each vector row kernel against the literal per-pixel formulas on 10^6 random valid
// (Sc, As, Dc, Ad) per mode (the exhaustive sweep over all of them is a separate entry).
TEST(BlendModes, VectorKernelsEqualTheLiteralFormulasOnASampleOfValidInputs)
{
    int const kTuples = 1000000;
    // Three tuples share a pixel, so the count is rounded up: 1000002 / 3 = 333334 pixels.
    int const kPixels = (kTuples + 2) / 3;
    std::mt19937 rng(1234567);
    std::vector<std::uint32_t> source(kPixels), destination(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        // Alphas are drawn first because each channel is then reduced modulo alpha + 1, which
        // keeps both pixels premultiplied.
        int const as = static_cast<int>(rng() % 256), ad = static_cast<int>(rng() % 256);
        Px s{0, 0, 0, static_cast<unsigned char>(as)}, d{0, 0, 0, static_cast<unsigned char>(ad)};
        unsigned char* sc[3] = {&s.r, &s.g, &s.b};
        unsigned char* dc[3] = {&d.r, &d.g, &d.b};
        for (int c = 0; c < 3; ++c) {
            *sc[c] = static_cast<unsigned char>(rng() % (as + 1));
            *dc[c] = static_cast<unsigned char>(rng() % (ad + 1));
        }
        std::memcpy(&source[i], &s, 4);
        std::memcpy(&destination[i], &d, 4);
    }
    const std::vector<RowLevel> levels = VectorLevels();
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        const Mode mode = static_cast<Mode>(m);
        // The literal per-pixel result through the reference level.
        std::vector<Px> reference(kPixels);
        {
            // The inner block ends the reference level as soon as the expected pixels are copied
            // out. The kernels below are called directly and do not depend on the level set.
            LevelScope scope(BlendKernelLevel::REFERENCE);
            Image s(kPixels, 1), d(kPixels, 1);
            std::memcpy(s.GetPixels(), source.data(), kPixels * 4);
            std::memcpy(d.GetPixels(), destination.data(), kPixels * 4);
            MixBox(mode, d, s, WholeBox(d));
            reference = PixelsOf(d);
        }
        for (std::size_t l = 0; l < levels.size(); ++l) {
            if (levels[l].rows(m, BLEND_SCALE_NONE) == nullptr)
                continue;
            // A fresh copy for each level, as the kernel overwrites its destination.
            std::vector<std::uint32_t> out = destination;
            levels[l].rows(m, BLEND_SCALE_NONE)(out.data(), source.data(), kPixels, 1.0f, 0u);
            for (int i = 0; i < kPixels; ++i) {
                Px got;
                std::memcpy(&got, &out[i], 4);
                Px s, d;
                std::memcpy(&s, &source[i], 4);
                std::memcpy(&d, &destination[i], 4);
                ASSERT_EQ(got, reference[i])
                    << ColorMixMode::GetName(mode) << " at " << levels[l].name << ": " << Text(s) << " over "
                    << Text(d) << " gave " << Text(got) << ", literal " << Text(reference[i]);
            }
        }
    }
}

// Mixes source over destination pixel by pixel (the literal formulas) and through every
// vector level's row, a box not at the origin of a wider image (so rows start at odd
// offsets and end in vector tails), and reports the first difference.
void ExpectRowsEqualLiteral(Mode mode, std::vector<Px> const& source, std::vector<Px> const& destination,
                            float opacity)
{
    // An ASSERT needs a function returning void and leaves only this helper, so after a failure
    // the caller still goes on to its next mode or opacity.
    int const n = static_cast<int>(source.size());
    // Each row of 61 pixels has 3 columns of padding on either side, a stride of 67, so successive
    // rows start at different alignments.
    int const pad = 3, width = 61, stride = width + 2 * pad;
    int const rows = (n + width - 1) / width;
    // Maps pixel i of the flat list into the padded layout: i = 130 is row 2, column 8, hence 2 ×
    // 67 + 3 + 8 = 145.
    auto const at = [&](int i) { return static_cast<std::size_t>((i / width) * stride + pad + i % width); };
    int const multiplier = blend_opacity_multiplier(opacity);
    for (RowLevel const& level : VectorLevels()) {
        for (int scale : {BLEND_SCALE_NONE, BLEND_SCALE_FLOAT, BLEND_SCALE_INTEGER}) {
            // The unscaled kernels serve opacity 1 and above, the two scaling forms serve what is
            // below. At 0.5 this skips BLEND_SCALE_NONE; at 1.0 it skips the other two.
            if ((scale == BLEND_SCALE_NONE) != (opacity >= 1.0f) ||
                (scale == BLEND_SCALE_INTEGER && multiplier < 0) || level.rows(mode, scale) == nullptr)
                continue;
            // The fill value marks the padding; after mixing it must still be there in the
            // destination.
            std::vector<std::uint32_t> s(static_cast<std::size_t>(stride * rows), 0x11223344u);
            std::vector<std::uint32_t> d = s;
            for (int i = 0; i < n; ++i) {
                std::memcpy(&s[at(i)], &source[i], 4);
                std::memcpy(&d[at(i)], &destination[i], 4);
            }
            for (int r = 0; r < rows; ++r) {
                std::size_t const first = static_cast<std::size_t>(r * stride + pad);
                // The last row may be shorter: 130 pixels make rows of 61, 61 and 8.
                level.rows(mode, scale)(&d[first], &s[first], std::min(width, n - r * width), opacity,
                                        static_cast<unsigned>(multiplier >= 0 ? multiplier : 0));
            }
            for (int i = 0; i < n; ++i) {
                Px expected = destination[i];
                // The expected pixel is recomputed from the original inputs, not from the padded
                // copy that the kernel has overwritten.
                MixOnePixel(mode, expected, source[i], opacity);
                Px got;
                std::memcpy(&got, &d[at(i)], 4);
                ASSERT_EQ(got, expected)
                    << ColorMixMode::GetName(mode) << " opacity " << opacity << " at " << level.name
                    << " scale " << scale << ": " << Text(source[i]) << " over " << Text(destination[i]);
            }
            for (int r = 0; r < rows; ++r) {
                // Columns 0 to 2 lie before the row; 64 is the first column after it and 66 the
                // last of the stride.
                for (int x : {0, 1, 2, width + pad, width + pad + 2})
                    ASSERT_EQ(d[static_cast<std::size_t>(r * stride + x)], 0x11223344u)
                        << "outside the row at " << x;
            }
        }
    }
}

// Rows that start or end at the edge of the mapped memory (an image's first or last row,
// a stamp's weights) are mixed without touching a byte beyond them: each side of the rows
// is a page that faults when read. Every mode, level and length up to three vectors of 16,
// for the rows of two images and for the weighted rows of a stamp.
TEST(BlendModes, RowsAtTheEdgeOfTheMappingReadNothingBeyondThem)
{
    // mprotect works on whole pages, so the buffers are laid out in units of the system's page
    // size.
    std::size_t const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char*> blocks;
    // Maps three pages, makes the first and last inaccessible and returns the middle one. Touching
    // a byte outside it ends the process with a fault, so an overrun stops the test program
    // instead of reporting a failed assertion.
    auto const fenced = [page, &blocks]() {
        void* block = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(block, MAP_FAILED);
        unsigned char* bytes = static_cast<unsigned char*>(block);
        EXPECT_EQ(mprotect(bytes, page, PROT_NONE), 0);
        EXPECT_EQ(mprotect(bytes + 2 * page, page, PROT_NONE), 0);
        // Keeps the start of the whole mapping, not the returned middle page, because that is what
        // munmap needs at the end.
        blocks.push_back(bytes);
        return bytes + page;
    };
    auto* const sourceWords = reinterpret_cast<std::uint32_t*>(fenced());
    auto* const destinationWords = reinterpret_cast<std::uint32_t*>(fenced());
    auto* const weights = reinterpret_cast<float*>(fenced());
    std::size_t const words = page / 4;
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < words; ++i) {
        // The top byte of the word is alpha on a little-endian processor, so setting its high bit
        // keeps each source alpha at 128 or more.
        sourceWords[i] = static_cast<std::uint32_t>(rng()) | 0x80000000u;
        // Cycles through 0, 0.25, 0.5, 0.75 and 1, so a vector of weights holds
        // skipped-to-nothing, partial and full mixes together.
        weights[i] = static_cast<float>(i % 5) * 0.25f;
    }
    // Runs mix(first, n) for every length and both edges; the words around the row keep
    // their value.
    auto const expectOnlyTheRow = [&](auto const& mix, std::string const& what) {
        for (std::size_t n = 1; n <= 48; ++n) {
            // The row sits right against the leading fence or right against the trailing one. With
            // 4096-byte pages there are 1024 words, so a row of 5 at the end covers words 1019 to
            // 1023.
            for (std::size_t first : {std::size_t(0), words - n}) {
                for (std::size_t i = 0; i < words; ++i)
                    destinationWords[i] = 0xff404040u;
                mix(first, n);
                for (std::size_t i = 0; i < words; ++i) {
                    // Only the words outside the row are compared; whether the mixed bytes are
                    // right is left to the other tests.
                    if (i < first || i >= first + n) {
                        ASSERT_EQ(destinationWords[i], 0xff404040u) << what << " length " << n << " at " << i;
                    }
                }
            }
        }
    };
    int const multiplier = blend_opacity_multiplier(0.5f);
    for (RowLevel const& level : VectorLevels()) {
        for (int m = 0; m < ColorMixMode::COUNT; ++m) {
            for (int scale : {BLEND_SCALE_NONE, BLEND_SCALE_FLOAT, BLEND_SCALE_INTEGER}) {
                BlendRowFunction const row = level.rows(m, scale);
                if (row == nullptr)
                    continue;
                // Matches the opacity to the scaling form, since the unscaled kernels stand for
                // opacity 1.
                float const opacity = scale == BLEND_SCALE_NONE ? 1.0f : 0.5f;
                expectOnlyTheRow(
                    [&](std::size_t first, std::size_t n) {
                        // Source and destination start at the same word offset, so both touch the
                        // same fence and an overread of either one faults.
                        row(destinationWords + first, sourceWords + first, static_cast<std::ptrdiff_t>(n),
                            opacity, static_cast<unsigned>(multiplier));
                    },
                    std::string(level.name) + " mode " + std::to_string(m) + " scale " +
                        std::to_string(scale));
            }
        }
    }
    for (WeightedLevel const& level : WeightedLevels()) {
        for (int m = 0; m < ColorMixMode::COUNT; ++m) {
            BlendWeightedRowFunction const row = level.rows(m);
            expectOnlyTheRow(
                [&](std::size_t first, std::size_t n) {
                    // Read as little-endian bytes the colour is red 16, green 48, blue 128 and
                    // alpha 192, a valid premultiplied pixel. The weights are the third fenced
                    // buffer, so reading past them faults as well.
                    row(destinationWords + first, 0xc0803010u, weights + first,
                        static_cast<std::ptrdiff_t>(n));
                },
                std::string(level.name) + " weighted mode " + std::to_string(m));
        }
    }
    // Unmaps all three pages of each block, fences included.
    for (unsigned char* block : blocks)
        munmap(block, 3 * page);
}

// The HSV modes on the colours where their formulas turn: black, white, greys, two equal
// channels (ties for the largest or smallest), saturated primaries and secondaries and one
// step off them, at full, half, faint and zero alpha, every source against every
// destination.
TEST(BlendModes, HsvVectorKernelsEqualTheLiteralFormulasOnEdgeColours)
{
    unsigned char const channels[] = {0, 1, 127, 128, 254, 255};
    unsigned char const alphas[] = {255, 128, 1, 0};
    std::vector<Px> colours;
    for (unsigned char a : alphas)
        for (unsigned char r : channels)
            for (unsigned char g : channels)
                for (unsigned char b : channels) {
                    // Premultiplied: each channel scaled to the alpha (once each).
                    auto const c = [a](unsigned char v) { return static_cast<unsigned char>(v * a / 255); };
                    const Px p{c(r), c(g), c(b), a};
                    // Scaling makes many colours coincide. Alpha 255 keeps all 216, alpha 128 maps
                    // both 0 and 1 to 0 and leaves 125, alpha 1 leaves 8 and alpha 0 just one: 350
                    // colours in place of 864.
                    if (std::find(colours.begin(), colours.end(), p) == colours.end())
                        colours.push_back(p);
                }
    // Every ordered pair of the 350 colours, 122,500 pixels, so each colour is met both as source
    // and as destination.
    std::vector<Px> source, destination;
    for (Px s : colours)
        for (Px d : colours) {
            source.push_back(s);
            destination.push_back(d);
        }
    // Opacity 1.0 runs the unscaled kernels, the two others the float and integer scaling forms.
    for (Mode mode :
         {ColorMixMode::HUE, ColorMixMode::SATURATION, ColorMixMode::COLOR, ColorMixMode::LUMINOSITY})
        for (float opacity : {1.0f, 0.5f, 0.3f})
            ExpectRowsEqualLiteral(mode, source, destination, opacity);
}

// Colours whose hue sits so close to a sector edge or a rounding step that its last bit
// moves the mixed bytes: the vector lanes must take the same side as the literal code.
TEST(BlendModes, HsvVectorKernelsFollowTheLastBitOfTheHue)
{
    const Px destinations[] = {{255, 255, 255, 255}, {200, 100, 50, 255}, {128, 128, 128, 255},
                               {90, 60, 30, 128},    {250, 3, 140, 255},  {77, 200, 201, 255}};
    std::vector<Px> source, destination;
    // All reds and greens with seven blues give 458,752 source colours, each tried on six
    // destinations; the test on neighbouring hues below keeps only the delicate pairs.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b : {0, 1, 2, 127, 253, 254, 255}) {
                float hue, saturation, value;
                RgbToHsv(r, g, b, hue, saturation, value);
                for (Px d : destinations) {
                    float dh, ds, dv;
                    // Undoes the premultiplication before the HSV conversion, truncating and
                    // capping at 255: {90, 60, 30, 128} becomes 179, 119, 59.
                    float const f = 255.0f / d.a;
                    RgbToHsv(std::min(255, static_cast<int>(d.r * f)),
                             std::min(255, static_cast<int>(d.g * f)),
                             std::min(255, static_cast<int>(d.b * f)), dh, ds, dv);
                    unsigned char at[3] = {0, 0, 0}, below[3] = {0, 0, 0}, above[3] = {0, 0, 0};
                    // Joins the source's hue with the destination's saturation and value, the
                    // combination in which a tiny change of hue can show up in the bytes.
                    HsvToRgb(at[0], at[1], at[2], hue, ds, dv);
                    // One float step down and, on the next line, one step up. The targets −1 and
                    // 400 lie outside 0 to 360, so the direction holds for every hue in that
                    // range.
                    HsvToRgb(below[0], below[1], below[2], std::nextafter(hue, -1.0f), ds, dv);
                    HsvToRgb(above[0], above[1], above[2], std::nextafter(hue, 400.0f), ds, dv);
                    // Keeps the pair only if a single step of the hue changes a byte; there a
                    // vector lane that is off in the last bit would give another colour.
                    if (std::memcmp(at, below, 3) != 0 || std::memcmp(at, above, 3) != 0) {
                        source.push_back(Px{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                            static_cast<unsigned char>(b), 255});
                        destination.push_back(d);
                    }
                }
            }
    // Without enough selected pairs the comparisons below would run on next to nothing and pass.
    ASSERT_GT(source.size(), 100u);
    for (Mode mode : {ColorMixMode::HUE, ColorMixMode::COLOR})
        ExpectRowsEqualLiteral(mode, source, destination, 1.0f);
}

// ---------------------------------------------------------------------------------------
// Dispatch and contract.

std::vector<int> gCalls;

template <class M>
struct RecordMode
{
    // Records the mode it was instantiated for. The factor proves that the dispatcher passes its
    // extra arguments on: mode 4 with factor 10 must record 40.
    static void f(int factor) { gCalls.push_back(static_cast<int>(M::value) * factor); }
};

TEST(BlendModes, DispatcherCallsTheKernelInstantiatedForTheMode)
{
    // The list is a global and would still hold the earlier calls if the test were repeated in one
    // process.
    gCalls.clear();
    for (int m = 0; m < ColorMixMode::COUNT; ++m)
        ColorMixMode::EnumToFunctionTemplateArg<RecordMode>(static_cast<Mode>(m), 10);
    // One call per mode, no more and no fewer; it is an ASSERT because the loop below indexes
    // gCalls by mode.
    ASSERT_EQ(gCalls.size(), 23u);
    for (int m = 0; m < ColorMixMode::COUNT; ++m)
        EXPECT_EQ(gCalls[m], m * 10);
}

TEST(BlendModes, NamesAndLabels)
{
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        // FromName writes its answer here. Starting from a valid mode means a lookup that writes
        // nothing is caught for every mode but NORMAL by the comparison, and for NORMAL by its
        // return value.
        Mode back = ColorMixMode::NORMAL;
        ASSERT_TRUE(ColorMixMode::FromName(ColorMixMode::GetName(static_cast<Mode>(m)), back));
        EXPECT_EQ(back, m);
    }
    EXPECT_STREQ(ColorMixMode::GetName(ColorMixMode::LUMINOSITY), "LUMINOSITY");
    EXPECT_STREQ(ColorMixMode::GetLabel(ColorMixMode::ADDITIVE), "Linear Dodge");
    EXPECT_STREQ(ColorMixMode::GetLabel(ColorMixMode::SUBTRACTIVE), "Subtract");
    Mode untouched = ColorMixMode::HUE;
    // Names are matched exactly, capitals included, and a failed lookup must leave the output
    // variable as it was.
    EXPECT_FALSE(ColorMixMode::FromName("Normal", untouched));
    EXPECT_EQ(untouched, ColorMixMode::HUE);
    // 23 is the first value past the last mode; callers get null, not some neighbouring name.
    EXPECT_EQ(ColorMixMode::GetName(static_cast<Mode>(23)), nullptr);
}

#ifdef NDEBUG
// A breached contract mixes nothing (debug builds stop at an assertion instead).
TEST(BlendModes, BreachedContractsWriteNothing)
{
    // Both destinations are reused through all the breaches and inspected once at the end, so a
    // single write by any of them is seen.
    Image source(6, 4), destination(6, 4), smaller(5, 4);
    source.Fill(Px{200, 100, 50, 255});
    destination.Fill(Px{1, 2, 3, 4});
    smaller.Fill(Px{1, 2, 3, 4});
    // The two values just outside the valid modes 0 to 22.
    MixBox(static_cast<Mode>(23), destination, source, WholeBox(destination));
    MixBox(static_cast<Mode>(-1), destination, source, WholeBox(destination));
    // The box fits the destination, but the source is one column wider, and the two images must
    // have the same size.
    MixBox(ColorMixMode::NORMAL, smaller, source, WholeBox(smaller));
    // Corners are inclusive, so right = 6 is one column past the last valid 5. The next two boxes
    // break the left edge with −1 and the bottom edge with 4, where 3 is the last row.
    MixBox(ColorMixMode::NORMAL, destination, source, Box{0, 0, 6, 3});
    MixBox(ColorMixMode::NORMAL, destination, source, Box{-1, 0, 2, 3});
    MixBox(ColorMixMode::NORMAL, destination, source, Box{0, 0, 2, 4});
    MixList(ColorMixMode::NORMAL, smaller, source, std::vector<int>{0, 1, 2});
    {
        Image const* s = &source;
        std::vector<int> entries{0, 1, 2};
        // Built for a 6 × 5 image while both images are 6 × 4: its indices are in range here, but
        // the size alone must make the call refuse.
        ImageOneFrame_PixelsIndicesIterator other(entries.data(), 3, 6, 5);
        ImageOneFrame_PixelsIndicesIterator const* l = &other;
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_Iterator>(ColorMixMode::NORMAL, &destination, s, l);
        // A null list and then a null source image must be turned down before either is read.
        l = nullptr;
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_Iterator>(ColorMixMode::NORMAL, &destination, s, l);
        s = nullptr;
        ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(ColorMixMode::NORMAL, &destination, s,
                                                               WholeBox(destination));
    }
    for (Px p : PixelsOf(destination))
        ASSERT_EQ(p, (Px{1, 2, 3, 4}));
    for (Px p : PixelsOf(smaller))
        ASSERT_EQ(p, (Px{1, 2, 3, 4}));
}
#endif

// The same image as source and destination is allowed (each pixel is read before it is
// written).
TEST(BlendModes, MixingAnImageOntoItself)
{
    // Rows of 19 pixels hold a full vector of 16 and 3 left over, so block and tail code both meet
    // the aliased buffers.
    Image image(19, 2);
    image.Fill(Px{100, 50, 25, 128});
    MixBox(ColorMixMode::NORMAL, image, image, WholeBox(image));
    // 100 + 100 × (1 − 128/255), alpha 128 × (1 − 128/255) + 128.
    for (Px p : PixelsOf(image))
        ASSERT_EQ(p, (Px{150, 75, 37, 192}));
}

} // namespace
