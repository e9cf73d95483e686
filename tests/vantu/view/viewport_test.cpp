/*
 * Tests the viewport, which renders a canvas at one of twelve zoom levels into a picture buffer
 * and hands the changed part on for upload. Zoom and fit requests are parked until Update()
 * applies them, while Move() changes the offset at once. Update() takes the canvas's modified box,
 * redraws that area of the picture and leaves a pending box, which UploadModified() passes on and
 * clears. The offset is in canvas units: window = (canvas + offset) * scale. Besides fixed cases,
 * a random test compares the partly updated picture with a reference computed pixel by pixel, and
 * the last test runs updates on a second thread.
 */
#include "common/qt/settings.h"
#include "support/test_env.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pixel = Image::Pixel;

// A canvas shown in a window of its own.
struct View
{
    // The viewport is given pointers to the other two members, so it is declared last: it is built
    // after them and destroyed before them.
    Canvas canvas;
    RendererSoftware renderer;
    Viewport viewport;

    View(int canvasWidth, int canvasHeight, int windowWidth, int windowHeight, int screenWidth = 1440,
         int screenHeight = 900)
        : canvas(canvasWidth, canvasHeight)
        , renderer(windowWidth, windowHeight, screenWidth, screenHeight)
        , viewport(&canvas, &renderer)
    {}
};

// The canvas point under window position (wx, wy).
Coord2d<float> CanvasAt(Viewport const& v, float wx, float wy)
{
    // Inverts window = (canvas + offset) * scale. With scale 2 and offset 10, window x = 50 gives
    // 50 * 0.5 - 10 = 15.
    return Coord2d<float>{wx * v.mInverseScale - v.mOffset.x, wy * v.mInverseScale - v.mOffset.y};
}

TEST(Viewport, ScaleVectorPos)
{
    View view(64, 64, 100, 100);
    struct Row
    {
        float scale;
        int index;
    };
    // Levels run from the largest scale at index 0 to the smallest at index 11. A value between
    // two levels usually takes the larger one, as 1.2 takes 1.5 at index 3, but 0.07 goes to the
    // last index, whose level is 0.05. Values beyond either end take the end index.
    const Row rows[] = {{1.0f, 4},  {1.2f, 3},   {3.0f, 1},   {5.0f, 0},  {0.1f, 10}, {0.07f, 11}, {8.0f, 0},
                        {4.0f, 1},  {2.0f, 2},   {1.5f, 3},   {0.7f, 5},  {0.5f, 6},  {0.35f, 7},  {0.25f, 8},
                        {0.15f, 9}, {0.05f, 11}, {0.01f, 11}, {100.f, 0}, {0.6f, 5},  {0.12f, 9}};
    for (Row const& row : rows)
        EXPECT_EQ(view.viewport.GetScaleVectorPos(row.scale), row.index) << row.scale;
    // Every level maps to its own index.
    for (std::size_t i = 0; i < view.viewport.mZoomLevels.size(); ++i)
        EXPECT_EQ(view.viewport.GetScaleVectorPos(view.viewport.mZoomLevels[i]), static_cast<int>(i));
}

TEST(Viewport, BufferSizeFromTheScreen)
{
    struct Row
    {
        int screenWidth, screenHeight, maxTexture;
        int bufferWidth, bufferHeight;
    };
    // Each side is the next multiple of 256 strictly above the screen side, at least 1024 and at
    // most the texture limit. 1440 gives 1536; 2560 is already 10 * 256 and still moves up to
    // 2816, which a limit of 2048 cuts to 2048; 700 would give 768 and is raised to 1024.
    const Row rows[] = {
        {1440, 900, 16384, 1536, 1024}, {700, 700, 16384, 1024, 1024},  {2560, 1440, 16384, 2816, 1536},
        {2560, 1440, 2048, 2048, 1536}, {1024, 768, 16384, 1280, 1024}, {0, 0, 16384, 1024, 1024},
    };
    for (Row const& row : rows) {
        Canvas canvas(10, 10);
        // The 5000 x 4000 window exceeds every buffer in the table, so the window size reported
        // below must be the buffer's.
        RendererSoftware renderer(5000, 4000, row.screenWidth, row.screenHeight, 1, row.maxTexture);
        Viewport viewport(&canvas, &renderer);
        std::ostringstream what;
        what << row.screenWidth << "x" << row.screenHeight << " max " << row.maxTexture;
        EXPECT_EQ(viewport.GetBufferSize().x, row.bufferWidth) << what.str();
        EXPECT_EQ(viewport.GetBufferSize().y, row.bufferHeight) << what.str();
        EXPECT_EQ(viewport.mpViewportImage->GetWidth(), row.bufferWidth) << what.str();
        EXPECT_EQ(viewport.mpViewportImage->GetHeight(), row.bufferHeight) << what.str();
        // A window larger than the buffer is seen at the buffer's size, also by updates.
        EXPECT_EQ(viewport.GetWindowSize().x, row.bufferWidth) << what.str();
        viewport.Update();
        EXPECT_EQ(viewport.GetWindowSize().y, row.bufferHeight) << what.str();
    }
}

TEST(Viewport, StartsAtScaleOneAndNotifiesScaleChanges)
{
    View view(940, 740, 1000, 700);
    Viewport& v = view.viewport;
    EXPECT_EQ(v.mScale, 1.0f);
    EXPECT_EQ(v.mInverseScale, 1.0f);
    EXPECT_EQ(v.mZoomIndex, 4);
    EXPECT_EQ(v.mOffset.x, 0.0f);
    EXPECT_EQ(v.mOffset.y, 0.0f);

    std::vector<float> heard;
    // With true the listener is called at once with the current scale, which accounts for the
    // first 1.0 in the list.
    v.AddOnScaleChanged([&](float s) { heard.push_back(s); }, true);
    EXPECT_EQ(heard, (std::vector<float>{1.0f}));

    // Requests wait for the update; two zoom-in clicks in one pass make one step.
    v.ZoomIn();
    v.ZoomIn();
    EXPECT_EQ(v.mScale, 1.0f);
    v.Update();
    EXPECT_EQ(v.mZoomIndex, 3);
    EXPECT_EQ(v.mScale, 1.5f);
    EXPECT_EQ(v.mInverseScale, 1.0f / 1.5f);
    EXPECT_EQ(v.GetPreviousZoomIndex(), 3);
    // Wheel notches add up.
    v.ZoomSteps(1);
    v.ZoomSteps(2);
    v.Update();
    EXPECT_EQ(v.mZoomIndex, 6);
    // Out-of-range indices are clamped; zooming past the ends does nothing.
    v.SetScaleVectorPos(99);
    v.Update();
    EXPECT_EQ(v.mZoomIndex, 11);
    v.ZoomOut();
    v.Update();
    EXPECT_EQ(v.mZoomIndex, 11);
    v.SetScaleVectorPos(-5);
    v.Update();
    EXPECT_EQ(v.mZoomIndex, 0);
    v.ZoomIn();
    v.Update();
    EXPECT_EQ(v.mZoomIndex, 0);
    v.SetScale(1.2f); // between levels: the larger one
    v.Zoom100();      // the newer request of the same kind wins
    v.Update();
    EXPECT_EQ(v.mScale, 1.0f);
    // One entry per real change. The two passes that tried to zoom past an end add nothing, and
    // neither does the replaced request for 1.2.
    EXPECT_EQ(heard, (std::vector<float>{1.0f, 1.5f, 0.5f, 0.05f, 8.0f, 1.0f}));
}

TEST(Viewport, FitToWindow)
{
    struct Row
    {
        int canvasWidth, canvasHeight, boundary, windowWidth, windowHeight;
        int index;
        float offsetX, offsetY;
    };
    // The level is chosen by the artwork, the canvas less the boundary on both sides (940 - 140 =
    // 800), but the offset centres the whole canvas: (1000 - 940) / 2 = 30 and (700 - 740) / 2 =
    // -20. Away from scale 1 the window margin is divided by the scale; in the last row 30000 *
    // 0.05 = 1500 is wider than the window, so x is -250 / 0.05 = -5000.
    const Row rows[] = {
        // Only the artwork inside the boundary must fit (1000 > 800, 700 > 600).
        {940, 740, 70, 1000, 700, 4, 30.0f, -20.0f},
        // 800 is not greater than 800: 0.7 fits.
        {940, 740, 70, 800, 600, 5, (800.0f - 658.0f) * 0.5f / 0.7f, (600.0f - 518.0f) * 0.5f / 0.7f},
        // Never zooms in.
        {100, 100, 0, 3000, 2000, 4, 1450.0f, 950.0f},
        // Nothing fits: the smallest level in full.
        {30000, 100, 0, 1000, 700, 11, (1000.0f - 1500.0f) * 0.5f / 0.05f, (700.0f - 5.0f) * 0.5f / 0.05f},
    };
    for (Row const& row : rows) {
        // The large screen yields a 3072 x 2048 buffer. A smaller one would cut the 3000 x 2000
        // window down and shift the expected offsets.
        View view(row.canvasWidth, row.canvasHeight, row.windowWidth, row.windowHeight, 3000, 2000);
        Viewport& v = view.viewport;
        view.canvas.mSafeBoundary = row.boundary;
        // No row expects index 1, so each fit really changes the scale and the listener must hear
        // exactly one value.
        v.SetScaleVectorPos(1); // start elsewhere
        v.Update();
        std::vector<float> heard;
        v.AddOnScaleChanged([&](float s) { heard.push_back(s); }, false);
        v.FitToWindow();
        v.Update();
        std::ostringstream what;
        what << row.canvasWidth << "x" << row.canvasHeight << " in " << row.windowWidth << "x"
             << row.windowHeight;
        EXPECT_EQ(v.mZoomIndex, row.index) << what.str();
        EXPECT_EQ(v.GetPreviousZoomIndex(), row.index) << what.str();
        EXPECT_EQ(v.mScale, v.mZoomLevels[static_cast<std::size_t>(row.index)]) << what.str();
        EXPECT_EQ(v.mInverseScale, 1.0f / v.mScale) << what.str();
        EXPECT_NEAR(v.mOffset.x, row.offsetX, 1e-3f) << what.str();
        EXPECT_NEAR(v.mOffset.y, row.offsetY, 1e-3f) << what.str();
        EXPECT_EQ(heard, (std::vector<float>{v.mScale})) << what.str();
        // The next zoom step starts from the fitted level.
        v.ZoomOut();
        v.Update();
        // At index 11 there is no smaller level, so the fitted view stays where it is.
        EXPECT_EQ(v.mZoomIndex, std::min(row.index + 1, 11)) << what.str();
    }
}

// At least a quarter of the window stays covered along each axis: the canvas's near edge may go no
// further than 750 of 1000 and its far edge no lower than 250, with 525 and 175 for a height of
// 700. The limits hold in window pixels, hence the multiplication by mScale. No Update() is
// needed, since Move() applies and clamps directly.
TEST(Viewport, PanningStopsAtAQuarterOfTheWindow)
{
    View view(940, 740, 1000, 700);
    Viewport& v = view.viewport;
    v.StartMoving();
    v.Move(10000, 0, 0, 0);
    EXPECT_FLOAT_EQ(v.mOffset.x * v.mScale, 750.0f); // left edge at x = 750
    // Starts from the clamped offset of 750, not from the 10000 asked for; an overshoot is not
    // remembered.
    v.Move(-20000, 0, 0, 0);
    EXPECT_FLOAT_EQ((v.mOffset.x + 940.0f) * v.mScale, 250.0f); // right edge at x = 250
    v.Move(0, 5000, 0, 0);
    EXPECT_FLOAT_EQ(v.mOffset.y * v.mScale, 525.0f);
    v.Move(0, -9000, 0, 0);
    EXPECT_FLOAT_EQ((v.mOffset.y + 740.0f) * v.mScale, 175.0f);
    v.EndMoving();

    // Inside the limits the movement is divided by the scale.
    View zoomed(940, 740, 1000, 700);
    Viewport& z = zoomed.viewport;
    z.SetScaleVectorPos(2); // scale 2
    z.Update();
    Coord2d<float> const before = z.mOffset;
    // The arguments are the new and then the previous pointer position, so the drag is (20, -12)
    // window pixels, which is (10, -6) canvas units at scale 2.
    z.Move(30, -12, 10, 0);
    EXPECT_FLOAT_EQ(z.mOffset.x, before.x + 10.0f);
    EXPECT_FLOAT_EQ(z.mOffset.y, before.y - 6.0f);
}

TEST(Viewport, ZoomKeepsTheCanvasPointAtTheWindowCentre)
{
    View view(4000, 3000, 1000, 700);
    Viewport& v = view.viewport;
    v.StartMoving();
    v.Move(-1234, -987, 0, 0);
    v.EndMoving();
    v.Update();
    // Each step goes from the level before; the point stays put as long as no limit acts.
    int const steps[] = {-1, -1, 1, 1, 1, 1, -3};
    for (int step : steps) {
        Coord2d<float> const before = CanvasAt(v, 500.0f, 350.0f);
        int const index = v.mZoomIndex;
        v.ZoomSteps(step);
        v.Update();
        // Makes sure the step was not clamped at an end; an unchanged view would pass the
        // comparison below without testing anything.
        ASSERT_EQ(v.mZoomIndex, index + step);
        Coord2d<float> const after = CanvasAt(v, 500.0f, 350.0f);
        EXPECT_NEAR(after.x, before.x, 1e-2f) << "to scale " << v.mScale;
        EXPECT_NEAR(after.y, before.y, 1e-2f) << "to scale " << v.mScale;
    }

    // A canvas that is small in the window is centred instead.
    View small(200, 100, 1000, 700);
    small.viewport.ZoomIn(); // 1.5: 300 x 150, at most 1000 / 2.5 and 700 / 2.5
    small.viewport.Update();
    EXPECT_FLOAT_EQ(small.viewport.mOffset.x, (1000.0f / 1.5f - 200.0f) * 0.5f);
    EXPECT_FLOAT_EQ(small.viewport.mOffset.y, (700.0f / 1.5f - 100.0f) * 0.5f);
}

// The one screen-to-canvas conversion, for a view given by scale and offset and for the
// view's own (after a zoom and a pan it follows them, and it agrees with drawing's inverse).
TEST(Viewport, CanvasFromScreen)
{
    struct Case
    {
        float scale;
        Coord2d<float> offset;
        Coord2d<float> screen;
        Coord2d<float> canvas;
    };
    // Screen position divided by scale, minus offset: 50 / 2 - 10 = 15 and 30 / 2 + 5 = 20. The
    // last row leaves its divisions to the compiler so that it rounds in the same float type, as
    // the comparison is exact.
    Case const cases[] = {
        {1.0f, {0.0f, 0.0f}, {12.0f, 34.0f}, {12.0f, 34.0f}},
        {2.0f, {10.0f, -5.0f}, {50.0f, 30.0f}, {15.0f, 20.0f}},
        {0.5f, {-100.0f, 40.0f}, {25.0f, 10.0f}, {150.0f, -20.0f}},
        {4.0f, {0.25f, 0.75f}, {-2.0f, 3.0f}, {-0.75f, 0.0f}},
        {0.1f, {0.0f, 0.0f}, {1.0f, 2.0f}, {1.0f / 0.1f, 2.0f / 0.1f}},
    };
    for (Case const& c : cases) {
        Coord2d<float> const canvas = Viewport::CanvasFromScreen(c.screen, c.scale, c.offset);
        EXPECT_EQ(canvas.x, c.canvas.x) << "scale " << c.scale;
        EXPECT_EQ(canvas.y, c.canvas.y) << "scale " << c.scale;
    }

    View view(4000, 3000, 1000, 700);
    Viewport& v = view.viewport;
    v.StartMoving();
    v.Move(-321, -123, 0, 0);
    v.EndMoving();
    // Step 0 checks the pan alone; the others move on to indices 2 and 5.
    for (int step : {0, -2, 3}) {
        v.ZoomSteps(step);
        v.Update();
        for (Coord2d<float> const screen : {Coord2d<float>{0.0f, 0.0f}, Coord2d<float>{500.0f, 350.0f}}) {
            Coord2d<float> const canvas = v.CanvasFromScreen(screen);
            Coord2d<float> const drawn = CanvasAt(v, screen.x, screen.y);
            // A tolerance is needed here because CanvasAt multiplies by the rounded mInverseScale
            // instead of dividing by the scale.
            EXPECT_NEAR(canvas.x, drawn.x, 1e-2f) << "scale " << v.mScale;
            EXPECT_NEAR(canvas.y, drawn.y, 1e-2f) << "scale " << v.mScale;
        }
    }
}

TEST(Viewport, CenterAfterAWindowResize)
{
    View view(400, 300, 1000, 700);
    Viewport& v = view.viewport;
    // The renderer gets its new size before the viewport is told, so both agree when the view is
    // centred. The axes are independent: x becomes (800 - 400) / 2 = 200, while y keeps its 0
    // because 200 is less than the canvas height of 300.
    view.renderer.mWidth = 800;
    view.renderer.mHeight = 200; // narrower than the canvas: y stays
    v.OnWindowResized(800, 200);
    v.Update();
    EXPECT_FLOAT_EQ(v.mOffset.x, 200.0f);
    EXPECT_FLOAT_EQ(v.mOffset.y, 0.0f);
    EXPECT_EQ(v.GetWindowSize().x, 800);
    EXPECT_EQ(v.GetWindowSize().y, 200);
}

TEST(Viewport, BrushIconModeAndItsRestore)
{
    View view(940, 740, 1000, 700);
    Viewport& v = view.viewport;
    Canvas icon(256, 256);
    icon.GetImage()->Fill(Pixel{0, 0, 0, 255});
    // Two opposite corners get colours of their own, so the picture can be checked for exact
    // position and extent.
    icon.GetImage()->GetPixels()[0] = Pixel{255, 0, 0, 255};
    icon.GetImage()->GetPixels()[255 * 256 + 255] = Pixel{0, 255, 0, 255};

    // An earlier view at scale 0.7 with a fractional offset.
    v.SetScale(0.7f);
    v.Update();
    v.StartMoving();
    v.Move(37, -21, 0, 0);
    v.EndMoving();
    Coord2d<float> const earlier = v.mOffset;
    // Without a fractional part the truncation expected at the end could not be told from a plain
    // restore.
    ASSERT_NE(earlier.x, std::trunc(earlier.x));

    // The icon canvas is set before the mode is switched on, because the mode centres the current
    // canvas at once: (1000 - 256) / 2 = 372 and (700 - 256) / 2 = 222, already visible before
    // Update().
    v.SetCanvas(&icon);
    v.SetBrushIconMode(true);
    EXPECT_EQ(v.mOffset.x, 372.0f);
    EXPECT_EQ(v.mOffset.y, 222.0f);
    v.Update();
    EXPECT_EQ(v.mScale, 1.0f);
    EXPECT_EQ(v.mOffset.x, 372.0f);
    EXPECT_EQ(v.mOffset.y, 222.0f);
    Image const& picture = *v.mpViewportImage;
    int const stride = picture.GetWidth();
    EXPECT_EQ(picture.GetPixels()[372 + 222 * stride], (Pixel{255, 0, 0, 255}));
    // The last icon pixel is at 372 + 255 = 627 and 222 + 255 = 477.
    EXPECT_EQ(picture.GetPixels()[627 + 477 * stride], (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(picture.GetPixels()[371 + 222 * stride], v.GetBackgroundColor());

    // Only 1 is allowed meanwhile.
    v.ZoomIn();
    v.SetScale(2.0f);
    v.ZoomSteps(3);
    v.Update();
    EXPECT_EQ(v.mScale, 1.0f);
    EXPECT_EQ(v.mZoomIndex, 4);

    // Same order on the way back: first the canvas, then the mode. The earlier scale returns with
    // Update(), the offset cut to whole canvas units.
    v.SetCanvas(&view.canvas);
    v.SetBrushIconMode(false);
    v.Update();
    EXPECT_EQ(v.mScale, 0.7f);
    EXPECT_EQ(v.mOffset.x, std::trunc(earlier.x));
    EXPECT_EQ(v.mOffset.y, std::trunc(earlier.y));
    EXPECT_FALSE(v.IsBrushIconMode());
}

TEST(Viewport, EndMovingRecopiesTheWholeCanvasArea)
{
    View view(300, 200, 400, 300);
    Viewport& v = view.viewport;
    v.SetScale(0.5f);
    v.Update();
    // Passing no callback discards the pending box, so the next upload reports only what follows.
    v.UploadModified(nullptr);
    v.StartMoving();
    v.Update(); // while moving, every update copies the whole canvas area
    BoundingBox<int> box;
    EXPECT_TRUE(v.UploadModified([&](Image const&, BoundingBox<int> const& b) { box = b; }));
    // The offset is scaled and then truncated to whole window pixels. At scale 0.5 the 300 x 200
    // canvas covers 150 x 100 of them, so its last column is ox + 149 and its last row oy + 99.
    int const ox = static_cast<int>(v.mOffset.x * 0.5f);
    int const oy = static_cast<int>(v.mOffset.y * 0.5f);
    EXPECT_LE(box.x0, ox);
    EXPECT_LE(box.y0, oy);
    EXPECT_GE(box.x1, ox + 149);
    EXPECT_GE(box.y1, oy + 99);
    v.EndMoving();
    // Zoomed-out pictures use nearest samples during a drag and averages at rest. Ending the drag
    // therefore marks the whole canvas modified, or the coarse pixels would stay until something
    // else touched them.
    EXPECT_EQ(view.canvas.GetImage()->GetModifiedBox(), (BoundingBox<int>{0, 0, 299, 199}));
    v.Update();
    // Cleared so that the box from the first upload cannot satisfy the checks below.
    box = BoundingBox<int>();
    EXPECT_TRUE(v.UploadModified([&](Image const&, BoundingBox<int> const& b) { box = b; }));
    EXPECT_LE(box.x0, ox);
    EXPECT_GE(box.x1, ox + 149);
    EXPECT_FALSE(view.canvas.GetImage()->IsModified());
}

TEST(Viewport, UploadModifiedHandsTheBoxOnceAndKeepsItOnFailure)
{
    View view(100, 80, 200, 150);
    Viewport& v = view.viewport;
    v.Update();
    v.UploadModified(nullptr);
    EXPECT_FALSE(v.UploadModified([](Image const&, BoundingBox<int> const&) { FAIL(); }));

    // A changed canvas pixel reaches the picture with a margin of 2.
    view.canvas.GetImage()->GetPixels()[10 + 20 * 100] = Pixel{1, 2, 3, 255};
    // Writing through GetPixels() records nothing, so the change has to be announced or Update()
    // would not copy it.
    view.canvas.GetImage()->AddModifiedRect(BoundingBox<int>{10, 20, 10, 20});
    v.Update();
    // The pending box is cleared only after the callback returns. When it throws, as a failed
    // texture upload might, the same area is offered again by the next call.
    EXPECT_THROW(
        v.UploadModified([](Image const&, BoundingBox<int> const&) { throw std::runtime_error("gl"); }),
        std::runtime_error);
    BoundingBox<int> box;
    Pixel seen{};
    EXPECT_TRUE(v.UploadModified([&](Image const& image, BoundingBox<int> const& b) {
        box = b;
        seen = image.GetPixels()[10 + 20 * image.GetWidth()];
    }));
    // At scale 1 and offset 0 window and canvas coordinates are equal, so (10, 20) widened by 2
    // gives this box.
    EXPECT_EQ(box, (BoundingBox<int>{8, 18, 12, 22}));
    EXPECT_EQ(seen, (Pixel{1, 2, 3, 255}));
    EXPECT_FALSE(v.UploadModified(nullptr));
}

// ------------------------------------------------------------------------------------
// Property: after any sequence of canvas changes and view changes, the picture inside the
// window equals a render of the whole view made from scratch, pixel by pixel, from the
// view mapping: background, and inside the canvas area the canvas sampled at
// (window - integer offset) / scale (nearest while moving or magnified; a 2 x 2 box of
// samples 1 or 2 apart when zoomed out).

Pixel Sample(Image const& canvas, int x, int y)
{
    // Does no range check; callers clamp or test x and y first.
    return canvas.GetPixels()[x + y * canvas.GetWidth()];
}

// Derives one window pixel from the view's scale, offset and moving flag alone, keeping no state
// between calls. That makes it independent of which areas the viewport chose to redraw. Its
// truncations and float types are part of the expected result; changing one shifts edges by a
// pixel and the property test fails.
Pixel ReferencePixel(Viewport const& v, Image const& canvas, int x, int y)
{
    float const s = v.mScale;
    float const r = v.mInverseScale;
    int const cw = canvas.GetWidth();
    int const ch = canvas.GetHeight();
    int const ox = static_cast<int>(v.mOffset.x * s);
    int const oy = static_cast<int>(v.mOffset.y * s);
    // The edge is where the last canvas column begins, not where it ends. For 301 columns at scale
    // 2 and ox = 0 it is 600, so column 300 fills one window column and 601 is already background.
    int const right = static_cast<int>(static_cast<float>(ox) + static_cast<float>(cw - 1) * s);
    int const bottom = static_cast<int>(static_cast<float>(oy) + static_cast<float>(ch - 1) * s);
    if (x < ox || x > right || y < oy || y > bottom)
        return v.GetBackgroundColor();
    if (s == 1.0f)
        return Sample(canvas, x - ox, y - oy);
    float const col = static_cast<float>(x - ox) * r;
    float const row = static_cast<float>(y - oy) * r;
    // The clamp matters because truncation towards zero can move the far edge into the window.
    // With 203 rows, scale 0.05 and oy = -11, the bottom is -11 + 10.1 = -0.9, cut to 0, and
    // window row 0 maps to canvas row 220. A moving view then shows row 202.
    if (v.mMoving || s > 1.0f)
        return Sample(canvas, std::min(static_cast<int>(col), cw - 1),
                      std::min(static_cast<int>(row), ch - 1));
    // The same overshoot at rest counts as background instead of repeating the last row or column.
    if (!(col < static_cast<float>(cw)) || !(row < static_cast<float>(ch)))
        return v.GetBackgroundColor();
    int const m = static_cast<int>(col);
    int const g = static_cast<int>(row);
    // Both limits sit a little off the round values so that rounding in 1 / scale cannot flip the
    // choice: scale 0.25 has r = 4 and takes samples 2 apart, 0.7 has r = 1.43 and takes samples 1
    // apart.
    int const d = r > 3.95f ? 2 : (r > 1.05f ? 1 : 0);
    if (d == 0)
        return Sample(canvas, m, g);
    // Strictly greater: with d = 1, column 1 still repeats itself and column 2 is the first to be
    // averaged with its left neighbour. The same goes for rows.
    bool const colOk = m > d;
    bool const rowOk = g > d;
    // A missing neighbour is replaced by the centre sample, so the sum always has four terms and
    // the edge does not darken.
    const Pixel p[4] = {Sample(canvas, m, g), colOk ? Sample(canvas, m - d, g) : Sample(canvas, m, g),
                        rowOk ? Sample(canvas, m, g - d) : Sample(canvas, m, g),
                        colOk && rowOk ? Sample(canvas, m - d, g - d) : Sample(canvas, m, g)};
    Pixel out;
    // The channels add up as int, at most 1020, and the division drops the remainder: a sum of 7
    // gives 1.
    out.r = static_cast<unsigned char>((p[0].r + p[1].r + p[2].r + p[3].r) / 4);
    out.g = static_cast<unsigned char>((p[0].g + p[1].g + p[2].g + p[3].g) / 4);
    out.b = static_cast<unsigned char>((p[0].b + p[1].b + p[2].b + p[3].b) / 4);
    out.a = static_cast<unsigned char>((p[0].a + p[1].a + p[2].a + p[3].a) / 4);
    return out;
}

// Empty when equal, else the first difference.
std::string CompareWithReference(Viewport const& v, Image const& canvas)
{
    Image const& picture = *v.mpViewportImage;
    // Only the window is compared. The buffer is usually larger, and its own width, not the
    // window's, is the row stride.
    Coord2d<int> const window = v.GetWindowSize();
    for (int y = 0; y < window.y; ++y)
        for (int x = 0; x < window.x; ++x) {
            const Pixel got = picture.GetPixels()[x + y * picture.GetWidth()];
            const Pixel want = ReferencePixel(v, canvas, x, y);
            if (got != want) {
                std::ostringstream out;
                out << "window pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << ","
                    << int(got.b) << "," << int(got.a) << " but should be " << int(want.r) << ","
                    << int(want.g) << "," << int(want.b) << "," << int(want.a) << " (scale " << v.mScale
                    << ", offset " << v.mOffset.x << "," << v.mOffset.y << (v.mMoving ? ", moving" : "")
                    << ")";
                return out.str();
            }
        }
    return std::string();
}

void PaintRandomRect(Canvas& canvas, std::mt19937& rng)
{
    Image& image = *canvas.GetImage();
    int const w = image.GetWidth();
    int const h = image.GetHeight();
    int const x0 = static_cast<int>(rng() % w);
    int const y0 = static_cast<int>(rng() % h);
    // About one rectangle in three is at most 2 pixels wide, which tries the margins around small
    // changes; the others reach up to 60. Width and height are drawn separately, so thin strips
    // occur too.
    int const x1 = std::min(w - 1, x0 + static_cast<int>(rng() % (rng() % 3 == 0 ? 2 : 60)));
    int const y1 = std::min(h - 1, y0 + static_cast<int>(rng() % (rng() % 3 == 0 ? 2 : 40)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            unsigned char const a = static_cast<unsigned char>(rng());
            Pixel& p = image.GetPixels()[x + y * w];
            // Each channel is taken modulo a + 1 and so never exceeds alpha, as premultiplied
            // pixels require. With a = 0 the modulus is 1 and the pixel is fully clear.
            p = Pixel{static_cast<unsigned char>(rng() % (a + 1)),
                      static_cast<unsigned char>(rng() % (a + 1)),
                      static_cast<unsigned char>(rng() % (a + 1)), a};
        }
    // Must cover exactly the painted pixels. A smaller box would leave stale picture pixels, and
    // the comparison would blame the viewport.
    image.AddModifiedRect(BoundingBox<int>{x0, y0, x1, y1});
}

TEST(ViewportProperty, PartialUpdatesEqualAFullRenderAtEveryZoomAndWhileMoving)
{
    // The fixed seed repeats the same sequence, so a reported level and step can be reached again.
    std::mt19937 rng(6110);
    // The odd sizes keep canvas and window edges off even multiples of the scales, and the canvas
    // is larger than the window, so clipping is exercised from the start.
    View view(301, 203, 257, 191, 257, 191);
    Viewport& v = view.viewport;
    for (int i = 0; i < 4; ++i)
        PaintRandomRect(view.canvas, rng);
    v.Update();
    ASSERT_EQ(CompareWithReference(v, *view.canvas.GetImage()), "");

    int checks = 0;
    for (int level = 0; level < 12; ++level) {
        v.SetScaleVectorPos(level);
        v.Update();
        ASSERT_EQ(v.mZoomIndex, level);
        ASSERT_EQ(CompareWithReference(v, *view.canvas.GetImage()), "") << "level " << level;
        for (int step = 0; step < 30; ++step) {
            // Half of the steps paint, two in ten drag, and one in ten each resizes the window,
            // centres the view or changes a single pixel.
            unsigned const action = rng() % 10;
            if (action < 5) {
                int const n = 1 + static_cast<int>(rng() % 3);
                for (int k = 0; k < n; ++k)
                    PaintRandomRect(view.canvas, rng);
            } else if (action < 7) {
                // A drag over a few passes, the canvas changing meanwhile.
                v.StartMoving();
                int const passes = 1 + static_cast<int>(rng() % 3);
                for (int k = 0; k < passes; ++k) {
                    int const dx = static_cast<int>(rng() % 41) - 20;
                    int const dy = static_cast<int>(rng() % 41) - 20;
                    // Only the difference to (100, 100) counts, so each pass pans by -20 to 20
                    // window pixels per axis.
                    v.Move(100 + dx, 100 + dy, 100, 100);
                    PaintRandomRect(view.canvas, rng);
                    v.Update();
                    // Checked before EndMoving(), while the reference still expects nearest
                    // samples; the comparison after the branch then covers the change back to
                    // averages.
                    ASSERT_EQ(CompareWithReference(v, *view.canvas.GetImage()), "") << "level " << level;
                    ++checks;
                }
                v.EndMoving();
            } else if (action == 7) {
                // OnWindowResized() is deliberately not called here: the following Update() has to
                // notice the new size from the renderer.
                view.renderer.mWidth = 120 + static_cast<int>(rng() % 200);
                view.renderer.mHeight = 90 + static_cast<int>(rng() % 150);
            } else if (action == 8) {
                v.Center();
            } else {
                // A one-pixel change.
                Image& image = *view.canvas.GetImage();
                int const x = static_cast<int>(rng() % image.GetWidth());
                int const y = static_cast<int>(rng() % image.GetHeight());
                image.GetPixels()[x + y * image.GetWidth()] = Pixel{255, 255, 255, 255};
                image.AddModifiedRect(BoundingBox<int>{x, y, x, y});
            }
            v.Update();
            ASSERT_EQ(v.mZoomIndex, level);
            ASSERT_EQ(CompareWithReference(v, *view.canvas.GetImage()), "")
                << "level " << level << " step " << step;
            ++checks;
        }
    }
    // 12 levels with 30 steps make 360 checks without any drag, so a larger count shows that the
    // moving view was compared too.
    EXPECT_GT(checks, 360);
}

// ------------------------------------------------------------------------------------
// Overlay and settings

QRgb PixelAt(QImage const& image, int x, int y)
{
    return image.pixel(x, y);
}

TEST(Viewport, SafeBoundaryOverlay)
{
    View view(940, 740, 1000, 700);
    Viewport& v = view.viewport;
    view.canvas.mSafeBoundary = 70;
    v.FitToWindow();
    v.Update(); // scale 1, offset (30, -20): artwork rectangle (100, 50) - (899, 649)
    ASSERT_EQ(v.mScale, 1.0f);

    struct Probe
    {
        int x, y;
        char const* where;
    };
    // The canvas spans x 30 to 969 and y -20 to 719 in the window. These points lie inside it but
    // outside the artwork rectangle, one on each side.
    const Probe bands[] = {{500, 20, "top"}, {500, 690, "bottom"}, {50, 300, "left"}, {950, 300, "right"}};
    const Probe outline[] = {{500, 50, "top"}, {899, 300, "right"}, {500, 649, "bottom"}, {100, 300, "left"}};
    // x = 10 and x = 985 lie beyond the canvas, where the overlay must not paint, just as it must
    // not paint on the artwork itself.
    const Probe untouched[] = {
        {500, 300, "inside"}, {10, 300, "left of the canvas"}, {985, 300, "right of it"}};

    // Turning the boundary off does not stop the drawing. The margin is then covered with opaque
    // 110 grey, the same grey the view shows outside the canvas, and the outline is drawn in both
    // states.
    for (bool shown : {true, false}) {
        v.SetShowSafeBoundary(shown);
        QImage image(1000, 700, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0, 0, 0));
        {
            QPainter painter(&image);
            v.DrawSafeBoundary(&painter);
        }
        for (Probe const& p : bands) {
            const QColor c = QColor::fromRgb(PixelAt(image, p.x, p.y));
            if (shown) {
                // #666666 at alpha 0.8 over black.
                EXPECT_NEAR(c.red(), 0x66 * 0.8, 1.5) << p.where;
                EXPECT_NEAR(c.green(), 0x66 * 0.8, 1.5) << p.where;
            } else {
                EXPECT_EQ(c, QColor(110, 110, 110)) << p.where;
            }
        }
        for (Probe const& p : outline)
            EXPECT_EQ(QColor::fromRgb(PixelAt(image, p.x, p.y)), QColor(180, 180, 180)) << p.where << " side";
        for (Probe const& p : untouched)
            EXPECT_EQ(QColor::fromRgb(PixelAt(image, p.x, p.y)), QColor(0, 0, 0)) << p.where;
    }

    // The picture as the canvas widget shows it: the view picture with the overlay on top.
    v.SetShowSafeBoundary(true);
    view.canvas.GetImage()->FillCheckerboard(40, Pixel{200, 120, 40, 255}, Pixel{30, 60, 90, 255});
    // The fill's pixels must reach the picture through the next Update(), so the whole canvas is
    // reported as modified.
    view.canvas.GetImage()->AddModifiedRect(BoundingBox<int>{0, 0, 939, 739});
    v.Update();
    // The box is inclusive, so 0 to 999 by 0 to 699 cuts the 1000 x 700 window out of the larger
    // buffer.
    QImage shown = qimage_from_image(*v.mpViewportImage, BoundingBox<int>{0, 0, 999, 699});
    ASSERT_FALSE(shown.isNull());
    {
        QPainter painter(&shown);
        v.DrawSafeBoundary(&painter);
    }
    const QString path = QDir(vz_test::ScratchDir()).filePath("safe_boundary_overlay.png");
    ASSERT_TRUE(shown.save(path));
    // Reading the file back checks the saved result; PNG is lossless, so exact colours can be
    // expected.
    const QImage back(path);
    EXPECT_EQ(QColor::fromRgb(back.pixel(500, 50)), QColor(180, 180, 180));
    EXPECT_EQ(QColor::fromRgb(back.pixel(10, 300)), QColor(110, 110, 110));
    EXPECT_EQ(QColor::fromRgb(back.pixel(170, 90)), QColor(200, 120, 40)); // canvas (140, 110)
}

TEST(Viewport, SafeBoundaryVisibilityAndSettings)
{
    View view(100, 100, 200, 200);
    Viewport& v = view.viewport;
    EXPECT_TRUE(v.GetShowSafeBoundary());
    EXPECT_EQ(v.GetSafeBoundaryColor().name(), QString("#666666"));
    EXPECT_NEAR(v.GetSafeBoundaryColor().alphaF(), 0.8, 1e-2);

    std::vector<bool> heard;
    v.AddOnShowSafeBoundaryChanged([&](bool b) { heard.push_back(b); }, true);
    v.SetShowSafeBoundary(true); // no change: nothing
    v.Update();
    // Clears what the first update left, so the upload reported further down can only come from
    // the visibility change; the canvas itself is not touched in between.
    v.UploadModified(nullptr);
    v.SetShowSafeBoundary(false);
    v.Update();
    EXPECT_TRUE(v.UploadModified(nullptr)); // a full redraw
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));

    {
        Settings settings;
        settings.setValue("safe_boundary/color", "no colour at all");
        // Opacity is limited to 0 to 100 and works in reverse: 150 becomes 100 and alpha 0, while
        // -20 below becomes 0 and alpha 1. An unreadable colour keeps the one in use, and each
        // value is handled separately, so the bad colour does not block the others.
        settings.setValue("safe_boundary/opacity", "150");
        settings.setValue("safe_boundary/visible", "1");
    }
    v.LoadSettings();
    EXPECT_EQ(v.GetSafeBoundaryColor().name(), QString("#666666"));
    EXPECT_EQ(v.GetSafeBoundaryColor().alphaF(), 0.0);
    // Loading goes through the same notification as the setter: visibility was off, the stored 1
    // turns it on, and the listener hears it.
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
    {
        Settings settings;
        settings.setValue("safe_boundary/color", "#102030");
        settings.setValue("safe_boundary/opacity", "-20");
    }
    v.LoadSettings();
    EXPECT_EQ(v.GetSafeBoundaryColor().name(), QString("#102030"));
    EXPECT_EQ(v.GetSafeBoundaryColor().alphaF(), 1.0);
    {
        // The settings outlive this test, so the group is removed to let later viewports start
        // from their defaults.
        Settings settings;
        settings.remove("safe_boundary");
    }
}

// ------------------------------------------------------------------------------------
// Concurrency: the stroke-repaint thread updates while the GUI thread parks requests,
// pans and uploads. Meant for ThreadSanitizer.

TEST(Viewport, UpdateOnAnotherThreadWhileTheGuiThreadUsesTheView)
{
    View view(640, 480, 500, 400);
    Viewport& v = view.viewport;
    // Atomic because the repaint thread sets it while this thread polls it; a plain bool would
    // itself be a data race.
    std::atomic<bool> done{false};
    std::thread repaint([&] {
        for (int i = 0; i < 300; ++i)
            v.Update();
        done = true;
    });
    int uploads = 0;
    int i = 0;
    while (!done) {
        // Cycles through requests that wait for an update, a pan that acts at once and a
        // visibility change, each followed by an upload attempt, so every kind of call can overlap
        // a running Update().
        switch (i++ % 6) {
            case 0:
                v.ZoomIn();
                break;
            case 1:
                v.ZoomOut();
                break;
            case 2:
                v.SetScaleVectorPos(i % 12);
                break;
            case 3:
                v.Move(i % 7, 3, 2, i % 5);
                break;
            case 4:
                v.FitToWindow();
                break;
            default:
                v.SetShowSafeBoundary(i % 4 == 0);
                break;
        }
        uploads += v.UploadModified([](Image const& image, BoundingBox<int> const& box) {
            // An assertion that fails in here leaves only the callback, not the test; the loop
            // goes on and the failure is still recorded.
            ASSERT_FALSE(box.IsEmpty());
            ASSERT_LT(box.x1, image.GetWidth());
        });
    }
    // The join must come before the view goes out of scope, since the thread uses it by reference.
    repaint.join();
    // Requests parked after the thread's last pass are still waiting. This update applies them, so
    // the picture and the scale and offset used by the reference belong to the same view.
    v.Update();
    EXPECT_EQ(CompareWithReference(v, *view.canvas.GetImage()), "");
    EXPECT_GE(uploads, 0);
}

} // namespace
