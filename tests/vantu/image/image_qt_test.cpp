/*
 * Checks pixel copies between Image, which stores premultiplied 8-bit colour, and QImage in both
 * directions, and then the Qt helpers that parse boxes and convert colours and points. The copy
 * tests build a tiny source, run one conversion and read pixels back through Qt's own accessors or
 * the Image buffer. Boxes are inclusive at both ends, and a default Box() asks for the whole area.
 * The directions treat bad boxes differently: image_to_qimage and qimage_from_image refuse them
 * whole, while qimage_to_image clips.
 */
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/image/qt/qt_image_helpers.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cfloat>
#include <climits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using Box = BoundingBox<int>;
using Px = ColorAucP;

// Indexes the row-major buffer with no range check, so x and y must lie inside the image.
Px& At(Image& img, int x, int y)
{
    return img.GetPixels()[x + y * img.GetWidth()];
}

// Keeps each colour byte at or below alpha, as premultiplied data requires. For i = 5, alpha is
// 135 and the colour is (5, 67, 45). The modulo by a + 1 holds red within alpha even once alpha
// wraps past 255.
void FillPattern(Image& img)
{
    for (int i = 0; i < img.GetCount(); ++i) {
        unsigned char const a = static_cast<unsigned char>(100 + i * 7);
        img.GetPixels()[i] = Px{static_cast<unsigned char>(i % (a + 1)), static_cast<unsigned char>(a / 2),
                                static_cast<unsigned char>(a / 3), a};
    }
}

} // namespace

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. It is static
// because both test files define the same overload.
static void PrintTo(BoundingBox<int> const& b, std::ostream* os)
{
    *os << "(" << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << ")";
}

// The int casts make the bytes print as numbers; an unsigned char would be streamed as a
// character.
static void PrintTo(ColorAucP const& c, std::ostream* os)
{
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

TEST(ImageQImageTest, PixelRulesTowardTheQImage)
{
    struct Case
    {
        Px in;
        QImage::Format format;
        QRgb out;
    };
    // Straight formats divide by alpha and cut the fraction: 100 × 255 / 128 = 199.2 gives 199,
    // and 90 × 255 / 100 = 229.5 gives 229. A result above 255 saturates, so 200 at alpha 100
    // gives 255. Zero alpha becomes white, RGB32 forces alpha to 255, and the premultiplied format
    // takes the bytes unchanged.
    const Case cases[] = {
        {{100, 0, 0, 128}, QImage::Format_ARGB32, qRgba(199, 0, 0, 128)},
        {{0, 0, 0, 0}, QImage::Format_ARGB32, qRgba(255, 255, 255, 0)},
        {{0, 0, 0, 0}, QImage::Format_RGB32, qRgba(255, 255, 255, 255)},
        {{0, 0, 0, 0}, QImage::Format_ARGB32_Premultiplied, qRgba(0, 0, 0, 0)},
        {{100, 0, 0, 128}, QImage::Format_ARGB32_Premultiplied, qRgba(100, 0, 0, 128)},
        {{200, 10, 90, 100}, QImage::Format_ARGB32, qRgba(255, 25, 229, 100)}, // colour above alpha
        {{200, 10, 90, 100}, QImage::Format_RGB32, qRgba(255, 25, 229, 255)},
        {{1, 2, 3, 255}, QImage::Format_RGB32, qRgba(1, 2, 3, 255)},
    };
    for (auto const& c : cases) {
        Image img(1, 1);
        img.GetPixels()[0] = c.in;
        QImage q(1, 1, c.format);
        // A prefill that matches no expected value, so a pixel left unwritten fails the
        // comparison.
        q.fill(0x12345678);
        EXPECT_EQ(image_to_qimage(img, &q, Box()), &q);
        EXPECT_EQ(q.pixel(0, 0), c.out)
            << int(c.format) << " " << ::testing::PrintToString(c.in) << " got " << std::hex << q.pixel(0, 0);
    }
}

TEST(ImageQImageTest, PixelRulesTowardTheImage)
{
    struct Case
    {
        QImage::Format format;
        QRgb in;
        Px out;
    };
    // The way back multiplies by alpha: 200 × 128 / 255 = 100.4 gives 100. At alpha 0 the white is
    // lost and the pixel becomes all zero.
    const Case cases[] = {
        {QImage::Format_ARGB32, qRgba(200, 0, 0, 128), {100, 0, 0, 128}},
        {QImage::Format_ARGB32, qRgba(255, 255, 255, 0), {0, 0, 0, 0}},
        {QImage::Format_RGB32, qRgb(7, 8, 9), {7, 8, 9, 255}},
        {QImage::Format_ARGB32_Premultiplied, qRgba(100, 50, 25, 128), {100, 50, 25, 128}},
    };
    for (auto const& c : cases) {
        QImage q(1, 1, c.format);
        q.setPixel(0, 0, c.in);
        Image img(1, 1);
        qimage_to_image(q, &img, Box(), Coord2d<int>{0, 0});
        EXPECT_EQ(img.GetPixels()[0], c.out) << int(c.format);
    }
}

TEST(ImageQImageTest, PremultipliedRoundTripKeepsBytesAndBoxPicksCorner)
{
    Image img(3, 2);
    FillPattern(img);
    const QImage whole = qimage_from_image(img, Box());
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(whole.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const Px p = At(img, x, y);
            EXPECT_EQ(whole.pixel(x, y), qRgba(p.r, p.g, p.b, p.a));
        }

    // Inclusive corners make this 2 × 2 pixels, and the box's corner (1, 0) lands on pixel (0, 0)
    // of the result.
    const QImage part = qimage_from_image(img, Box{1, 0, 2, 1});
    EXPECT_EQ(part.size(), QSize(2, 2));
    const Px p = At(img, 1, 0);
    EXPECT_EQ(part.pixel(0, 0), qRgba(p.r, p.g, p.b, p.a));

    Image back(3, 2);
    qimage_to_image(whole, &back, Box(), Coord2d<int>{0, 0});
    EXPECT_EQ(std::vector<Px>(back.GetPixels(), back.GetPixels() + 6),
              std::vector<Px>(img.GetPixels(), img.GetPixels() + 6));

    EXPECT_TRUE(qimage_from_image(Image(), Box()).isNull());
    EXPECT_TRUE(qimage_from_image(img, Box{2, 0, 3, 1}).isNull()); // leaves the image
}

TEST(ImageQImageTest, QImageToImageClipsBothSidesAndMarksAll)
{
    QImage q(4, 4, QImage::Format_ARGB32_Premultiplied);
    // Red encodes the source position, 10 × x + y, so a misplaced pixel reveals where it came
    // from.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            q.setPixel(x, y, qRgba(x * 10 + y, 0, 0, 255));

    Image img(4, 4);
    img.ResetModified();
    std::vector<Box> calls;
    img.AddOnModifiedCallback([&](Box const& b) { calls.push_back(b); }, false);
    // Source columns 2 and 3 land on target columns 0 and 1, and source rows 0 to 2 on rows 1 to
    // 3. Target (0, 1) therefore holds 20.
    qimage_to_image(q, &img, Box(), Coord2d<int>{-2, 1});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            bool const written = x <= 1 && y >= 1;
            const Px expected =
                written ? Px{static_cast<unsigned char>((x + 2) * 10 + (y - 1)), 0, 0, 255} : Px{0, 0, 0, 0};
            EXPECT_EQ(At(img, x, y), expected) << x << "," << y;
        }
    // One report for the whole copy, and it names the full image although only 2 × 3 pixels were
    // written.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Box{0, 0, 3, 3}));

    // A negative start is raised to 0 and the target is not shifted for it.
    Image row(6, 1);
    // Source columns 0 and 1 survive the clip and land on 2 and 3. Shifting by the three lost
    // columns would put the first one on 5.
    qimage_to_image(q, &row, Box{-3, 0, 1, 0}, Coord2d<int>{2, 0});
    EXPECT_EQ(At(row, 1, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(At(row, 2, 0), (Px{0, 0, 0, 255}));
    EXPECT_EQ(At(row, 3, 0), (Px{10, 0, 0, 255}));
    EXPECT_EQ(At(row, 4, 0), (Px{0, 0, 0, 0}));

    // Far targets and boxes beyond the QImage write nothing.
    Image far(4, 4);
    // Adding the source width to INT_MAX - 1 exceeds int, so the clipping must not depend on a
    // wrapped sum.
    qimage_to_image(q, &far, Box(), Coord2d<int>{INT_MAX - 1, INT_MIN + 1});
    qimage_to_image(q, &far, Box{10, 10, INT_MAX, INT_MAX}, Coord2d<int>{0, 0});
    qimage_to_image(q, &far, Box{0, 0, 3, 3}, Coord2d<int>{INT_MIN, 0});
    EXPECT_TRUE(far.IsTransparent());
}

TEST(ImageQImageTest, ImageToQImageRefusesBoxesOutsideTheImage)
{
    Image img(2, 2);
    // Ones in the source against zeros in the targets make an unwanted copy visible. Refusal is
    // silent: no exception is expected here.
    img.Fill(Px{1, 1, 1, 1});
    QImage q(4, 4, QImage::Format_ARGB32_Premultiplied);
    q.fill(0);
    image_to_qimage(img, &q, Box()); // the QImage's 4 × 4 area is larger than the image
    image_to_qimage(img, &q, Box{1, 1, 2, 2});
    QImage small(1, 1, QImage::Format_ARGB32_Premultiplied);
    small.fill(0);
    image_to_qimage(img, &small, Box{0, 0, 1, 1}); // box larger than the QImage
    EXPECT_EQ(q.pixel(0, 0), 0u);
    EXPECT_EQ(small.pixel(0, 0), 0u);
}

TEST(ImageQImageTest, NullAndUnsupportedFormats)
{
    Image img(2, 2);
    QImage null;
    // A null QImage is reported as bad_alloc, in contrast to the runtime_error for a format that
    // is not supported.
    EXPECT_THROW(image_to_qimage(img, &null, Box()), std::bad_alloc);
    EXPECT_THROW(qimage_to_image(null, &img, Box(), Coord2d<int>{0, 0}), std::bad_alloc);

    QImage indexed(2, 2, QImage::Format_Indexed8);
    try {
        image_to_qimage(img, &indexed, Box());
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        // The message carries the numeric QImage::Format value: 3 for Indexed8 here, 13 for RGB888
        // below.
        EXPECT_STREQ(e.what(), "Invalid image format (3).");
    }
    QImage rgb888(2, 2, QImage::Format_RGB888);
    try {
        qimage_to_image(rgb888, &img, Box(), Coord2d<int>{0, 0});
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Invalid image format (13).");
    }
}

TEST(QtImageHelpersTest, StringToBoundingBox)
{
    struct Case
    {
        char const* text;
        Box out;
    };
    // Text around the brackets and spaces around numbers are accepted. Three numbers or a minus
    // sign give the inverted, empty box. A number too large for int does not reject the text: it
    // becomes 0 in the first place and -1 in the last.
    const Case cases[] = {
        {"[10, 20,30 ,40]", {10, 20, 30, 40}},
        {"[10,20,30]", {INT_MAX, INT_MAX, INT_MIN, INT_MIN}},
        {"[-1, 0, 2, 3]", {INT_MAX, INT_MAX, INT_MIN, INT_MIN}},
        {"x [1,2,3,4] y", {1, 2, 3, 4}},
        {"[99999999999, 1, 2, 99999999999]", {0, 1, 2, -1}},
        {"", {INT_MAX, INT_MAX, INT_MIN, INT_MIN}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(string_to_bounding_box(QString::fromUtf8(c.text)), c.out) << c.text;

    BoundingBox<float> const f = string_to_bounding_box_f(QStringLiteral("a [1.5, 2 ,3.25,4] b"));
    EXPECT_EQ(f.x0, 1.5f);
    EXPECT_EQ(f.y0, 2.0f);
    EXPECT_EQ(f.x1, 3.25f);
    EXPECT_EQ(f.y1, 4.0f);
    BoundingBox<float> const none = string_to_bounding_box_f(QStringLiteral("[1.5, -2, 3, 4]"));
    // FLT_MIN is the smallest positive normal float, not the most negative one. The box still
    // counts as empty because its end lies below its start.
    EXPECT_EQ(none.x0, FLT_MAX);
    EXPECT_EQ(none.y0, FLT_MAX);
    EXPECT_EQ(none.x1, FLT_MIN);
    EXPECT_EQ(none.y1, FLT_MIN);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(QtImageHelpersTest, ColourAndPointConversions)
{
    // Components round to the nearest byte: 0.25 × 255 = 63.75 gives 64, and 0.5 gives 128.
    const QColor c = color_from_colorf(ColorAf{1.0f, 0.5f, 0.0f, 0.25f});
    EXPECT_TRUE(c.isValid());
    EXPECT_EQ(c.red(), 255);
    EXPECT_EQ(c.green(), 128);
    EXPECT_EQ(c.blue(), 0);
    EXPECT_EQ(c.alpha(), 64);

    // Colour is divided by alpha before it reaches QColor: 0.25 / 0.5 = 0.5 and 0.125 / 0.5 =
    // 0.25.
    const QColor s = color_from_premultiplied_colorf(ColorAfP{0.25f, 0.125f, 0.0f, 0.5f});
    // The toolkit keeps 16 bits a component.
    EXPECT_NEAR(s.redF(), 0.5, 1e-4);
    EXPECT_NEAR(s.greenF(), 0.25, 1e-4);
    EXPECT_NEAR(s.alphaF(), 0.5, 1e-4);

    // Bytes are divided by 255, so 51 gives 0.2 and 102 gives 0.4.
    const ColorAf f = color_to_colorf(QColor(255, 0, 51, 102));
    EXPECT_FLOAT_EQ(f.r, 1.0f);
    EXPECT_FLOAT_EQ(f.g, 0.0f);
    EXPECT_FLOAT_EQ(f.b, 0.2f);
    EXPECT_FLOAT_EQ(f.a, 0.4f);

    Coord2d<float> const pf = point_to_coord2df(QPointF(1.1, -2.5));
    EXPECT_EQ(pf.x, 1.1f);
    EXPECT_EQ(pf.y, -2.5f);
    // 0.5 and 3.0 are exact in both float and double, so widening to QPointF loses nothing.
    EXPECT_EQ(coord2df_to_point(Coord2d<float>{0.5f, 3.0f}), QPointF(0.5, 3.0));
    Coord2d<int> const pi = point_to_coord2di(QPoint(-7, 9));
    EXPECT_EQ(pi.x, -7);
    EXPECT_EQ(pi.y, 9);
    EXPECT_EQ(coord2di_to_point(Coord2d<int>{4, 5}), QPoint(4, 5));
}
