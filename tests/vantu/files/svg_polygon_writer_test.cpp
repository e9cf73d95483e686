// The SVG polygon export: the file's exact lines under any number locale, its commit and
// discard, and a well-formed document for a second reader (xmllint).
#include "files_test_support.h"

#include "vantu/files/svg_polygon_writer.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <locale>
#include <random>
#include <sys/resource.h>

using namespace vz_files_test;

namespace {

QStringList Lines(QString const& path)
{
    QString text = QString::fromUtf8(ReadFile(path));
    QStringList lines = text.split('\n');
    EXPECT_EQ(lines.last(), QString()); // every line ends with a line feed
    lines.removeLast();
    return lines;
}

void ExpectWellFormed(QString const& svg)
{
    QString output;
    EXPECT_EQ(RunProgram("xmllint", {"--noout", "--nonet", svg}, &output), 0) << output.toStdString();
}

// A decimal comma, as a user's locale may have it.
struct CommaNumbers : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};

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
        std::locale const previous = std::locale::global(
            comma ? std::locale(std::locale::classic(), new CommaNumbers) : std::locale::classic());
        QString const path = folder + (comma ? "/comma.svg" : "/plain.svg");
        {
            SvgPolygonWriter writer(path, BoundingBox<int>{10, 20, 109, 69});
            writer.AddPolygon(Quad(10.0f, 20.0f, 12.0f, 22.0f), rgb, 1.0f, 4.0f);
            writer.AddPolygon(Quad(22.0f, 27.25f, 24.0f, 29.25f), rgb, 0.5f, 4.0f);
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
    limit.rlim_cur = 2000;
    QString failure;
    bool threw = false;
    {
        SvgPolygonWriter writer(path, BoundingBox<int>{0, 0, 9, 9});
        writer.SetOnFailure([&](QString const& message) { failure = message; });
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            for (int i = 0; i < 100; ++i)
                writer.AddPolygon(Quad(1, 1, 3, 3), rgb, 1.0f, 4.0f);
        } catch (std::runtime_error const&) {
            threw = true;
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(writer.GetError().isEmpty());
    }
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_TRUE(threw);
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(ReadFile(path), older);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.svg"});

    // A folder that cannot hold the file.
    try {
        SvgPolygonWriter writer(folder + "/missing/x.svg", BoundingBox<int>{0, 0, 9, 9});
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can not open file for writing: '" + folder.toStdString() + "/missing/x.svg'");
    }
}
