#pragma once

#include "common/qt/parameters.h"
#include "vantu/brushes/bounding_box_editable_object.h"
#include "vantu/view/mouse.h"

#include <cstdint>
#include <iosfwd>

// How the chain is tied to the pointer after each simulation step.
namespace StringsMouseFollowMode {
enum Enum : int
{
    VANTU = 0,  // springs and pull only
    FOLLOW = 1, // the chain's mean position is put on the pointer
    RIBBON = 2, // the first particle is put on the pointer, velocity handed down the chain
};
}

namespace StringsParameterIds {
enum Enum : int
{
    MOUSE_FOLLOW_MODE = 0,
    PART_NUM = 1,
    MASS_1 = 2,
    MASS_2 = 3,
    RANDD = 4,
    SLOW_1 = 5,
    NORM_LEN = 6,
    VEL_INF = 7,
    DIST_Z = 8,
};
}

// One frame of a particle chain. Positions are screen pixels while the chain is
// simulated and canvas pixels while it is stored as an editable stroke's first frame.
// The simulation and every transform work on all particles; count says how many, from
// index 0, are drawn and covered by the box queries.
class StringVec : public BoundingBoxEditableObject
{
public:
    static constexpr int NUM_PARTICLES = 301;

    StringVec();
    StringVec(StringVec const&) = default;
    StringVec& operator=(StringVec const&) = default;
    ~StringVec() override = default;

    BoundingBox<float> GetBoundingBox() override;
    BoundingBox<float> GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle) override;
    void Move(Coord2d<float> delta) override;
    void ScaleRotate(float scale, float angle, Coord2d<float> centre) override;
    void ScaleAxis(int axis, float scale, float angle, Coord2d<float> centre) override;

    // Screen to canvas units (x / s - o) and back ((x + o) * s); velocities scaled alike.
    void FromScreen(float scale, Coord2d<float> offset);
    void ToScreen(float scale, Coord2d<float> offset);

    float x[NUM_PARTICLES];
    float y[NUM_PARTICLES];
    float vx[NUM_PARTICLES];
    float vy[NUM_PARTICLES];
    float m[NUM_PARTICLES];
    int count = NUM_PARTICLES;
};

// Copies the five arrays and the count (what the history shift and the stroke store move).
void copy_string_vec(StringVec& to, StringVec const& from);

// The generator of the particle masses: the same sequence as the C library's srand/rand
// of the GNU C library (an additive feedback generator over 34 words), values in
// 0 .. 2^31 - 1. It is private to the chains so that no other caller of rand shifts
// the masses, and strokes stored with their seed keep their masses.
class MassGenerator
{
public:
    explicit MassGenerator(unsigned seed = 1) { Seed(seed); }
    void Seed(unsigned seed);
    int Next();

private:
    static constexpr int DEGREE = 31;
    static constexpr int SEPARATION = 3;

    std::uint32_t mState[DEGREE];
    int mFront = SEPARATION;
    int mRear = 0;
};

// The particle-chain simulation of the generative brush: four history frames, frame 0
// the oldest and frame 3 the newest, with a copy of the pointer record per frame.
// Not thread-safe; driven by whichever thread runs the generative brush.
class Strings
{
public:
    static constexpr int NUM_FRAMES = 4;

    explicit Strings(Mouse const* mouse);
    ~Strings() = default;

    Strings(Strings const&) = delete;
    Strings& operator=(Strings const&) = delete;

    // The chain at rest at the pointer (truncated), new masses.
    void Reset();
    // Masses of the newest frame from the seed: MASS_1 + (k + 1) MASS_2 + RANDD · r_k / 2^31.
    void InitMasses();
    // Brings the parameter targets up to date; new masses when a mass setting changed.
    void UpdateParameters();
    // One frame towards (x, y); the last two arguments (the previous pointer position)
    // are not used by the step. Without readParameters the targets stay as they are: a caller
    // that brought them up to date under a lock keeps what it read.
    void Update(int x, int y, int prevX, int prevY, bool readParameters = true);
    // Drops the oldest frame and pointer record; frame 3 keeps its contents.
    void ShiftHistory();

    StringVec mFrames[NUM_FRAMES];
    Mouse mMouse[NUM_FRAMES];
    Mouse const* mpMouse;

    int mPartNum = 100;
    float mMass1 = 50.0f;
    float mMass2 = 1.0f;
    float mRandD = 0.0f;
    float mSlow1 = 0.9f;
    float mDistZ = 90.0f;
    float mVelInf = 0.2f;
    float mNormLen = 1.0f;
    StringsMouseFollowMode::Enum mMouseFollowMode = StringsMouseFollowMode::VANTU;
    float mSpringStiffness = 0.01f;

    Parameters<StringsParameterIds::Enum> mParameters;
    unsigned mSeed = 123;

private:
    void Step(float tx, float ty);

    MassGenerator mGenerator;
};

// Diagnostics, used by no painting path.
std::ostream& operator<<(std::ostream& out, StringVec const& v);
std::ostream& operator<<(std::ostream& out, Strings const& s);
