// What the eraser and the simple brush share: stamp placement along the pointer path,
// the stamp table, cursor, size steps, snapshot and stroke states. Each typed test runs
// for both brushes through the stroke fixture.
#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/mouse_pos_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

using namespace vz_stroke;

// Records the centre of every stamp the brush paints.
template <class B>
class Recording : public B
{
public:
    using B::B;
    void PaintStamp() override
    {
        centres.push_back(this->mCurrentPos);
        B::PaintStamp();
    }
    std::vector<Coord2d<float>> centres;
};

template <class B>
constexpr bool IsEraser()
{
    return std::is_same<B, BrushEraser>::value;
}

template <class B>
std::unique_ptr<Recording<B>> MakeBrush(StrokeFixture& f)
{
    if constexpr (IsEraser<B>())
        return std::make_unique<Recording<B>>(&f.GetMouse(), &f.GetViewport());
    else
        return std::make_unique<Recording<B>>(&f.GetMouse(), &f.GetViewport(), &f.GetPalette());
}

template <class B>
ParameterFloat* Param(B* brush, int id)
{
    return brush->mParameters.GetFloat(static_cast<typename B::ParameterIds>(id));
}

enum
{
    SIZE = 0,
    OPACITY = 1,
    HARDNESS = 2,
    STEP = 3
};

float Distance(Coord2d<float> a, Coord2d<float> b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

PassInput Press(float x, float y)
{
    PassInput in;
    in.press = true;
    in.pressX = x;
    in.pressY = y;
    in.move = true;
    in.x = x;
    in.y = y;
    return in;
}

PassInput MoveTo(float x, float y)
{
    PassInput in;
    in.move = true;
    in.x = x;
    in.y = y;
    return in;
}

template <class B>
class StampBrushes : public ::testing::Test
{
protected:
    StampBrushes()
        : f(200, 150)
    {
        brush = f.AddBrush(IsEraser<B>() ? BrushId::ERASER : BrushId::SIMPLE, MakeBrush<B>(f));
        // Paint for the eraser to take away.
        f.GetLayer().Fill(Image::Pixel{200, 100, 50, 255});
        f.GetLayer().ResetModified();
    }

    StrokeFixture f;
    Recording<B>* brush;
};

using BrushTypes = ::testing::Types<BrushEraser, BrushSimple>;
TYPED_TEST_SUITE(StampBrushes, BrushTypes);

TYPED_TEST(StampBrushes, HeldPressGivesOneStampOnThePressPointEvenWithoutMovement)
{
    // The pointer already rests on the press point: the first pass sees no movement.
    this->f.PlaceMouse(60, 40);
    this->f.Play(Hold(60, 40, 150));
    ASSERT_EQ(this->brush->centres.size(), 1u);
    EXPECT_EQ(this->brush->centres[0].x, 60.0f);
    EXPECT_EQ(this->brush->centres[0].y, 40.0f);
    EXPECT_NE(this->f.LayerHash(), StrokeFixture::ImageHash(Image(200, 150)));
}

TYPED_TEST(StampBrushes, ScreenToCanvasUsesTheViewNotAFixedBrushScale)
{
    this->f.SetViewScale(2.0f);
    this->f.SetViewOffset(5.0f, 3.0f);
    this->brush->SetScale(4.0f); // the stroke repaint's fixed scale does not apply here
    this->f.Play(Hold(100, 80, 75));
    ASSERT_EQ(this->brush->centres.size(), 1u);
    EXPECT_EQ(this->brush->centres[0].x, 45.0f);
    EXPECT_EQ(this->brush->centres[0].y, 37.0f);
}

TYPED_TEST(StampBrushes, StampsTenPixelsApartOnAStraightLine)
{
    // SIZE 25, STEP 20: spacing 25 × 20 / 50 = 10.
    this->f.Play(Line(20, 75, 180, 75, 400, 10));
    auto const& c = this->brush->centres;
    ASSERT_GE(c.size(), 12u);
    // From the first stamp on: the stroke runs forward from its start.
    for (std::size_t i = 1; i < c.size(); ++i) {
        EXPECT_NEAR(Distance(c[i - 1], c[i]), 10.0f, 0.05f) << i;
        EXPECT_NEAR(c[i].y, 75.0f, 1e-3f);
    }
}

TYPED_TEST(StampBrushes, OnATightCurveTheEraserMeasuresStraightAndTheSimpleBrushAlongThePath)
{
    this->f.Play(Circle(100, 75, 10, 5, 40));
    auto const& c = this->brush->centres;
    ASSERT_GE(c.size(), 12u);
    float shortest = 1e9f;
    float longest = 0.0f;
    for (std::size_t i = 2; i < c.size(); ++i) {
        shortest = std::min(shortest, Distance(c[i - 1], c[i]));
        longest = std::max(longest, Distance(c[i - 1], c[i]));
    }
    if (IsEraser<TypeParam>()) {
        EXPECT_GE(shortest, 10.0f - 1e-3f);
        EXPECT_LT(longest, 10.2f);
    } else {
        // Ten pixels of arc on a radius of about 10 span a chord of about 9.6.
        EXPECT_LT(longest, 9.9f);
        EXPECT_GT(shortest, 8.5f);
    }
}

TYPED_TEST(StampBrushes, PointerHeldStillAddsNothing)
{
    StrokeFixture& f = this->f;
    f.RunPass(Press(30, 75));
    for (float x : {40.0f, 55.0f, 70.0f, 85.0f})
        f.RunPass(MoveTo(x, 75));
    const std::size_t stamps = this->brush->centres.size();
    const QString picture = f.LayerHash();
    ASSERT_GT(stamps, 1u);
    for (int i = 0; i < 5; ++i)
        f.RunPass(PassInput());
    EXPECT_EQ(this->brush->centres.size(), stamps);
    EXPECT_EQ(f.LayerHash(), picture);
    EXPECT_TRUE(this->brush->IsDrawing());
    f.RunPass(MoveTo(100, 75));
    EXPECT_GT(this->brush->centres.size(), stamps);
}

TYPED_TEST(StampBrushes, PressAndReleaseInOnePassPaintTheirDot)
{
    const QString before = this->f.LayerHash();
    this->f.Play(Tap(50, 50));
    ASSERT_EQ(this->brush->centres.size(), 1u) << "the tap's own pass stamps once";
    EXPECT_EQ(this->brush->centres[0].x, 50.0f);
    EXPECT_EQ(this->brush->centres[0].y, 50.0f);
    EXPECT_NE(this->f.LayerHash(), before);
    EXPECT_TRUE(this->brush->IsDrawing()) << "the release waits for the next pass";
    const QString dot = this->f.LayerHash();
    this->f.RunIdle(1);
    EXPECT_FALSE(this->brush->IsDrawing());
    EXPECT_EQ(this->brush->centres.size(), 1u);
    EXPECT_EQ(this->f.LayerHash(), dot);
}

// Each pass paints the segment behind the newest position; the release paints the last one.
// Stamps fall due every 10 px along the path, so the last lands within that of the release
// point, and none beyond it; none lies behind the start either, however far the pointer has
// gone when the stroke's first segment is drawn.
TYPED_TEST(StampBrushes, TheStrokeEndsAtTheReleasePoint)
{
    struct Row
    {
        char const* name;
        Script script;
    };
    Row const rows[] = {
        {"15 px a pass", Line(20, 75, 170, 75, 250, 25)},
        {"30 px a pass", Line(20, 75, 170, 75, 125, 25)},
        {"a press, one 150 px motion and the release", Line(20, 75, 170, 75, 25, 25)},
        {"a flick down and right", Line(20, 20, 170, 130, 75)},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        this->brush->centres.clear();
        Sample const end = row.script.back();
        this->f.Play(row.script);
        this->f.RunIdle(1); // the held release
        ASSERT_FALSE(this->brush->IsDrawing());
        auto const& c = this->brush->centres;
        ASSERT_FALSE(c.empty());
        EXPECT_LE(Distance(c.back(), Coord2d<float>{end.x, end.y}), 10.0f + 1e-3f);
        // The stroke starts at the first stamp (where the pointer was in the press's pass) and
        // runs forward from it: none lies behind it, where a spline looping back from the start
        // would put stamps.
        float const length = Distance(c.front(), Coord2d<float>{end.x, end.y});
        Coord2d<float> const along{(end.x - c.front().x) / length, (end.y - c.front().y) / length};
        for (Coord2d<float> const& centre : c) {
            EXPECT_LE(Distance(centre, c.front()), length + 1e-3f);
            EXPECT_GE((centre.x - c.front().x) * along.x + (centre.y - c.front().y) * along.y, -1e-3f)
                << centre.x << "," << centre.y;
        }
        // About one stamp per 10 px of the line.
        EXPECT_GE(c.size(), static_cast<std::size_t>(length / 10.0f));
    }
}

TYPED_TEST(StampBrushes, StrokeLeavingTheCanvasPaintsTheOverlapAndReportsAClippedBox)
{
    Image& layer = this->f.GetLayer();
    std::vector<BoundingBox<int>> boxes;
    layer.AddOnModifiedCallback([&](BoundingBox<int> const& b) { boxes.push_back(b); }, false);
    const Image::Pixel untouched = layer.GetPixels()[75 * 200 + 100];
    this->f.Play(Line(150, 75, 400, 75, 300, 10));
    ASSERT_FALSE(boxes.empty());
    BoundingBox<int> all;
    for (auto const& b : boxes) {
        EXPECT_GE(b.x0, 0);
        EXPECT_GE(b.y0, 0);
        EXPECT_LE(b.x1, 199);
        EXPECT_LE(b.y1, 149);
        all.Union(b);
    }
    EXPECT_EQ(all.x1, 199);
    ASSERT_FALSE(this->brush->centres.empty());
    EXPECT_EQ(all.x0, static_cast<int>(this->brush->centres[0].x - 26.0f));
    EXPECT_NE(layer.GetPixels()[75 * 200 + 199], untouched);
    EXPECT_EQ(layer.GetPixels()[75 * 200 + 100], untouched);
}

TYPED_TEST(StampBrushes, StrokeStatesAndSnapshot)
{
    auto* b = this->brush;
    EXPECT_TRUE(b->Finished());
    ParameterFloat* size = Param(b, SIZE);
    int announced = 0;
    size->GetOnChangeCallbacks().Add([&](Parameter*) { ++announced; });
    size->SetOutputValue(40.0f);
    this->f.PlaceMouse(50, 50);
    b->StartDrawing();
    EXPECT_FALSE(b->Finished());
    ASSERT_NE(b->mParametersSnapshot.Get(static_cast<typename TypeParam::ParameterIds>(SIZE)), nullptr);
    ParameterFloat* snapshotSize =
        b->mParametersSnapshot.GetFloat(static_cast<typename TypeParam::ParameterIds>(SIZE));
    EXPECT_EQ(snapshotSize->GetValue(), 40.0f);
    // Later changes stay out of the snapshot, and the snapshot tells nobody.
    size->SetOutputValue(10.0f);
    EXPECT_EQ(snapshotSize->GetValue(), 40.0f);
    int const before = announced;
    snapshotSize->SetOutputValue(70.0f);
    EXPECT_EQ(announced, before);

    b->FinishDrawing();
    EXPECT_TRUE(b->Finished());
    EXPECT_FALSE(b->IsDrawing());
    b->StartDrawing();
    b->FinishDrawingImmediately();
    EXPECT_FALSE(b->Finished());
    EXPECT_FALSE(b->IsDrawing());
}

TYPED_TEST(StampBrushes, SizeChangedMidStrokeTakesEffectInTheNextPass)
{
    StrokeFixture& f = this->f;
    f.RunPass(Press(40, 75));
    f.RunPass(MoveTo(60, 75));
    Param(this->brush, SIZE)->SetOutputValue(10.0f);
    f.RunPass(MoveTo(80, 75));
    EXPECT_EQ(this->brush->mSize, 10.0f);

    StrokeFixture g(200, 150);
    auto* fresh = g.AddBrush(BrushId::ERASER, MakeBrush<TypeParam>(g));
    Param(fresh, SIZE)->SetOutputValue(10.0f);
    fresh->ApplyParameters();
    for (int dy = -30; dy <= 30; ++dy) {
        for (int dx = -30; dx <= 30; ++dx)
            ASSERT_EQ(this->brush->GetStampCell(dx, dy), fresh->GetStampCell(dx, dy)) << dx << "," << dy;
    }
}

// Stamp table: profile, hardness limits, symmetry.
TYPED_TEST(StampBrushes, StampTable)
{
    auto* b = this->brush;
    bool const eraser = IsEraser<TypeParam>();
    float const outside = eraser ? 1.0f : 0.0f;
    auto table = [&](float size, float opacity, float hardness) {
        Param(b, SIZE)->SetOutputValue(size);
        Param(b, OPACITY)->SetOutputValue(opacity);
        Param(b, HARDNESS)->SetOutputValue(hardness);
        b->ApplyParameters();
        return b->mStamp;
    };
    EXPECT_EQ(table(25, 0.8f, 0), table(25, 0.8f, 1));
    EXPECT_NE(table(25, 0.8f, 1), table(25, 0.8f, 1.5f));
    // At SIZE 4 the hardness is capped at SIZE / 2.
    EXPECT_EQ(table(4, 1, 5), table(4, 1, 2));
    EXPECT_NE(table(4, 1, 5), table(4, 1, 1.5f));

    table(25, 0.8f, 0);
    float const full = eraser ? 1.0f - 0.3f * 0.8f : 0.8f;
    EXPECT_NEAR(b->GetStampCell(0, 0), full, 1e-6f); // profile 1 at the centre
    EXPECT_EQ(b->GetStampCell(25, 0), outside);      // profile 0 on the rim
    EXPECT_EQ(b->GetStampCell(0, -25), outside);
    EXPECT_EQ(b->GetStampCell(26, 0), outside); // beyond the disc
    EXPECT_EQ(b->GetStampCell(18, 18), outside);
    float previous = b->GetStampCell(0, 0);
    for (int d = 1; d < 25; ++d) {
        float const cell = b->GetStampCell(d, 0);
        // The weight falls (the multiplier rises) toward the rim, strictly.
        EXPECT_TRUE(eraser ? cell > previous : cell < previous) << d;
        EXPECT_EQ(cell, b->GetStampCell(-d, 0));
        EXPECT_EQ(cell, b->GetStampCell(0, d));
        previous = cell;
    }
    // HARDNESS 5 keeps the inner 96 per cent full.
    table(50, 1, 5);
    EXPECT_NEAR(b->GetStampCell(48, 0), eraser ? 0.7f : 1.0f, 1e-6f);
    EXPECT_LT(eraser ? 1.0f - b->GetStampCell(49, 0) : b->GetStampCell(49, 0), eraser ? 0.3f : 1.0f);
    // OPACITY 0: nothing to paint anywhere.
    table(30, 0, 0);
    for (float cell : b->mStamp)
        ASSERT_EQ(cell, outside);

    table(10, 1, 0);
    std::unique_ptr<Image> picture = b->StampToImage();
    ASSERT_EQ(picture->GetWidth(), 20);
    EXPECT_EQ(picture->GetPixels()[10 * 20 + 10].r,
              static_cast<unsigned char>(255.0f * b->GetStampCell(0, 0)));
    EXPECT_EQ(picture->GetPixels()[0].r, eraser ? 255 : 0);
    EXPECT_EQ(picture->GetPixels()[0].a, 255);
}

TYPED_TEST(StampBrushes, CursorCircleInContrastingDots)
{
    StrokeFixture& f = this->f;
    auto* b = this->brush;
    Image& view = *f.GetViewport().mpViewportImage;
    f.PlaceMouse(100, 75);
    f.RunPass(PassInput());

    view.Fill(Image::Pixel{255, 255, 255, 255});
    RenderPoints* points = b->GenerateCursor();
    ASSERT_EQ(points->mCount, 51);
    ASSERT_EQ(points->mPoints.size(), 102u);
    ASSERT_EQ(points->mColors.size(), 204u);
    EXPECT_FLOAT_EQ(points->mPoints[0], 125.0f);
    EXPECT_FLOAT_EQ(points->mPoints[1], 75.0f);
    for (int i = 0; i < points->mCount; ++i) {
        EXPECT_NEAR(std::hypot(points->mPoints[2 * i] - 100.0f, points->mPoints[2 * i + 1] - 75.0f), 25.0f,
                    1e-3f);
        EXPECT_EQ(points->mColors[4 * i], 0) << "black over a light view";
        EXPECT_EQ(points->mColors[4 * i + 3], 255);
    }
    view.Fill(Image::Pixel{20, 20, 20, 255});
    points = b->GenerateCursor();
    ASSERT_EQ(points->mCount, 51);
    for (int i = 0; i < points->mCount; ++i)
        EXPECT_EQ(points->mColors[4 * i], 255) << "white over a dark view";

    // Partly off the view picture: those dots are white even over a light view.
    view.Fill(Image::Pixel{255, 255, 255, 255});
    f.PlaceMouse(10, 75);
    points = b->GenerateCursor();
    for (int i = 0; i < points->mCount; ++i) {
        bool const outside = points->mPoints[2 * i] <= 0.0f;
        EXPECT_EQ(points->mColors[4 * i], outside ? 255 : 0) << i;
    }

    Param(b, SIZE)->SetOutputValue(1.0f);
    f.SetViewScale(2.0f);
    f.RunPass(PassInput());
    points = b->GenerateCursor();
    ASSERT_EQ(points->mCount, 3);               // angles 0, pi, 2 pi
    EXPECT_FLOAT_EQ(points->mPoints[0], 12.0f); // the radius is in screen pixels
}

TYPED_TEST(StampBrushes, SizeSteps)
{
    auto* b = this->brush;
    ParameterFloat* size = Param(b, SIZE);
    int announced = 0;
    size->GetOnChangeCallbacks().Add([&](Parameter*) { ++announced; });
    struct Step
    {
        float from;
        bool up;
        float to;
    };
    for (Step s : {Step{25, true, 28.5f}, Step{28.5f, true, 32.35f}, Step{25, false, 21.727272f},
                   Step{100, true, 100}, Step{1, true, 2.1f}, Step{1, false, 1}, Step{95, true, 100}}) {
        size->SetOutputValue(s.from);
        if (s.up)
            b->IncreaseBrushSize();
        else
            b->DecreaseBrushSize();
        EXPECT_FLOAT_EQ(size->GetValue(), s.to) << s.from << (s.up ? " up" : " down");
    }
    EXPECT_GT(announced, 0);
    // The working copy follows in the next pass.
    size->SetOutputValue(25);
    b->IncreaseBrushSize();
    this->f.RunPass(PassInput());
    EXPECT_FLOAT_EQ(b->mSize, 28.5f);
}

TYPED_TEST(StampBrushes, SizesBeyondTheTableAndADegenerateViewPaintSafely)
{
    auto* b = this->brush;
    // A parameter taking another's range (as presets and snapshots copy ranges) can hold a
    // size the 501 × 501 table cannot; painting stays within the table.
    float huge = 0.0f;
    ParameterFloat wide(&huge, SIZE, "wide", 600.0f, 1.0f, 1000.0f);
    Param(b, SIZE)->SetValueFrom(&wide);
    this->f.Play(Line(20, 75, 180, 75, 100, 10));
    this->f.RunIdle(1); // the pass of the held release
    EXPECT_EQ(b->mSize, 600.0f);
    EXPECT_EQ(b->GetStampReach(), StampFootprint::MAX_REACH);
    ASSERT_FALSE(b->centres.empty());
    EXPECT_FALSE(b->GenerateCursor() == nullptr);

    // A view scale of 0 puts the pointer at infinity: no stamp is painted.
    Param(b, SIZE)->SetOutputValue(10.0f);
    this->f.SetViewScale(0.0f);
    const QString before = this->f.LayerHash();
    const std::size_t stamps = b->centres.size();
    this->f.Play(Line(20, 75, 180, 75, 100, 10));
    EXPECT_EQ(this->f.LayerHash(), before);
    EXPECT_EQ(b->centres.size(), stamps);
}

TEST(MousePosBuffer, KeepsTheNewestEntriesOldestFirst)
{
    MousePosBuffer buffer(4);
    ASSERT_EQ(buffer.GetCount(), 4);
    EXPECT_EQ(buffer[3].x, 0.0f);
    buffer.SetAll(Coord2d<float>{5, 6});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buffer[i].y, 6.0f);
    for (int i = 1; i <= 6; ++i)
        buffer.Push(Coord2d<float>{static_cast<float>(i), 0});
    ASSERT_EQ(buffer.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buffer[i].x, static_cast<float>(3 + i));
}

} // namespace
