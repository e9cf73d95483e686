// The SVG polygon export: the file's exact lines under any number locale, its commit and
// discard, a well-formed document for a second reader (xmllint), and renderings by a second
// program (rsvg-convert) against our own anti-aliased raster of the same polygons.
#include "files_test_support.h"

#include "support/stroke/stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/svg_polygon_writer.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <locale>
#include <map>
#include <random>
#include <sys/resource.h>

using namespace vz_files_test;

namespace {

// Checks the exported SVG text line by line, then lets two renderers argue over the same polygons.
// A list of these polygons goes to the writer and to AggRaster, which redraws it by the rules the
// file states. Render turns the finished file into a picture, Classify marks where the renderers
// may disagree and why, and Compare gathers the largest differences for ExpectAlike to judge. A
// writer puts its file in place when it goes out of scope, so the tests hold it in an inner block
// and read the path after it.
struct Polygon
{
    std::vector<Coord2d<float>> points;
    unsigned char rgb[3];
    float opacity;
    float area;
};

// Forwards every polygon to the writer and keeps a copy, in the order written.
struct TeeSink : PolygonSink
{
    // The sink does not own the writer, which must outlive it.
    explicit TeeSink(SvgPolygonWriter* writer)
        : mpWriter(writer)
    {}
    // The colour arrives as a bare pointer, so its three bytes are copied into the kept polygon.
    // The copy is taken before forwarding, so a polygon on which the writer throws is still in the
    // list.
    void AddPolygon(std::vector<Coord2d<float>> const& points, unsigned char const* rgb, float opacity,
                    float area) override
    {
        polygons.push_back(Polygon{points, {rgb[0], rgb[1], rgb[2]}, opacity, area});
        mpWriter->AddPolygon(points, rgb, opacity, area);
    }
    SvgPolygonWriter* mpWriter;
    std::vector<Polygon> polygons;
};

// Splitting text that ends with a line feed leaves an empty last piece: "a\nb\n" gives a, b and an
// empty string. That piece is checked and dropped, so the size of the list is the number of lines.
QStringList Lines(QString const& path)
{
    QString text = QString::fromUtf8(ReadFile(path));
    QStringList lines = text.split('\n');
    EXPECT_EQ(lines.last(), QString()); // every line ends with a line feed
    lines.removeLast();
    return lines;
}

// The file names an external DTD; --nonet keeps xmllint from fetching it, so the check needs no
// network.
void ExpectWellFormed(QString const& svg)
{
    QString output;
    EXPECT_EQ(RunProgram("xmllint", {"--noout", "--nonet", svg}, &output), 0) << output.toStdString();
}

// Halves round away from zero. 0.015625 becomes 15.625, then 16, then 0.016, as the writer prints
// it.
float Rounded3(float v)
{
    return std::round(v * 1000.0f) / 1000.0f;
}

// The polygons as the file states them (three decimals), filled then outlined with a
// 0.5 stroke that bevels past the miter limit of 4, source-over in order, on a transparent
// picture. Composited in floating point so that the reference rounds once, at the end.
QImage AggRaster(std::vector<Polygon> const& polygons, BoundingBox<int> const& box)
{
    using Format = agg::pixfmt_rgba128_pre;
    int const w = box.GetWidth();
    int const h = box.GetHeight();
    // Four floats a pixel, premultiplied and starting at zero, which is transparent. A row is
    // therefore w * 16 bytes, the stride given to the buffer below.
    std::vector<float> pixels(std::size_t(4) * w * h, 0.0f);
    agg::rendering_buffer buffer(reinterpret_cast<agg::int8u*>(pixels.data()), w, h, w * 16);
    Format format(buffer);
    agg::renderer_base<Format> base(format);
    agg::renderer_scanline_aa_solid<agg::renderer_base<Format>> renderer(base);
    agg::rasterizer_scanline_aa<> rasterizer;
    agg::scanline_u8 scanline;
    for (Polygon const& p : polygons) {
        agg::path_storage path;
        for (std::size_t i = 0; i < p.points.size(); ++i) {
            // The box's corner is subtracted before rounding, because the file holds coordinates
            // relative to the box. Rounding first could give another third decimal.
            double const x = Rounded3(p.points[i].x - float(box.x0));
            double const y = Rounded3(p.points[i].y - float(box.y0));
            i == 0 ? path.move_to(x, y) : path.line_to(x, y);
        }
        // Closing the path makes the stroke run along the side from the last point back to the
        // first too, as it does for an SVG polygon.
        path.close_polygon();
        // The outline fades much faster than the fill, and further for polygons under one pixel of
        // area. Opacity 0.9 with area 0.5 gives 0.531 * 0.5, written as 0.266.
        float stroke = std::pow(p.opacity, 6.0f);
        if (p.area < 1.0f)
            stroke *= p.area;
        agg::rgba colour(p.rgb[0] / 255.0, p.rgb[1] / 255.0, p.rgb[2] / 255.0);
        rasterizer.reset();
        rasterizer.filling_rule(agg::fill_non_zero);
        rasterizer.add_path(path);
        colour.opacity(Rounded3(p.opacity));
        // Premultiplying works on a converted copy, so colour stays straight and can take the
        // stroke's opacity below.
        renderer.color(agg::rgba32(colour).premultiply());
        agg::render_scanlines(rasterizer, scanline, renderer);
        // The stroke is centred on the path, a quarter pixel to each side, and is drawn after the
        // fill. Its inner half therefore covers the fill's rim a second time, and swapping the two
        // would change the colours there.
        agg::conv_stroke<agg::path_storage> outline(path);
        outline.width(0.5);
        outline.line_join(agg::miter_join_revert);
        outline.miter_limit(4.0);
        rasterizer.reset();
        rasterizer.add_path(outline);
        colour.opacity(Rounded3(stroke));
        renderer.color(agg::rgba32(colour).premultiply());
        agg::render_scanlines(rasterizer, scanline, renderer);
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    // Clamped first, since a sum of floats may stray slightly past 1. 0.5 becomes 127.5 and rounds
    // to 128.
    auto to8 = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float const* p = &pixels[std::size_t(4) * (y * w + x)];
            // The format is premultiplied and setPixel stores the value as given, so the
            // premultiplied channels go in without conversion.
            out.setPixel(x, y, qRgba(to8(p[0]), to8(p[1]), to8(p[2]), to8(p[3])));
        }
    return out;
}

// What decides how closely two anti-aliasing renderers agree on a pixel.
enum class Place : unsigned char
{
    Inside, // whole coverage only: the renderers differ by rounding alone
    Edge,   // within a pixel and a half of an edge: partial coverage, estimated differently
    Sliver, // touched by a polygon thinner than 1/16 pixel, below what either samples
};

// Width of a polygon: its area over its longest side.
float Width(std::vector<Coord2d<float>> const& points)
{
    double area = 0.0;
    double longest = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        Coord2d<float> const& a = points[i];
        Coord2d<float> const& b = points[(i + 1) % points.size()];
        // Twice the signed area, summed side by side. The sign depends on the direction the points
        // run in, hence the fabs at the end.
        area += double(a.x) * b.y - double(b.x) * a.y;
        longest = std::max(longest, std::hypot(double(b.x) - a.x, double(b.y) - a.y));
    }
    // A 10 by 0.05 rectangle gives 0.5 / 10 = 0.05, under the 1/16 limit of Classify. Points that
    // all coincide have no longest side and give 0, which also counts as a sliver.
    return longest > 0.0 ? float(std::fabs(area) * 0.5 / longest) : 0.0f;
}

// Draws the polygons' outlines as marks into a scratch picture of the box's size, then reads one
// Place per pixel from it, row by row. Compare indexes the result the same way, so both must use
// the same box.
std::vector<Place> Classify(std::vector<Polygon> const& polygons, BoundingBox<int> const& box)
{
    int const w = box.GetWidth();
    int const h = box.GetHeight();
    // Red marks edges, green slivers.
    std::vector<unsigned char> pixels(std::size_t(4) * w * h, 0);
    agg::rendering_buffer buffer(pixels.data(), w, h, w * 4);
    agg::pixfmt_rgba32 format(buffer);
    agg::renderer_base<agg::pixfmt_rgba32> base(format);
    agg::renderer_scanline_aa_solid<agg::renderer_base<agg::pixfmt_rgba32>> renderer(base);
    agg::rasterizer_scanline_aa<> rasterizer;
    agg::scanline_u8 scanline;
    for (Polygon const& p : polygons) {
        agg::path_storage path;
        for (std::size_t i = 0; i < p.points.size(); ++i) {
            double const x = p.points[i].x - box.x0;
            double const y = p.points[i].y - box.y0;
            i == 0 ? path.move_to(x, y) : path.line_to(x, y);
        }
        path.close_polygon();
        agg::conv_stroke<agg::path_storage> outline(path);
        // Three pixels wide means a pixel and a half to each side of the edge, the reach that
        // Place::Edge promises.
        outline.width(3.0);
        bool const sliver = Width(p.points) < 1.0f / 16.0f;
        renderer.color(sliver ? agg::rgba8(0, 255, 0, 255) : agg::rgba8(255, 0, 0, 255));
        rasterizer.reset();
        rasterizer.add_path(outline);
        agg::render_scanlines(rasterizer, scanline, renderer);
        if (p.area < 2.0f) { // polygons under a pixel or two are all edge
            rasterizer.reset();
            rasterizer.add_path(path);
            agg::render_scanlines(rasterizer, scanline, renderer);
        }
    }
    std::vector<Place> places(std::size_t(w) * h, Place::Inside);
    // The faintest mark counts. Green is tested first, so a pixel that carries both colours is a
    // sliver and gets the looser comparison.
    for (std::size_t i = 0; i < places.size(); ++i)
        places[i] = pixels[4 * i + 1] ? Place::Sliver : pixels[4 * i] ? Place::Edge : Place::Inside;
    return places;
}

// What Compare finds: inside and edge hold the largest channel difference seen, from 0 to 255,
// while the other fields count pixels.
struct Difference
{
    int inside = 0;
    int edge = 0;
    int slivers = 0; // pixels
    int painted = 0; // pixels with alpha in either picture
    // Sliver pixels one picture paints clearly (alpha 32 and more) and the other not at all.
    int sliverAlone = 0;
};

// Whole coverage differs by the renderers' rounding alone (the reference rounds once, the
// other renderer at each of the overlapping translucent layers). Partial coverage at edges
// is estimated differently (exact area against sampling), within a fifth of full scale.
// Under slivers both renderers are below their precision: each composites hundreds of
// polygons thinner than their sampling at opacities near 1/255, so only the painted shape
// is compared there.
void ExpectAlike(Difference const& d)
{
    // These are limits on the single worst pixel, not on an average, so one stray pixel fails the
    // test.
    EXPECT_LE(d.inside, 2);
    EXPECT_LE(d.edge, 255 / 5);
    // At most one painted pixel in a hundred: with 9000 painted, 90 pass and 91 fail. With nothing
    // painted, none is allowed.
    EXPECT_LE(d.sliverAlone * 100, d.painted) << d.sliverAlone << " of " << d.painted;
}

// Both pictures are compared premultiplied, so a colour difference under low alpha weighs little.
// The loops follow the reference, so the rendered picture must have its size, and places one entry
// for each of its pixels.
Difference Compare(QImage const& rendered, QImage const& reference, std::vector<Place> const& places)
{
    Difference d;
    QImage const a = rendered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
            QRgb const p = a.pixel(x, y);
            QRgb const q = reference.pixel(x, y);
            int const diff = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            Place const place = places[std::size_t(y) * reference.width() + x];
            if (qAlpha(p) || qAlpha(q))
                ++d.painted;
            if (place == Place::Sliver) {
                ++d.slivers;
                // Only clear paint against nothing counts: alpha 32 against 0 does, while 31
                // against 0 or 200 against 1 does not.
                if ((qAlpha(p) >= 32 && qAlpha(q) == 0) || (qAlpha(q) >= 32 && qAlpha(p) == 0))
                    ++d.sliverAlone;
            } else {
                // Each kind of place keeps its own maximum, so the wide allowance at edges cannot
                // hide a difference inside.
                int& slot = place == Place::Inside ? d.inside : d.edge;
                slot = std::max(slot, diff);
            }
        }
    return d;
}

// A failed conversion is reported but does not stop the test; an image that cannot be loaded comes
// back null, with size 0 by 0.
QImage Render(QString const& svg, QString const& png)
{
    QString output;
    EXPECT_EQ(RunProgram("rsvg-convert", {"-o", png, svg}, &output), 0) << output.toStdString();
    return QImage(png);
}

// For looking at only: no check reads this picture. Both images must be of one size; a grey strip
// of 4 pixels parts them.
void SaveSideBySide(QImage const& rendered, QImage const& reference, QString const& name)
{
    QString const folder = ScreenshotDir() + "/svg";
    QDir().mkpath(folder);
    QImage both(rendered.width() * 2 + 4, rendered.height(), QImage::Format_ARGB32);
    both.fill(qRgba(128, 128, 128, 255));
    for (int y = 0; y < rendered.height(); ++y)
        for (int x = 0; x < rendered.width(); ++x) {
            both.setPixel(x, y, rendered.pixel(x, y));
            // The reference is premultiplied and this picture holds straight colour, so it is
            // converted before its pixels are copied.
            both.setPixel(x + rendered.width() + 4, y,
                          reference.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
        }
    both.save(folder + "/" + name + "_rsvg_left_agg_right.png");
}

// A decimal comma, as a user's locale may have it.
struct CommaNumbers : std::numpunct<char>
{
    // Only the decimal point changes. A writer that formatted through the global locale would
    // print 2,000 for 2.000, and commas also part x from y in the points.
    char do_decimal_point() const override { return ','; }
};

// The corners run along the y0 side first and then back along y1, the order the expected lines
// list them in.
std::vector<Coord2d<float>> Quad(float x0, float y0, float x1, float y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

} // namespace

TEST(SvgPolygonWriter, FileLinesAreExact)
{
    QString const folder = NewFolder("svg-lines");
    unsigned char const rgb[3] = {12, 200, 7};
    for (bool comma : {false, true}) {
        SCOPED_TRACE(comma ? "comma locale" : "C locale");
        // The locale is set before the writer exists and put back after it is gone, so the head,
        // the polygons and the closing lines are all written under it. The locale object owns the
        // new facet and deletes it.
        std::locale const previous = std::locale::global(
            comma ? std::locale(std::locale::classic(), new CommaNumbers) : std::locale::classic());
        QString const path = folder + (comma ? "/comma.svg" : "/plain.svg");
        {
            // The box includes both ends: 10 to 109 is 100 wide and 20 to 69 is 50 high, as the
            // file's width and height say.
            SvgPolygonWriter writer(path, BoundingBox<int>{10, 20, 109, 69});
            writer.AddPolygon(Quad(10.0f, 20.0f, 12.0f, 22.0f), rgb, 1.0f, 4.0f);
            // Shifted by the box, 22 and 27.25 become 12 and 7.25. The stroke's opacity is 0.5 to
            // the sixth power, 0.015625, printed as 0.016.
            writer.AddPolygon(Quad(22.0f, 27.25f, 24.0f, 29.25f), rgb, 0.5f, 4.0f);
            // The area is taken as passed, not worked out from the points: this triangle covers
            // 0.125, but the stroke's opacity follows the given 0.25.
            writer.AddPolygon({{10.5f, 20.5f}, {11.0f, 20.5f}, {11.0f, 21.0f}}, rgb, 1.0f, 0.25f);
            EXPECT_FALSE(QFile::exists(path)); // nothing at the target until complete
        }
        std::locale::global(previous);
        QStringList const lines = Lines(path);
        QStringList const want = {
            R"(<?xml version="1.0" standalone="no"?>)",
            R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)",
            R"(<!-- Created with Inkscape (http://www.inkscape.org/) -->)",
            "<svg",
            "\txmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
            "\txmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"",
            "\txmlns:svg=\"http://www.w3.org/2000/svg\"",
            "\txmlns=\"http://www.w3.org/2000/svg\"",
            "\tversion=\"1.1\"",
            "\twidth=\"100\"",
            "\theight=\"50\">",
            "\t<desc>Vantu Zezuver</desc>",
            "\t<g>",
            R"(<polygon points="0.000,0.000 2.000,0.000 2.000,2.000 0.000,2.000 " style="fill:rgb(12,200,7);fill-opacity:1.000;stroke:rgb(12,200,7);stroke-opacity:1.000;stroke-width:0.500"/>)",
            R"(<polygon points="12.000,7.250 14.000,7.250 14.000,9.250 12.000,9.250 " style="fill:rgb(12,200,7);fill-opacity:0.500;stroke:rgb(12,200,7);stroke-opacity:0.016;stroke-width:0.500"/>)",
            R"(<polygon points="0.500,0.500 1.000,0.500 1.000,1.000 " style="fill:rgb(12,200,7);fill-opacity:1.000;stroke:rgb(12,200,7);stroke-opacity:0.250;stroke-width:0.500"/>)",
            "\t</g>",
            "</svg>",
        };
        EXPECT_EQ(lines, want);
        ExpectWellFormed(path);
    }
    // Hidden files are listed too, so a temporary file left behind by the writer would show up
    // here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"comma.svg", "plain.svg"}));
}

TEST(SvgPolygonWriter, CancelAndWriteErrorsLeaveTheOlderFile)
{
    QString const folder = NewFolder("svg-cancel");
    QString const path = folder + "/kept.svg";
    QByteArray const older("older drawing");
    ASSERT_TRUE(WriteFile(path, older));
    unsigned char const rgb[3] = {1, 2, 3};
    {
        // Remove is called after a polygon was added, so it must discard work already begun, and
        // the end of the scope must not commit it.
        SvgPolygonWriter writer(path, BoundingBox<int>{0, 0, 9, 9});
        writer.AddPolygon(Quad(1, 1, 3, 3), rgb, 1.0f, 4.0f);
        writer.Remove();
    }
    EXPECT_EQ(ReadFile(path), older);

    // A file-size limit stops the writes part way.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved = {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Only the soft limit is lowered, so the process may raise it again. With SIGXFSZ ignored, a
    // write past the limit returns an error instead of ending the test program.
    limit.rlim_cur = 2000;
    QString failure;
    bool threw = false;
    {
        SvgPolygonWriter writer(path, BoundingBox<int>{0, 0, 9, 9});
        writer.SetOnFailure([&](QString const& message) { failure = message; });
        // Set once the writer is open, so that it is the polygons that fail and not the
        // constructor. The limit holds for the whole process.
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // Each polygon line takes 170 bytes, so a hundred come to 17,000, far past the 2000
            // allowed.
            for (int i = 0; i < 100; ++i)
                writer.AddPolygon(Quad(1, 1, 3, 3), rgb, 1.0f, 4.0f);
        } catch (std::runtime_error const&) {
            threw = true;
        }
        // Restored before any check can print, since a test log going to a file would meet the
        // same limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(writer.GetError().isEmpty());
    }
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_TRUE(threw);
    EXPECT_FALSE(failure.isEmpty());
    // The failed writer has been destroyed by now, and its destructor must not have put the
    // partial file in place.
    EXPECT_EQ(ReadFile(path), older);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.svg"});

    // A folder that cannot hold the file.
    try {
        SvgPolygonWriter writer(folder + "/missing/x.svg", BoundingBox<int>{0, 0, 9, 9});
        // Reached only if the constructor did not throw. A failure to open has to show at once,
        // not at the first polygon.
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can not open file for writing: '" + folder.toStdString() + "/missing/x.svg'");
    }
}

TEST(SvgPolygonWriter, SecondRendererMatchesOurRasterOfSeededPolygons)
{
    // The fixed seed repeats the same polygons on each run with one standard library; another
    // library's distribution may turn the same seed into others.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> pos(0.0f, 1.0f);
    BoundingBox<int> const box{40, 25, 40 + 119, 25 + 89};
    std::vector<Polygon> polygons;
    for (int i = 0; i < 60; ++i) {
        // Centres keep 10 pixels from the box's edges but sizes reach 27, so some polygons stick
        // out and clipping is compared as well.
        float const cx = box.x0 + 10.0f + pos(random) * 100.0f;
        float const cy = box.y0 + 10.0f + pos(random) * 70.0f;
        // Every fifth polygon is tiny, 12 of the 60. Four corners on a circle of radius 0.8
        // enclose at most 1.28, so Classify fills these whole as edge, and those under area 1 try
        // the fainter stroke.
        float const size = i % 5 == 0 ? 0.3f + pos(random) * 0.5f : 2.0f + pos(random) * 25.0f;
        std::vector<Coord2d<float>> quad;
        for (int k = 0; k < 4; ++k) {
            // A quarter turn for each corner plus at most 0.6 radians. The shift is less than a
            // quarter turn, so the corners keep their order and the outline never crosses itself.
            float const angle = float(k) * 1.5707964f + pos(random) * 0.6f;
            quad.push_back({cx + size * std::cos(angle), cy + size * std::sin(angle)});
        }
        float area = 0.0f;
        for (int k = 0; k < 4; ++k)
            area += quad[k].x * quad[(k + 1) % 4].y - quad[(k + 1) % 4].x * quad[k].y;
        // The values in braces are evaluated from left to right, which fixes the order of the
        // random draws.
        Polygon p{quad,
                  {static_cast<unsigned char>(random() % 256), static_cast<unsigned char>(random() % 256),
                   static_cast<unsigned char>(random() % 256)},
                  0.15f + pos(random) * 0.85f,
                  std::fabs(area) * 0.5f};
        polygons.push_back(p);
    }
    QString const folder = NewFolder("svg-seeded");
    QString const path = folder + "/seeded.svg";
    {
        SvgPolygonWriter writer(path, box);
        for (Polygon const& p : polygons)
            writer.AddPolygon(p.points, p.rgb, p.opacity, p.area);
    }
    ExpectWellFormed(path);
    QImage const rendered = Render(path, folder + "/seeded.png");
    // Stops here if the picture is missing or of another size, since Compare reads both pixel by
    // pixel.
    ASSERT_EQ(rendered.size(), QSize(box.GetWidth(), box.GetHeight()));
    QImage const reference = AggRaster(polygons, box);
    SaveSideBySide(rendered, reference, "seeded");
    Difference const d = Compare(rendered, reference, Classify(polygons, box));
    ExpectAlike(d);
    // With no slivers, every pixel was held to the inside or edge limit and none to the looser
    // one.
    EXPECT_EQ(d.slivers, 0);
}

TEST(SvgPolygonWriter, RealStrokeExportRendersAsItsPolygons)
{
    using Ids = BrushVantuParameterIds::Enum;
    // The file's bytes by thread count, kept for the comparison after the loop.
    std::map<int, QByteArray> files;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        vz_stroke::StrokeFixture fx(260, 180);
        fx.SetThreadCount(threads);
        BrushVantu* b = fx.AddVantuBrush();
        fx.GetPalette().mBasicColor = ColorAuc{200, 60, 20, 255};
        b->mParameters.GetBool(Ids::DO_FILL)->SetValue(true);
        b->mParameters.GetBool(Ids::DO_FILL_POLYGONS)->SetValue(true);
        b->mParameters.GetInt(Ids::FILL_POLYGONS_DETAIL)->SetOutputValue(2.0f);
        // 250 by 170 pixels, 5 in from each side of the 260 by 180 canvas, so the exported
        // coordinates are shifted here as well.
        BoundingBox<int> const box{5, 5, 254, 174};
        QString const folder = NewFolder("svg-stroke");
        QString const path = folder + "/stroke.svg";
        std::vector<Polygon> polygons;
        {
            SvgPolygonWriter writer(path, box);
            TeeSink tee(&writer);
            // The brush gets a pointer to a local object. It must be cleared before this block
            // ends, or the brush would be left pointing at a destroyed sink.
            b->mpPolygonWriter = &tee;
            // The pointer rests where the stroke starts, as it does before a real press.
            fx.PlaceMouse(40.0f, 50.0f);
            fx.RunIdle(2);
            fx.Play(vz_stroke::Line(40.0f, 50.0f, 160.0f, 110.0f, 200));
            // The stroke's remaining work is run before the sink is detached, so that polygons it
            // still produces reach both the file and the copy.
            fx.RunUntilIdle(200);
            b->mpPolygonWriter = nullptr;
            polygons = tee.polygons;
        }
        // Without this an export of nothing would pass, since two empty pictures agree.
        ASSERT_GT(polygons.size(), 20u);
        ExpectWellFormed(path);
        files[threads] = ReadFile(path);
        QStringList const lines = Lines(path);
        // 13 lines stand before the first polygon and 2 after the last: 100 polygons make 115
        // lines, with the polygons at 13 to 112.
        EXPECT_EQ(lines.size(), int(polygons.size()) + 15);
        for (int i = 13; i < lines.size() - 2; ++i)
            ASSERT_TRUE(lines[i].startsWith("<polygon points=\"") && lines[i].endsWith("\"/>")) << i;
        QImage const rendered = Render(path, folder + "/stroke.png");
        QImage const reference = AggRaster(polygons, box);
        if (threads == 4)
            SaveSideBySide(rendered, reference, "stroke");
        Difference const d = Compare(rendered, reference, Classify(polygons, box));
        ExpectAlike(d);
    }
    // The same stroke exports to the same file, whatever the number of processors.
    EXPECT_TRUE(files[1] == files[4]);
}
