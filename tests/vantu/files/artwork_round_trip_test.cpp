// Save and reopen keep everything the format stores, exactly, on one thread and on many.
#include "files_test_support.h"

#include "vantu/qt/core/repaint/repaint_support.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/artwork_file.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QImage>

#include <omp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// Alpha a allows a + 1 colours, so the pairs number 256 × 257 / 2 = 32,896. The canvas has 33,280
// pixels, which leaves 384 over for random values. Shrinking either side could drop the pairs with
// the highest alpha without failing a check.
constexpr int WIDTH = 256;
constexpr int HEIGHT = 130; // 256 × 130 pixels hold all 32,896 (colour <= alpha) pairs
// Both fixtures of the first test are constructed with 0 here, so a boundary of 5 in the reopened
// canvas can only have come from the file.
constexpr int BOUNDARY = 5;

// Writes four bytes per pixel, with alpha last and no colour byte above it, as premultiplied
// pixels require. With everyPair the first 32,896 pixels walk through the pairs in order and the
// rest stay random. The generator is passed by reference, so each call continues the sequence and
// gives its layer different content.
void FillPixels(LayerBitmap* layer, std::mt19937& random, bool everyPair)
{
    Image* image = layer->GetImage();
    auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
    int pair = 0;
    for (int i = 0; i < image->GetWidth() * image->GetHeight(); ++i) {
        int alpha = static_cast<int>(random() % 256);
        // Taking the remainder by alpha + 1 keeps the colour within 0 .. alpha. At alpha 0 the
        // colour is fixed at 0 and no number is drawn.
        int colour = alpha ? static_cast<int>(random() % (alpha + 1)) : 0;
        if (everyPair && pair < 32896) {
            // Pairs in order: alpha a holds colours 0 .. a.
            int a = 0;
            // Finds the largest a whose triangular number a(a + 1) / 2 does not exceed pair. Pair
            // 5 passes 1 and 3 but not 6, so a = 2 and colour = 5 - 3 = 2. The last pair, 32,895,
            // gives a = 255 and colour = 32,895 - 32,640 = 255.
            while ((a + 1) * (a + 2) / 2 <= pair)
                ++a;
            alpha = a;
            colour = pair - a * (a + 1) / 2;
            ++pair;
        }
        unsigned char* p = bytes + 4 * i;
        p[0] = static_cast<unsigned char>(colour);
        p[1] = static_cast<unsigned char>(alpha ? random() % (alpha + 1) : 0);
        // As colour runs over 0 .. alpha, alpha - colour runs over the same range backwards, so
        // this byte also meets every pair while staying within alpha.
        p[2] = static_cast<unsigned char>(alpha - colour);
        p[3] = static_cast<unsigned char>(alpha);
    }
    // The pixels were written through a raw pointer, so the image is told which area changed. The
    // box names the last column and row themselves, not one past them.
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

// Mixes magnitudes that strain a number format in different ways: wide values up to 2000, tiny
// ones of at most 1e-6 that a fixed count of decimals would flatten to zero, exact eighths from 0
// to 124.875, and plain fractions. The comparisons later are exact, so each must come back as the
// same float.
float RandomReal(std::mt19937& random)
{
    switch (random() % 4) {
        case 0:
            return std::uniform_real_distribution<float>(-2000.0f, 2000.0f)(random);
        case 1:
            return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random) * 1.0e-6f;
        case 2:
            return static_cast<float>(random() % 1000) / 8.0f;
        default:
            return std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    }
}

// Fills the path with arbitrary values instead of a plausible stroke, since only storage is under
// test. The path must already own its first-frame string and mouse, because both are dereferenced
// at once.
void RandomStroke(EditorPath& path, BrushVantu& brush, std::mt19937& random, bool useGradient)
{
    StringVec& s = *path.mpFirstFrameString;
    for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
        s.x[i] = RandomReal(random);
        s.y[i] = RandomReal(random);
        s.vx[i] = RandomReal(random);
        s.vy[i] = RandomReal(random);
        s.m[i] = RandomReal(random);
    }
    Mouse& mouse = *path.mpFirstFrameMouse;
    mouse.pos = {RandomReal(random), RandomReal(random)};
    mouse.pos_prev = {RandomReal(random), RandomReal(random)};
    mouse.pos_press = {RandomReal(random), RandomReal(random)};
    mouse.pos_release = {RandomReal(random), RandomReal(random)};
    mouse.moved = true;
    mouse.button_pressed = 1;
    // The top bit is set, so the seed exceeds the largest signed 32-bit value and would not
    // survive being read back as a positive int.
    path.mStringSeed = 0x9ABCDEF0u;
    path.mViewportScale = RandomReal(random);
    for (int i = 0; i < 40; ++i) {
        EditorPoint p;
        p.x = RandomReal(random);
        p.y = RandomReal(random);
        p.pressure = RandomReal(random);
        p.type = static_cast<int>(random() % 2);
        p.is_snap = random() % 2;
        p.is_helper = random() % 2;
        // The button is held for points 0 to 38 and released on point 39, so the stroke has an
        // end.
        p.mbut = i == 39 ? 0 : 1;
        path.mPoints.push_back(p);
    }
    // Angles and curve are worked out from mPoints, so these calls come after the last point is
    // added. ExpectSameStroke later compares the curve's size with that of the reopened path.
    path.ComputePointAngles();
    path.ComputeCornerAngles();
    path.UpdateCurve();
    Gradient gradient(QColor(0, 0, 0, 0));
    for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
        gradient.SetColor(i, QColor(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                                    static_cast<int>(random() % 256)));
        gradient.SetColorActive(i, random() % 2);
    }
    gradient.mUseTime = true;
    gradient.mTime = RandomReal(random);
    QColor const basic(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                       static_cast<int>(random() % 256));
    path.mPaintParams.Assign(brush.mParameters, brush.mStrings.mParameters, gradient, basic, useGradient);
    // Runs after Assign, which supplies the parameter list. Each float gets a random value between
    // its own minimum and maximum; parameters of other types keep what Assign gave them.
    for (auto const& entry : path.mPaintParams.mBrushParameters)
        if (auto* f = dynamic_cast<ParameterFloat*>(entry.second))
            f->SetOutputValue(
                std::uniform_real_distribution<float>(f->GetValueMin(), f->GetValueMax())(random));
}

// 23 bitmap layers, one per mode, at opacities 0, 0.3 and 1, some hidden, the first holding
// every (colour <= alpha) pair; under them a gradient stroke and a colour stroke.
void BuildArtwork(CoreStrokeFixture& fixture)
{
    CanvasCore& core = fixture.GetCore();
    // The fixed seed makes every run on the same standard library build the same artwork, so a
    // failure can be repeated.
    std::mt19937 random(7);
    core.SetupNewArtwork(
        WIDTH, HEIGHT,
        [&] {
            core.Painter().GetCanvas()->mSafeBoundary = BOUNDARY;
            LayerManager& layers = fixture.GetLayerManager();
            float const opacities[3] = {0.0f, 0.3f, 1.0f};
            for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
                LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                layer->mName = "Layer " + std::to_string(mode);
                // Opacity cycles by 3 and visibility by 4, so within 12 modes every opacity occurs
                // both shown and hidden: mode 1 is hidden at 0.3, mode 5 at 1 and mode 9 at 0.
                layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(opacities[mode % 3]);
                layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(mode % 4 != 1);
                layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(mode);
                layer->UpdateParameters();
                FillPixels(layer, random, mode == 0);
            }
            for (bool gradient : {true, false}) {
                LayerEditable* layer = layers.AddNewEditableLayer();
                RandomStroke(*layer->mpPath, *core.Painter().GetBrushVantu(), random, gradient);
                // These pixels are random, not what the stroke would paint. A reopened layer can
                // therefore match only if its pixels were stored, not if they were redrawn from
                // the path.
                FillPixels(layer, random, false);
                layer->mpStringBoxEditor->mScaleX = RandomReal(random);
            }
            layers.RecompositeAll();
        },
        false);
}

// Compares exactly, with no tolerance. An ASSERT here leaves only this function, and the caller
// goes on with its remaining checks.
void ExpectSameStroke(EditorPath const& a, EditorPath const& b)
{
    ASSERT_EQ(a.mPoints.size(), b.mPoints.size());
    for (std::size_t i = 0; i < a.mPoints.size(); ++i) {
        EditorPoint const& p = a.mPoints[i];
        EditorPoint const& q = b.mPoints[i];
        EXPECT_TRUE(p.x == q.x && p.y == q.y && p.pressure == q.pressure && p.type == q.type &&
                    p.is_snap == q.is_snap && p.is_helper == q.is_helper && p.mbut == q.mbut)
            << "point " << i;
    }
    EXPECT_EQ(a.mCurve.size(), b.mCurve.size());
    StringVec const& s = *a.mpFirstFrameString;
    StringVec const& t = *b.mpFirstFrameString;
    // The particle data is compared bit by bit, stricter than ==, which treats 0 and -0 as equal.
    // The sizeof covers all particles only while these members are arrays; with pointers it would
    // give the size of a pointer.
    EXPECT_EQ(0, std::memcmp(s.x, t.x, sizeof s.x));
    EXPECT_EQ(0, std::memcmp(s.y, t.y, sizeof s.y));
    EXPECT_EQ(0, std::memcmp(s.vx, t.vx, sizeof s.vx));
    EXPECT_EQ(0, std::memcmp(s.vy, t.vy, sizeof s.vy));
    EXPECT_EQ(0, std::memcmp(s.m, t.m, sizeof s.m));
    Mouse const& m = *a.mpFirstFrameMouse;
    Mouse const& n = *b.mpFirstFrameMouse;
    EXPECT_TRUE(m.pos.x == n.pos.x && m.pos.y == n.pos.y && m.pos_prev.x == n.pos_prev.x &&
                m.pos_prev.y == n.pos_prev.y && m.pos_press.x == n.pos_press.x &&
                m.pos_press.y == n.pos_press.y && m.pos_release.x == n.pos_release.x &&
                m.pos_release.y == n.pos_release.y && m.moved == n.moved &&
                m.button_pressed == n.button_pressed);
    EXPECT_EQ(a.mStringSeed, b.mStringSeed);
    EXPECT_EQ(a.mViewportScale, b.mViewportScale);
    EditorPathPaintParams const& p = a.mPaintParams;
    EditorPathPaintParams const& q = b.mPaintParams;
    EXPECT_EQ(p.mUseGradient, q.mUseGradient);
    // Only the colour source in use has to survive. The other one is not compared, so the format
    // is free to leave it out.
    if (p.mUseGradient) {
        EXPECT_EQ(p.mGradient.mColors, q.mGradient.mColors);
        EXPECT_EQ(p.mGradient.mActive, q.mGradient.mActive);
        EXPECT_EQ(p.mGradient.mUseTime, q.mGradient.mUseTime);
        EXPECT_EQ(p.mGradient.mTime, q.mGradient.mTime);
    } else {
        EXPECT_EQ(p.mBasicColor, q.mBasicColor);
    }
    for (auto const& entry : p.mBrushParameters) {
        // Parameters are matched by name, so the two lists need not share an order or keys.
        Parameter const* other = q.mBrushParameters.FindByName(entry.second->GetName());
        ASSERT_NE(nullptr, other) << entry.second->GetName();
        EXPECT_TRUE(entry.second->HasSameValueAs(other)) << entry.second->GetName();
        if (auto const* f = dynamic_cast<ParameterFloat const*>(entry.second)) {
            // Floats must also be equal under ==, however HasSameValueAs compares them.
            EXPECT_EQ(f->GetValue(), dynamic_cast<ParameterFloat const*>(other)->GetValue());
        }
    }
    for (auto const& entry : p.mStringsParameters) {
        Parameter const* other = q.mStringsParameters.FindByName(entry.second->GetName());
        ASSERT_NE(nullptr, other) << entry.second->GetName();
        EXPECT_TRUE(entry.second->HasSameValueAs(other)) << entry.second->GetName();
    }
}

void ExpectSameArtwork(CoreStrokeFixture& a, CoreStrokeFixture& b)
{
    Canvas* ca = a.GetCore().Painter().GetCanvas();
    Canvas* cb = b.GetCore().Painter().GetCanvas();
    EXPECT_EQ(ca->GetWidth(), cb->GetWidth());
    EXPECT_EQ(ca->GetHeight(), cb->GetHeight());
    EXPECT_EQ(ca->mSafeBoundary, cb->mSafeBoundary);
    LayerManager& la = a.GetLayerManager();
    LayerManager& lb = b.GetLayerManager();
    // The loop indexes both managers with one counter, so a differing count has to stop the
    // function here.
    ASSERT_EQ(la.GetLayerCount(), lb.GetLayerCount());
    for (int i = 0; i < la.GetLayerCount(); ++i) {
        SCOPED_TRACE(i);
        auto* x = dynamic_cast<LayerBitmap*>(la.GetLayerAt(i));
        auto* y = dynamic_cast<LayerBitmap*>(lb.GetLayerAt(i));
        EXPECT_EQ(x->GetType(), y->GetType());
        EXPECT_EQ(x->mName, y->mName);
        EXPECT_EQ(x->mOpacity, y->mOpacity);
        EXPECT_EQ(x->mVisible, y->mVisible);
        EXPECT_EQ(x->mBlendMode, y->mBlendMode);
        Image const* p = x->GetImage();
        Image const* q = y->GetImage();
        // Guards the memcmp below, which takes its length from the first image and would otherwise
        // read past the end of a smaller second one.
        ASSERT_EQ(p->GetWidth() * p->GetHeight(), q->GetWidth() * q->GetHeight());
        EXPECT_EQ(0, std::memcmp(p->GetPixels(), q->GetPixels(), 4u * p->GetWidth() * p->GetHeight()));
        auto* ex = dynamic_cast<LayerEditable*>(x);
        auto* ey = dynamic_cast<LayerEditable*>(y);
        // Both layers must be editable or neither, which makes it enough to test ex before using
        // ey.
        ASSERT_EQ(ex == nullptr, ey == nullptr);
        if (ex) {
            ExpectSameStroke(*ex->mpPath, *ey->mpPath);
            EXPECT_EQ(ex->mpStringBoxEditor->mScaleX, ey->mpStringBoxEditor->mScaleX);
            EXPECT_EQ(ex->mpStrokeBoxEditor->mSurfaceScale, ey->mpStrokeBoxEditor->mSurfaceScale);
        }
    }
    EXPECT_EQ(a.CanvasHash(), b.CanvasHash());
}

std::vector<Entry> SaveEntries(CoreStrokeFixture& fixture, QString const& path, int threads)
{
    // Set before the flattened image is requested, so both that step and the save run with the
    // chosen thread count. Afterwards the count goes back to the number of processors, not to
    // whatever it was before.
    omp_set_num_threads(threads);
    ArtworkFile(&fixture.GetCore().Painter())
        .SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    omp_set_num_threads(omp_get_num_procs());
    return ReadZip(path);
}

// Re-renders the editable layers as the application does (each stroke's own paint settings
// to the brush, then a final pass on the repaint thread), waits for it, writes the canvas
// as a PNG and returns the top layer's digest. The layer must hold a visible stroke, or the
// comparison would prove nothing.
QString RerenderEditableStroke(CoreStrokeFixture& fixture, QString const& png)
{
    LayerManager& layers = fixture.GetLayerManager();
    auto* layer = dynamic_cast<LayerEditable*>(layers.GetLayerAt(0));
    // ASSERT macros need a void function, so the check is an EXPECT followed by an explicit
    // return. The empty result cannot pass unnoticed, as the test has already failed.
    EXPECT_NE(layer, nullptr);
    if (!layer)
        return QString();
    CanvasCore& core = fixture.GetCore();
    core.Rerender().RepaintAllEditableLayers();
    EXPECT_TRUE(repaint_test::Settle(core.GetStrokeRepaintThread()));
    layers.SetCurrentLayer(0);
    QImage const stroke = fixture.LayerToQImage();
    int painted = 0;
    for (int y = 0; y < stroke.height(); ++y) {
        for (int x = 0; x < stroke.width(); ++x)
            painted += qAlpha(stroke.pixel(x, y)) > 0 ? 1 : 0;
    }
    EXPECT_GT(painted, 100) << png.toStdString();
    EXPECT_TRUE(fixture.WriteCanvasPng(png));
    return fixture.LayerHash();
}

} // namespace

// The second fixture starts at 32 × 32 with no layers from BuildArtwork, so whatever matches
// afterwards was read from the file. Saving it again then also covers stored data that
// ExpectSameArtwork does not look at.
TEST(ArtworkRoundTrip, ReopenKeepsEverythingTheFormatStores)
{
    CoreStrokeFixture original(64, 48, 0, 400, 300);
    BuildArtwork(original);
    QString const folder = NewFolder("roundtrip");
    std::vector<Entry> const first = SaveEntries(original, folder + "/first.vpa", omp_get_num_procs());
    WriteSeed("fuzz_artwork_path", "random_strokes.xml", first.at(0).second);

    CoreStrokeFixture reopened(32, 32, 0, 400, 300);
    ArtworkFile file(&reopened.GetCore().Painter());
    QString error;
    ASSERT_TRUE(OpenArtwork(reopened, file, folder + "/first.vpa", &error)) << error.toStdString();
    ExpectSameArtwork(original, reopened);

    // Saving the reopened artwork gives the same entries, on one thread and on all.
    std::vector<Entry> const one = SaveEntries(reopened, folder + "/one.vpa", 1);
    std::vector<Entry> const all =
        SaveEntries(reopened, folder + "/all.vpa", std::max(2, omp_get_num_procs()));
    ASSERT_EQ(first.size(), one.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].first, one[i].first);
        // Compared inside EXPECT_TRUE so that a failure prints the entry's name instead of its
        // whole content.
        EXPECT_TRUE(first[i].second == one[i].second) << first[i].first.toStdString();
        EXPECT_TRUE(one[i].second == all[i].second) << one[i].first.toStdString();
    }
}

// Every cycle saves what the previous one opened, so a rounding error in converting the resolution
// would build up or show at the end.
TEST(ArtworkRoundTrip, ResolutionStaysThroughTenCycles)
{
    CoreStrokeFixture fixture(40, 30, 0, 200, 150);
    QString const path = NewFolder("cycles") + "/cycle.vpa";
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        ArtworkFile file(&fixture.GetCore().Painter());
        file.SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
        std::vector<Entry> const entries = ReadZip(path);
        // 72 dots per inch is 72 / 0.0254 = 2834.6 dots per metre, stored as the whole number
        // 2835. Converting back gives 72.009, so the exact 72 expected after the loop needs
        // rounding on the way in.
        EXPECT_EQ(2835, QImage::fromData(entries.at(1).second).dotsPerMeterX());
        ASSERT_TRUE(OpenArtwork(fixture, file, path));
    }
    EXPECT_EQ(72.0f, fixture.GetCore().Painter().GetCanvas()->mResolution);
}

TEST(ArtworkRoundTrip, PaintedCanvasLooksTheSameAfterReopening)
{
    CoreStrokeFixture painted(320, 240, 16, 480, 360);
    PaintArtwork(painted);
    QString const dir = ScreenshotDir();
    ASSERT_TRUE(painted.WriteCanvasPng(dir + "/painted_before_save.png"));
    QString const path = NewFolder("painted") + "/painted.vpa";
    ArtworkFile(&painted.GetCore().Painter())
        .SaveArtwork(path, painted.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    WriteSeed("fuzz_artwork_archive", "painted.vpa", ReadFile(path));

    // Size and boundary differ from the painted fixture's 320 × 240 and 16, so the matching values
    // checked below must come from the file.
    CoreStrokeFixture reopened(100, 100, 0, 480, 360);
    ArtworkFile file(&reopened.GetCore().Painter());
    QString error;
    ASSERT_TRUE(OpenArtwork(reopened, file, path, &error)) << error.toStdString();
    ASSERT_TRUE(reopened.WriteCanvasPng(dir + "/painted_after_reopen.png"));
    EXPECT_EQ(ReadFile(dir + "/painted_before_save.png"), ReadFile(dir + "/painted_after_reopen.png"));
    EXPECT_EQ(16, reopened.GetCore().Painter().GetCanvas()->mSafeBoundary);
    // Has to run before the strokes are replayed, because replaying repaints the editable layers
    // and would replace the pixels that came from the file.
    ExpectSameArtwork(painted, reopened);

    // The editable stroke, replayed by the repaint thread from what was saved, paints the
    // same pixels as the original stroke replayed the same way.
    QString const original = RerenderEditableStroke(painted, dir + "/painted_rerendered_original.png");
    QString const again = RerenderEditableStroke(reopened, dir + "/painted_rerendered_after_reopen.png");
    // The digests cover the top layer alone; the PNG comparison after them covers the whole
    // composited canvas.
    EXPECT_EQ(original, again);
    EXPECT_EQ(ReadFile(dir + "/painted_rerendered_original.png"),
              ReadFile(dir + "/painted_rerendered_after_reopen.png"));
}
