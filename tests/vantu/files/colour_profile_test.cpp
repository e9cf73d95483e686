// The colour profile belongs to the artwork: it goes with it through the artwork file, and into
// every PSD and PNG save whose colour mode it fits (an RGB profile into RGB files, a grey one into
// grey files), never into one it does not fit. Grey or RGB is decided as the file is written, from
// everything written. What other programs read of each file is the judge: psd-tools, Pillow and
// ImageMagick.
#include "files_test_support.h"
#include "psd_builder.h"

#include "vantu/files/artwork_document.h"
#include "vantu/files/colour_profile.h"
#include "vantu/files/document_file.h"
#include "vantu/files/png_save.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

QString Python()
{
    return QStringLiteral(VZ_PSD_PYTHON);
}

QString ProbeScript()
{
    return QStringLiteral(VZ_FILES_TEST_DIR "/psd/psd_probe.py");
}

QString Sha256(QByteArray const& bytes)
{
    return bytes.isEmpty() ? QString()
                           : QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file's colour as a reader tells it: "grey" or "RGB" (anything else as the reader says it),
// and the SHA-256 of its colour profile (empty for none).
struct Told
{
    QString mode;
    QString profile;

    bool operator==(Told const& other) const { return mode == other.mode && profile == other.profile; }
};

std::ostream& operator<<(std::ostream& out, Told const& told)
{
    return out << told.mode.toStdString() << " profile '" << told.profile.left(12).toStdString() << "'";
}

// Each file's colour as psd-tools (PSD) or Pillow (PNG) reads it, in one run of the reader.
std::vector<Told> ToldByPython(QStringList const& paths)
{
    QString output;
    EXPECT_EQ(RunProgram(Python(), QStringList{ProbeScript(), "colour"} + paths, &output), 0)
        << output.toStdString();
    std::vector<Told> told;
    for (QString const& line : output.split('\n', Qt::SkipEmptyParts)) {
        QJsonObject const o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.isEmpty())
            continue;
        Told t;
        t.profile = o["profile"].toString();
        if (o["mode"].isDouble()) {
            int const mode = o["mode"].toInt();
            int const channels = o["channels"].toInt();
            t.mode = mode == 1 && channels == 1 ? "grey"
                     : mode == 3 && channels == 3
                         ? "RGB"
                         : QString("PSD mode %1, %2 channels").arg(mode).arg(channels);
        } else {
            QString const mode = o["mode"].toString();
            t.mode = mode == "L" || mode == "LA" ? "grey" : mode == "RGB" || mode == "RGBA" ? "RGB" : mode;
        }
        told.push_back(t);
    }
    EXPECT_EQ(told.size(), std::size_t(paths.size())) << output.toStdString();
    return told;
}

// A PNG's colour as ImageMagick reads it: its colour space, and the profile's size; a warning
// (the PNG library's about a profile the file's mode does not allow) is told instead.
QString ToldByImageMagick(QString const& path)
{
    QString output;
    if (RunProgram("identify", {"-format", "%[colorspace] %[channels]", path}, &output) != 0)
        return "identify failed: " + output;
    return output.trimmed();
}

// One source of the table: a file as another program leaves it, with its colour.
struct Source
{
    char const* name;
    QByteArray profile;
    bool grey;
};

// Red over part of the current layer, as a user paints it.
void PaintRed(CoreStrokeFixture& fixture)
{
    LayerManager& layers = fixture.GetLayerManager();
    Image* image = dynamic_cast<LayerBitmap*>(layers.GetCurrentLayer())->GetImage();
    auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
    unsigned char const red[4] = {200, 0, 0, 200};
    BoundingBox<int> const box{10, 8, 18, 16};
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x)
            std::memcpy(bytes + 4 * (std::size_t(y) * std::size_t(image->GetWidth()) + std::size_t(x)), red,
                        4);
    image->AddModifiedRect(box);
    layers.RecompositeAll();
}

// The canvas's pixels over its artwork area, as a reopened flat picture holds them.
QByteArray CanvasBytes(CoreStrokeFixture& fixture)
{
    Canvas* canvas = fixture.GetCore().Painter().GetCanvas();
    Image const& image = *canvas->GetImage();
    BoundingBox<int> const area = canvas->GetBoundingBoxWithoutSafeBoundary();
    QByteArray out;
    for (int y = area.y0; y <= area.y1; ++y)
        out.append(reinterpret_cast<char const*>(image.GetPixels()) +
                       4 * (std::size_t(y) * std::size_t(image.GetWidth()) + std::size_t(area.x0)),
                   4 * area.GetWidth());
    return out;
}

} // namespace

// {a PSD with a wide-gamut profile, a grey PSD with a grey profile, a grey PNG with a grey profile,
// an RGB PNG with a wide-gamut profile}, each as opened and with red painted on it, x {Save in
// place, Save As .vpa then reopened and saved as PSD and as PNG, Save As PSD, Save As PNG}: the
// profile's bytes where the file's mode fits it, none where not, the mode grey while the artwork
// is grey and RGB once it holds colour. Save in place that would leave the profile out writes
// nothing and asks for a name; the artwork file keeps the profile whatever the colour. Each PNG
// written keeps its pixels exactly, grey ones too.
TEST(ColourProfile, GoesWhereverTheArtworkGoes)
{
    QString const folder = NewFolder("colour_profile_table");
    using L = PsdBuilder::Layer;
    QByteArray const grey = GreyProfile();
    QByteArray const wide = WideGamutProfile();
    ASSERT_TRUE(WriteFile(folder + "/grey.icc", grey));
    ASSERT_TRUE(WriteFile(folder + "/wide.icc", wide));
    std::vector<Source> const sources = {
        {"Wide gamut.psd", wide, false},
        {"Grey.psd", grey, true},
        {"Grey.png", grey, true},
        {"Wide gamut.png", wide, false},
    };
    for (Source const& source : sources) {
        QString const path = folder + "/" + source.name;
        if (QString(source.name).endsWith(".psd")) {
            PsdFormat format;
            format.grey = source.grey;
            format.resources = PsdBuilder::Resource(0x040F, source.profile);
            ASSERT_TRUE(WriteFile(path, PsdBuilder::Build(40, 30, 72.0,
                                                          {L{"paper", 0, 0, 40, 30, {200, 180, 160, 255}},
                                                           L{"ink", 8, 4, 30, 24, {30, 60, 200, 160}}},
                                                          format)));
        } else {
            // Written by Pillow, as another program leaves it.
            QString output;
            ASSERT_EQ(RunProgram(Python(),
                                 {ProbeScript(), "png", path, source.grey ? "LA" : "RGBA",
                                  folder + (source.grey ? "/grey.icc" : "/wide.icc")},
                                 &output),
                      0)
                << output.toStdString();
        }
    }
    // Every file written, with what every reader must tell of it.
    struct Written
    {
        std::string name;
        QString path;
        Told want;
    };
    std::vector<Written> written;
    int row = 0;
    for (Source const& source : sources)
        for (bool red : {false, true}) {
            std::string const name = std::string(source.name) + (red ? ", red painted" : "");
            SCOPED_TRACE(name);
            QString const sourcePath = folder + "/" + source.name;
            QString const stem = folder + "/" + QString::number(row++);
            // Colour on a grey artwork makes every file RGB, which no grey profile fits.
            bool const colour = red && source.grey;
            Told const want{!source.grey || red ? "RGB" : "grey",
                            colour ? QString() : Sha256(source.profile)};
            QString const inPlace = stem + " in place." + QFileInfo(sourcePath).suffix();
            ASSERT_TRUE(QFile::copy(sourcePath, inPlace));

            CoreStrokeFixture fixture(20, 20, 0);
            ArtworkDocument document(&fixture.GetCore().Painter());
            OpenDocumentResult const opened = document.Open(inPlace);
            ASSERT_TRUE(opened.ok) << opened.message.toStdString();
            EXPECT_EQ(document.GetCarry().colour.profile, source.profile);
            if (red)
                PaintRed(fixture);
            document.MarkChanged();
            QByteArray const canvas = CanvasBytes(fixture);
            std::map<QString, QByteArray> pngPixels;

            // Save in place: written while the file takes the profile, else nothing and a name.
            QByteArray const before = ReadFile(inPlace);
            ASSERT_TRUE(document.CanSaveInPlace());
            SaveResult const saved = document.SaveInPlace();
            EXPECT_EQ(saved.ok, !colour) << saved.message.toStdString();
            EXPECT_EQ(saved.needsName, colour);
            if (colour) {
                EXPECT_EQ(ReadFile(inPlace), before);
                EXPECT_FALSE(document.CanSaveInPlace());
            } else {
                written.push_back({name + ", saved in place", inPlace, want});
                if (inPlace.endsWith(".png"))
                    pngPixels[inPlace] = canvas;
            }

            // Saves as PSD and as PNG, each a file readers must tell as want, a PNG giving back pixels.
            auto saveBoth = [&](ArtworkDocument& saving, QString const& as, std::string const& what,
                                QByteArray const& pixels) {
                for (char const* suffix : {".psd", ".png"}) {
                    ASSERT_TRUE(saving.Save(as + suffix).ok) << what << suffix;
                    written.push_back({what + suffix, as + suffix, want});
                    if (QString(suffix) == ".png")
                        pngPixels[as + suffix] = pixels;
                }
            };

            // Save As PSD and PNG: the artwork's profile where the mode fits.
            saveBoth(document, stem + " saved as", name + ", saved as ", canvas);

            // Save As .vpa: the profile goes with the artwork whatever its colour, and a reopen
            // of it saves as the first open did.
            QString const artwork = stem + ".vpa";
            ASSERT_TRUE(document.Save(artwork).ok);
            QByteArray entry;
            for (Entry const& e : ReadZip(artwork))
                if (e.first == "colour_profile.icc")
                    entry = e.second;
            EXPECT_EQ(entry, source.profile);
            CoreStrokeFixture again(20, 20, 0);
            ArtworkDocument reopened(&again.GetCore().Painter());
            ASSERT_TRUE(reopened.Open(artwork).ok);
            EXPECT_EQ(reopened.GetCarry().colour.profile, source.profile);
            saveBoth(reopened, stem + " from the artwork file", name + ", from the artwork file as ",
                     CanvasBytes(again));

            // Every PNG gives back the picture it was written from; our reader gives the profile
            // back where the file carries it.
            for (auto const& [png, pixels] : pngPixels) {
                CoreStrokeFixture check(20, 20, 0);
                ArtworkDocument readBack(&check.GetCore().Painter());
                ASSERT_TRUE(readBack.Open(png).ok) << png.toStdString();
                EXPECT_TRUE(CanvasBytes(check) == pixels) << png.toStdString();
                EXPECT_EQ(readBack.GetCarry().colour.profile, colour ? QByteArray() : source.profile)
                    << png.toStdString();
            }
        }

    QStringList paths;
    for (Written const& w : written)
        paths << w.path;
    std::vector<Told> const told = ToldByPython(paths);
    ASSERT_EQ(told.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(told[i], written[i].want) << written[i].name;
        if (!written[i].path.endsWith(".png"))
            continue;
        // ImageMagick: the same colour space, no warning from the PNG library.
        QString const magick = ToldByImageMagick(written[i].path);
        EXPECT_TRUE(magick == (written[i].want.mode == "grey" ? "Gray graya" : "sRGB srgba") ||
                    magick == (written[i].want.mode == "grey" ? "Gray gray" : "sRGB srgb"))
            << written[i].name << ": " << magick.toStdString();
    }
}
