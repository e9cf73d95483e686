// A PNG picture opened as a document: decoded by the PNG library straight into its layer, with
// the pixels and resolution the image library's decode gives; what the file holds beside the
// pixels written back by a save into it, or counted as not kept; damaged files refused.
#include "files_test_support.h"

#include "vantu/files/artwork_document.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/document_file.h"
#include "vantu/files/png_picture.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/view/canvas.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointF>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// A chunk as a file holds it: type and data.
struct Chunk
{
    QByteArray type;
    QByteArray data;
};

QByteArray Be32(quint32 v)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(v >> (24 - 8 * i));
    return bytes;
}

QByteArray ChunkBytes(Chunk const& chunk)
{
    QByteArray const body = chunk.type + chunk.data;
    uLong const crc = crc32(0, reinterpret_cast<Bytef const*>(body.constData()), uInt(body.size()));
    return Be32(quint32(chunk.data.size())) + body + Be32(quint32(crc));
}

// The file's chunks in order; empty when it is no PNG of whole chunks.
std::vector<Chunk> Chunks(QByteArray const& png)
{
    std::vector<Chunk> chunks;
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    for (int at = 8; at + 12 <= png.size();) {
        auto const* p = reinterpret_cast<unsigned char const*>(png.constData() + at);
        int const length = int((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]);
        if (length < 0 || at + 12 + length > png.size())
            return {};
        chunks.push_back({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// The PNG with the chunks put right after its header (before) or right before its end (after).
QByteArray WithChunks(QByteArray const& png, std::vector<Chunk> const& before,
                      std::vector<Chunk> const& after = {})
{
    int const headerEnd = 8 + 25;
    QByteArray out = png.left(headerEnd);
    for (Chunk const& chunk : before)
        out += ChunkBytes(chunk);
    out += png.mid(headerEnd, png.size() - headerEnd - 12);
    for (Chunk const& chunk : after)
        out += ChunkBytes(chunk);
    return out + png.right(12);
}

QByteArray Zlib(QByteArray const& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(int(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<Bytef const*>(bytes.constData()),
             uLong(bytes.size()));
    out.resize(int(size));
    return out;
}

// What an 8-bit PNG of a kind holds: the library's own encoding of pseudo-random rows.
struct Kind
{
    char const* name;
    int colour;
    int depth;
    bool interlaced = false;
    // tRNS: the palette's alphas, or a key colour that starts every row.
    bool transparency = false;
    int dotsPerMetre = 0;
    // gAMA, in 100000ths; 0 for none.
    int gamma = 0;
    // The image library decodes this kind wrongly (16-bit colour with a key colour: noise):
    // another program's decode stands for it, its colour within 1 (it rounds 16 bits to 8
    // otherwise), its transparency exact.
    bool libraryWrong = false;
};

void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<char const*>(data), int(length));
}

void Flush(png_structp) {}

QByteArray Encode(Kind const& kind, int width, int height)
{
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(png, &bytes, AppendBytes, Flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), kind.depth, kind.colour,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    unsigned seed = 7u + unsigned(kind.colour) * 31u + unsigned(kind.depth);
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0xFF;
    };
    int const entries = kind.colour == PNG_COLOR_TYPE_PALETTE ? 1 << kind.depth : 0;
    std::vector<png_color> palette(static_cast<std::size_t>(entries));
    std::vector<png_byte> alphas(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        palette[std::size_t(i)] = {png_byte(next()), png_byte(next()), png_byte(next())};
        alphas[std::size_t(i)] = png_byte(i == 0 ? 0 : (i == 1 ? 255 : next()));
    }
    if (entries > 0)
        png_set_PLTE(png, info, palette.data(), entries);
    int const keyValue = kind.depth == 16 ? 0x1111 : (kind.depth == 8 ? 17 : 1);
    png_color_16 key{};
    key.red = key.green = key.blue = key.gray = png_uint_16(keyValue);
    if (kind.transparency)
        png_set_tRNS(png, info, entries > 0 ? alphas.data() : nullptr, entries, entries > 0 ? nullptr : &key);
    if (kind.dotsPerMetre > 0)
        png_set_pHYs(png, info, png_uint_32(kind.dotsPerMetre), png_uint_32(kind.dotsPerMetre),
                     PNG_RESOLUTION_METER);
    if (kind.gamma > 0)
        png_set_gAMA_fixed(png, info, kind.gamma);
    png_write_info(png, info);
    std::size_t const rowBytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(height),
                                            std::vector<png_byte>(rowBytes));
    int const keyBytes = kind.colour == PNG_COLOR_TYPE_RGB ? 3 * kind.depth / 8 : std::max(1, kind.depth / 8);
    for (auto& row : rows) {
        for (png_byte& b : row)
            b = png_byte(next());
        // The key colour, where it stands for transparency, is met on every row.
        if (kind.transparency && entries == 0)
            for (int i = 0; i < keyBytes; ++i)
                row[std::size_t(i)] = kind.depth == 16 ? 0x11 : png_byte(kind.depth == 8 ? keyValue : 0);
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// The layer the image library's decode gave, as the picture open made it before it read PNG
// files itself: converted to straight ARGB32, then premultiplied into the layer.
std::vector<unsigned char> LibraryLayer(QString const& path, int* dotsPerMetre)
{
    QImageReader reader(path);
    QImage const picture = reader.read().convertToFormat(QImage::Format_ARGB32);
    *dotsPerMetre = picture.dotsPerMeterX();
    Image image(picture.width(), picture.height());
    artwork_format::argb32_to_image(picture, &image);
    auto const* bytes = reinterpret_cast<unsigned char const*>(image.GetPixels());
    return std::vector<unsigned char>(bytes, bytes + std::size_t(image.GetCount()) * 4);
}

// The layer another program's decode gives: straight 8-bit RGBA, premultiplied.
std::vector<unsigned char> OtherProgramLayer(QString const& path)
{
    QString const raw = path + ".rgba";
    if (RunProgram("convert", {path, "-depth", "8", "rgba:" + raw}) != 0)
        return {};
    QByteArray bytes = ReadFile(raw);
    artwork_format::premultiply_rgba_row(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size() / 4);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::vector<unsigned char> LayerBytes(CoreStrokeFixture& fixture)
{
    Image const* image = fixture.GetLayerManager().GetCurrentLayerBitmap()->GetImage();
    auto const* bytes = reinterpret_cast<unsigned char const*>(image->GetPixels());
    return std::vector<unsigned char>(bytes, bytes + std::size_t(image->GetCount()) * 4);
}

} // namespace

// Every kind of PNG opens into the layer exactly as the image library decodes it (16 bits
// rounded to 8 and counted as deeper colour), with the resolution it gives.
TEST(PngPicture, EveryKindOpensAsTheImageLibraryDecodesIt)
{
    QString const folder = NewFolder("png_picture_kinds");
    int const width = 37;
    int const height = 23;
    std::vector<Kind> const kinds = {
        {"rgb", PNG_COLOR_TYPE_RGB, 8},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"grey", PNG_COLOR_TYPE_GRAY, 8},
        {"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"palette_trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"palette_4bit", PNG_COLOR_TYPE_PALETTE, 4},
        {"grey_1bit", PNG_COLOR_TYPE_GRAY, 1},
        {"grey_2bit", PNG_COLOR_TYPE_GRAY, 2},
        {"grey_4bit_key", PNG_COLOR_TYPE_GRAY, 4, false, true},
        {"grey_key", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"rgb_key", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"rgb16_key", PNG_COLOR_TYPE_RGB, 16, false, true, 0, 0, true},
        {"interlaced_rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"interlaced_palette_2bit", PNG_COLOR_TYPE_PALETTE, 2, true, true},
        {"interlaced_rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
        {"phys_300dpi", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 11811},
        {"phys_72dpi_grey", PNG_COLOR_TYPE_GRAY, 8, false, false, 2835},
        {"gamma_1", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 0, 100000},
        {"gamma_22_palette", PNG_COLOR_TYPE_PALETTE, 8, false, true, 0, 45455},
    };
    CoreStrokeFixture fixture(20, 20, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    for (Kind const& kind : kinds) {
        QString const path = folder + "/" + kind.name + ".png";
        QByteArray const bytes = Encode(kind, width, height);
        ASSERT_FALSE(bytes.isEmpty()) << kind.name;
        ASSERT_TRUE(WriteFile(path, bytes));
        WriteSeed("fuzz_png_picture", QString(kind.name) + ".png", bytes);
        int libraryDpm = 0;
        std::vector<unsigned char> const library = LibraryLayer(path, &libraryDpm);
        std::vector<unsigned char> const expected = kind.libraryWrong ? OtherProgramLayer(path) : library;
        ASSERT_EQ(expected.size(), std::size_t(4 * width * height)) << kind.name;
        // The image library's mistake is still one: the case would pass on a decode like it.
        if (kind.libraryWrong) {
            ASSERT_FALSE(library == expected) << kind.name;
        }
        OpenDocumentResult const result = document.Open(path);
        ASSERT_EQ(result.outcome, OpenResult::OPENED) << kind.name << ": " << result.message.toStdString();
        EXPECT_EQ(result.lost, kind.depth == 16 ? unsigned(SourceLoss::DEPTH) : unsigned(SourceLoss::NONE))
            << kind.name;
        Canvas const* canvas = fixture.GetCore().Painter().GetCanvas();
        ASSERT_EQ(canvas->GetWidth(), width) << kind.name;
        ASSERT_EQ(canvas->GetHeight(), height) << kind.name;
        std::vector<unsigned char> const layer = LayerBytes(fixture);
        if (kind.libraryWrong) {
            for (std::size_t i = 0; i < layer.size(); ++i)
                ASSERT_LE(std::abs(int(layer[i]) - int(expected[i])), i % 4 == 3 ? 0 : 1)
                    << kind.name << " at byte " << i;
        } else {
            EXPECT_TRUE(layer == expected) << kind.name;
        }
        float dpi = 0.0f;
        if (artwork_format::resolution_from_dots_per_metre(libraryDpm, &dpi)) {
            EXPECT_NEAR(canvas->mResolution, dpi, 0.01f) << kind.name;
        }
    }
}

namespace {

bool IsKeptType(QByteArray const& type)
{
    for (char const* kept : {"iCCP", "sRGB", "gAMA", "cHRM", "tEXt", "zTXt", "iTXt"})
        if (type == kept)
            return true;
    return false;
}

// The colour and text chunks in order, each with whether it comes after the image data.
std::vector<std::pair<Chunk, bool>> KeptChunks(QByteArray const& png)
{
    std::vector<std::pair<Chunk, bool>> kept;
    bool afterImage = false;
    for (Chunk const& chunk : Chunks(png)) {
        if (chunk.type == "IDAT")
            afterImage = true;
        else if (IsKeptType(chunk.type))
            kept.push_back({chunk, afterImage});
    }
    return kept;
}

bool operator==(std::pair<Chunk, bool> const& a, std::pair<Chunk, bool> const& b)
{
    return a.first.type == b.first.type && a.first.data == b.first.data && a.second == b.second;
}

QImage Noise(int width, int height, bool opaque)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    unsigned seed = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            picture.setPixel(x, y,
                             qRgba(int(seed >> 8) & 0xFF, int(seed >> 16) & 0xFF, int(seed >> 24),
                                   opaque ? 255 : int(seed >> 4) & 0xFF));
        }
    return picture;
}

QByteArray Text(char const* key, QByteArray const& text)
{
    return QByteArray(key) + '\0' + text;
}

// The PNG with its header declaring another size, its checksum made right.
QByteArray Declaring(QByteArray png, quint32 width, quint32 height)
{
    png.replace(16, 4, Be32(width));
    png.replace(20, 4, Be32(height));
    uLong const crc = crc32(0, reinterpret_cast<Bytef const*>(png.constData() + 12), 17);
    png.replace(29, 4, Be32(quint32(crc)));
    return png;
}

} // namespace

// Ctrl+S back into the PNG it came from writes the colour profile, the colour chunks and the
// text chunks as the file held them, before or after the image data as they were, again on
// every save; the pixels stay, and another program reads the profile and the text.
TEST(PngPicture, SaveInPlaceWritesBackTheColourAndTextChunksAsTheyWere)
{
    QString const folder = NewFolder("png_picture_chunks");
    // A wide-gamut RGB profile.
    QByteArray const profile = QColorSpace(QPointF(0.3127, 0.3290), QPointF(0.68, 0.32), QPointF(0.21, 0.71),
                                           QPointF(0.15, 0.06), QColorSpace::TransferFunction::Gamma, 2.2f)
                                   .iccProfile();
    ASSERT_GT(profile.size(), 128);
    QByteArray const international = QByteArray("Description") + '\0' + '\0' + '\0' + "de" + '\0' +
                                     QString::fromUtf8("Beschreibung").toUtf8() + '\0' +
                                     QString::fromUtf8("Hafen bei Dämmerung").toUtf8();
    // The sRGB primaries and white point in 100000ths.
    QByteArray chromaticities;
    for (int v : {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})
        chromaticities += Be32(quint32(v));
    struct Case
    {
        char const* name;
        std::vector<Chunk> before;
        std::vector<Chunk> after;
        // What another program must tell of the saved file.
        QStringList told;
    };
    std::vector<Case> const cases = {
        {"profile_and_text",
         {{"iCCP", QByteArray("Wide RGB") + '\0' + '\0' + Zlib(profile)},
          {"tEXt", Text("Title", "Harbour at dusk")},
          {"zTXt",
           Text("Comment", QByteArray(1, '\0') + Zlib(QByteArray("painted from memory ").repeated(20)))}},
         {{"iTXt", international}, {"tEXt", Text("Author", "A. Painter")}},
         {"Profile-icc: " + QString::number(profile.size()) + " bytes", "Title: Harbour at dusk",
          "Author: A. Painter", "Comment: painted from memory"}},
        {"srgb_gamma_chromaticities",
         {{"sRGB", QByteArray(1, '\1')}, {"gAMA", Be32(45455)}, {"cHRM", chromaticities}},
         {{"tEXt", Text("Software", "a painting program")}},
         {"png:sRGB: intent=1", "Gamma: 0.45455", "white point: (0.3127,0.329)",
          "Software: a painting program"}},
    };
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.name + ".png";
        QByteArray const source = WithChunks(PngOf(Noise(40, 30, false)), c.before, c.after);
        ASSERT_TRUE(WriteFile(path, source));
        WriteSeed("fuzz_png_picture", QString(c.name) + ".png", source);
        CoreStrokeFixture fixture(20, 20, 0);
        ArtworkDocument document(&fixture.GetCore().Painter());
        OpenDocumentResult const opened = document.Open(path);
        ASSERT_EQ(opened.outcome, OpenResult::OPENED) << c.name << ": " << opened.message.toStdString();
        ASSERT_TRUE(document.CanSaveInPlace()) << c.name;
        std::vector<unsigned char> const pixels = LayerBytes(fixture);

        ASSERT_TRUE(document.Save(document.GetFileName()).ok) << c.name;
        QByteArray const saved = ReadFile(path);
        EXPECT_TRUE(KeptChunks(saved) == KeptChunks(source)) << c.name;
        ASSERT_EQ(KeptChunks(source).size(), c.before.size() + c.after.size()) << c.name;
        // A second Ctrl+S writes them again.
        ASSERT_TRUE(document.Save(document.GetFileName()).ok) << c.name;
        EXPECT_EQ(ReadFile(path), saved) << c.name;

        QString told;
        ASSERT_EQ(RunProgram("identify", {"-verbose", path}, &told), 0) << c.name;
        for (QString const& line : c.told)
            EXPECT_TRUE(told.contains(line)) << c.name << ": no '" << line.toStdString() << "' in\n"
                                             << told.toStdString();
        CoreStrokeFixture reopened(20, 20, 0);
        ArtworkDocument again(&reopened.GetCore().Painter());
        ASSERT_TRUE(again.Open(path).ok) << c.name;
        EXPECT_TRUE(LayerBytes(reopened) == pixels) << c.name;
    }
}

// The colour and text chunks belong to the artwork opened from the PNG: a save under another PNG
// name carries them as the file held them, profile included. Once the picture's size changed,
// the EXIF and XMP the file held (as the PNG format and the image library's writers store them)
// describe another picture and are left out; the rest stays.
TEST(PngPicture, AnotherPngOfTheArtworkCarriesItsChunks)
{
    QString const folder = NewFolder("png_picture_other_png");
    QByteArray const profile = WideGamutProfile();
    Chunk const iccp{"iCCP", QByteArray("Wide RGB") + '\0' + '\0' + Zlib(profile)};
    Chunk const title{"tEXt", Text("Title", "Harbour at dusk")};
    Chunk const xmp{"iTXt", QByteArray("XML:com.adobe.xmp") + QByteArray(5, '\0') +
                                "<x:xmpmeta><tiff:ImageWidth>40</tiff:ImageWidth></x:xmpmeta>"};
    Chunk const exif{"zTXt",
                     Text("Raw profile type exif", QByteArray(1, '\0') + Zlib("\nexif\n8\n4d4d002a"))};
    Chunk const author{"tEXt", Text("Author", "A. Painter")};
    QString const path = folder + "/Harbour.png";
    QByteArray const source = WithChunks(PngOf(Noise(40, 30, false)), {iccp, title, xmp, exif}, {author});
    ASSERT_TRUE(WriteFile(path, source));
    WriteSeed("fuzz_png_picture", "exif_and_xmp.png", source);
    CoreStrokeFixture fixture(20, 20, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    ASSERT_TRUE(document.Open(path).ok);
    QString const other = folder + "/Other.png";
    ASSERT_TRUE(document.Save(other).ok);
    EXPECT_TRUE(KeptChunks(ReadFile(other)) == KeptChunks(source));
    EXPECT_EQ(document.GetFileName(), other);
    QString told;
    ASSERT_EQ(RunProgram("identify", {"-verbose", other}, &told), 0);
    for (QString const& line : {QString("Title: Harbour at dusk"), QString("Author: A. Painter"),
                                "Profile-icc: " + QString::number(profile.size()) + " bytes"})
        EXPECT_TRUE(told.contains(line)) << line.toStdString() << " not in\n" << told.toStdString();

    resize_artwork(&fixture.GetCore().Painter(), 50, 30, 0, false, {});
    document.MarkChanged();
    QString const resized = folder + "/Resized.png";
    ASSERT_TRUE(document.Save(resized).ok);
    std::vector<std::pair<Chunk, bool>> want;
    for (std::pair<Chunk, bool> const& chunk : KeptChunks(source))
        if (chunk.first.data != xmp.data && chunk.first.data != exif.data)
            want.push_back(chunk);
    EXPECT_TRUE(KeptChunks(ReadFile(resized)) == want);
    EXPECT_EQ(KeptChunks(ReadFile(resized)).size(), 3u);
}

// A chunk the save would not write again makes the file only the artwork's source (Save goes to
// Save As); what the save writes anew or keeps does not.
TEST(PngPicture, ChunksTheSaveCannotCarryAreCountedAsNotKept)
{
    QString const folder = NewFolder("png_picture_loss");
    QByteArray const base = PngOf(Noise(16, 12, true));
    struct Case
    {
        char const* name;
        Chunk chunk;
        unsigned lost;
    };
    unsigned const info = SourceLoss::PICTURE_INFO;
    std::vector<Case> const cases = {
        {"background", {"bKGD", QByteArray("\0\xff\0\x80\0\0", 6)}, info},
        {"significant_bits", {"sBIT", QByteArray("\5\6\5\1", 4)}, info},
        {"exif", {"eXIf", QByteArray("MM\0*\0\0\0\x08\0\0", 10)}, info},
        {"animation", {"acTL", Be32(2) + Be32(0)}, info},
        {"private", {"vzPr", QByteArray("anything")}, info},
        {"time", {"tIME", QByteArray("\x07\xea\x0c\x10\x15\x00\x00", 7)}, SourceLoss::NONE},
        {"resolution", {"pHYs", Be32(11811) + Be32(11811) + QByteArray(1, '\1')}, SourceLoss::NONE},
        {"text", {"tEXt", Text("Title", "kept")}, SourceLoss::NONE},
    };
    CoreStrokeFixture fixture(20, 20, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.name + ".png";
        ASSERT_TRUE(WriteFile(path, WithChunks(base, {c.chunk})));
        WriteSeed("fuzz_png_picture", QString("chunk_") + c.name + ".png", ReadFile(path));
        OpenDocumentResult const result = document.Open(path);
        ASSERT_EQ(result.outcome, OpenResult::OPENED) << c.name << ": " << result.message.toStdString();
        EXPECT_EQ(result.lost, c.lost) << c.name;
        EXPECT_EQ(document.CanSaveInPlace(), c.lost == SourceLoss::NONE) << c.name;
    }
}

// A damaged or cut-short PNG, or one declaring more pixels than can be placed, is refused with
// its cause before anything of the artwork changes.
TEST(PngPicture, DamagedFilesAreRefusedWithTheirCauseAndTheArtworkKept)
{
    QString const folder = NewFolder("png_picture_damaged");
    QByteArray const good = PngOf(Noise(40, 30, false));
    // The first image data chunk: where its type starts, and its length.
    int const idat = good.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    int length = 0;
    for (Chunk const& chunk : Chunks(good))
        if (chunk.type == "IDAT") {
            length = chunk.data.size();
            break;
        }
    ASSERT_GT(length, 40);
    auto withHeader = [&good](quint32 width, quint32 height) { return Declaring(good, width, height); };
    QByteArray badData = good;
    badData[idat + 20] = char(badData[idat + 20] ^ 0x5a);
    QByteArray badStream = badData;
    uLong const crc =
        crc32(0, reinterpret_cast<Bytef const*>(badStream.constData() + idat), uInt(length + 4));
    badStream.replace(idat + 4 + length, 4, Be32(quint32(crc)));
    QByteArray badHeaderSum = good;
    badHeaderSum[30] = char(badHeaderSum[30] ^ 1);
    QString const damaged = "Unable to open the file '%1'.\n\nError: The PNG file is damaged or cut short (";
    struct Case
    {
        char const* name;
        QByteArray bytes;
        QString message; // a prefix
    };
    std::vector<Case> const cases = {
        {"cut_in_image_data", good.left(idat + 40), damaged},
        {"image_data_checksum", badData, damaged},
        {"image_data_stream", badStream, damaged},
        {"header_checksum", badHeaderSum, damaged},
        {"zero_width", withHeader(0, 30), damaged},
        {"garbage_after_signature", good.left(8) + QByteArray(300, 'g'), damaged},
        {"declares_100000_square", withHeader(100000, 100000),
         "Unable to open the file '%1'.\n\nError: The picture of 100000 x 100000 pixels is too large."},
        // Sizes whose product of four bytes a pixel passes any integer.
        {"declares_2000000000_square", withHeader(2000000000, 2000000000),
         "Unable to open the file '%1'.\n\nError: The picture of 2000000000 x 2000000000 pixels is too "
         "large."},
        // A few bytes claiming a text chunk of 800 MB: refused before the library allocates it.
        {"text_chunk_past_the_end",
         good.left(33) + Be32(838860821) + "tEXt" + QByteArray(40, 'x') + good.mid(33), damaged},
    };
    CoreStrokeFixture fixture(60, 40, 3);
    PaintArtwork(fixture);
    ArtworkDocument document(&fixture.GetCore().Painter());
    QString const digest = ArtworkDigest(fixture);
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.name + ".png";
        ASSERT_TRUE(WriteFile(path, c.bytes));
        WriteSeed("fuzz_png_picture", QString(c.name) + ".png", c.bytes);
        OpenDocumentResult const result = document.Open(path);
        EXPECT_EQ(result.outcome, OpenResult::REFUSED) << c.name;
        QString const prefix = QString(c.message).replace("%1", QFileInfo(path).absoluteFilePath());
        EXPECT_TRUE(result.message.startsWith(prefix)) << c.name << ": " << result.message.toStdString();
        EXPECT_EQ(ArtworkDigest(fixture), digest) << c.name;
    }
}

// Runs inside PngPicture.AHeaderClaimingMoreThanItsDataHoldsIsRefusedBeforeThePictureIsAllocated,
// in a process whose address space is capped a little above what it holds before the reads.
TEST(PngPictureChild, ReadsEachFile)
{
    QString const folder = qEnvironmentVariable("VZ_PNG_CLAIMS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs inside "
                        "PngPicture.AHeaderClaimingMoreThanItsDataHoldsIsRefusedBeforeThePictureIsAllocated";
    rlimit const limit{static_cast<rlim_t>(StatusKb("VmSize:") + 256 * 1024L) * 1024, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    for (QString const& name : QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name)) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        std::cout << "read " << name.toStdString();
        try {
            PngPicture const picture = read_png_picture(file);
            std::cout << " opened" << std::endl;
        } catch (std::bad_alloc const&) {
            std::cout << " no memory" << std::endl;
        } catch (std::runtime_error const& e) {
            std::cout << " refused " << e.what() << std::endl;
        }
    }
}

// A header declaring a picture that the data after it cannot fill, however well it were
// compressed (deflate stands for 1032 bytes a byte at the most), is refused as damaged before
// the picture or the library's rows are allocated: under an address-space ceiling far below the
// declared pictures, each is refused with its cause. The file a fuzzer found was 36 bytes
// declaring 552 MB. A picture whose data does cover it is allocated, and there meets the
// ceiling: a blank 9000 x 9000 takes a few kilobytes.
TEST(PngPicture, AHeaderClaimingMoreThanItsDataHoldsIsRefusedBeforeThePictureIsAllocated)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "no address-space ceiling under a sanitizer";
    QString const folder = NewFolder("png_picture_claims");
    QByteArray const noData = Declaring(PngOf(Noise(4, 4, true)).left(33), 8000, 8000) +
                              ChunkBytes({"IDAT", QByteArray()}) + ChunkBytes({"IEND", QByteArray()});
    struct Case
    {
        char const* name;
        QByteArray bytes;
        char const* declared; // "" for a picture its data covers
    };
    QImage blank(9000, 9000, QImage::Format_Mono);
    blank.fill(0);
    std::vector<Case> const cases = {
        {"grey_1_bit_declaring_1380000_x_100",
         Declaring(Encode({"grey 1", PNG_COLOR_TYPE_GRAY, 1}, 40, 30), 1380000, 100), "1380000 x 100"},
        {"rgba_declaring_16000_square", Declaring(PngOf(Noise(40, 30, false)), 16000, 16000),
         "16000 x 16000"},
        {"interlaced_declaring_12000_x_10000",
         Declaring(Encode({"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, true}, 40, 30), 12000, 10000),
         "12000 x 10000"},
        {"header_and_empty_image_data", noData, "8000 x 8000"},
        {"zz_blank_9000_square", PngOf(blank), ""},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(WriteFile(folder + "/" + c.name + ".png", c.bytes));
        if (*c.declared) {
            WriteSeed("fuzz_png_picture", QString(c.name) + ".png", c.bytes);
            WriteSeed("fuzz_picture_open", QString(c.name) + ".png", c.bytes);
        }
    }
    ChildRun const run = RunTestChild("PngPictureChild.ReadsEachFile", {{"VZ_PNG_CLAIMS_DIR", folder}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    for (Case const& c : cases) {
        QString const expected =
            *c.declared
                ? QString("read %1.png refused The PNG file is damaged or cut short (its data cannot hold "
                          "a picture of %2 pixels).")
                      .arg(c.name, c.declared)
                : QString("read %1.png no memory").arg(c.name);
        EXPECT_TRUE(run.output.split('\n').contains(expected)) << expected.toStdString() << "\nin:\n"
                                                               << run.output.toStdString();
    }
}

namespace {

// A device of no known size, as a pipe is.
class Stream : public QBuffer
{
public:
    bool isSequential() const override { return true; }
};

// Whether every chunk fits, the bytes after the signature taken in pieces of `piece` bytes.
bool ChunksFit(QIODevice& device, QByteArray const& png, int piece)
{
    device.seek(8);
    PngChunkBounds bounds(device);
    bool fits = true;
    for (int at = 8; at < png.size(); at += piece)
        fits = bounds.Take(reinterpret_cast<unsigned char const*>(png.constData()) + at,
                           std::size_t(std::min(piece, png.size() - at)));
    return fits;
}

} // namespace

// The chunk bounds follow the bytes as the library reads them, in pieces of any size: a chunk
// whose length, type, data and checksum are all in the file fits, down to the last byte; one
// byte more does not. A stream of no known size is not checked.
TEST(PngChunkBounds, EachChunkIsCheckedAgainstWhatTheDeviceHoldsAfterIt)
{
    QByteArray const good = PngOf(Noise(8, 6, false));
    QByteArray const withText = WithChunks(good, {{"tEXt", Text("Comment", "x")}});
    // The text chunk's length (after the header, at 33) made to reach the file's last byte
    // with its type and checksum, or one byte past it.
    auto textLength = [&withText](int pastTheEnd) {
        QByteArray png = withText;
        png.replace(33, 4, Be32(quint32(png.size() - 37 - 8 + pastTheEnd)));
        return png;
    };
    struct Case
    {
        char const* name;
        QByteArray bytes;
        bool fits;
    };
    std::vector<Case> const cases = {
        {"whole", good, true},
        {"with a text chunk", withText, true},
        {"the end chunk's checksum one byte short", good.left(good.size() - 1), false},
        {"a length reaching the last byte", textLength(0), true},
        {"a length one byte past the end", textLength(1), false},
    };
    for (Case const& c : cases)
        for (int piece : {1, 5, 8, 4096}) {
            QBuffer device;
            device.setData(c.bytes);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            EXPECT_EQ(ChunksFit(device, c.bytes, piece), c.fits) << c.name << ", pieces of " << piece;
            Stream stream;
            stream.setData(c.bytes);
            ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
            EXPECT_TRUE(ChunksFit(stream, c.bytes, piece)) << c.name << ", a stream, pieces of " << piece;
        }
}

namespace {

// A file whose reads ask the open to stop once so many bytes were read, as the user's Cancel
// comes while the picture is decoded; the reads fail from then on, as the open's own file's do.
class StoppingBuffer : public QBuffer
{
public:
    StoppingBuffer(QByteArray const& bytes, qint64 after, DecodeStop* stop)
        : mAfter(after)
        , mpStop(stop)
    {
        setData(bytes);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (pos() >= mAfter)
            mpStop->Request();
        if (mpStop->Requested())
            return -1;
        return QBuffer::readData(data, std::min(maxSize, qint64(512)));
    }

private:
    qint64 mAfter;
    DecodeStop* mpStop;
};

} // namespace

// A stop asked for while the picture is read ends the read as cancelled, wherever it comes:
// in the header, between rows or when the file's next read fails because of it.
TEST(PngPicture, AStopWhileReadingEndsTheReadCancelled)
{
    QByteArray const png = PngOf(Noise(300, 200, true));
    for (qint64 after : {qint64(0), qint64(40), qint64(png.size() / 3), qint64(png.size() - 20)}) {
        DecodeStop stop;
        StoppingBuffer device(png, after, &stop);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        EXPECT_THROW(read_png_picture(device, &stop), DecodeCancelled)
            << "stopped after " << after << " bytes";
    }
    // Without a stop the same file reads whole.
    DecodeStop idle;
    StoppingBuffer device(png, png.size() + 1, &idle);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_EQ(read_png_picture(device, &idle).image->GetWidth(), 300);
}
