// Saving and opening whole documents by suffix: which formats keep everything, what each
// writer gives back, what a failed save leaves and what a refused open leaves.
#include "files_test_support.h"

#include "common/qt/message_box.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// A new artwork of the given area holding exactly these layers, bottom first; the last is
// current.
void Build(CoreStrokeFixture& fixture, int width, int height, int boundary,
           std::vector<LayerType::Enum> kinds)
{
    CanvasCore& core = fixture.GetCore();
    core.SetupNewArtwork(
        width + 2 * boundary, height + 2 * boundary,
        [&] {
            core.Painter().GetCanvas()->mSafeBoundary = boundary;
            LayerManager* layers = core.Painter().GetLayerManager();
            for (LayerType::Enum kind : kinds) {
                if (kind == LayerType::BITMAP)
                    layers->AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                else
                    layers->AddNewEditableLayer();
                layers->MoveLayer(layers->GetLayerCount() - 1, 0);
                layers->SetCurrentLayer(0);
            }
        },
        false);
}

QStringList FolderEntries(QString const& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void Put32(QByteArray& bytes, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (24 - 8 * i));
}

// A PNG whose header declares width × height over the pixels of a 2 × 2 picture.
QByteArray PngDeclaring(int width, int height)
{
    QByteArray png = Png(2, 2);
    Put32(png, 16, quint32(width));
    Put32(png, 20, quint32(height));
    uLong const crc = crc32(0, reinterpret_cast<Bytef const*>(png.constData() + 12), 17);
    Put32(png, 29, quint32(crc));
    return png;
}

QByteArray Encode(QImage const& image, char const* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// pattern: %1 stands for the absolute path; a trailing "…" for any non-empty cause.
void ExpectMessage(QString const& message, QString const& pattern, QString const& path, char const* name)
{
    QString const expected = QString(pattern).replace("%1", QFileInfo(path).absoluteFilePath());
    if (expected.endsWith(QString::fromUtf8("…")))
        EXPECT_TRUE(message.startsWith(expected.chopped(1)) && message.size() > expected.size())
            << name << ": " << message.toStdString();
    else
        EXPECT_EQ(message, expected) << name;
}

// Opens through the document: its outcome, its message into *message and the kind it read.
OpenResult::Enum Open(ArtworkDocument& document, QString const& path, QString* message,
                      DocumentKind::Enum* kind = nullptr, std::function<void()> const& beforePsdRead = {})
{
    OpenDocumentResult const result = document.Open(path, beforePsdRead);
    *message = result.message;
    if (kind)
        *kind = result.kind;
    return result.outcome;
}

} // namespace

TEST(DocumentFile, KeepsAllArtworkDataFollowsFormatLayersKindAndBoundary)
{
    using K = LayerType::Enum;
    struct Case
    {
        char const* suffix;
        std::vector<K> kinds;
        int boundary;
        bool keeps;
    };
    std::vector<Case> const cases = {
        {"vpa", {K::BITMAP, K::VECTOR}, 7, true},
        {"png", {K::BITMAP}, 0, true},
        {"tga", {K::BITMAP}, 0, true},
        {"png", {K::BITMAP, K::BITMAP}, 0, false},
        {"png", {K::VECTOR}, 0, false},
        {"png", {K::BITMAP}, 7, false},
        {"psd", {K::BITMAP, K::BITMAP}, 0, true},
        {"psd", {K::BITMAP, K::VECTOR}, 0, false},
        {"psd", {K::VECTOR, K::BITMAP}, 0, false},
        {"psd", {K::BITMAP, K::BITMAP}, 7, false},
        {"jpg", {K::BITMAP}, 0, false},
        {"jpeg", {K::BITMAP}, 0, false},
        {"bmp", {K::BITMAP}, 0, false},
        {"tif", {K::BITMAP}, 0, false},
    };
    CoreStrokeFixture fixture(60, 40, 0);
    for (Case const& c : cases) {
        Build(fixture, 30, 20, c.boundary, c.kinds);
        EXPECT_EQ(keeps_all_artwork_data(&fixture.GetCore().Painter(), c.suffix), c.keeps)
            << c.suffix << " layers " << c.kinds.size() << " top kind " << c.kinds.back() << " boundary "
            << c.boundary;
    }
}

TEST(DocumentFile, EachFormatOpensWhatWasSaved)
{
    QString const folder = NewFolder("document_round_trip");
    CoreStrokeFixture source(60, 40, 3);
    PaintArtwork(source);
    ArtworkDocument sourceFiles(&source.GetCore().Painter());
    QImage const flat = flat_picture(&source.GetCore().Painter()).copy();
    ASSERT_EQ(flat.size(), QSize(54, 34));

    struct Case
    {
        char const* name;
        DocumentKind::Enum kind;
        bool exactPixels; // the one layer holds the flattened artwork exactly
    };
    std::vector<Case> const cases = {
        // Suffixes count in lower case: X.VPA, Scene.PSD and Photo.JPG take their kinds' paths.
        {"X.VPA", DocumentKind::ARTWORK, false},     {"Scene.PSD", DocumentKind::PSD, false},
        {"Art.png", DocumentKind::PICTURE, true},    {"Art.tif", DocumentKind::PICTURE, true},
        {"Photo.JPG", DocumentKind::PICTURE, false}, {"Art.bmp", DocumentKind::PICTURE, false},
    };
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.name;
        ASSERT_EQ(sourceFiles.Save(path).message, QString()) << c.name;
        CoreStrokeFixture target(20, 20, 0);
        ArtworkDocument files(&target.GetCore().Painter());
        QString message;
        DocumentKind::Enum kind = DocumentKind::ARTWORK;
        ASSERT_EQ(Open(files, path, &message, &kind), OpenResult::OPENED)
            << c.name << ": " << message.toStdString();
        EXPECT_EQ(kind, c.kind) << c.name;
        Canvas* canvas = target.GetCore().Painter().GetCanvas();
        LayerManager& layers = target.GetLayerManager();
        if (c.kind == DocumentKind::ARTWORK) {
            EXPECT_EQ(target.CanvasHash(), source.CanvasHash()) << c.name;
            EXPECT_EQ(layers.GetLayerCount(), source.GetLayerManager().GetLayerCount());
            EXPECT_EQ(canvas->mSafeBoundary, 3);
            continue;
        }
        EXPECT_EQ(canvas->mSafeBoundary, 0) << c.name;
        EXPECT_EQ(canvas->GetWidth(), 54) << c.name;
        EXPECT_EQ(canvas->GetHeight(), 34) << c.name;
        if (c.kind == DocumentKind::PSD) {
            EXPECT_EQ(layers.GetLayerCount(), source.GetLayerManager().GetLayerCount());
            continue;
        }
        ASSERT_EQ(layers.GetLayerCount(), 1) << c.name;
        if (c.exactPixels)
            EXPECT_EQ(target.LayerToQImage(), flat) << c.name;
    }
}

TEST(DocumentFile, OneLayerPngStaysByteIdenticalThroughTenSavesAndReopens)
{
    // Every valid premultiplied pair (colour <= alpha) once, with colour in all three channels.
    int const width = 257;
    int const height = 129;
    CoreStrokeFixture fixture(20, 20, 0);
    Build(fixture, width, height, 0, {LayerType::BITMAP});
    Image* image = fixture.GetCurrentLayerImage();
    auto* pixels = reinterpret_cast<unsigned char*>(image->GetPixels());
    int i = 0;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c <= a; ++c, ++i) {
            unsigned char* p = pixels + i * 4;
            p[0] = static_cast<unsigned char>(c);
            p[1] = static_cast<unsigned char>(a - c);
            p[2] = static_cast<unsigned char>(c / 2);
            p[3] = static_cast<unsigned char>(a);
        }
    ASSERT_LE(i, width * height);
    QImage const original = fixture.LayerToQImage();
    fixture.GetLayerManager().RecompositeAll();

    QString const path = NewFolder("document_png_cycles") + "/Pairs.png";
    ArtworkDocument files(&fixture.GetCore().Painter());
    QByteArray first;
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(files.Save(path).message, QString());
        QByteArray const bytes = ReadFile(path);
        if (round == 0)
            first = bytes;
        ASSERT_EQ(bytes, first) << "round " << round;
        QImageReader reader(path);
        EXPECT_EQ(reader.read().dotsPerMeterX(), 2835); // 72 dpi, rounded to nearest
        QString message;
        ASSERT_EQ(Open(files, path, &message), OpenResult::OPENED) << message.toStdString();
        ASSERT_EQ(fixture.LayerToQImage(), original) << "round " << round;
        EXPECT_TRUE(keeps_all_artwork_data(&fixture.GetCore().Painter(), "png"));
    }
}

TEST(DocumentFile, FailedSaveKeepsThePreviousFileAndLeavesNoTemporaryFile)
{
    QString const folder = NewFolder("document_save_failures");
    CoreStrokeFixture fixture(60, 40, 0);
    PaintArtwork(fixture);
    ArtworkDocument files(&fixture.GetCore().Painter());
    ASSERT_TRUE(WriteFile(folder + "/blocker", "a regular file"));

    struct Case
    {
        char const* name;
        QString file; // in the folder
        std::function<void()> hook;
        QString message; // %1: the absolute path; a trailing "…" matches any cause
    };
    QString const unable = "Unable to save the file into '%1'.";
    std::vector<Case> const cases = {
        {"parent is a file, vpa", "blocker/Art.vpa", {}, unable + "\n\nError: …"},
        {"parent is a file, psd", "blocker/Art.psd", {}, unable + "\n\nError: …"},
        {"parent is a file, png", "blocker/Art.png", {}, unable + "\n\nError: …"},
        {"unknown suffix", "Art.qqq", {}, unable},
        {"no memory, png", "Art.png", [] { throw std::bad_alloc(); },
         "There is not enough memory for saving the file '%1'."},
        {"no memory, jpg", "Art.jpg", [] { throw std::bad_alloc(); },
         "There is not enough memory for saving the file '%1'."},
    };
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.file;
        QByteArray const previous = "the previous file";
        bool const hasPrevious = !c.file.startsWith("blocker/");
        if (hasPrevious)
            ASSERT_TRUE(WriteFile(path, previous));
        QStringList const before = FolderEntries(folder);
        g_document_write_hook = c.hook;
        QString const message = files.Save(path).message;
        g_document_write_hook = nullptr;
        ExpectMessage(message, c.message, path, c.name);
        if (hasPrevious)
            EXPECT_EQ(ReadFile(path), previous) << c.name;
        EXPECT_EQ(FolderEntries(folder), before) << c.name;
    }
}

TEST(DocumentFile, RefusedOpenLeavesTheArtworkAsItWas)
{
    QString const folder = NewFolder("document_open_refusals");
    CoreStrokeFixture fixture(60, 40, 3);
    PaintArtwork(fixture);
    ArtworkDocument files(&fixture.GetCore().Painter());
    QString const good = folder + "/good.vpa";
    ASSERT_EQ(files.Save(good).message, QString());
    QByteArray const goodBytes = ReadFile(good);
    QString const goodPsd = folder + "/good.psd";
    ASSERT_EQ(files.Save(goodPsd).message, QString());
    QByteArray const psdBytes = ReadFile(goodPsd);
    std::vector<Entry> entries = ReadZip(good);
    for (Entry& entry : entries)
        if (entry.first.startsWith("layer"))
            entry.second = entry.second.left(entry.second.size() / 2);
    ASSERT_TRUE(WriteZip(folder + "/cut_layer.vpa", entries));
    QByteArray deep = psdBytes;
    deep[22] = 0;
    deep[23] = 32;
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(qRgb(90, 140, 200));
    QByteArray const jpeg = Encode(photo, "jpg");

    struct Case
    {
        char const* name;
        QString file;
        QByteArray bytes; // written unless the case makes its own file
        QString message;
    };
    QString const unable = "Unable to open the file '%1'.";
    std::vector<Case> const cases = {
        {"missing", "missing.vpa", QByteArray(), "File does not exist: '%1'."},
        {"empty", "empty.vpa", QByteArray(""), unable + "\n\nError: The file is not an artwork archive."},
        {"folder", "folder.vpa", QByteArray(), unable + "\n\nError: It is not a file."},
        {"truncated vpa", "truncated.vpa", goodBytes.left(goodBytes.size() / 2),
         unable + "\n\nError: The file is not an artwork archive."},
        {"garbage vpa", "garbage.vpa", QByteArray(4000, 'g'),
         unable + "\n\nError: The file is not an artwork archive."},
        {"cut layer picture", "cut_layer.vpa", QByteArray(),
         unable + "\n\nError: The picture of layer 0 cannot be decoded."},
        {"32-bit psd", "deep.psd", deep,
         unable + "\n\nError: Only 8-bit and 16-bit images are supported. The selected image is 32-bit."},
        {"truncated psd", "cut.psd", psdBytes.left(psdBytes.size() / 2), unable + "\n\nError: …"},
        {"huge png", "huge.png", PngDeclaring(60000, 60000),
         unable + "\n\nError: The picture of 60000 x 60000 pixels is too large."},
        {"truncated jpeg", "cut.jpg", jpeg.left(jpeg.size() / 3), unable},
    };
    ASSERT_TRUE(QDir(folder).mkdir("folder.vpa"));
    QString const digest = ArtworkDigest(fixture);
    fixture.GetCore().Painter().SetIsSaved(false);
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.file;
        if (!c.bytes.isNull())
            ASSERT_TRUE(WriteFile(path, c.bytes));
        if (c.file.endsWith(".png") || c.file.endsWith(".jpg"))
            WriteSeed("fuzz_picture_open", c.file, c.bytes);
        QString message;
        EXPECT_EQ(Open(files, path, &message), OpenResult::REFUSED) << c.name;
        ExpectMessage(message, c.message, path, c.name);
        EXPECT_EQ(ArtworkDigest(fixture), digest) << c.name;
        EXPECT_FALSE(fixture.GetCore().Painter().IsSaved()) << c.name;
    }
}

TEST(DocumentFile, PicturesOfOtherFormatsOpenWithTheirPixelsAndResolution)
{
    QString const folder = NewFolder("document_picture_formats");
    QImage indexed(5, 3, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 128), qRgba(0, 0, 0, 0)});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            indexed.setPixel(x, y, uint((x + y) % 3));
    QImage grey(6, 4, QImage::Format_Grayscale8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            grey.scanLine(y)[x] = uchar(y < 2 ? 0 : 255);
    QImage mono(16, 2, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int x = 0; x < 16; ++x) {
        mono.setPixel(x, 0, uint(x % 2));
        mono.setPixel(x, 1, uint(1 - x % 2));
    }
    QImage dense(8, 8, QImage::Format_RGB32);
    dense.fill(qRgb(1, 2, 3));
    dense.setDotsPerMeterX(11811); // 300 dpi
    dense.setDotsPerMeterY(11811);

    struct Case
    {
        char const* file;
        QImage picture;
        char const* format;
        bool exact;
        float dpi;
    };
    std::vector<Case> const cases = {
        {"Indexed.png", indexed, "png", true, 0},
        {"Grey.jpeg", grey, "jpg", false, 0},
        {"Mono.tif", mono, "tif", true, 0},
        {"Dense.PNG", dense, "png", true, 300.0f},
    };
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.file;
        ASSERT_TRUE(WriteFile(path, Encode(c.picture, c.format))) << c.file;
        WriteSeed("fuzz_picture_open", c.file, ReadFile(path));
        CoreStrokeFixture fixture(20, 20, 0);
        ArtworkDocument files(&fixture.GetCore().Painter());
        QString message;
        ASSERT_EQ(Open(files, path, &message), OpenResult::OPENED) << c.file << ": " << message.toStdString();
        QImage const layer = fixture.LayerToQImage();
        QImage const expected = c.picture.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(layer.size(), expected.size()) << c.file;
        for (int y = 0; y < layer.height(); ++y)
            for (int x = 0; x < layer.width(); ++x) {
                QRgb const got = layer.pixel(x, y);
                QRgb const want = expected.pixel(x, y);
                if (qAlpha(want) == 0)
                    ASSERT_EQ(qAlpha(got), 0) << c.file << " at " << x << "," << y; // no colour to keep
                else if (c.exact)
                    ASSERT_EQ(got, want) << c.file << " at " << x << "," << y;
                else
                    ASSERT_NEAR(qGray(got), qGray(want), 12) << c.file << " at " << x << "," << y;
            }
        if (c.dpi > 0)
            EXPECT_NEAR(fixture.GetCore().Painter().GetCanvas()->mResolution, c.dpi, 0.05f) << c.file;
    }
}

// Formats without alpha get the picture over white, as a viewer shows it: a soft edge stays
// soft instead of showing the colour hidden under its transparency. Save as and export (canvas
// or layer) alike; PNG keeps the alpha.
TEST(DocumentFile, PicturesWithoutAlphaAreCompositedOverWhite)
{
    int const size = 64;
    CoreStrokeFixture fixture(20, 20, 0);
    Build(fixture, size, size, 0, {LayerType::BITMAP});
    Image* image = fixture.GetCurrentLayerImage();
    auto* pixels = reinterpret_cast<unsigned char*>(image->GetPixels());
    // A disc of (230, 30, 30) whose edge fades over 12 pixels, and a block at alpha 26.
    auto put = [&](int x, int y, int a) {
        unsigned char* p = pixels + (y * size + x) * 4;
        int const colour[3] = {230, 30, 30};
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<unsigned char>((colour[c] * a + 127) / 255);
        p[3] = static_cast<unsigned char>(a);
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double const d = std::hypot(x - 36.0, y - 36.0);
            put(x, y, static_cast<int>(std::lround(std::clamp((26.0 - d) / 12.0, 0.0, 1.0) * 255)));
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            put(x, y, 26);
    fixture.GetLayerManager().RecompositeAll();
    // Over white, from the premultiplied bytes: colour + (255 - alpha).
    QImage white(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            unsigned char const* p = pixels + (y * size + x) * 4;
            white.setPixel(x, y, qRgb(p[0] + 255 - p[3], p[1] + 255 - p[3], p[2] + 255 - p[3]));
        }
    ASSERT_EQ(white.pixel(3, 3), qRgb(252, 232, 232));
    QImage const straight = flat_picture(&fixture.GetCore().Painter()).copy();

    QString const folder = NewFolder("document_over_white");
    ArtworkDocument files(&fixture.GetCore().Painter());
    struct Case
    {
        char const* file;
        bool exportLayer; // the export of the layer, else a save of the flat picture
        int tolerance;    // the largest channel difference; the mean stays below 3
    };
    // Quality 99 for a saved JPEG, the image library's default for an exported one.
    std::vector<Case> const cases = {
        {"Disc.bmp", false, 0}, {"Disc.jpg", false, 8},  {"Disc.JPEG", false, 8},
        {"Layer.bmp", true, 0}, {"Layer.jpg", true, 40}, {"Disc.png", false, -1},
    };
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.file;
        if (c.exportLayer)
            write_picture(artwork_area_picture(&fixture.GetCore().Painter(), *image), path);
        else
            ASSERT_EQ(files.Save(path).message, QString());
        QImageReader reader(path);
        QImage const read = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(read.size(), QSize(size, size)) << c.file << ": " << reader.errorString().toStdString();
        if (c.tolerance < 0) {
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    ASSERT_EQ(read.pixel(x, y), straight.pixel(x, y)) << c.file << " at " << x << "," << y;
            continue;
        }
        int largest = 0;
        double sum = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                QRgb const got = read.pixel(x, y);
                QRgb const want = white.pixel(x, y);
                EXPECT_EQ(qAlpha(got), 255) << c.file;
                for (int d : {qRed(got) - qRed(want), qGreen(got) - qGreen(want), qBlue(got) - qBlue(want)}) {
                    largest = std::max(largest, std::abs(d));
                    sum += std::abs(d);
                }
            }
        EXPECT_LE(largest, c.tolerance) << c.file;
        EXPECT_LT(sum / (size * size * 3), 3.0) << c.file;
        std::cout << c.file << ": largest difference " << largest << ", mean " << sum / (size * size * 3)
                  << std::endl;
    }
}

// The hook for the copy before a PSD read: only for an existing PSD, and before its bytes are
// judged (a damaged PSD still runs it), while the artwork is as it was.
TEST(DocumentFile, OnlyAnExistingPsdRunsTheHookBeforeItIsRead)
{
    QString const folder = NewFolder("document_before_psd");
    CoreStrokeFixture fixture(60, 40, 0);
    PaintArtwork(fixture);
    ArtworkDocument files(&fixture.GetCore().Painter());
    QString const artwork = folder + "/Art.vpa";
    ASSERT_EQ(files.Save(artwork).message, QString());
    ASSERT_TRUE(WriteFile(folder + "/Damaged.PSD", "8BPS but nothing else"));
    ASSERT_TRUE(WriteFile(folder + "/Picture.png", Png(8, 8)));
    struct Case
    {
        char const* file;
        int calls;
    };
    for (Case const& c :
         {Case{"Damaged.PSD", 1}, Case{"Missing.psd", 0}, Case{"Art.vpa", 0}, Case{"Picture.png", 0}}) {
        QString const before = ArtworkDigest(fixture);
        int calls = 0;
        QString seen;
        QString message;
        Open(files, folder + "/" + c.file, &message, nullptr, [&] {
            ++calls;
            seen = ArtworkDigest(fixture);
        });
        EXPECT_EQ(calls, c.calls) << c.file;
        if (calls) {
            EXPECT_EQ(seen, before) << c.file;
        }
    }
}

// Failures once the artwork was replaced: a loader that fails leaves what it made; memory that
// runs out while the new artwork is set up (its save image, as on a computer short of memory)
// is told once, as a cause the user can act on, with the artwork's size. No part of the open
// shows a box of its own.
TEST(DocumentFile, FailuresAfterTheArtworkWasReplacedAreReportedOnce)
{
    QString const folder = NewFolder("document_loader_failure");
    CoreStrokeFixture fixture(60, 40, 0);
    PaintArtwork(fixture);
    ArtworkDocument files(&fixture.GetCore().Painter());
    QString const path = folder + "/Art.vpa";
    ASSERT_EQ(files.Save(path).message, QString());
    struct Case
    {
        char const* name;
        std::function<void()> inject;
        OpenResult::Enum outcome;
        QString message;
    };
    std::vector<Case> const cases = {
        {"loader", [] { g_document_load_result_hook = [](bool) { return false; }; },
         OpenResult::LOADER_FAILED, "Unable to load the artwork."},
        {"save image",
         [] {
             g_artwork_failure_hook = [](char const* step, int) {
                 if (std::string(step) == "save images")
                     throw std::bad_alloc();
             };
         },
         OpenResult::REPLACED,
         "Unable to open the file '" + QFileInfo(path).absoluteFilePath() +
             "'.\n\nError: The artwork of 60 x 40 pixels is too large for the memory available."},
    };
    for (Case const& c : cases) {
        QStringList boxes;
        MessageSink const previous =
            set_message_sink([&boxes](MessageKind::Enum, QString const& text) { boxes << text; });
        c.inject();
        QString message;
        OpenResult::Enum const result = Open(files, path, &message);
        g_document_load_result_hook = nullptr;
        g_artwork_failure_hook = nullptr;
        set_message_sink(previous);
        EXPECT_EQ(result, c.outcome) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_TRUE(boxes.isEmpty()) << c.name << ": " << boxes.join("|").toStdString();
        EXPECT_GT(fixture.GetLayerManager().GetLayerCount(), 0) << c.name;
    }
}

namespace {

// What the document shows of itself: its saved marks in the core, its name, and how often it
// asked for the title to follow.
struct DocumentState
{
    bool saved;
    bool keptWhole;
    QString name; // relative to the test's folder
    int titles;
};

bool operator==(DocumentState const& a, DocumentState const& b)
{
    return a.saved == b.saved && a.keptWhole == b.keptWhole && a.name == b.name && a.titles == b.titles;
}

std::ostream& operator<<(std::ostream& out, DocumentState const& state)
{
    return out << "saved " << state.saved << ", kept whole " << state.keptWhole << ", name '"
               << state.name.toStdString() << "', titles " << state.titles;
}

// A document over the fixture's core whose title changes are counted.
struct CountedDocument
{
    CountedDocument(CoreStrokeFixture& fixture, QString const& folder)
        : core(fixture.GetCore())
        , document(&core.Painter())
        , folder(folder)
    {
        document.SetOnTitleChanged([this] { ++titles; });
    }

    // Marks and name as a test sets them up; the title count starts again.
    void Set(bool saved, bool keptWhole, QString const& name)
    {
        core.Painter().SetIsSaved(saved);
        core.Painter().SetSavedInArtworkFormat(keptWhole);
        document.SetFileName(name.isEmpty() ? QString() : folder + "/" + name);
        titles = 0;
    }

    DocumentState State() const
    {
        QString const& name = document.GetFileName();
        return {core.Painter().IsSaved(), core.Painter().IsSavedInArtworkFormat(),
                name.isEmpty() ? QString() : QFileInfo(name).fileName(), titles};
    }

    CanvasCore& core;
    ArtworkDocument document;
    QString folder;
    int titles = 0;
};

} // namespace

// A save writes the marks and takes the file's name only when it succeeded; a file of any format
// that keeps everything leaves nothing to lose, and a flat copy of a layered artwork leaves the
// name and the title as they were.
TEST(ArtworkDocument, SaveMarksAndNamesOnlyWhatItWrote)
{
    using K = LayerType::Enum;
    QString const folder = NewFolder("document_save_marks");
    ASSERT_TRUE(WriteFile(folder + "/blocker", "a regular file"));
    struct Case
    {
        char const* file;
        std::vector<K> kinds;
        DocumentState before;
        bool ok;
        DocumentState after;
    };
    std::vector<Case> const cases = {
        {"Art.vpa", {K::BITMAP, K::VECTOR}, {false, false, "Old.vpa", 0}, true, {true, true, "Art.vpa", 1}},
        {"Flat.png", {K::BITMAP, K::VECTOR}, {false, false, "Old.vpa", 0}, true, {true, false, "Old.vpa", 0}},
        {"Flat.jpg", {K::BITMAP}, {false, true, "Old.vpa", 0}, true, {true, true, "Old.vpa", 0}},
        {"One.png", {K::BITMAP}, {false, false, "", 0}, true, {true, true, "One.png", 1}},
        {"Layers.psd", {K::BITMAP, K::BITMAP}, {false, false, "", 0}, true, {true, true, "Layers.psd", 1}},
        {"blocker/Art.vpa", {K::BITMAP}, {false, false, "Old.vpa", 0}, false, {false, false, "Old.vpa", 0}},
        {"blocker/One.png", {K::BITMAP}, {false, true, "", 0}, false, {false, true, "", 0}},
        {"Art.qqq", {K::BITMAP}, {false, false, "Old.vpa", 0}, false, {false, false, "Old.vpa", 0}},
    };
    CoreStrokeFixture fixture(60, 40, 0);
    CountedDocument counted(fixture, folder);
    for (Case const& c : cases) {
        Build(fixture, 30, 20, 0, c.kinds);
        counted.Set(c.before.saved, c.before.keptWhole, c.before.name);
        DocumentResult const result = counted.document.Save(folder + "/" + c.file);
        EXPECT_EQ(result.ok, c.ok) << c.file;
        EXPECT_EQ(result.message.isEmpty(), c.ok) << c.file << ": " << result.message.toStdString();
        EXPECT_EQ(counted.State(), c.after) << c.file;
    }
}

// Each outcome of an open leaves its own marks and name: an opened file saved and kept whole
// (opening it again gives the same artwork), a refusal none, a loader failure an untitled
// unsaved artwork.
TEST(ArtworkDocument, OpenMarksEachOutcome)
{
    QString const folder = NewFolder("document_open_marks");
    {
        CoreStrokeFixture source(60, 40, 0);
        PaintArtwork(source);
        ArtworkDocument document(&source.GetCore().Painter());
        ASSERT_TRUE(document.Save(folder + "/Art.vpa").ok);
        ASSERT_TRUE(document.Save(folder + "/Flat.png").ok);
        ASSERT_TRUE(document.Save(folder + "/Layers.psd").ok);
    }
    ASSERT_TRUE(WriteFile(folder + "/Broken.vpa", QByteArray(4000, 'g')));
    struct Case
    {
        char const* file;
        bool loaderFails;
        OpenResult::Enum outcome;
        DocumentState after;
    };
    DocumentState const before = {false, false, "Old.vpa", 0};
    std::vector<Case> const cases = {
        {"Art.vpa", false, OpenResult::OPENED, {true, true, "Art.vpa", 1}},
        {"Flat.png", false, OpenResult::OPENED, {true, true, "Flat.png", 1}},
        {"Layers.psd", false, OpenResult::OPENED, {true, true, "Layers.psd", 1}},
        {"Missing.vpa", false, OpenResult::REFUSED, before},
        {"Broken.vpa", false, OpenResult::REFUSED, before},
        {"Art.vpa", true, OpenResult::LOADER_FAILED, {false, false, "", 1}},
    };
    CoreStrokeFixture fixture(60, 40, 0);
    CountedDocument counted(fixture, folder);
    for (Case const& c : cases) {
        counted.Set(before.saved, before.keptWhole, before.name);
        if (c.loaderFails)
            g_document_load_result_hook = [](bool) { return false; };
        OpenDocumentResult const result = counted.document.Open(folder + "/" + c.file);
        g_document_load_result_hook = nullptr;
        EXPECT_EQ(result.outcome, c.outcome) << c.file;
        EXPECT_EQ(result.ok, c.outcome == OpenResult::OPENED) << c.file;
        EXPECT_EQ(result.message.isEmpty(), result.ok) << c.file << ": " << result.message.toStdString();
        EXPECT_EQ(counted.State(), c.after) << c.file;
    }
}

// Closing asks only when something would be lost, and says why when the file keeps less than
// the artwork holds.
TEST(ArtworkDocument, CloseAsksWhatWouldBeLost)
{
    using K = LayerType::Enum;
    QString const plain = "Do you want to save changes?";
    QString const note =
        "Do you want to save changes?\n\nNote: You should save it in .vpa format to keep all "
        "artwork data.";
    struct Case
    {
        std::vector<K> kinds;
        bool saved;
        bool keptWhole;
        QString question; // empty: closes without asking
    };
    std::vector<Case> const cases = {
        {{K::BITMAP, K::VECTOR}, true, true, ""},
        {{K::BITMAP}, false, true, plain},
        {{K::BITMAP, K::VECTOR}, false, false, plain},
        {{K::BITMAP}, true, false, ""},
        {{K::VECTOR}, true, false, note},
        {{K::BITMAP, K::BITMAP}, true, false, note},
    };
    CoreStrokeFixture fixture(60, 40, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    for (Case const& c : cases) {
        Build(fixture, 30, 20, 0, c.kinds);
        fixture.GetCore().Painter().SetIsSaved(c.saved);
        fixture.GetCore().Painter().SetSavedInArtworkFormat(c.keptWhole);
        DocumentResult const result = document.Close();
        EXPECT_EQ(result.ok, c.question.isEmpty()) << c.kinds.size() << " layers, saved " << c.saved;
        EXPECT_EQ(result.message, c.question) << c.kinds.size() << " layers, saved " << c.saved;
    }
}

// The marks the window sets without a file: the first change after a save, a fresh artwork,
// and a copy the user must not save into; and when Save may go back into the file unasked.
TEST(ArtworkDocument, MarksWithoutAFile)
{
    using K = LayerType::Enum;
    QString const folder = NewFolder("document_marks");
    struct Case
    {
        char const* name;
        std::function<void(ArtworkDocument&)> mark;
        DocumentState before;
        DocumentState after;
    };
    std::vector<Case> const cases = {
        {"change after a save",
         [](ArtworkDocument& d) { d.MarkChanged(); },
         {true, true, "Art.vpa", 0},
         {false, false, "Art.vpa", 1}},
        {"second change",
         [](ArtworkDocument& d) { d.MarkChanged(); },
         {false, false, "Art.vpa", 0},
         {false, false, "Art.vpa", 0}},
        {"new artwork",
         [](ArtworkDocument& d) { d.MarkNew(); },
         {false, false, "Art.vpa", 0},
         {true, true, "", 1}},
        {"forgotten file",
         [](ArtworkDocument& d) { d.ForgetFile(); },
         {true, true, "Art.vpa", 0},
         {false, false, "", 1}},
    };
    CoreStrokeFixture fixture(60, 40, 0);
    Build(fixture, 30, 20, 0, {K::BITMAP, K::VECTOR});
    CountedDocument counted(fixture, folder);
    for (Case const& c : cases) {
        counted.Set(c.before.saved, c.before.keptWhole, c.before.name);
        c.mark(counted.document);
        EXPECT_EQ(counted.State(), c.after) << c.name;
    }

    struct InPlace
    {
        char const* name;
        std::vector<K> kinds;
        bool inPlace;
    };
    for (InPlace const& c :
         {InPlace{"", {K::BITMAP}, false}, InPlace{"Art.vpa", {K::VECTOR}, true},
          InPlace{"One.png", {K::BITMAP}, true}, InPlace{"Two.png", {K::BITMAP, K::BITMAP}, false},
          InPlace{"Flat.jpg", {K::BITMAP}, false}}) {
        Build(fixture, 30, 20, 0, c.kinds);
        counted.Set(true, true, c.name);
        EXPECT_EQ(counted.document.CanSaveInPlace(), c.inPlace) << "'" << c.name << "'";
    }
}

// An open knows what of its file the artwork does not hold. Such a file is only the artwork's
// source: Save and the close question's Yes never go back into it, and the question says why,
// until the artwork is saved into a file that holds it all. The plain files are saved into as
// before.
TEST(ArtworkDocument, AFileTheArtworkHoldsLessThanIsOnlyItsSource)
{
    QString const folder = NewFolder("document_source");
    CoreStrokeFixture fixture(60, 40, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    for (SourceFile const& c : WriteSourceFiles(folder + "/files")) {
        std::string const name = c.name.toStdString();
        QByteArray const bytes = ReadFile(c.path);
        OpenDocumentResult const opened = document.Open(c.path);
        ASSERT_TRUE(opened.ok) << name << ": " << opened.message.toStdString();
        EXPECT_EQ(opened.lost, c.lost) << name;
        EXPECT_EQ(document.GetSourceLoss(), c.lost) << name;
        EXPECT_EQ(document.GetFileName(), c.path) << name;
        bool const whole = c.lost == SourceLoss::NONE;
        EXPECT_EQ(document.CanSaveInPlace(), whole) << name;
        // Unchanged, the artwork is what the file gives back: closing loses nothing.
        EXPECT_TRUE(document.Close().ok) << name << ": " << document.Close().message.toStdString();
        document.MarkChanged();
        QString const question = document.Close().message;
        if (whole)
            EXPECT_EQ(question, "Do you want to save changes?") << name;
        else
            EXPECT_TRUE(question.startsWith("Do you want to save changes?\n\nNote: '" + c.name + "' holds " +
                                            source_loss_text(c.lost) +
                                            ", which the artwork does not keep.\n"))
                << name << ": " << question.toStdString();
        if (whole) {
            // Back into the file, which stays the document's.
            ASSERT_TRUE(document.Save(c.path).ok) << name;
            EXPECT_EQ(document.GetFileName(), c.path) << name;
            continue;
        }
        // A flat copy of a layered artwork is no file of the document's: the source stays it.
        ASSERT_TRUE(document.Save(folder + "/copy.jpg").ok) << name;
        EXPECT_EQ(document.GetFileName(), c.path) << name;
        EXPECT_FALSE(document.CanSaveInPlace()) << name;
        // The artwork file holds it all: it becomes the document's, Save goes back into it.
        QString const artwork = folder + "/" + QFileInfo(c.path).completeBaseName() + ".vpa";
        ASSERT_TRUE(document.Save(artwork).ok) << name;
        EXPECT_EQ(document.GetFileName(), artwork) << name;
        EXPECT_EQ(document.GetSourceLoss(), unsigned(SourceLoss::NONE)) << name;
        EXPECT_TRUE(document.CanSaveInPlace()) << name;
        EXPECT_TRUE(document.Close().ok) << name;
        EXPECT_EQ(ReadFile(c.path), bytes) << name;
    }
    EXPECT_EQ(source_loss_text(SourceLoss::DEPTH | SourceLoss::MASKS | SourceLoss::GROUPS),
              "colour deeper than 8 bits, layer masks and layer groups");
}

namespace {

// Saves in every format and exports a layer into a folder where writing fails: each message
// ends in the system's reason, and the previous files ("the previous <name>", written first
// when writePrevious) stay as they were with nothing beside them.
void ExpectEveryWriteToFail(QString const& folder, QString const& reason, bool writePrevious)
{
    CoreStrokeFixture fixture(20, 20, 0);
    Build(fixture, 300, 300, 0, {LayerType::BITMAP});
    // Noise: no format squeezes it below the disk's size.
    FillWithNoise(*fixture.GetCurrentLayerImage(), 12345);
    fixture.GetLayerManager().RecompositeAll();
    ArtworkDocument files(&fixture.GetCore().Painter());
    for (char const* name : {"Art.vpa", "Art.psd", "Art.png", "Art.jpg", "Art.bmp", "Layer.png"}) {
        QString const path = folder + "/" + name;
        QByteArray const previous = QByteArray("the previous ") + name;
        if (writePrevious)
            ASSERT_TRUE(WriteFile(path, previous));
        QStringList const before = FolderEntries(folder);
        if (QString(name).startsWith("Layer")) {
            try {
                write_picture(
                    artwork_area_picture(&fixture.GetCore().Painter(), *fixture.GetCurrentLayerImage()),
                    path);
                ADD_FAILURE() << name << ": no exception";
            } catch (std::exception const& e) {
                EXPECT_TRUE(QString(e.what()).endsWith(": " + reason)) << name << ": " << e.what();
                std::cout << name << ": " << e.what() << std::endl;
            }
        } else {
            QString const message = files.Save(path).message;
            ExpectMessage(message, "Unable to save the file into '%1'.\n\nError: …", path, name);
            EXPECT_TRUE(message.endsWith(": " + reason)) << name << ": " << message.toStdString();
            std::cout << name << ": " << message.simplified().toStdString() << std::endl;
            // The message never names the hidden temporary file.
            EXPECT_FALSE(message.contains("/." + QString(name))) << name << ": " << message.toStdString();
        }
        EXPECT_EQ(ReadFile(path), previous) << name;
        EXPECT_EQ(FolderEntries(folder), before) << name;
    }
}

} // namespace

// Runs inside a 64 KiB file system that DocumentFile.AFullDiskKeepsThePreviousFile mounts.
TEST(DocumentFileChild, SavesIntoAFullDisk)
{
    QString const folder = qEnvironmentVariable("VZ_FULL_DISK_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs inside DocumentFile.AFullDiskKeepsThePreviousFile";
    ExpectEveryWriteToFail(folder, "No space left on device", true);
}

// Runs without rights on the files of the user who started it, so that a folder without
// write permission refuses even that user's root.
TEST(DocumentFileChild, SavesIntoAFolderWithoutWritePermission)
{
    QString const folder = qEnvironmentVariable("VZ_LOCKED_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs inside DocumentFile.AFolderWithoutWritePermissionKeepsThePreviousFile";
    ExpectEveryWriteToFail(folder, "Permission denied", false);
}

TEST(DocumentFile, AFolderWithoutWritePermissionKeepsThePreviousFile)
{
    QString const folder = NewFolder("document_locked") + "/locked";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (char const* name : {"Art.vpa", "Art.psd", "Art.png", "Art.jpg", "Art.bmp", "Layer.png"})
        ASSERT_TRUE(WriteFile(folder + "/" + name, QByteArray("the previous ") + name));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // A user namespace without a mapping takes away the override of root, whose folder then
    // refuses by its mode like anybody's; an ordinary user is refused anyway.
    QString output;
    QString const program = QCoreApplication::applicationFilePath();
    QStringList const arguments = {"--gtest_filter=DocumentFileChild.SavesIntoAFolderWithoutWritePermission"};
    qputenv("VZ_LOCKED_DIR", folder.toLocal8Bit());
    int code = -1;
    if (geteuid() == 0) {
        if (RunProgram("unshare", {"-U", "true"}, &output) != 0) {
            qunsetenv("VZ_LOCKED_DIR");
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            GTEST_SKIP() << "user namespaces are off here, and root writes into any folder: "
                         << output.toStdString();
        }
        // Qt would make a runtime folder for that user in the temporary folder: give it one here.
        QString const runtime = NewFolder("document_locked_runtime");
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QByteArray const oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        code = RunProgram("unshare", QStringList{"-U", program} + arguments, &output);
        if (oldRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
    } else {
        code = RunProgram(program, arguments, &output);
    }
    qunsetenv("VZ_LOCKED_DIR");
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(code, 0) << output.right(3000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(3000).toStdString();
}

TEST(DocumentFile, AFullDiskKeepsThePreviousFile)
{
    QString output;
    if (RunProgram("unshare", {"-Urm", "true"}, &output) != 0)
        GTEST_SKIP() << "user namespaces are off here, so no small file system can be mounted: "
                     << output.toStdString();
    QString const folder = NewFolder("document_full_disk");
    QString const script = QString("mount -t tmpfs -o size=64k tmpfs '%1' && VZ_FULL_DISK_DIR='%1' exec '%2' "
                                   "--gtest_filter=DocumentFileChild.SavesIntoAFullDisk")
                               .arg(folder, QCoreApplication::applicationFilePath());
    int const code = RunProgram("unshare", {"-Urm", "sh", "-c", script}, &output);
    EXPECT_EQ(code, 0) << output.right(3000).toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(3000).toStdString();
}
