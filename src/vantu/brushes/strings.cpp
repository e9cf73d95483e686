/*
 * Simulates a chain of 301 particles drawn towards the pointer, and transforms, measures and
 * prints frames of it. Update records the pointer and runs Step, which takes the old positions
 * from frame 2 and carries velocities and masses on in frame 3. ShiftHistory therefore has to run
 * between two Updates, so that frame 2 holds the last result. Reset comes before the first of
 * them, since it puts the chain at the pointer and fills the masses. InitMasses reseeds
 * MassGenerator with mSeed on each call, so unchanged settings give unchanged masses.
 */
#include "vantu/brushes/strings.h"

#include "vantu/image/geometry.h"
#include "vantu/view/viewport.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

constexpr int N = StringVec::NUM_PARTICLES;

// Particles covered by the box queries: count limited to the arrays (a count read from a
// stored stroke may be anything).
int covered_count(int count)
{
    // A count of -5 gives 0 and one of 500 gives 301, so loops up to this value stay inside the
    // arrays.
    return std::max(0, std::min(count, N));
}

} // namespace

// ---------------------------------------------------------------------------------------
// StringVec

StringVec::StringVec()
{
    // The arrays have no initializers in the class, so without these fills a new frame would hold
    // indeterminate values; only count has a default.
    std::fill(std::begin(x), std::end(x), 0.0f);
    std::fill(std::begin(y), std::end(y), 0.0f);
    std::fill(std::begin(vx), std::end(vx), 0.0f);
    std::fill(std::begin(vy), std::end(vy), 0.0f);
    std::fill(std::begin(m), std::end(m), 0.0f);
}

void copy_string_vec(StringVec& to, StringVec const& from)
{
    to = from;
}

BoundingBox<float> StringVec::GetBoundingBox()
{
    // With a count of 0 nothing is included and the box is returned as constructed.
    BoundingBox<float> box;
    int const n = covered_count(count);
    for (int i = 0; i < n; ++i)
        box.Include(x[i], y[i]);
    return box;
}

BoundingBox<float> StringVec::GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle)
{
    RotatedBoundingBox box(centre, angle);
    int const n = covered_count(count);
    for (int i = 0; i < n; ++i)
        box.Include(x[i], y[i]);
    return box.Get(centred);
}

void StringVec::Move(Coord2d<float> delta)
{
    for (int i = 0; i < N; ++i) {
        x[i] += delta.x;
        y[i] += delta.y;
    }
}

// Divides by scale, so 2 halves the chain: at angle 0 a particle 10 right of centre ends 5 right
// of it. scale must not be 0. Velocities are turned and divided too, but without centre, as they
// are differences and not places.
void StringVec::ScaleRotate(float scale, float angle, Coord2d<float> centre)
{
    double const c = std::cos(static_cast<double>(angle));
    double const s = std::sin(static_cast<double>(angle));
    for (int i = 0; i < N; ++i) {
        double const dx = (x[i] - centre.x) / scale;
        double const dy = (y[i] - centre.y) / scale;
        x[i] = static_cast<float>(dx * c - dy * s + centre.x);
        y[i] = static_cast<float>(dx * s + dy * c + centre.y);
        double const ux = vx[i] / scale;
        double const uy = vy[i] / scale;
        vx[i] = static_cast<float>(ux * c - uy * s);
        vy[i] = static_cast<float>(ux * s + uy * c);
    }
}

// Turns each vector by -angle into the scaled axes, divides there, and turns it back. Axis 0
// scales the first axis, 1 the second, -1 both; another value leaves the chain as it was, up to
// rounding. With axis 0, scale 2 and angle 0, an offset of (4, 6) becomes (2, 6).
void StringVec::ScaleAxis(int axis, float scale, float angle, Coord2d<float> centre)
{
    double const c = std::cos(static_cast<double>(angle));
    double const s = std::sin(static_cast<double>(angle));
    bool const first = axis == 0 || axis == -1;
    bool const second = axis == 1 || axis == -1;
    auto transform = [&](double dx, double dy, float* outX, float* outY, double cx, double cy) {
        double u = dx * c + dy * s;
        double w = -dx * s + dy * c;
        if (first)
            u /= scale;
        if (second)
            w /= scale;
        *outX = static_cast<float>(u * c - w * s + cx);
        *outY = static_cast<float>(u * s + w * c + cy);
    };
    for (int i = 0; i < N; ++i) {
        // The lambda takes the offsets by value, so it can write its results straight over the
        // elements they came from.
        transform(x[i] - centre.x, y[i] - centre.y, &x[i], &y[i], centre.x, centre.y);
        transform(vx[i], vy[i], &vx[i], &vy[i], 0.0, 0.0);
    }
}

void StringVec::FromScreen(float scale, Coord2d<float> offset)
{
    for (int i = 0; i < N; ++i) {
        Coord2d<float> const canvas = Viewport::CanvasFromScreen(Coord2d<float>{x[i], y[i]}, scale, offset);
        x[i] = canvas.x;
        y[i] = canvas.y;
        // A velocity is a difference of positions, so the offset cancels out and only the scale
        // applies.
        vx[i] /= scale;
        vy[i] /= scale;
    }
}

void StringVec::ToScreen(float scale, Coord2d<float> offset)
{
    for (int i = 0; i < N; ++i) {
        // Undoes FromScreen: with scale 2 and offset 10, screen 100 is canvas 40, and (40 + 10) *
        // 2 is 100 again.
        x[i] = (x[i] + offset.x) * scale;
        y[i] = (y[i] + offset.y) * scale;
        vx[i] *= scale;
        vy[i] *= scale;
    }
}

// ---------------------------------------------------------------------------------------
// MassGenerator

void MassGenerator::Seed(unsigned seed)
{
    // A zero word would make every following word zero, and the generator would return nothing but
    // zeros.
    if (seed == 0)
        seed = 1;
    mState[0] = seed;
    std::int32_t word = static_cast<std::int32_t>(seed);
    for (int i = 1; i < DEGREE; ++i) {
        // 16807 · word mod (2^31 - 1) without overflowing 31 bits.
        const std::int32_t hi = word / 127773;
        const std::int32_t lo = word % 127773;
        // Works because 127773 * 16807 + 2836 is 2^31 - 1. The difference can be negative, and
        // adding the modulus brings it back into range: word 127773 has hi 1 and lo 0, giving
        // -2836 and then 2147480811.
        word = 16807 * lo - 2836 * hi;
        if (word < 0)
            word += 2147483647;
        mState[i] = static_cast<std::uint32_t>(word);
    }
    // The indices start SEPARATION apart, and Next keeps that distance around the ring. The first
    // 310 values are then dropped; changing that number would change all masses made from a given
    // seed.
    mFront = SEPARATION;
    mRear = 0;
    for (int i = 0; i < DEGREE * 10; ++i)
        Next();
}

int MassGenerator::Next()
{
    const std::uint32_t value = mState[mFront] += mState[mRear];
    // Both indices move one word per call. Being 3 apart they cannot wrap together, so one branch
    // for each is enough: front 30 and rear 27 become 0 and 28.
    if (++mFront >= DEGREE) {
        mFront = 0;
        ++mRear;
    } else if (++mRear >= DEGREE) {
        mRear = 0;
    }
    // Dropping the lowest bit leaves 31 bits, so the result is never negative as an int.
    return static_cast<int>(value >> 1);
}

// ---------------------------------------------------------------------------------------
// Strings

Strings::Strings(Mouse const* mouse)
    : mpMouse(mouse)
{
    using namespace StringsParameterIds;
    mParameters.Insert(MOUSE_FOLLOW_MODE,
                       new ParameterEnumTarget<StringsMouseFollowMode::Enum>(
                           &mMouseFollowMode, MOUSE_FOLLOW_MODE, "StringsParameterIds::MOUSE_FOLLOW_MODE",
                           StringsMouseFollowMode::VANTU));
    // Limits what is drawn, not what is simulated: at 100, particles 100 to 300 still move and act
    // on the drawn ones through the springs.
    auto* partNum = new ParameterInt(&mPartNum, PART_NUM, "StringsParameterIds::PART_NUM", 100, 1, 300);
    mParameters.Insert(PART_NUM, partNum);
    mParameters.Insert(
        MASS_1, new ParameterFloat(&mMass1, MASS_1, "StringsParameterIds::MASS_1", 50.0f, 0.0f, 250.0f));
    mParameters.Insert(
        MASS_2, new ParameterFloat(&mMass2, MASS_2, "StringsParameterIds::MASS_2", 1.0f, 0.001f, 4.0f));
    mParameters.Insert(RANDD,
                       new ParameterFloat(&mRandD, RANDD, "StringsParameterIds::RANDD", 0.0f, 0.0f, 100.0f));
    mParameters.Insert(SLOW_1,
                       new ParameterFloat(&mSlow1, SLOW_1, "StringsParameterIds::SLOW_1", 0.9f, 0.1f, 0.97f));
    mParameters.Insert(
        NORM_LEN, new ParameterFloat(&mNormLen, NORM_LEN, "StringsParameterIds::NORM_LEN", 1.0f, 0.0f, 2.5f));
    mParameters.Insert(
        VEL_INF, new ParameterFloat(&mVelInf, VEL_INF, "StringsParameterIds::VEL_INF", 0.2f, 1.0f, 0.002f));
    mParameters.Insert(
        DIST_Z, new ParameterFloat(&mDistZ, DIST_Z, "StringsParameterIds::DIST_Z", 90.0f, 300.0f, 0.0f));

    // The count of every frame follows the particle number at once (runs now as well).
    partNum->AddOnChangeCallback([this](ParameterInt* p) {
        for (StringVec& frame : mFrames)
            frame.count = p->GetValue();
    });
}

void Strings::InitMasses()
{
    mGenerator.Seed(mSeed);
    StringVec& n = mFrames[3];
    float const scale = 1.0f / 2147483648.0f; // 2^-31
    for (int k = 0; k < N; ++k) {
        float const r = static_cast<float>(mGenerator.Next());
        // With the defaults (50, 1 and no random part) the masses run from 51 for particle 0 to
        // 351 for particle 300. Only frame 3 is filled; the older frames get their masses through
        // ShiftHistory.
        n.m[k] = r * scale * mRandD + (static_cast<float>(k + 1) * mMass2 + mMass1);
    }
}

void Strings::Reset()
{
    // Update takes whole pixels, so a chain placed on whole pixels feels no pull while the pointer
    // rests there.
    float const px = std::trunc(mpMouse->pos.x);
    float const py = std::trunc(mpMouse->pos.y);
    for (StringVec& frame : mFrames) {
        std::fill(std::begin(frame.x), std::end(frame.x), px);
        std::fill(std::begin(frame.y), std::end(frame.y), py);
    }
    // Step reads only positions from the older frame, so clearing the velocities of frame 3 is
    // enough to bring the chain to rest.
    std::fill(std::begin(mFrames[3].vx), std::end(mFrames[3].vx), 0.0f);
    std::fill(std::begin(mFrames[3].vy), std::end(mFrames[3].vy), 0.0f);
    InitMasses();
}

void Strings::UpdateParameters()
{
    using namespace StringsParameterIds;
    // The flags are read before the targets are updated, and the masses are made after it, because
    // InitMasses computes from the targets.
    bool const massChanged =
        mParameters.GetInt(PART_NUM)->Changed() || mParameters.GetFloat(MASS_1)->Changed() ||
        mParameters.GetFloat(MASS_2)->Changed() || mParameters.GetFloat(RANDD)->Changed();
    for (auto const& entry : mParameters) {
        if (entry.second)
            entry.second->UpdateTargetVar();
    }
    if (massChanged)
        InitMasses();
}

void Strings::Update(int x, int y, int /*prevX*/, int /*prevY*/, bool readParameters)
{
    if (readParameters)
        UpdateParameters();
    // Slot 3 goes with frame 3, and ShiftHistory moves the two together. The step itself aims at x
    // and y, not at this record.
    mMouse[3] = *mpMouse;
    Step(static_cast<float>(x), static_cast<float>(y));
}

void Strings::Step(float tx, float ty)
{
    StringVec const& p = mFrames[2];
    StringVec& n = mFrames[3];

    // 1. Springs along the chain, from the previous frame's positions.
    for (int i = 0; i < N; ++i) {
        float fx = 0.0f;
        float fy = 0.0f;
        for (int k = -5; k <= 5; ++k) {
            if (k == 0)
                continue;
            // Each particle is tied to the five on either side. A neighbour past an end is
            // replaced by the end particle at its true distance: for i = 2, k = -5 to -2 all use
            // particle 0 with f = 2, so that spring counts four times.
            int nb = i + k;
            int f = k < 0 ? -k : k;
            if (nb < 0) {
                nb = 0;
                f = i;
            } else if (nb > N - 1) {
                nb = N - 1;
                f = N - 1 - i;
            }
            float const dx = p.x[nb] - p.x[i];
            float const dy = p.y[nb] - p.y[i];
            float const dist = std::sqrt(dx * dx + dy * dy);
            // The rest length is cut to a whole number before the second factor: f = 3 with
            // mNormLen 1.5 gives 4.5, then 4, then 6.
            float const rest = std::trunc(std::fabs(static_cast<float>(f) * mNormLen)) * mNormLen;
            // Particles at the same place, as all are after Reset, would give 0 / 0 and spread NaN
            // along the chain. With this divisor the force is 0, as dx and dy are 0.
            float const div = dist == 0.0f ? 1e-6f : dist;
            fx += dx * (dist - rest) / div;
            fy += dy * (dist - rest) / div;
        }
        n.vx[i] += fx * mSpringStiffness;
        n.vy[i] += fy * mSpringStiffness;
    }

    // 2. Pull towards the pointer, growing with the mass.
    for (int i = 0; i < N; ++i) {
        float const dx = tx - n.x[i];
        float const dy = ty - n.y[i];
        // mDistZ softens the pull close to the pointer. With 90, a mass of 51, mVelInf 0.2 and a
        // pointer 10 to the right, the velocity gains 10 * 51 / 100 * 0.2 = 1.02. The sum is 0
        // only when mDistZ is 0 and the particle sits on the pointer.
        float den = mDistZ + std::sqrt(dx * dx + dy * dy);
        if (den == 0.0f)
            den = 1e-6f;
        n.vx[i] += dx * n.m[i] / den * mVelInf;
        n.vy[i] += dy * n.m[i] / den * mVelInf;
    }

    // 3. Damping; 4. integration (the velocity counts twice).
    for (int i = 0; i < N; ++i) {
        n.vx[i] *= mSlow1;
        n.vy[i] *= mSlow1;
        // Starts from frame 2, so a second step without a shift would redo the move from the old
        // positions with velocities already advanced.
        n.x[i] = p.x[i] + 2.0f * n.vx[i];
        n.y[i] = p.y[i] + 2.0f * n.vy[i];
    }

    // 5. Follow mode; unknown values act as VANTU.
    if (mMouseFollowMode == StringsMouseFollowMode::FOLLOW) {
        float sx = 0.0f;
        float sy = 0.0f;
        for (int i = 0; i < N; ++i) {
            sx += n.x[i];
            sy += n.y[i];
        }
        // The mean covers all 301 particles, not only the drawn ones. The shift leaves the
        // velocities and the chain's shape alone.
        float const mx = sx / static_cast<float>(N);
        float const my = sy / static_cast<float>(N);
        for (int i = 0; i < N; ++i) {
            n.x[i] += tx - mx;
            n.y[i] += ty - my;
        }
    } else if (mMouseFollowMode == StringsMouseFollowMode::RIBBON) {
        // Runs from the tail to the head, so each particle takes its share from a neighbour
        // already updated: a lone tail velocity of 40 adds 1 to the next and 0.025 to the one
        // after. The positions are already integrated, so this shows from the next step on.
        for (int j = N - 2; j >= 0; --j) {
            n.vx[j] =
                static_cast<float>(static_cast<double>(n.vx[j]) + 0.025 * static_cast<double>(n.vx[j + 1]));
            n.vy[j] =
                static_cast<float>(static_cast<double>(n.vy[j]) + 0.025 * static_cast<double>(n.vy[j + 1]));
        }
        for (int i = 0; i < N; ++i) {
            n.x[i] += tx - n.x[0];
            n.y[i] += ty - n.y[0];
        }
    }
}

void Strings::ShiftHistory()
{
    // Oldest first, so that each frame is copied down before it is overwritten; the other
    // direction would fill every slot with frame 3.
    for (int f = 0; f < NUM_FRAMES - 1; ++f) {
        mFrames[f] = mFrames[f + 1];
        mMouse[f] = mMouse[f + 1];
    }
}

// ---------------------------------------------------------------------------------------
// Diagnostics

std::ostream& operator<<(std::ostream& out, StringVec const& v)
{
    int const n = covered_count(v.count);
    for (int i = 0; i < n; ++i) {
        out << "[" << i << "]"
            << "\t" << v.x[i] << "\t" << v.y[i] << "\t" << v.vx[i] << "\t" << v.vy[i] << "\t" << v.m[i]
            << std::endl;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, Strings const& s)
{
    // One row per particle, with its values in the four frames side by side, oldest first.
    int const n = covered_count(s.mPartNum);
    for (int i = 0; i < n; ++i) {
        out << "[" << i << "]";
        for (StringVec const& f : s.mFrames)
            out << "\t|"
                << "\t" << f.x[i] << "\t" << f.y[i] << "\t" << f.vx[i] << "\t" << f.vy[i] << "\t" << f.m[i];
        out << "\n";
    }
    return out;
}
