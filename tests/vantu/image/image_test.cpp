/*
 * Exercises Image as a pixel buffer with two ways of telling others about changes. Resize and
 * AddModifiedRect extend a modified box and pass each clipped rectangle to the listeners, while
 * Fill, DrawLine and CopyRegion write pixels without marking anything. An armed before-change hook
 * is separate: it runs once, ahead of the first change, and sees the old pixels. Most tests
 * therefore call ResetModified or arm the hook only after their setup, since setup itself marks
 * the image or sets off the hook. Size checks come last among the plain image tests, because a
 * failed Resize must leave both pixels and state alone.
 */
#include "vantu/image/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using Box = BoundingBox<int>;
using Px = ColorAucP;

// Every listener call of an image, in order.
struct ListenerLog
{
    std::vector<Box> boxes;
    // The lambda keeps a plain pointer to this log. The log must stay at its address, and must
    // live for as long as the image can still report to it.
    Image::OnModifiedFunction Listener()
    {
        return [this](Box const& b) { boxes.push_back(b); };
    }
};

// Takes a const image, so reading goes through the const GetPixels, which does not run an armed
// before-change hook. There is no range check.
Px At(Image const& img, int x, int y)
{
    return img.GetPixels()[x + y * img.GetWidth()];
}

// Fills every pixel with a distinct value so that copies and stray writes show.
void FillPattern(Image& img, unsigned char seed)
{
    // Red wraps after 256 pixels and green then counts the wraps, which keeps pixels distinct.
    // Blue holds the seed and tells two images apart. The writable GetPixels runs an armed hook,
    // so fill before arming.
    for (int i = 0; i < img.GetCount(); ++i)
        img.GetPixels()[i] = Px{static_cast<unsigned char>(i + seed), static_cast<unsigned char>(i >> 8),
                                static_cast<unsigned char>(seed), 255};
}

// A copy of the buffer for comparing before and after. It also works on an empty image, where the
// null pointer plus 0 gives an empty range.
std::vector<Px> Pixels(Image const& img)
{
    return std::vector<Px>(img.GetPixels(), img.GetPixels() + img.GetCount());
}

} // namespace

// Used by GoogleTest in failure messages and by the SCOPED_TRACE lines that print a box. It is
// static so that this definition stays local to the file.
static void PrintTo(BoundingBox<int> const& b, std::ostream* os)
{
    *os << "(" << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << ")";
}

// Casting to int prints 65 as 65 and not as the letter A.
static void PrintTo(ColorAucP const& c, std::ostream* os)
{
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

TEST(ImageTest, EmptyImage)
{
    Image img;
    EXPECT_EQ(img.GetPixels(), nullptr);
    EXPECT_EQ(img.GetCount(), 0);
    EXPECT_FALSE(img.IsModified());
    EXPECT_TRUE(img.GetModifiedBox().IsEmpty());
    EXPECT_TRUE(img.IsTransparent());
    EXPECT_EQ(img.opacity, 1.0f);

    ListenerLog log;
    // With no pixels there is nothing to report: neither a resize to zero nor a rectangle that
    // would otherwise be valid reaches the listener.
    img.AddOnModifiedCallback(log.Listener(), false);
    img.Resize(0, 0);
    img.AddModifiedRect(Box{0, 0, 5, 5});
    EXPECT_TRUE(log.boxes.empty());
    EXPECT_FALSE(img.IsModified());
}

TEST(ImageTest, ResizeZeroesMarksWholeImageAndClearsFillColour)
{
    Image img(3, 2);
    img.Fill(Px{1, 2, 3, 4});
    // Clears the mark left by setup, so the flag, box and report checked below can come only from
    // Resize.
    img.ResetModified();
    ListenerLog log;
    img.AddOnModifiedCallback(log.Listener(), false);

    img.Resize(5, 4);
    EXPECT_EQ(img.GetWidth(), 5);
    EXPECT_EQ(img.GetHeight(), 4);
    EXPECT_EQ(img.GetCount(), 20);
    EXPECT_TRUE(img.IsTransparent());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(img.GetPixels()[i], (Px{0, 0, 0, 0}));
    EXPECT_EQ(img.GetFillColor(), (Px{0, 0, 0, 0}));
    EXPECT_TRUE(img.IsModified());
    // Corners are inclusive: 5 × 4 pixels give (0, 0) to (4, 3).
    EXPECT_EQ(img.GetModifiedBox(), (Box{0, 0, 4, 3}));
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_EQ(log.boxes[0], (Box{0, 0, 4, 3}));
}

TEST(ImageTest, ReleaseKeepsModifiedBoxAndListeners)
{
    Image img(4, 4);
    img.opacity = 0.25f;
    ListenerLog log;
    img.AddOnModifiedCallback(log.Listener(), false);
    // Release drops the pixels and resets opacity, but the box set when the image was built
    // remains. IsModified is false all the same, so the box alone does not tell whether there is
    // anything to update.
    img.Release();
    EXPECT_EQ(img.GetPixels(), nullptr);
    EXPECT_EQ(img.GetWidth(), 0);
    EXPECT_FALSE(img.IsModified());
    EXPECT_EQ(img.GetModifiedBox(), (Box{0, 0, 3, 3}));
    EXPECT_EQ(img.opacity, 1.0f);
    img.Resize(2, 2);
    // The single report comes from Resize. It shows that the listener survived Release and that
    // Release itself reported nothing.
    EXPECT_EQ(log.boxes.size(), 1u);
}

TEST(ImageTest, AddModifiedRectClipsAndReportsEachRectangle)
{
    struct Case
    {
        Box in;
        bool reported;
        Box clipped;
    };
    // On a 100 × 100 image the last valid coordinate is 99, so a box starting at 100 or ending at
    // -1 lies just outside. A box whose end is below its start, such as x from 7 to 6, is empty.
    // The INT_MIN to INT_MAX box must clip to the whole image without overflowing on the way, and
    // equal corners mean one pixel.
    const Case cases[] = {
        {{-10, -10, -1, -1}, false, {}},
        {{-10, -10, 5, 5}, true, {0, 0, 5, 5}},
        {{95, 95, 200, 200}, true, {95, 95, 99, 99}},
        {{100, 0, 120, 5}, false, {}},
        {{0, 100, 5, 120}, false, {}},
        {{7, 7, 6, 9}, false, {}},
        {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, false, {}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, true, {0, 0, 99, 99}},
        {{42, 43, 42, 43}, true, {42, 43, 42, 43}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        Image img(100, 100);
        // A new image starts out marked as modified over its whole area, which would hide whether
        // AddModifiedRect did anything.
        img.ResetModified();
        ListenerLog log;
        img.AddOnModifiedCallback(log.Listener(), false);
        img.AddModifiedRect(c.in);
        EXPECT_EQ(img.IsModified(), c.reported);
        if (c.reported) {
            ASSERT_EQ(log.boxes.size(), 1u);
            EXPECT_EQ(log.boxes[0], c.clipped);
            EXPECT_EQ(img.GetModifiedBox(), c.clipped);
        } else {
            EXPECT_TRUE(log.boxes.empty());
            EXPECT_TRUE(img.GetModifiedBox().IsEmpty());
        }
    }
}

TEST(ImageTest, ModifiedBoxIsUnionListenersSeeOwnRectangle)
{
    Image img(100, 100);
    img.ResetModified();
    ListenerLog first, second;
    img.AddOnModifiedCallback(first.Listener(), false);
    img.AddOnModifiedCallback(second.Listener(), false);
    img.AddModifiedRect(Box{0, 0, 1, 1});
    img.AddModifiedRect(Box{10, 10, 12, 12});
    // The union is one enclosing rectangle, so it also covers pixels that neither call named.
    // Listeners get the two small boxes as they were passed in.
    EXPECT_EQ(img.GetModifiedBox(), (Box{0, 0, 12, 12}));
    EXPECT_EQ(first.boxes, (std::vector<Box>{{0, 0, 1, 1}, {10, 10, 12, 12}}));
    EXPECT_EQ(second.boxes, first.boxes);

    img.ResetModified();
    EXPECT_FALSE(img.IsModified());
    EXPECT_TRUE(img.GetModifiedBox().IsEmpty());
    // After a reset the union starts afresh. A leftover box would give (0, 0) to (50, 60) here.
    img.AddModifiedRect(Box{50, 60, 50, 60});
    EXPECT_EQ(img.GetModifiedBox(), (Box{50, 60, 50, 60}));
}

TEST(ImageTest, CallNowListenerGetsWholeImageOnce)
{
    Image img(640, 480);
    ListenerLog log;
    // Passing true calls the listener during registration with the full image, (0, 0) to (639,
    // 479). Later changes reach it in the usual way, hence two entries at the end.
    img.AddOnModifiedCallback(log.Listener(), true);
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_EQ(log.boxes[0], (Box{0, 0, 639, 479}));
    img.AddModifiedRect(Box{1, 1, 1, 1});
    EXPECT_EQ(log.boxes.size(), 2u);
}

TEST(ImageTest, ThrowingListenerClearsProcessingFlagAndStopsThePass)
{
    Image img(10, 10);
    ListenerLog after;
    bool inside = false;
    img.AddOnModifiedCallback(
        [&](Box const&) {
            // Read from inside the listener, since the flag is set only while the list is being
            // walked.
            inside = img.GetOnModifiedCallbacks().IsProcessing();
            throw std::runtime_error("listener failed");
        },
        false);
    // Registered second, so it would be called only if the pass went on after the exception.
    img.AddOnModifiedCallback(after.Listener(), false);

    EXPECT_THROW(img.AddModifiedRect(Box{2, 2, 3, 3}), std::runtime_error);
    EXPECT_TRUE(inside);
    // The flag must be cleared while the exception unwinds, not just at the normal end of the
    // pass.
    EXPECT_FALSE(img.GetOnModifiedCallbacks().IsProcessing());
    EXPECT_TRUE(after.boxes.empty());
    // The box was recorded before the listeners ran.
    EXPECT_TRUE(img.IsModified());
    // The list still works afterwards.
    EXPECT_THROW(img.AddModifiedRect(Box{4, 4, 4, 4}), std::runtime_error);
    EXPECT_FALSE(img.GetOnModifiedCallbacks().IsProcessing());
}

TEST(ImageTest, CopyOnModifiedCallbacksTo)
{
    Image a(4, 4), b(8, 8);
    ListenerLog log;
    a.AddOnModifiedCallback(log.Listener(), false);
    a.CopyOnModifiedCallbacksTo(b);
    // The copied listener hears about b and gets b's coordinates: the box is clipped to 8 × 8, so
    // 9 becomes 7.
    b.AddModifiedRect(Box{6, 6, 9, 9});
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_EQ(log.boxes[0], (Box{6, 6, 7, 7}));
    // Copying to itself must not double the list. With a second entry the next change would bring
    // the count to 3.
    a.CopyOnModifiedCallbacksTo(a);
    a.AddModifiedRect(Box{0, 0, 0, 0});
    EXPECT_EQ(log.boxes.size(), 2u);
}

TEST(ImageTest, FillBytewiseAndPerPixel)
{
    // Colours with four equal bytes can be written by a byte-wise fill, while (1, 2, 3, 4) needs
    // whole pixels. Both kinds must give the same result.
    for (Px c : {Px{7, 7, 7, 7}, Px{1, 2, 3, 4}, Px{0, 0, 0, 0}, Px{255, 255, 255, 255}}) {
        Image img(7, 3);
        // Starts from a non-blank image, so that the transparent fill also has something to
        // overwrite.
        FillPattern(img, 9);
        img.ResetModified();
        img.Fill(c);
        for (int i = 0; i < img.GetCount(); ++i)
            ASSERT_EQ(img.GetPixels()[i], c);
        EXPECT_EQ(img.GetFillColor(), c);
        // Fill remembers its colour but leaves marking to the caller.
        EXPECT_FALSE(img.IsModified());
    }
}

TEST(ImageTest, CheckerboardCells)
{
    const Px a{153, 153, 153, 255}, b{102, 102, 102, 255};
    Image img(25, 21);
    img.Fill(Px{1, 1, 1, 1});
    // The cell is (x / 10, y / 10). An even sum of the two takes the second colour, an odd sum the
    // first: (9, 10) is in cell (0, 1) and gets a, (10, 10) is in cell (1, 1) and gets b. The
    // image is no multiple of 10, so the cells at the right and bottom are cut short.
    img.FillCheckerboard(10, a, b);
    // The image no longer has one colour, so the colour remembered from the earlier Fill is
    // cleared.
    EXPECT_EQ(img.GetFillColor(), (Px{0, 0, 0, 0}));
    EXPECT_EQ(At(img, 0, 0), b);
    EXPECT_EQ(At(img, 9, 9), b);
    EXPECT_EQ(At(img, 10, 10), b);
    EXPECT_EQ(At(img, 10, 0), a);
    EXPECT_EQ(At(img, 0, 19), a);
    EXPECT_EQ(At(img, 9, 10), a);
    EXPECT_EQ(At(img, 24, 20), b); // cell (2, 2)
    EXPECT_EQ(At(img, 20, 9), b);  // cell (2, 0)

    // A cell size below 1 is refused without writing.
    Image one(3, 3);
    one.Fill(Px{5, 5, 5, 5});
    one.FillCheckerboard(0, a, b);
    EXPECT_EQ(At(one, 1, 1), (Px{5, 5, 5, 5}));
    EXPECT_EQ(one.GetFillColor(), (Px{5, 5, 5, 5}));
}

TEST(ImageTest, FillRectangle)
{
    Image img(6, 5);
    const Px c{9, 8, 7, 255};
    // The arguments are x, y, width and height: columns 1 to 3 and rows 2 to 3.
    img.FillRectangle(1, 2, 3, 2, c);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(At(img, x, y), (x >= 1 && x <= 3 && y >= 2 && y <= 3) ? c : (Px{0, 0, 0, 0}))
                << x << "," << y;

    // FillRectangle does not clip. A rectangle with no area, or one that leaves the image by even
    // one column (4 + 3 = 7 in a width of 6), writes nothing at all.
    auto const before = Pixels(img);
    img.FillRectangle(0, 0, 0, 5, Px{1, 1, 1, 1});
    img.FillRectangle(0, 0, 6, -1, Px{1, 1, 1, 1});
    img.FillRectangle(4, 0, 3, 1, Px{1, 1, 1, 1});  // one column past the right edge
    img.FillRectangle(-1, 0, 2, 1, Px{1, 1, 1, 1}); // starts left of the image
    img.FillRectangle(0, 0, INT_MAX, 1, Px{1, 1, 1, 1});
    EXPECT_EQ(Pixels(img), before);
}

TEST(ImageTest, DrawLineSkipsPointsOutsideTheImage)
{
    const Px c{1, 2, 3, 4};
    Image img(3, 3);
    img.ResetModified();
    // Unlike FillRectangle, a line keeps the part that is inside: columns 0 to 2 of row 2 are lit
    // and the rest is skipped.
    img.DrawLine(-5, 2, 5, 2, c);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(At(img, x, y), y == 2 ? c : (Px{0, 0, 0, 0})) << x << "," << y;
    EXPECT_FALSE(img.IsModified());

    // A line far outside writes nothing and ends at once.
    Image other(3, 3);
    other.ResetModified();
    other.DrawLine(INT_MIN, -1, INT_MAX, -1, c);
    // The y distance is 4294967295, more than an int can hold, so the line's steps need a wider
    // type.
    other.DrawLine(INT_MIN, INT_MIN, -1, INT_MAX, c);
    EXPECT_TRUE(other.IsTransparent());
    EXPECT_FALSE(other.IsModified());

    // Far ends through the image: the same pixels as the short line, without a walk of
    // billions of steps.
    Image far(3, 3);
    far.DrawLine(INT_MIN, 1, INT_MAX, 1, c);
    far.DrawLine(2, INT_MAX, 2, INT_MIN, c);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(At(far, x, y), (y == 1 || x == 2) ? c : (Px{0, 0, 0, 0})) << x << "," << y;
    // The same slope scaled up makes the same decisions: a line leaving the image after a
    // few steps lights what its short twin lights, and ends early.
    Image diag(3, 3), diagShort(3, 3);
    // Both lines have slope 1/2. At x = 1 the exact y is 0.5, a tie that the long line must break
    // the same way as the short one.
    diag.DrawLine(0, 0, 1 << 30, 1 << 29, c);
    diagShort.DrawLine(0, 0, 4, 2, c);
    EXPECT_EQ(Pixels(diag), Pixels(diagShort));
    EXPECT_EQ(At(diag, 2, 1), c);
}

TEST(ImageTest, DrawLineAllOctantsHitBothEndsAndStayConnected)
{
    const Px c{255, 255, 255, 255};
    // The first eight lines cover one octant each, by the sign of each direction and by which axis
    // is longer. The last four are a single point, a horizontal, a vertical and an exact diagonal.
    int const ends[][4] = {{1, 1, 9, 4}, {1, 1, 4, 9},  {9, 1, 1, 4},  {9, 1, 6, 9},
                           {1, 9, 9, 6}, {1, 9, 4, 1},  {9, 9, 1, 6},  {9, 9, 6, 1},
                           {5, 5, 5, 5}, {0, 3, 10, 3}, {3, 0, 3, 10}, {0, 0, 10, 10}};
    for (auto const& e : ends) {
        SCOPED_TRACE(::testing::Message() << e[0] << "," << e[1] << " -> " << e[2] << "," << e[3]);
        Image img(11, 11);
        img.DrawLine(e[0], e[1], e[2], e[3], c);
        EXPECT_EQ(At(img, e[0], e[1]), c);
        EXPECT_EQ(At(img, e[2], e[3]), c);
        // One pixel per step along the major axis, the minor coordinate moving by at most 1.
        int const dx = std::abs(e[2] - e[0]), dy = std::abs(e[3] - e[1]);
        int lit = 0;
        for (int i = 0; i < img.GetCount(); ++i)
            lit += img.GetPixels()[i] == c;
        // From (1, 1) to (9, 4) the distances are 8 and 3, so 9 pixels are lit. The single point
        // gives 0 + 1 = 1.
        EXPECT_EQ(lit, std::max(dx, dy) + 1);
        // Reversed ends light the same count.
        Image rev(11, 11);
        // Only the number of pixels is compared, not their places, so a tie may fall to the other
        // side when the ends are swapped.
        rev.DrawLine(e[2], e[3], e[0], e[1], c);
        int litRev = 0;
        for (int i = 0; i < rev.GetCount(); ++i)
            litRev += rev.GetPixels()[i] == c;
        EXPECT_EQ(litRev, lit);
    }
}

TEST(ImageTest, DrawRectangleOutline)
{
    const Px c{3, 3, 3, 3};
    Image img(6, 6);
    img.DrawRectangle(1, 1, 4, 3, c);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // Rows 1 and 3 and columns 1 and 4 are lit; the pixels between them, (2, 2) and (3,
            // 2), must stay untouched.
            bool const edge =
                (x >= 1 && x <= 4 && (y == 1 || y == 3)) || ((x == 1 || x == 4) && y >= 1 && y <= 3);
            EXPECT_EQ(At(img, x, y), edge ? c : (Px{0, 0, 0, 0})) << x << "," << y;
        }
    // A rectangle reaching far past the image: only its top and left sides show.
    Image far(4, 4);
    far.DrawRectangle(1, 1, INT_MAX, INT_MAX, c);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(far, x, y), ((x >= 1 && y == 1) || (x == 1 && y >= 1)) ? c : (Px{0, 0, 0, 0}));
}

TEST(ImageTest, CopyRegionAndCopyBox)
{
    Image src(8, 6);
    FillPattern(src, 40);
    Image dst(5, 5);
    dst.ResetModified();
    // The coordinate is the start in the source and the box is the area in the target. Target (1,
    // 1) takes source (3, 2), which is the offset of (2, 1) used in the check below.
    dst.CopyRegion(src, Coord2d<int>{3, 2}, Box{1, 1, 3, 2});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            bool const in = x >= 1 && x <= 3 && y >= 1 && y <= 2;
            EXPECT_EQ(At(dst, x, y), in ? At(src, x + 2, y + 1) : (Px{0, 0, 0, 0})) << x << "," << y;
        }
    EXPECT_FALSE(dst.IsModified());

    // Rectangles leaving either image are refused whole.
    auto before = Pixels(dst);
    dst.CopyRegion(src, Coord2d<int>{6, 0}, Box{0, 0, 2, 0}); // source columns 6..8
    dst.CopyRegion(src, Coord2d<int>{0, 0}, Box{3, 3, 5, 3}); // target past the right edge
    dst.CopyRegion(src, Coord2d<int>{-1, 0}, Box{0, 0, 0, 0});
    // With the end at -1 and the start at 0 the box holds no columns.
    dst.CopyRegion(src, Coord2d<int>{0, 0}, Box{0, 0, -1, 0}); // empty
    EXPECT_EQ(Pixels(dst), before);

    Image same(8, 6);
    // CopyBox uses the same coordinates in both images. It refuses a source of another width, as
    // the 5 × 5 image below shows.
    same.CopyBox(src, Box{2, 1, 4, 3});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            bool const in = x >= 2 && x <= 4 && y >= 1 && y <= 3;
            EXPECT_EQ(At(same, x, y), in ? At(src, x, y) : (Px{0, 0, 0, 0}));
        }
    before = Pixels(same);
    // Columns 6 to 8 leave an image whose last column is 7.
    same.CopyBox(src, Box{6, 0, 8, 0});
    same.CopyBox(dst, Box{0, 0, 1, 1}); // other width
    EXPECT_EQ(Pixels(same), before);
}

TEST(ImageTest, PremultiplyAndUnpremultiply)
{
    Image img(4, 1);
    img.GetPixels()[0] = Px{200, 100, 50, 128};
    img.GetPixels()[1] = Px{5, 6, 7, 0};
    img.GetPixels()[2] = Px{10, 20, 30, 255};
    img.GetPixels()[3] = Px{255, 255, 255, 1};
    // Each colour is multiplied by alpha / 255 and the fraction is cut: 200 × 128 / 255 = 100.4
    // gives 100. Alpha 0 clears the colour, and full alpha leaves it as it was.
    img.PremultiplyAlpha();
    EXPECT_EQ(img.GetPixels()[0], (Px{100, 50, 25, 128}));
    EXPECT_EQ(img.GetPixels()[1], (Px{0, 0, 0, 0}));
    EXPECT_EQ(img.GetPixels()[2], (Px{10, 20, 30, 255}));
    EXPECT_EQ(img.GetPixels()[3], (Px{1, 1, 1, 1}));

    img.GetPixels()[1] = Px{5, 6, 7, 0};
    img.GetPixels()[3] = Px{2, 0, 1, 1}; // colour above alpha saturates; 1 × (1 / (1 / 255)) < 255
    img.UnpremultiplyAlpha();
    // The round trip is not exact, because both directions cut the fraction: 200 became 100, and
    // 100 × 255 / 128 = 199.2 gives 199. Likewise 50 gives 99.6, stored as 99.
    EXPECT_EQ(img.GetPixels()[0], (Px{199, 99, 49, 128}));
    // Without alpha there is nothing to divide by, so the colour stays, whereas PremultiplyAlpha
    // cleared it.
    EXPECT_EQ(img.GetPixels()[1], (Px{5, 6, 7, 0}));
    EXPECT_EQ(img.GetPixels()[2], (Px{10, 20, 30, 255}));
    EXPECT_EQ(img.GetPixels()[3], (Px{255, 0, 254, 1}));
}

TEST(ImageTest, IsTransparent)
{
    Image img(3, 3);
    EXPECT_TRUE(img.IsTransparent());
    // Only alpha counts: colour bytes under alpha 0 do not make the image visible.
    img.Fill(Px{9, 9, 9, 0});
    EXPECT_TRUE(img.IsTransparent());
    // Index 8 is the last of the nine pixels, so the scan has to reach the end of the buffer to
    // find it.
    img.GetPixels()[8].a = 1;
    EXPECT_FALSE(img.IsTransparent());
}

TEST(ImageTest, StreamTextOfTwoByOneImage)
{
    Image img(2, 1);
    img.GetPixels()[0] = Px{1, 2, 3, 4};
    img.GetPixels()[1] = Px{250, 0, 128, 255};
    std::ostringstream out;
    // The header gives width and height, then each row is printed on its own line behind its
    // index. An empty image prints the header alone.
    out << img;
    EXPECT_EQ(out.str(), "Image[2, 1]\n  [0]: (1',2',3',4) (250',0',128',255)\n");

    std::ostringstream empty;
    empty << Image();
    EXPECT_EQ(empty.str(), "Image[0, 0]\n");
}

TEST(ImageTest, PixelCountGuard)
{
    EXPECT_EQ(ImagePixelCount(0, 0), 0u);
    // The largest square that fits: 46340² = 2147395600 is below INT_MAX (2147483647), while
    // 46341² = 2147488281 is above it.
    EXPECT_EQ(ImagePixelCount(46340, 46340), 2147395600u);
    EXPECT_EQ(ImagePixelCount(INT_MAX, 1), static_cast<std::size_t>(INT_MAX));
    EXPECT_EQ(ImagePixelCount(INT_MAX, 0), 0u);
    EXPECT_THROW(ImagePixelCount(65536, 65537), std::bad_alloc); // 32-bit product would be 65536
    EXPECT_THROW(ImagePixelCount(46341, 46341), std::bad_alloc);
    EXPECT_THROW(ImagePixelCount(INT_MAX, 2), std::bad_alloc);
    EXPECT_THROW(ImagePixelCount(-1, 5), std::bad_alloc);
    EXPECT_THROW(ImagePixelCount(5, -1), std::bad_alloc);
    // The product of two negative sizes is positive, and this one is 2^32, which is 0 in 32 bits.
    // The signs have to be checked separately from the product.
    EXPECT_THROW(ImagePixelCount(-65536, -65536), std::bad_alloc);
}

TEST(ImageTest, FailedResizeLeavesImageUnchanged)
{
    int const sizes[][2] = {{65536, 65537}, {-1, 10}, {10, -1}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
    for (auto const& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s[0] << " x " << s[1]);
        Image img(3, 2);
        FillPattern(img, 7);
        img.Fill(Px{1, 2, 3, 4});
        img.ResetModified();
        ListenerLog log;
        img.AddOnModifiedCallback(log.Listener(), false);
        // Kept to prove that the failed Resize neither freed nor replaced the buffer. Comparing
        // contents alone would miss a new buffer with equal pixels.
        Px const* buffer = img.GetPixels();
        auto const before = Pixels(img);

        // The size has to be rejected before any member changes, as the checks below cover size,
        // pixels, fill colour, modified flag and listeners.
        EXPECT_THROW(img.Resize(s[0], s[1]), std::bad_alloc);
        EXPECT_EQ(img.GetWidth(), 3);
        EXPECT_EQ(img.GetHeight(), 2);
        EXPECT_EQ(img.GetCount(), 6);
        EXPECT_EQ(img.GetPixels(), buffer);
        EXPECT_EQ(Pixels(img), before);
        EXPECT_EQ(img.GetFillColor(), (Px{1, 2, 3, 4}));
        EXPECT_FALSE(img.IsModified());
        EXPECT_TRUE(log.boxes.empty());
        // Still usable.
        img.Resize(2, 2);
        EXPECT_EQ(img.GetCount(), 4);
    }
}

TEST(ImageTest, ImpossibleSizeInConstructorThrows)
{
    // The constructor applies the same limits as Resize, so no image with an impossible size comes
    // into being.
    EXPECT_THROW(Image(65536, 65537), std::bad_alloc);
    EXPECT_THROW(Image(-1, 1), std::bad_alloc);
}

namespace {

// An armed before-change hook that keeps the pixels it is shown and counts its runs.
struct BeforeChangeLog
{
    int runs = 0;
    std::vector<Px> seen;
    // The hook copies the pixels through a const image, so reading them does not count as another
    // change. It points back to this log, and destroying an armed image runs the hook, so the log
    // must outlive the image or the hook must be gone by then.
    void Arm(Image& img)
    {
        img.ArmBeforeChange([this](Image const& pixels) {
            ++runs;
            seen = Pixels(pixels);
        });
    }
};

} // namespace

TEST(ImageBeforeChange, EveryChangeOfThePixelsRunsItOnceWithThePixelsAsTheyWere)
{
    struct Change
    {
        char const* name;
        // Takes the owning pointer by reference so that a case can destroy the image, as the last
        // one does. The second image is the source or partner for copies and swaps.
        std::function<void(std::unique_ptr<Image>&, Image& other)> run;
    };
    std::vector<Change> const changes = {
        {"writable pixels",
         [](std::unique_ptr<Image>& img, Image&) {
             img->GetPixels()[0] = Px{9, 9, 9, 9};
         }},
        {"pixels in a box",
         [](std::unique_ptr<Image>& img, Image&) {
             // Asking for writable pixels is enough to run the hook, even if the caller writes
             // nothing. The image cannot see later writes through the pointer.
             img->GetPixelsInBox(Box{1, 1, 2, 2});
         }},
        {"fill",
         [](std::unique_ptr<Image>& img, Image&) {
             img->Fill(Px{1, 2, 3, 4});
         }},
        {"transparent fill",
         [](std::unique_ptr<Image>& img, Image&) {
             // The image holds a pattern here, so filling it with transparent pixels is a real
             // change. On a blank image the same call leaves the hook armed.
             img->Fill(Px{0, 0, 0, 0});
         }},
        {"checkerboard",
         [](std::unique_ptr<Image>& img, Image&) {
             img->FillCheckerboard(2, Px{}, Px{1, 1, 1, 1});
         }},
        {"rectangle",
         [](std::unique_ptr<Image>& img, Image&) {
             img->FillRectangle(0, 0, 2, 2, Px{5, 5, 5, 5});
         }},
        {"line",
         [](std::unique_ptr<Image>& img, Image&) {
             img->DrawLine(0, 0, 5, 3, Px{5, 5, 5, 5});
         }},
        {"copy of a region",
         [](std::unique_ptr<Image>& img, Image& other) {
             img->CopyRegion(other, Coord2d<int>{0, 0}, Box{0, 0, 1, 1});
         }},
        {"copy of a box",
         [](std::unique_ptr<Image>& img, Image& other) {
             img->CopyBox(other, Box{0, 0, 2, 1});
         }},
        {"premultiply", [](std::unique_ptr<Image>& img, Image&) { img->PremultiplyAlpha(); }},
        {"unpremultiply", [](std::unique_ptr<Image>& img, Image&) { img->UnpremultiplyAlpha(); }},
        {"swap", [](std::unique_ptr<Image>& img, Image& other) { img->SwapPixels(other); }},
        {"swap from the other side",
         [](std::unique_ptr<Image>& img, Image& other) { other.SwapPixels(*img); }},
        {"release", [](std::unique_ptr<Image>& img, Image&) { img->Release(); }},
        {"resize", [](std::unique_ptr<Image>& img, Image&) { img->Resize(6, 4); }},
        {"end", [](std::unique_ptr<Image>& img, Image&) { img.reset(); }},
    };
    for (Change const& change : changes) {
        SCOPED_TRACE(change.name);
        auto img = std::make_unique<Image>(6, 4);
        FillPattern(*img, 30);
        // A box handed out before: a later one inside it takes the path that marks nothing.
        img->GetPixelsInBox(Box{0, 0, 5, 3});
        std::vector<Px> const before = Pixels(*img);
        Image other(6, 4);
        // Another seed than the image under test, so a hook that ran after a copy or swap would
        // record the wrong pixels and fail the comparison.
        FillPattern(other, 70);
        BeforeChangeLog log;
        log.Arm(*img);
        EXPECT_TRUE(img->IsArmedBeforeChange());

        change.run(img, other);
        EXPECT_EQ(1, log.runs);
        EXPECT_EQ(before, log.seen);
        // The pointer is null after the case that ends the image, and then only the run count can
        // still be checked.
        if (img) {
            EXPECT_FALSE(img->IsArmedBeforeChange());
            // Once only.
            img->GetPixels();
            // Two further changes after the first, writable access and release. The count must
            // still be 1, because running the hook disarms it.
            img->Release();
        }
        EXPECT_EQ(1, log.runs);
    }
}

TEST(ImageBeforeChange, ReadersDoNotRunItAndADisarmedHookNeverRuns)
{
    Image img(6, 4);
    FillPattern(img, 11);
    Image target(6, 4);
    BeforeChangeLog log;
    log.Arm(img);
    // Calling GetPixels on img itself would pick the writable overload and run the hook.
    Image const& constant = img;
    EXPECT_NE(nullptr, constant.GetPixels());
    img.GetPaintBox();
    img.IsTransparent();
    img.AddModifiedRect(Box{0, 0, 5, 3});
    // Being the source of a copy is only a read. The target changes, but no hook is armed on it
    // yet.
    target.CopyBox(img, Box{0, 0, 5, 3});
    target.CopyRegion(img, Coord2d<int>{1, 1}, Box{0, 0, 2, 2});
    EXPECT_EQ(0, log.runs);
    EXPECT_TRUE(img.IsArmedBeforeChange());

    // A blank image's transparent fill writes nothing. Its hook is still armed when the image
    // ends, so the log must outlive it.
    BeforeChangeLog blankLog;
    Image blank(6, 4);
    blankLog.Arm(blank);
    blank.Fill(Px{0, 0, 0, 0});
    EXPECT_EQ(0, blankLog.runs);

    // After this, neither writable access nor Release may run the hook. It also matters for
    // cleanup: log is destroyed before img, which must not call into it when it ends.
    img.DisarmBeforeChange();
    img.GetPixels();
    img.Release();
    EXPECT_EQ(0, log.runs);

    // Run on demand: once, and not again at the next write.
    FillPattern(target, 5);
    std::vector<Px> const before = Pixels(target);
    log.Arm(target);
    // The first call runs the hook and disarms it. The second call and the writable access after
    // it find nothing armed, so the count stays at 1.
    target.RunBeforeChange();
    target.RunBeforeChange();
    target.GetPixels();
    EXPECT_EQ(1, log.runs);
    EXPECT_EQ(before, log.seen);
}
