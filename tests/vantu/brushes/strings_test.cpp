#include "vantu/brushes/strings.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr int N = StringVec::NUM_PARTICLES;

// Digest of a frame's five arrays and count, for bit-exact golden sequences.
std::string Digest(StringVec const& v)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(reinterpret_cast<char const*>(v.x), sizeof(v.x));
    h.addData(reinterpret_cast<char const*>(v.y), sizeof(v.y));
    h.addData(reinterpret_cast<char const*>(v.vx), sizeof(v.vx));
    h.addData(reinterpret_cast<char const*>(v.vy), sizeof(v.vy));
    h.addData(reinterpret_cast<char const*>(v.m), sizeof(v.m));
    h.addData(reinterpret_cast<char const*>(&v.count), sizeof(v.count));
    return h.result().toHex().left(16).toStdString();
}

void SetFloat(Strings& s, StringsParameterIds::Enum id, float v)
{
    s.mParameters.GetFloat(id)->SetOutputValue(v);
}

void SetMode(Strings& s, int mode)
{
    s.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->SetValue(mode);
}

// The chain laid out along x with the given spacing, at rest, in frames 2 and 3.
void LayOut(Strings& s, float spacing)
{
    for (int f = 2; f < 4; ++f) {
        for (int i = 0; i < N; ++i) {
            s.mFrames[f].x[i] = spacing * static_cast<float>(i);
            s.mFrames[f].y[i] = 0.0f;
            s.mFrames[f].vx[i] = 0.0f;
            s.mFrames[f].vy[i] = 0.0f;
        }
    }
}

TEST(MassGenerator, MatchesTheCLibrarySequence)
{
    // Masses once drawn with srand/rand replay unchanged: the private generator is that
    // sequence (of the GNU C library, which the tests run on).
    for (unsigned seed : {123u, 1u, 0u, 77777u, 4000000000u}) {
        SCOPED_TRACE(seed);
        MassGenerator g(seed);
        std::srand(seed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(g.Next(), std::rand()) << i;
    }
}

TEST(MassGenerator, GoldenValuesForTheDefaultSeed)
{
    // Stored strokes replay with their seed: this sequence must never change.
    MassGenerator g(123);
    EXPECT_EQ(g.Next(), 128959393);
    EXPECT_EQ(g.Next(), 1692901013);
    EXPECT_EQ(g.Next(), 436085873);
    g.Seed(123);
    EXPECT_EQ(g.Next(), 128959393);
}

TEST(Strings, ConstructionAndDefaults)
{
    Mouse mouse;
    Strings s(&mouse);
    for (StringVec const& f : s.mFrames) {
        EXPECT_EQ(f.count, 100);
        EXPECT_EQ(f.x[0], 0.0f);
        EXPECT_EQ(f.m[300], 0.0f);
    }
    EXPECT_EQ(s.mSeed, 123u);
    EXPECT_EQ(s.mSpringStiffness, 0.01f);
    EXPECT_EQ(s.mParameters.Size(), 9u);
    EXPECT_EQ(s.mParameters.Get(StringsParameterIds::PART_NUM)->GetName(), "StringsParameterIds::PART_NUM");
    EXPECT_EQ(s.mParameters.Get(StringsParameterIds::MOUSE_FOLLOW_MODE)->GetName(),
              "StringsParameterIds::MOUSE_FOLLOW_MODE");
    // Downward ranges clamp with the smaller bound below.
    SetFloat(s, StringsParameterIds::DIST_Z, 350.0f);
    EXPECT_EQ(s.mParameters.GetFloat(StringsParameterIds::DIST_Z)->GetValue(), 300.0f);
    SetFloat(s, StringsParameterIds::VEL_INF, 0.0f);
    EXPECT_EQ(s.mParameters.GetFloat(StringsParameterIds::VEL_INF)->GetValue(), 0.002f);
}

TEST(Strings, MassesFromTheSeed)
{
    Mouse mouse;
    Strings s(&mouse);
    SetFloat(s, StringsParameterIds::MASS_1, 12.5f);
    SetFloat(s, StringsParameterIds::MASS_2, 0.75f);
    s.UpdateParameters(); // a mass setting changed: new masses
    for (int k = 0; k < N; ++k)
        ASSERT_EQ(s.mFrames[3].m[k], 12.5f + static_cast<float>(k + 1) * 0.75f) << k;

    SetFloat(s, StringsParameterIds::RANDD, 30.0f);
    s.UpdateParameters();
    StringVec first = s.mFrames[3];
    bool anyRandom = false;
    for (int k = 0; k < N; ++k) {
        float const base = 12.5f + static_cast<float>(k + 1) * 0.75f;
        EXPECT_GE(first.m[k], base);
        EXPECT_LT(first.m[k], base + 30.0f);
        anyRandom = anyRandom || first.m[k] != base;
    }
    EXPECT_TRUE(anyRandom);

    s.InitMasses(); // same seed, same masses
    for (int k = 0; k < N; ++k)
        ASSERT_EQ(s.mFrames[3].m[k], first.m[k]);
    s.mSeed = 5;
    s.InitMasses();
    int same = 0;
    for (int k = 0; k < N; ++k)
        same += s.mFrames[3].m[k] == first.m[k];
    EXPECT_LT(same, 10);

    // Only the newest frame gets them; the others through the history shift.
    EXPECT_EQ(s.mFrames[2].m[0], 0.0f);
    s.ShiftHistory();
    EXPECT_EQ(s.mFrames[2].m[0], s.mFrames[3].m[0]);
}

TEST(Strings, ParametersReachTheTargetsOnlyInUpdateParameters)
{
    Mouse mouse;
    Strings s(&mouse);
    SetFloat(s, StringsParameterIds::SLOW_1, 0.5f);
    EXPECT_EQ(s.mSlow1, 0.9f);
    float const mass = s.mFrames[3].m[0];
    s.UpdateParameters();
    EXPECT_EQ(s.mSlow1, 0.5f);
    EXPECT_EQ(s.mFrames[3].m[0], mass); // not a mass setting: masses kept

    // PART_NUM sets the count of all four frames at once; positions stay.
    s.mFrames[1].x[7] = 42.0f;
    s.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(37);
    for (StringVec const& f : s.mFrames)
        EXPECT_EQ(f.count, 37);
    EXPECT_EQ(s.mFrames[1].x[7], 42.0f);
    EXPECT_EQ(s.mPartNum, 100);
    s.UpdateParameters();
    EXPECT_EQ(s.mPartNum, 37);
}

TEST(Strings, ResetPutsTheChainAtRestAtThePointer)
{
    Mouse mouse;
    mouse.pos = Coord2d<float>{-12.7f, 33.9f};
    Strings s(&mouse);
    s.mFrames[3].vx[5] = 3.0f;
    s.mFrames[1].vx[5] = 4.0f;
    s.Reset();
    for (StringVec const& f : s.mFrames) {
        EXPECT_EQ(f.x[0], -12.0f);
        EXPECT_EQ(f.y[300], 33.0f);
    }
    EXPECT_EQ(s.mFrames[3].vx[5], 0.0f);
    EXPECT_EQ(s.mFrames[1].vx[5], 4.0f); // older velocities stay
    EXPECT_EQ(s.mFrames[3].m[0], 51.0f);
}

// Particle 0 of a straight chain with spacing 1: only the springs towards particles
// 1..5 act (the pointer sits on it), so its first step shows the rest lengths.
TEST(Strings, SpringRestLengthsAreTruncatedMultiples)
{
    struct Row
    {
        float normLen;
        float spacing;
        float springSum; // sum over k = 1..5 of (k·spacing - rest_k), rest_k = trunc(k·L)·L
    };
    const Row rows[] = {
        {1.0f, 1.0f, 0.0f},
        {1.0f, 2.0f, 15.0f},
        // L = 0.5: rest lengths 0, 0.5, 0.5, 1, 1 (not k·L = 0.5 .. 2.5, which would give 7.5).
        {0.5f, 1.0f, 1.0f + 1.5f + 2.5f + 3.0f + 4.0f},
        {0.0f, 1.0f, 15.0f},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.normLen);
        Mouse mouse;
        Strings s(&mouse);
        SetFloat(s, StringsParameterIds::NORM_LEN, row.normLen);
        s.UpdateParameters();
        LayOut(s, row.spacing);
        s.Update(0, 0, 0, 0);
        float const v = row.springSum * 0.01f * 0.9f;
        EXPECT_NEAR(s.mFrames[3].vx[0], v, 1e-6f);
        EXPECT_NEAR(s.mFrames[3].x[0], 2.0f * v, 1e-6f);
        EXPECT_EQ(s.mFrames[3].y[0], 0.0f);
    }
}

// A chain at rest on one point pulled by a target 10 px away: only the pull acts.
TEST(Strings, PullGrowsWithTheMass)
{
    Mouse mouse;
    Strings s(&mouse);
    s.Reset();
    s.Update(10, 0, 0, 0);
    for (int k : {0, 1, 150, 300}) {
        float const m = 50.0f + static_cast<float>(k + 1);
        float const v = 10.0f * m / 100.0f * 0.2f * 0.9f;
        EXPECT_NEAR(s.mFrames[3].vx[k], v, 1e-5f) << k;
        EXPECT_NEAR(s.mFrames[3].x[k], 2.0f * v, 1e-5f) << k;
    }
    EXPECT_EQ(s.mFrames[2].x[0], 0.0f); // the previous frame is read, not written
}

// Targets along a circle from a chain at rest at (200, 150), with random masses.
void RunCircle(Strings& s, Mouse& mouse, int steps)
{
    s.Reset();
    for (int i = 0; i < steps; ++i) {
        double const a = i * 0.2;
        mouse.pos = Coord2d<float>{static_cast<float>(200 + 60 * std::cos(a)),
                                   static_cast<float>(150 + 60 * std::sin(a))};
        s.Update(static_cast<int>(mouse.pos.x), static_cast<int>(mouse.pos.y), 0, 0);
        s.ShiftHistory();
    }
}

TEST(Strings, GoldenStepSequencePerFollowMode)
{
    struct Row
    {
        int mode;
        char const* digest;
    };
    const Row rows[] = {{0, "2b4d4523a4a9f52d"},
                        {1, "f15cae658542ac8b"},
                        {2, "b59dbb0a3e2d010d"},
                        // An unknown mode (a damaged file) moves the chain as VANTU does.
                        {7, "2b4d4523a4a9f52d"}};
    for (Row const& row : rows) {
        SCOPED_TRACE(row.mode);
        Mouse mouse;
        mouse.pos = Coord2d<float>{200.0f, 150.0f};
        Strings s(&mouse);
        SetFloat(s, StringsParameterIds::RANDD, 40.0f);
        SetMode(s, row.mode);
        s.UpdateParameters();
        RunCircle(s, mouse, 40);
        EXPECT_EQ(Digest(s.mFrames[3]), row.digest);
    }
}

TEST(Strings, FollowAndRibbonTieTheChainToThePointer)
{
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Mouse mouse;
        mouse.pos = Coord2d<float>{200.0f, 150.0f};
        Strings s(&mouse);
        SetFloat(s, StringsParameterIds::RANDD, 40.0f);
        SetMode(s, mode);
        s.UpdateParameters();
        RunCircle(s, mouse, 25);
        s.Update(321, -45, 0, 0);
        StringVec const& n = s.mFrames[3];
        if (mode == 1) {
            double sx = 0, sy = 0;
            for (int i = 0; i < N; ++i) {
                sx += n.x[i];
                sy += n.y[i];
            }
            EXPECT_NEAR(sx / N, 321.0, 1e-3);
            EXPECT_NEAR(sy / N, -45.0, 1e-3);
        } else {
            EXPECT_EQ(n.x[0], 321.0f);
            EXPECT_EQ(n.y[0], -45.0f);
        }
    }
}

TEST(Strings, UpdateSavesThePointerAndShiftMovesTheHistory)
{
    Mouse mouse;
    Strings s(&mouse);
    s.Reset();
    for (int i = 0; i < 4; ++i) {
        mouse.pos = Coord2d<float>{static_cast<float>(10 * i), 1.0f};
        mouse.button_pressed = i;
        s.Update(10 * i, 1, 0, 0);
        if (i < 3)
            s.ShiftHistory();
    }
    EXPECT_EQ(s.mMouse[3].pos.x, 30.0f);
    EXPECT_EQ(s.mMouse[3].button_pressed, 3);
    EXPECT_EQ(s.mMouse[2].pos.x, 20.0f);
    EXPECT_EQ(s.mMouse[0].pos.x, 0.0f);
    const std::string newest = Digest(s.mFrames[3]);
    const std::string older = Digest(s.mFrames[2]);
    s.ShiftHistory();
    EXPECT_EQ(Digest(s.mFrames[2]), newest);
    EXPECT_EQ(Digest(s.mFrames[3]), newest);
    EXPECT_EQ(Digest(s.mFrames[1]), older);
    EXPECT_EQ(s.mMouse[2].pos.x, 30.0f);
}

StringVec MakeVec(int count)
{
    StringVec v;
    v.count = count;
    for (int i = 0; i < N; ++i) {
        v.x[i] = -50.0f - static_cast<float>(i % 7) * 3.0f;
        v.y[i] = -20.0f - static_cast<float>(i % 5) * 2.0f;
        v.vx[i] = static_cast<float>(i) * 0.1f;
        v.vy[i] = -static_cast<float>(i) * 0.05f;
        v.m[i] = 1.0f + static_cast<float>(i);
    }
    return v;
}

TEST(StringVec, Boxes)
{
    StringVec v = MakeVec(N);
    BoundingBox<float> box = v.GetBoundingBox();
    EXPECT_EQ(box.x0, -68.0f);
    EXPECT_EQ(box.x1, -50.0f);
    EXPECT_EQ(box.y0, -28.0f);
    EXPECT_EQ(box.y1, -20.0f);

    v.count = 1; // only particle 0
    box = v.GetBoundingBox();
    EXPECT_EQ(box.x0, -50.0f);
    EXPECT_EQ(box.x1, -50.0f);
    v.count = 0;
    EXPECT_TRUE(v.GetBoundingBox().IsEmpty());
    v.count = -3;
    EXPECT_TRUE(v.GetBoundingBox().IsEmpty());
    v.count = 100000; // a count from a damaged file covers at most the whole chain
    EXPECT_EQ(v.GetBoundingBox().x0, -68.0f);

    // A horizontal segment from (10, 5) to (30, 5) turned by 90 degrees about (10, 5).
    StringVec seg;
    seg.count = 2;
    seg.x[0] = 10.0f;
    seg.y[0] = 5.0f;
    seg.x[1] = 30.0f;
    seg.y[1] = 5.0f;
    float const quarter = static_cast<float>(M_PI / 2);
    box = seg.GetRotatedBoundingBox(Coord2d<int>{10, 5}, false, quarter);
    EXPECT_NEAR(box.x0, 0.0f, 1e-5f);
    EXPECT_NEAR(box.x1, 0.0f, 1e-5f);
    EXPECT_NEAR(box.y0, 0.0f, 1e-5f);
    EXPECT_NEAR(box.y1, 20.0f, 1e-5f);
    box = seg.GetRotatedBoundingBox(Coord2d<int>{10, 5}, true, quarter);
    EXPECT_NEAR(box.y0, -10.0f, 1e-5f);
    EXPECT_NEAR(box.y1, 10.0f, 1e-5f);
    EXPECT_NEAR(box.x0, -box.x1, 1e-5f);
}

TEST(StringVec, TransformRoundTrips)
{
    const StringVec original = MakeVec(17);
    auto expectNear = [](StringVec const& a, StringVec const& b, float tol) {
        for (int i = 0; i < N; ++i) {
            ASSERT_NEAR(a.x[i], b.x[i], tol) << i;
            ASSERT_NEAR(a.y[i], b.y[i], tol) << i;
            ASSERT_NEAR(a.vx[i], b.vx[i], tol) << i;
            ASSERT_NEAR(a.vy[i], b.vy[i], tol) << i;
            ASSERT_EQ(a.m[i], b.m[i]) << i;
        }
        EXPECT_EQ(a.count, b.count);
    };

    StringVec v = original;
    v.FromScreen(0.35f, Coord2d<float>{-12.5f, 40.0f});
    EXPECT_NEAR(v.x[0], -50.0f / 0.35f + 12.5f, 1e-3f);
    v.ToScreen(0.35f, Coord2d<float>{-12.5f, 40.0f});
    expectNear(v, original, 1e-3f);

    v.Move(Coord2d<float>{3.0f, -4.0f});
    EXPECT_EQ(v.x[300], original.x[300] + 3.0f);
    EXPECT_EQ(v.vx[300], original.vx[300]);
    v.Move(Coord2d<float>{-3.0f, 4.0f});
    expectNear(v, original, 1e-4f);

    Coord2d<float> const c{-55.0f, -22.0f};
    v.ScaleRotate(2.0f, 0.7f, c);
    v.ScaleRotate(0.5f, -0.7f, c);
    expectNear(v, original, 1e-3f);

    v.ScaleAxis(2, 3.0f, 0.4f, c); // no such axis: unchanged
    expectNear(v, original, 1e-4f);

    // Axis 0 at angle 0 divides x distances to the centre only.
    v.ScaleAxis(0, 4.0f, 0.0f, c);
    EXPECT_NEAR(v.x[3], c.x + (original.x[3] - c.x) / 4.0f, 1e-4f);
    EXPECT_NEAR(v.y[3], original.y[3], 1e-4f);
    EXPECT_NEAR(v.vx[3], original.vx[3] / 4.0f, 1e-5f);
    v.ScaleAxis(0, 0.25f, 0.0f, c);
    expectNear(v, original, 1e-3f);

    // Axis -1 at an angle scales both: the same as ScaleRotate without turning.
    StringVec both = original;
    both.ScaleAxis(-1, 2.5f, 1.1f, c);
    StringVec plain = original;
    plain.ScaleRotate(2.5f, 0.0f, c);
    expectNear(both, plain, 1e-3f);
}

TEST(StringVec, StreamOutput)
{
    StringVec v = MakeVec(2);
    std::ostringstream out;
    out << v;
    EXPECT_EQ(out.str(), "[0]\t-50\t-20\t0\t-0\t1\n[1]\t-53\t-22\t0.1\t-0.05\t2\n");
}

} // namespace
