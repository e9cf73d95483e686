// Exhaustive proof that every vector level of the separable blend modes gives the bytes
// of the literal per-pixel formulas for every valid input: all (Sc, As, Dc, Ad) with
// Sc <= As and Dc <= Ad, 32,896² ≈ 1.08e9 per mode. Three inputs share one pixel (the
// red, green and blue channels of a source and destination with alphas As and Ad).
// NORMAL and ADDITIVE, whose vector forms are integer arithmetic, are also swept over all
// 2^32 byte inputs, premultiplied or not. The HSV modes, whose channels do not separate, are swept
// over every premultiplied colour of one side at a set of alpha pairs against a fixed set
// of colours on the other side, both ways round.
#include "blend_levels.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/blend_row.h"
#include "vantu/image/color_mix_pixel.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Px = ColorAucP;

template <int M>
void ReferenceRow(Px* d, Px const* s, int n)
{
    for (int i = 0; i < n; ++i)
        color_mix_pixel<static_cast<ColorMixMode::Enum>(M)>(d[i], s[i], 1.0f);
}

using ReferenceFunction = void (*)(Px*, Px const*, int);

template <int M>
constexpr ReferenceFunction ReferenceOf()
{
    return &ReferenceRow<M>;
}

template <std::size_t... I>
std::vector<ReferenceFunction> ReferenceTable(std::index_sequence<I...>)
{
    return {ReferenceOf<static_cast<int>(I)>()...};
}

std::string Describe(Px source, Px destination, Px got, Px expected)
{
    auto text = [](Px p) {
        return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
               std::to_string(p.a) + ")";
    };
    return text(source) + " over " + text(destination) + ": " + text(got) + ", literal " + text(expected);
}

// Mismatches of every level against the literal formulas, counted over a sweep's threads.
class Tally
{
public:
    explicit Tally(int mode)
        : mReference(
              ReferenceTable(std::make_index_sequence<ColorMixMode::COUNT>())[static_cast<std::size_t>(mode)])
        , mMode(mode)
        , mLevels(VectorLevels())
        , mFirstMismatch(mLevels.size())
    {}

    // Mixes the pixels through the literal formulas and through every level, and counts the
    // pixels where a level differs; `expected` and `got` are the caller's scratch rows.
    void Compare(std::vector<Px> const& source, std::vector<Px> const& destination, std::vector<Px>& expected,
                 std::vector<Px>& got)
    {
        int const pixels = static_cast<int>(source.size());
        expected = destination;
        mReference(expected.data(), source.data(), pixels);
        for (std::size_t l = 0; l < mLevels.size(); ++l) {
            if (mLevels[l].rows(mMode, BLEND_SCALE_NONE) == nullptr)
                continue;
            got = destination;
            mLevels[l].rows(mMode, BLEND_SCALE_NONE)(reinterpret_cast<std::uint32_t*>(got.data()),
                                                     reinterpret_cast<std::uint32_t const*>(source.data()),
                                                     pixels, 1.0f, 0u);
            if (std::memcmp(got.data(), expected.data(), pixels * sizeof(Px)) == 0)
                continue;
            for (int i = 0; i < pixels; ++i) {
                if (got[i] == expected[i])
                    continue;
                ++mMismatches;
#pragma omp critical
                if (mFirstMismatch[l].empty())
                    mFirstMismatch[l] = Describe(source[i], destination[i], got[i], expected[i]);
            }
        }
    }

    // No level differed anywhere.
    void Expect() const
    {
        EXPECT_EQ(mMismatches.load(), 0);
        for (std::size_t l = 0; l < mLevels.size(); ++l)
            EXPECT_TRUE(mFirstMismatch[l].empty()) << mLevels[l].name << ": " << mFirstMismatch[l];
    }

private:
    const ReferenceFunction mReference;
    int const mMode;
    const std::vector<RowLevel> mLevels;
    std::vector<std::string> mFirstMismatch;
    std::atomic<long long> mMismatches{0};
};

// Sweeps all (Sc, As, Dc, Ad) with Sc <= As and Dc <= Ad, or all byte values when
// `everyByte` is set; returns the number of inputs.
long long Sweep(int mode, bool everyByte)
{
    Tally tally(mode);
    std::atomic<long long> tuples{0};

#pragma omp parallel
    {
        std::vector<Px> source, destination, expected, got;
#pragma omp for schedule(dynamic, 16)
        for (int alphas = 0; alphas < 256 * 256; ++alphas) {
            int const as = alphas >> 8, ad = alphas & 255;
            int const sourceValues = everyByte ? 256 : as + 1, destinationValues = everyByte ? 256 : ad + 1;
            long long const count = static_cast<long long>(sourceValues) * destinationValues;
            int const pixels = static_cast<int>((count + 2) / 3);
            source.assign(pixels, Px{0, 0, 0, static_cast<unsigned char>(as)});
            destination.assign(pixels, Px{0, 0, 0, static_cast<unsigned char>(ad)});
            for (long long t = 0; t < count; ++t) {
                int const sc = static_cast<int>(t / destinationValues),
                          dc = static_cast<int>(t % destinationValues);
                Px& s = source[t / 3];
                Px& d = destination[t / 3];
                unsigned char* sChannel = t % 3 == 0 ? &s.r : (t % 3 == 1 ? &s.g : &s.b);
                unsigned char* dChannel = t % 3 == 0 ? &d.r : (t % 3 == 1 ? &d.g : &d.b);
                *sChannel = static_cast<unsigned char>(sc);
                *dChannel = static_cast<unsigned char>(dc);
            }
            tally.Compare(source, destination, expected, got);
            tuples += count;
        }
    }
    tally.Expect();
    return tuples.load();
}

class Exhaustive : public ::testing::TestWithParam<int>
{};

TEST_P(Exhaustive, EveryVectorLevelEqualsTheLiteralFormulasOnEveryValidInput)
{
    EXPECT_EQ(Sweep(GetParam(), false), 32896LL * 32896LL);
}

TEST(ExhaustiveNormal, EveryVectorLevelEqualsTheLiteralFormulaOnEveryByteInput)
{
    EXPECT_EQ(Sweep(ColorMixMode::NORMAL, true), 1LL << 32);
}

TEST(ExhaustiveAdditive, EveryVectorLevelEqualsTheLiteralFormulaOnEveryByteInput)
{
    EXPECT_EQ(Sweep(ColorMixMode::ADDITIVE, true), 1LL << 32);
}

// Straight colours the swept side meets on the other: black, white, grey, primaries,
// secondaries, near-greys and a few others.
unsigned char const kPartners[][3] = {{0, 0, 0},   {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                                      {0, 255, 0}, {0, 0, 255},     {255, 255, 0},   {200, 100, 50},
                                      {1, 2, 3},   {77, 200, 201},  {250, 3, 140},   {254, 255, 254}};

// (source alpha, destination alpha): full, half, faint, zero and uneven.
int const kHsvAlphas[][2] = {{255, 255}, {255, 128}, {128, 255}, {200, 37}, {37, 200},
                             {255, 1},   {1, 255},   {255, 0},   {0, 255}};

// Every premultiplied colour of the swept side (source or destination) at each alpha
// pair against every partner; returns the number of pixels compared per level.
long long SweepHsv(int mode)
{
    Tally tally(mode);
    int const partners = static_cast<int>(sizeof kPartners / sizeof kPartners[0]);
    std::atomic<long long> pixelsCompared{0};
    for (auto const& alphas : kHsvAlphas) {
        for (int sweptSide = 0; sweptSide < 2; ++sweptSide) {
            int const sweptAlpha = alphas[sweptSide], partnerAlpha = alphas[1 - sweptSide];
#pragma omp parallel
            {
                std::vector<Px> source, destination, expected, got;
#pragma omp for schedule(dynamic, 1)
                for (int r = 0; r <= sweptAlpha; ++r) {
                    source.clear();
                    destination.clear();
                    for (int g = 0; g <= sweptAlpha; ++g)
                        for (int b = 0; b <= sweptAlpha; ++b)
                            for (int p = 0; p < partners; ++p) {
                                auto const scaled = [&](int c) {
                                    return static_cast<unsigned char>(kPartners[p][c] * partnerAlpha / 255);
                                };
                                const Px swept{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                               static_cast<unsigned char>(b),
                                               static_cast<unsigned char>(sweptAlpha)};
                                const Px partner{scaled(0), scaled(1), scaled(2),
                                                 static_cast<unsigned char>(partnerAlpha)};
                                source.push_back(sweptSide == 0 ? swept : partner);
                                destination.push_back(sweptSide == 0 ? partner : swept);
                            }
                    tally.Compare(source, destination, expected, got);
                    pixelsCompared += static_cast<long long>(source.size());
                }
            }
        }
    }
    tally.Expect();
    return pixelsCompared.load();
}

class ExhaustiveHsv : public ::testing::TestWithParam<int>
{};

TEST_P(ExhaustiveHsv, EveryVectorLevelEqualsTheLiteralFormulasOnEveryColourAtTheAlphaPairs)
{
    long long expected = 0;
    for (auto const& alphas : kHsvAlphas)
        for (int a : alphas)
            expected += static_cast<long long>(a + 1) * (a + 1) * (a + 1) * 12;
    EXPECT_EQ(SweepHsv(GetParam()), expected);
}

std::string ModeName(::testing::TestParamInfo<int> const& info)
{
    return ColorMixMode::GetName(static_cast<ColorMixMode::Enum>(info.param));
}

std::vector<int> SeparableModes()
{
    std::vector<int> modes;
    for (int m = 0; m < ColorMixMode::COUNT; ++m) {
        if (ColorMixMode::IsSeparable(m))
            modes.push_back(m);
    }
    return modes;
}

INSTANTIATE_TEST_SUITE_P(SeparableModes, Exhaustive, ::testing::ValuesIn(SeparableModes()), ModeName);
INSTANTIATE_TEST_SUITE_P(HsvModes, ExhaustiveHsv,
                         ::testing::Values(ColorMixMode::HUE, ColorMixMode::SATURATION, ColorMixMode::COLOR,
                                           ColorMixMode::LUMINOSITY),
                         ModeName);

} // namespace
