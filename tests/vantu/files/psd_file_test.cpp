// Layered PSD export and import, checked against a second reader (psd-tools) and by reading
// our own files back.
#include "files_test_support.h"
#include "psd_builder.h"
#include "psd_tools_probe.h"

#include "common/qt/identity.h"
#include "support/scripted_child.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/psd_compose.h"
#include "vantu/files/psd_file.h"
#include "vantu/files/psd_file_reader.h"
#include "vantu/files/psd_records.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/view/canvas.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <Magick++.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

constexpr int WIDTH = 180;
constexpr int HEIGHT = 130;
constexpr int BOUNDARY = 9;

void SetLayer(LayerBitmap* layer, float opacity, ColorMixMode::Enum mode, bool visible,
              std::string const& name)
{
    layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(opacity);
    layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(mode);
    layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(visible);
    layer->mName = name;
    layer->UpdateParameters();
}

// Valid premultiplied pixels (colour <= alpha) over a band of the layer, transparent around.
void FillRandom(LayerBitmap* layer, unsigned seed)
{
    std::mt19937 random(seed);
    Image* image = layer->GetImage();
    auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
    for (int y = 15; y < image->GetHeight() - 20; ++y)
        for (int x = 5 + y % 7; x < image->GetWidth() - 12; ++x) {
            unsigned char* p = bytes + 4 * (y * image->GetWidth() + x);
            int const a = static_cast<int>(random() % 256);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(a ? random() % (a + 1) : 0);
            p[3] = static_cast<unsigned char>(a);
        }
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

std::string LongName()
{
    std::string name;
    while (name.size() < 300)
        name += "名";
    return name; // 300 bytes, 100 characters of three bytes
}

// The interop artwork: real strokes on a bitmap and an editable layer, a translucent glaze,
// two random layers with the non-ASCII and the long name, one hidden.
void BuildArtwork(CoreStrokeFixture& fixture)
{
    PaintArtwork(fixture); // 0 editable SCREEN 0.6, 1 glaze MULTIPLY 0.8, 2 stroke, 3 black
    LayerManager& layers = fixture.GetLayerManager();
    auto* a = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    FillRandom(a, 1);
    SetLayer(a, 0.5f, ColorMixMode::HARD_LIGHT, true, "Ébauche 空");
    layers.MoveLayer(layers.GetLayerCount() - 1, 0);
    auto* b = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    FillRandom(b, 2);
    SetLayer(b, 0.25f, ColorMixMode::LUMINOSITY, true, LongName());
    layers.MoveLayer(layers.GetLayerCount() - 1, 2);
    SetLayer(static_cast<LayerBitmap*>(layers.GetLayerAt(4)), 1.0f, ColorMixMode::DIFFERENCE, false,
             "Hidden");
    layers.SetCurrentLayer(0);
    layers.RecompositeAll();
}

// The straight colour the file holds for a premultiplied pixel.
void Straight(unsigned char const* p, int out[4])
{
    int const a = p[3];
    for (int c = 0; c < 3; ++c) {
        if (a == 0) {
            out[c] = 255;
            continue;
        }
        float const v = static_cast<float>(p[c]) * (255.0f / static_cast<float>(a));
        out[c] = v < 255.0f ? static_cast<int>(v) : 255;
    }
    out[3] = a;
}

// The box (left, top, right, bottom) of the pixels with alpha within the area, pixel by pixel;
// all 0 when there is none.
std::array<int, 4> AlphaBox(Image const& image, BoundingBox<int> const& area)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(image.GetPixels());
    BoundingBox<int> found;
    for (int y = area.y0; y <= area.y1; ++y)
        for (int x = area.x0; x <= area.x1; ++x)
            if (bytes[4 * (std::size_t(y) * std::size_t(image.GetWidth()) + std::size_t(x)) + 3] != 0)
                found.Include(x - area.x0, y - area.y0);
    if (found.IsEmpty())
        return {0, 0, 0, 0};
    return {found.x0, found.y0, found.x1 + 1, found.y1 + 1};
}

// Largest channel difference between a picture and the box of an image (straight colour),
// over pixels whose alpha is not 0; alpha must match exactly. -1 on a size mismatch.
int MaxDifference(QImage const& picture, Image const& image, BoundingBox<int> const& box, bool withAlpha)
{
    if (picture.width() != box.GetWidth() || picture.height() != box.GetHeight())
        return -1;
    QImage const argb = picture.convertToFormat(QImage::Format_ARGB32);
    auto const* bytes = reinterpret_cast<unsigned char const*>(image.GetPixels());
    int worst = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            int want[4];
            Straight(bytes + 4 * ((box.y0 + y) * image.GetWidth() + box.x0 + x), want);
            QRgb const got = argb.pixel(x, y);
            if (withAlpha && qAlpha(got) != want[3])
                return 1000;
            if (withAlpha && want[3] == 0)
                continue;
            worst = std::max({worst, std::abs(qRed(got) - want[0]), std::abs(qGreen(got) - want[1]),
                              std::abs(qBlue(got) - want[2])});
        }
    return worst;
}

QString ScreenshotFolder()
{
    QString const path = ScreenshotDir() + QStringLiteral("/psd");
    QDir().mkpath(path);
    return path;
}

std::string KeyOfMode(int mode)
{
    // What another program reads for each mode we export: every mode has its own key, the
    // subtractive and hard-mix ones included.
    static char const* const KEYS[ColorMixMode::COUNT] = {
        "norm", "lddg", "fsub", "lbrn", "dark", "lite", "mul ", "scrn", "div ", "idiv", "over", "hLit",
        "sLit", "vLit", "lLit", "pLit", "hMix", "diff", "smud", "hue ", "sat ", "colr", "lum "};
    return KEYS[mode];
}

int OpacityByte(float opacity)
{
    return MagickCore::ScaleQuantumToChar(MagickCore::Quantum(int(opacity * 65535.0f)));
}

} // namespace

TEST(PsdExport, AnotherReaderSeesLayersPropertiesAndPixels)
{
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    CanvasCore& core = fixture.GetCore();
    QString const folder = NewFolder("psd-interop");
    QString const path = folder + "/art.psd";
    PsdFile psd(&core.Painter());
    psd.Export(path);

    QJsonObject const doc = Probe(path, folder);
    ASSERT_FALSE(doc.isEmpty());
    BoundingBox<int> const box = core.Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    EXPECT_EQ(doc["width"].toInt(), box.GetWidth());
    EXPECT_EQ(doc["height"].toInt(), box.GetHeight());
    EXPECT_EQ(doc["depth"].toInt(), 8);
    EXPECT_EQ(doc["mode"].toInt(), 3); // RGB
    LayerManager& layers = fixture.GetLayerManager();
    QJsonArray const records = doc["layers"].toArray();
    ASSERT_EQ(records.size(), layers.GetLayerCount());
    QDir().mkpath(ScreenshotFolder());
    for (int i = 0; i < records.size(); ++i) {
        // psd-tools lists bottom first; our display position 0 is the top.
        auto const* layer =
            dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(layers.GetLayerCount() - 1 - i));
        QJsonObject const r = records[i].toObject();
        SCOPED_TRACE(layer->mName);
        EXPECT_EQ(r["name"].toString().toStdString(), layer->mName);
        EXPECT_EQ(r["visible"].toBool(), layer->mVisible);
        EXPECT_EQ(r["opacity"].toInt(), OpacityByte(layer->mOpacity));
        EXPECT_EQ(r["blend"].toString().toStdString(), KeyOfMode(layer->mBlendMode));
        EXPECT_FALSE(r["protected"].toBool());
        // Each layer over the box of its pixels: outside it the layer is transparent.
        QJsonArray const b = r["box"].toArray();
        std::array<int, 4> const painted = AlphaBox(*layer->GetImage(), box);
        ASSERT_GT(painted[2], 0);
        EXPECT_EQ((std::array<int, 4>{b[0].toInt(), b[1].toInt(), b[2].toInt(), b[3].toInt()}), painted);
        EXPECT_EQ(r["channels"].toArray().size(), 4);
        QImage const theirs(folder + QStringLiteral("/layer%1.png").arg(i));
        BoundingBox<int> const paintedOnCanvas{box.x0 + painted[0], box.y0 + painted[1],
                                               box.x0 + painted[2] - 1, box.y0 + painted[3] - 1};
        EXPECT_LE(MaxDifference(theirs, *layer->GetImage(), paintedOnCanvas, true), 1);
        theirs.save(ScreenshotFolder() + QStringLiteral("/layer%1_psdtools.png").arg(i));
        QImage ours(box.GetWidth(), box.GetHeight(), QImage::Format_ARGB32);
        auto const* bytes = reinterpret_cast<unsigned char const*>(layer->GetImage()->GetPixels());
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) {
                int s[4];
                Straight(bytes + 4 * ((box.y0 + y) * layer->GetImage()->GetWidth() + box.x0 + x), s);
                ours.setPixel(x, y, qRgba(s[0], s[1], s[2], s[3]));
            }
        ours.save(ScreenshotFolder() + QStringLiteral("/layer%1_ours.png").arg(i));
    }
    QImage const composite(folder + "/composite.png");
    EXPECT_LE(MaxDifference(composite, *core.Painter().GetCanvas()->GetImage(), box, false), 1);
    EXPECT_TRUE(doc["warnings"].toArray().isEmpty())
        << QJsonDocument(doc["warnings"].toArray()).toJson().toStdString();
}

// Every mode with its key, an unnamed layer, names beyond ASCII, hidden layers and half
// opacity, at two resolutions: another reader and our own see the same, without a warning.
TEST(PsdExport, EveryModeGoesOutWithItsKeyAndASampleIsLeft)
{
    for (float const dpi : {72.0f, 300.0f}) {
        SCOPED_TRACE(dpi);
        CoreStrokeFixture fixture(96, 64, 0);
        fixture.GetCore().Painter().GetCanvas()->mResolution = dpi;
        LayerManager& layers = fixture.GetLayerManager();
        auto nameOf = [](int mode) {
            return mode == 4 ? std::string()
                             : std::string(ColorMixMode::GetName(ColorMixMode::Enum(mode))) + " · é";
        };
        auto opacityOf = [](int mode) {
            return mode % 3 == 0 ? 1.0f : mode % 3 == 1 ? 0.5f : 0.3f + 0.02f * mode;
        };
        for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
            auto* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            FillRandom(layer, 100 + mode);
            SetLayer(layer, opacityOf(mode), ColorMixMode::Enum(mode), mode % 5 != 2, nameOf(mode));
        }
        layers.RecompositeAll();
        QString const path = QStringLiteral(VZ_FILES_BUILD_DIR "/psd_sample_all_modes_%1.psd").arg(dpi);
        PsdFile(&fixture.GetCore().Painter()).Export(path);
        QString const folder = NewFolder("psd-modes");
        QJsonObject const doc = Probe(path, folder);
        EXPECT_TRUE(doc["warnings"].toArray().isEmpty())
            << QJsonDocument(doc["warnings"].toArray()).toJson().toStdString();
        EXPECT_NEAR(doc["resolution"].toDouble(), dpi, 1e-4);
        QJsonArray const records = doc["layers"].toArray();
        ASSERT_EQ(records.size(), layers.GetLayerCount());
        std::shared_ptr<PsdDocument> const ours = PsdFile::Read(path);
        ASSERT_EQ(int(ours->layers.size()), layers.GetLayerCount());
        EXPECT_EQ(ours->resolution, dpi);
        // The new layers went to the bottom in mode order: the file lists them last first.
        for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
            SCOPED_TRACE(mode);
            QJsonObject const r = records[ColorMixMode::COUNT - 1 - mode].toObject();
            EXPECT_EQ(r["blend"].toString().toStdString(), KeyOfMode(mode));
            EXPECT_EQ(r["visible"].toBool(), mode % 5 != 2);
            EXPECT_EQ(r["name"].toString().toStdString(), nameOf(mode));
            EXPECT_EQ(r["opacity"].toInt(), OpacityByte(opacityOf(mode)));
            PsdLayerData const& back = ours->layers[std::size_t(ColorMixMode::COUNT - 1 - mode)];
            EXPECT_EQ(back.mode, mode);
            EXPECT_EQ(back.visible, mode % 5 != 2);
            EXPECT_EQ(back.name, nameOf(mode));
            EXPECT_NEAR(back.opacity, opacityOf(mode), 0.5f / 255.0f + 1e-6f);
        }
    }
}

TEST(PsdExport, PixelConversionTable)
{
    Magick::InitializeMagick(nullptr);
    struct Case
    {
        unsigned char in[4];
        int red, green, blue, opacity;
    } const cases[] = {
        {{100, 50, 0, 128}, 199, 99, 0, 127},
        {{0, 0, 0, 0}, 255, 255, 255, 255},
        {{7, 0, 3, 0}, 255, 255, 255, 255}, // invalid (colour over alpha): no division by zero
        {{255, 255, 255, 255}, 255, 255, 255, 0},
        {{9, 9, 2, 3}, 255, 255, 170, 252}, // colour above alpha is limited to 255
    };
    Image image(int(std::size(cases)), 1);
    auto* bytes = reinterpret_cast<unsigned char*>(image.GetPixels());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        std::memcpy(bytes + 4 * i, cases[i].in, 4);
    Magick::Image target(Magick::Geometry(std::size(cases), 1), Magick::Color(0, 0, 0, 0));
    target.matte(true);
    CopyImageToMagick(image, target, 96, BoundingBox<int>{0, 0, int(std::size(cases)) - 1, 0});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        MagickCore::PixelPacket const* p = target.getConstPixels(ssize_t(i), 0, 1, 1);
        EXPECT_EQ(MagickCore::ScaleQuantumToChar(p->red), cases[i].red) << i;
        EXPECT_EQ(MagickCore::ScaleQuantumToChar(p->green), cases[i].green) << i;
        EXPECT_EQ(MagickCore::ScaleQuantumToChar(p->blue), cases[i].blue) << i;
        EXPECT_EQ(MagickCore::ScaleQuantumToChar(p->opacity), cases[i].opacity) << i;
    }
    EXPECT_EQ(target.density().width(), 96u);
}

namespace {

// The main window's open sequence for a PSD: the size from the header, the whole file read
// and checked, and only then a new artwork whose continuation adds the layers.
bool OpenPsd(CoreStrokeFixture& fixture, QString const& path, QString* error = nullptr)
{
    CanvasCore& core = fixture.GetCore();
    PsdFile psd(&core.Painter());
    std::shared_ptr<PsdDocument> document;
    try {
        unsigned size[2] = {0, 0};
        psd.Ping(path, size);
        document = psd.Read(path);
    } catch (std::runtime_error const& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return false;
    }
    bool applied = false;
    core.SetupNewArtwork(
        document->width, document->height, [&] { applied = psd.Apply(*document); }, false);
    return applied;
}

QByteArray SmallExport(QString const& folder)
{
    CoreStrokeFixture fixture(40, 30, 2);
    LayerManager& layers = fixture.GetLayerManager();
    auto* a = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    FillRandom(a, 9);
    SetLayer(a, 0.5f, ColorMixMode::OVERLAY, false, "Ébauche 空");
    layers.MoveLayer(layers.GetLayerCount() - 1, 0);
    layers.RecompositeAll();
    QString const path = folder + "/small.psd";
    PsdFile(&fixture.GetCore().Painter()).Export(path);
    return ReadFile(path);
}

void Put32(QByteArray& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[int(at) + i] = char(v >> (24 - 8 * i));
}

void Put16(QByteArray& bytes, std::size_t at, unsigned v)
{
    bytes[int(at)] = char(v >> 8);
    bytes[int(at) + 1] = char(v);
}

} // namespace

TEST(PsdImport, RoundTripKeepsLayersPropertiesAndPixels)
{
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    LayerManager& layers = fixture.GetLayerManager();
    auto* gone = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    FillRandom(gone, 3);
    SetLayer(gone, 0.0f, ColorMixMode::SCREEN, true, "Opacity zero");
    layers.MoveLayer(layers.GetLayerCount() - 1, 3);
    layers.RecompositeAll();
    QString const folder = NewFolder("psd-round-trip");
    QString const path = folder + "/art.psd";
    PsdFile(&fixture.GetCore().Painter()).Export(path);
    BoundingBox<int> const box = fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();

    CoreStrokeFixture other(300, 200, 20);
    other.GetCore().Painter().GetCanvas()->mResolution = 72.0f;
    ASSERT_TRUE(OpenPsd(other, path));
    LayerManager& back = other.GetLayerManager();
    ASSERT_EQ(back.GetLayerCount(), layers.GetLayerCount());
    EXPECT_EQ(other.GetCore().Painter().GetCanvas()->GetWidth(), box.GetWidth());
    EXPECT_EQ(other.GetCore().Painter().GetCanvas()->GetHeight(), box.GetHeight());
    for (int position = 0; position < layers.GetLayerCount(); ++position) {
        auto const* want = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(position));
        auto const* got = dynamic_cast<LayerBitmap const*>(back.GetLayerAt(position));
        SCOPED_TRACE(want->mName);
        EXPECT_EQ(got->GetType(), LayerType::BITMAP);
        EXPECT_EQ(got->mName, want->mName);
        EXPECT_EQ(got->mBlendMode, want->mBlendMode);
        EXPECT_EQ(got->mVisible, want->mVisible);
        EXPECT_NEAR(got->mOpacity, want->mOpacity, 1.0f / 255.0f + 1e-6f);
        auto const* a = reinterpret_cast<unsigned char const*>(want->GetImage()->GetPixels());
        auto const* b = reinterpret_cast<unsigned char const*>(got->GetImage()->GetPixels());
        // Pixels come back whatever the layer opacity, 0 included, within the straight-colour
        // rounding.
        int worst = 0;
        for (int y = 0; y < box.GetHeight(); ++y)
            for (int x = 0; x < box.GetWidth(); ++x)
                for (int c = 0; c < 4; ++c) {
                    int const wantByte =
                        a[4 * ((box.y0 + y) * want->GetImage()->GetWidth() + box.x0 + x) + c];
                    worst = std::max(worst, std::abs(wantByte - b[4 * (y * box.GetWidth() + x) + c]));
                }
        EXPECT_LE(worst, 1);
    }
    EXPECT_TRUE(back.CheckConsistency());
}

TEST(PsdImport, FileEditedByAnotherProgram)
{
    QString const folder = NewFolder("psd-edited");
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    QString const path = folder + "/ours.psd";
    PsdFile(&fixture.GetCore().Painter()).Export(path);
    QString const edited = folder + "/theirs.psd";
    QString output;
    ASSERT_EQ(RunProgram(ProbePython(), {ProbeScript(), "edit", path, edited}, &output), 0)
        << output.toStdString();
    QString const small = folder + "/small-theirs.psd";
    SmallExport(folder);
    ASSERT_EQ(RunProgram(ProbePython(), {ProbeScript(), "edit", folder + "/small.psd", small}, &output), 0);
    WriteSeed("fuzz_psd_read", "edited.psd", ReadFile(small));

    std::shared_ptr<PsdDocument> const document = PsdFile::Read(edited);
    LayerManager& layers = fixture.GetLayerManager();
    ASSERT_EQ(int(document->layers.size()), layers.GetLayerCount());
    PsdLayerData const& first = document->layers[0];
    EXPECT_EQ(first.name, "Ciel étoilé");
    EXPECT_EQ(first.mode, ColorMixMode::COLOR_DODGE);
    EXPECT_FALSE(first.visible);
    EXPECT_NEAR(first.opacity, 64.0f / 255.0f, 1e-6f);
    // Moved by (12, 7), the part past the right and bottom edges dropped.
    BoundingBox<int> const box = fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    EXPECT_EQ(first.x, 12);
    EXPECT_EQ(first.y, 7);
    EXPECT_EQ(first.width, box.GetWidth() - 12);
    EXPECT_EQ(first.height, box.GetHeight() - 7);
    // The bottom layer is opaque black; its pixel (0, 0) now stands at (12, 7).
    ASSERT_TRUE(first.HasPixels());
    EXPECT_EQ(first.Bytes()[first.Offset(12, 7) + 3], 255);
    EXPECT_EQ(first.Bytes()[first.Offset(12, 7)], 0);
    // The others kept what we wrote.
    auto const* top = dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(0));
    EXPECT_EQ(document->layers.back().name, top->mName);
    EXPECT_EQ(document->layers.back().mode, top->mBlendMode);
}

TEST(PsdImport, BadFilesAreRefusedAndTheArtworkIsUntouched)
{
    QString const folder = NewFolder("psd-bad");
    QByteArray const good = SmallExport(folder);
    WriteSeed("fuzz_psd_read", "small.psd", good);
    WriteSeed("fuzz_psd_records", "small.psd", good);
    PsdStructure const structure =
        walk_psd_records(reinterpret_cast<unsigned char const*>(good.constData()), std::size_t(good.size()));
    ASSERT_EQ(structure.layers.size(), 3u);
    // The first record starts 50 bytes before its opacity byte (box 16, channel count 2,
    // four channels of 6, signature and key 8).
    std::size_t const record = structure.layers[0].opacityOffset - 50;

    struct Case
    {
        char const* name;
        QByteArray bytes;
        char const* message; // part of the refusal; empty: any
    };
    auto patched = [&](auto f) {
        QByteArray b = good;
        f(b);
        return b;
    };
    std::vector<Case> cases = {
        {"empty", QByteArray(), "truncated"},
        {"cut-10", good.left(10), "truncated"},
        {"cut-header", good.left(26), ""},
        {"cut-records", good.left(int(record) + 30), ""},
        {"cut-channels", good.left(int(structure.layers[2].flagsOffset) + 400), ""},
        {"cut-end", good.left(good.size() - 7), ""},
        {"garbage", QByteArray("8BPS") + QByteArray(300, '\x5a'), ""},
        {"huge", patched([](QByteArray& b) { Put32(b, 14, 30000), Put32(b, 18, 30000); }), "too large"},
        {"thirty-two-bit", patched([](QByteArray& b) { Put16(b, 22, 32); }),
         "Only 8-bit and 16-bit images are supported. The selected image is 32-bit."},
        // 8-bit data under a 16-bit header: the merged picture is half its declared size.
        {"sixteen-bit-header", patched([](QByteArray& b) { Put16(b, 22, 16); }), "not a valid PSD file"},
        {"cmyk", patched([](QByteArray& b) { Put16(b, 24, 4); }), "CMYK"},
        {"lab", patched([](QByteArray& b) { Put16(b, 24, 9); }), "Lab"},
        {"channel-past-end", patched([&](QByteArray& b) { Put32(b, record + 20, 0x7fffff00u); }),
         "past the end"},
        {"zero-layers-no-data", good.left(int(record) - 2) + QByteArray(2, '\0'), ""},
        {"version-2", patched([](QByteArray& b) { Put16(b, 4, 2); }), "version"},
    };
    CoreStrokeFixture fixture(60, 40, 3);
    PaintArtwork(fixture);
    QString const before = ArtworkDigest(fixture);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSeed("fuzz_psd_read", QStringLiteral("bad-%1.psd").arg(c.name), c.bytes);
        WriteSeed("fuzz_psd_records", QStringLiteral("bad-%1.psd").arg(c.name), c.bytes);
        QString const path = folder + QStringLiteral("/%1.psd").arg(c.name);
        ASSERT_TRUE(WriteFile(path, c.bytes));
        QString error;
        EXPECT_FALSE(OpenPsd(fixture, path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
        EXPECT_EQ(ArtworkDigest(fixture), before);
    }

    // Layer boxes near the largest offsets are clipped in 64-bit arithmetic: nothing lands.
    QByteArray const far = patched([&](QByteArray& b) {
        Put32(b, record, 0x7fffff00u);
        Put32(b, record + 4, 0x7fffff00u);
        Put32(b, record + 8, 0x7fffff00u + 30u);
        Put32(b, record + 12, 0x7fffff00u + 40u);
    });
    WriteSeed("fuzz_psd_read", "far-offsets.psd", far);
    std::shared_ptr<PsdDocument> document;
    try {
        document = PsdFile::ReadBytes(far);
    } catch (std::runtime_error const&) {
        // A refusal is as good.
    }
    if (document) {
        ASSERT_EQ(document->layers.size(), 3u);
        EXPECT_EQ(document->layers[0].width, 0);
    }
}

TEST(PsdExport, ARefusedExportLeavesThePreviousFile)
{
    QString const folder = NewFolder("psd-refused");
    QString const path = folder + "/kept.psd";
    QByteArray const previous = QByteArray("previous artwork");
    ASSERT_TRUE(WriteFile(path, previous));
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    initialize_magick();
    auto const width = Magick::ResourceLimits::width();
    Magick::ResourceLimits::width(64);
    std::string message;
    try {
        PsdFile(&fixture.GetCore().Painter()).Export(path);
    } catch (std::runtime_error const& e) {
        message = e.what();
    }
    Magick::ResourceLimits::width(width);
    // The library's text goes out under ours, which names what it was encoding.
    EXPECT_EQ(message.rfind("The image library could not encode the merged picture: ", 0), 0u) << message;
    EXPECT_NE(message.find("width or height exceeds limit"), std::string::npos) << message;
    EXPECT_EQ(message.find(" @ "), std::string::npos) << message;
    EXPECT_EQ(ReadFile(path), previous);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"kept.psd"});
}

// A file-size limit stops the export's write part way: the previous file stays and the
// error is reported, with nothing left beside it.
TEST(PsdExport, AnExportPastAFileSizeLimitLeavesThePreviousFile)
{
    QString const folder = NewFolder("psd-fsize");
    QString const path = folder + "/kept.psd";
    QByteArray const previous = QByteArray("previous artwork");
    ASSERT_TRUE(WriteFile(path, previous));
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    PsdFile file(&fixture.GetCore().Painter());
    ASSERT_GT(file.Encode().size(), 20000);

    auto const oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit saved = {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 8192;
    std::string message;
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        file.Export(path);
    } catch (std::runtime_error const& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(ReadFile(path), previous);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.psd"});
}

// Run as a child by the next test: exports two versions of an artwork in turn, for ever.
TEST(PsdExportChild, ExportsInALoop)
{
    QString const target = qEnvironmentVariable("VZ_PSD_EXPORT_LOOP");
    if (target.isEmpty())
        GTEST_SKIP() << "runs as the child of KilledExportsLeaveAWholeFile";
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    PsdFile file(&fixture.GetCore().Painter());
    auto* top = static_cast<LayerBitmap*>(fixture.GetLayerManager().GetLayerAt(0));
    for (int i = 0;; ++i) {
        top->mName = i % 2 ? "odd" : "even";
        file.Export(target);
    }
}

TEST(PsdExport, KilledExportsLeaveAWholeFile)
{
    QString const folder = NewFolder("psd-killed");
    QString const target = folder + "/loop.psd";
    std::mt19937 random(17);
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    std::size_t const layerCount = fixture.GetLayerManager().GetLayerCount();
    for (int kill = 0; kill < 4; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VZ_PSD_EXPORT_LOOP", target);
        // A killed child cannot remove its scratch folder: put it inside ours, which goes.
        env.insert("VZ_TEST_TMP", folder);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=PsdExportChild.ExportsInALoop"});
        ASSERT_TRUE(child.waitForStarted(-1));
        while (kill == 0 && !QFile::exists(target) && child.state() == QProcess::Running)
            QThread::msleep(20);
        vz_test::KillAfter(child, random, 10, 209);

        std::shared_ptr<PsdDocument> document;
        try {
            document = PsdFile::Read(target);
        } catch (std::exception const& e) {
            FAIL() << e.what();
        }
        ASSERT_EQ(document->layers.size(), layerCount);
        std::string const name = document->layers.back().name; // the top layer
        EXPECT_TRUE(name == "odd" || name == "even") << name;
    }
}

TEST(PsdRecords, NamesAreCutOnCharacterBoundaries)
{
    struct Case
    {
        std::string text;
        std::size_t max;
        std::string want;
    } const cases[] = {
        {"abc", 255, "abc"}, {"é", 1, ""},        {"aé", 2, "a"},
        {"名名", 5, "名"},   {"名名", 6, "名名"}, {std::string(300, 'x'), 255, std::string(255, 'x')},
    };
    for (Case const& c : cases)
        EXPECT_EQ(cut_utf8(c.text, c.max), c.want) << c.text << " " << c.max;
}

TEST(PsdImport, BlendKeyTable)
{
    struct Case
    {
        char const* key;
        ColorMixMode::Enum mode;
    } const cases[] = {
        {"norm", ColorMixMode::NORMAL},       {"lddg", ColorMixMode::ADDITIVE},
        {"fsub", ColorMixMode::SUBTRACTIVE},  {"lbrn", ColorMixMode::LINEAR_BURN},
        {"dark", ColorMixMode::DARKEN},       {"lite", ColorMixMode::LIGHTEN},
        {"mul ", ColorMixMode::MULTIPLY},     {"scrn", ColorMixMode::SCREEN},
        {"div ", ColorMixMode::COLOR_DODGE},  {"idiv", ColorMixMode::COLOR_BURN},
        {"over", ColorMixMode::OVERLAY},      {"hLit", ColorMixMode::HARD_LIGHT},
        {"sLit", ColorMixMode::SOFT_LIGHT},   {"vLit", ColorMixMode::VIVID_LIGHT},
        {"lLit", ColorMixMode::LINEAR_LIGHT}, {"pLit", ColorMixMode::PIN_LIGHT},
        {"hMix", ColorMixMode::HARD_MIX},     {"diff", ColorMixMode::DIFFERENCE},
        {"smud", ColorMixMode::EXCLUSION},    {"hue ", ColorMixMode::HUE},
        {"sat ", ColorMixMode::SATURATION},   {"colr", ColorMixMode::COLOR},
        {"lum ", ColorMixMode::LUMINOSITY},   {"mul", ColorMixMode::NORMAL},
        {"", ColorMixMode::NORMAL},           {"HUE ", ColorMixMode::NORMAL},
        {"diss", ColorMixMode::NORMAL},
    };
    for (Case const& c : cases)
        EXPECT_EQ(PsdFile::BlendKeyToColorMixMode(QString::fromLatin1(c.key)), c.mode) << c.key;
}

// The coder leaves out the pad byte of the layer information when the channel data is odd;
// small artworks of a few seeds give both parities.
TEST(PsdExport, LayerSectionIsPaddedWhateverTheChannelDataLength)
{
    QString const folder = NewFolder("psd-padding");
    int odd = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        CoreStrokeFixture fixture(23 + int(seed), 40, 0);
        auto* layer = fixture.GetLayerManager().AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        FillRandom(layer, seed);
        fixture.GetLayerManager().RecompositeAll();
        QString const path = folder + QStringLiteral("/seed%1.psd").arg(seed);
        PsdFile(&fixture.GetCore().Painter()).Export(path);
        QByteArray const bytes = ReadFile(path);
        PsdStructure const s = walk_psd_records(reinterpret_cast<unsigned char const*>(bytes.constData()),
                                                std::size_t(bytes.size()));
        std::size_t const layerInfoStart = s.layerAndMaskOffset + 8;
        odd += (s.channelDataEnd - layerInfoStart) % 2;
        EXPECT_EQ(s.layerInfoLength % 2, 0u);
        EXPECT_EQ(s.layerAndMaskLength, s.layerInfoLength + 8);
        QJsonObject const doc = Probe(path, folder);
        EXPECT_TRUE(doc["warnings"].toArray().isEmpty())
            << QJsonDocument(doc["warnings"].toArray()).toJson().toStdString();
        EXPECT_EQ(doc["layers"].toArray().size(), fixture.GetLayerManager().GetLayerCount());
    }
    EXPECT_GT(odd, 0) << "no seed gave odd channel data";
}

namespace {

// A row's value at x: the runs and stretches around the longest a packed row states at once.
using RowPattern = int (*)(int x, std::mt19937& random);

int PatternValue(int pattern, int x, std::mt19937& random)
{
    static RowPattern const patterns[] = {
        [](int, std::mt19937&) { return 0; },
        [](int x, std::mt19937&) { return x < 128 ? 7 : 9; },
        [](int x, std::mt19937&) { return x < 129 ? 7 : 9; },
        [](int x, std::mt19937&) { return x < 130 ? 7 : x % 251; },
        [](int x, std::mt19937&) { return x % 2 ? 255 : 0; },
        [](int x, std::mt19937&) { return (x / 2) % 2 ? 200 : 3; },
        [](int x, std::mt19937&) { return (x / 3) % 2 ? 200 : 3; },
        [](int x, std::mt19937&) { return x < 128 ? x : 250; },
        [](int x, std::mt19937&) { return x < 129 ? x : 250; },
        [](int x, std::mt19937&) { return x % 131 < 127 ? x % 131 : 77; },
        [](int x, std::mt19937& random) { return x % 7 < 3 ? 5 : int(random() % 256); },
        [](int, std::mt19937& random) { return int(random() % 256); },
        [](int x, std::mt19937& random) { return x % 5 < 2 ? 5 : int(random() % 3); },
    };
    return patterns[pattern % int(std::size(patterns))](x, random);
}
constexpr int ROW_PATTERNS = 13;

// A layer whose rows each hold one pattern in its colours, opaque or with the pattern as its
// transparency too.
void FillPatterns(LayerBitmap* layer)
{
    std::mt19937 random(9);
    Image* image = layer->GetImage();
    auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
    for (int y = 0; y < image->GetHeight(); ++y)
        for (int x = 0; x < image->GetWidth(); ++x) {
            unsigned char* p = bytes + 4 * (y * image->GetWidth() + x);
            int const pattern = y % ROW_PATTERNS;
            int const a = (y / ROW_PATTERNS) % 2 ? PatternValue(pattern, x, random) : 255;
            int const colour[3] = {PatternValue(pattern, x, random), PatternValue(pattern, x + 1, random),
                                   PatternValue(pattern, image->GetWidth() - 1 - x, random)};
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(colour[c] * a / 255);
            p[3] = static_cast<unsigned char>(a);
        }
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
}

unsigned char const* Data(QByteArray const& bytes)
{
    return reinterpret_cast<unsigned char const*>(bytes.constData());
}

PsdStructure Walk(QByteArray const& bytes)
{
    return walk_psd_records(Data(bytes), std::size_t(bytes.size()));
}

} // namespace

// The layers' run-length rows are the image library's own, byte for byte, at the edges of
// what a packed row states at once (runs and literal stretches of 127 to 130, pairs,
// alternating bytes, transparent rows, rows of one to three pixels), and do not depend on
// the number of threads that pack them.
TEST(PsdExport, LayerChannelsAreTheLibrarysRunLengthRows)
{
    QString const folder = NewFolder("psd-packed-rows");
    initialize_magick();
    for (int width : {1, 2, 3, 129, 300}) {
        SCOPED_TRACE(width);
        CoreStrokeFixture fixture(width, 4 * ROW_PATTERNS, 0);
        LayerManager& layers = fixture.GetLayerManager();
        auto* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        FillPatterns(layer);
        layer->mName = "Patterns";
        layers.RecompositeAll();
        BoundingBox<int> const box =
            fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
        ASSERT_EQ(box.GetWidth(), width);

        QByteArray files[2];
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            QString const path = folder + QStringLiteral("/threads%1.psd").arg(threads);
            PsdFile(&fixture.GetCore().Painter()).Export(path);
            files[threads == 1 ? 0 : 1] = ReadFile(path);
        }
        omp_set_num_threads(omp_get_num_procs());
        EXPECT_TRUE(files[0] == files[1]) << "the file depends on the number of threads";

        // The library's encoding of the layer, behind a one-pixel merged picture.
        std::vector<Magick::Image> images;
        images.emplace_back(Magick::Geometry(1, 1), Magick::ColorRGB(1.0, 1.0, 1.0));
        prepare_psd_image(images.back());
        images.back().matte(false);
        images.emplace_back(Magick::Geometry(std::size_t(box.GetWidth()), std::size_t(box.GetHeight())),
                            Magick::ColorRGB(0.0, 0.0, 0.0));
        prepare_psd_image(images.back());
        images.back().matte(true);
        CopyImageToMagick(*layer->GetImage(), images.back(), 72, box);
        Magick::Blob blob;
        Magick::writeImages(images.begin(), images.end(), &blob, true);
        QByteArray const library(static_cast<char const*>(blob.data()), int(blob.length()));

        PsdStructure const ours = Walk(files[0]);
        PsdStructure const theirs = Walk(library);
        auto const patterns =
            std::find_if(ours.layers.begin(), ours.layers.end(),
                         [](PsdLayerRecord const& r) { return r.pascalName == "Patterns"; });
        ASSERT_NE(patterns, ours.layers.end());
        ASSERT_EQ(theirs.layers.size(), 1u);
        for (int id : {0, 1, 2, -1}) {
            SCOPED_TRACE(id);
            auto const channel = [id](PsdLayerRecord const& r) {
                return *std::find_if(r.channels.begin(), r.channels.end(),
                                     [id](PsdChannel const& c) { return c.id == id; });
            };
            PsdChannel const a = channel(*patterns);
            PsdChannel const b = channel(theirs.layers[0]);
            EXPECT_TRUE(files[0].mid(int(a.offset), int(a.length)) ==
                        library.mid(int(b.offset), int(b.length)))
                << "lengths " << a.length << " and " << b.length;
        }
    }
}

namespace {

// What a case paints on its layer, in artwork coordinates (negative and past the artwork's
// size: into the safe boundary), into the image whose artwork area is area.
using PaintLayerFn = std::function<void(Image& image, BoundingBox<int> const& area)>;

// Valid premultiplied pixels over the rectangle [x0, x1] × [y0, y1] of the artwork, alpha 1 to
// 255, through a box written in that rectangle only.
void PaintRect(Image& image, BoundingBox<int> const& area, int x0, int y0, int x1, int y1, unsigned seed)
{
    std::mt19937 random(seed);
    BoundingBox<int> const box{area.x0 + x0, area.y0 + y0, area.x0 + x1, area.y0 + y1};
    auto* bytes = reinterpret_cast<unsigned char*>(image.GetPixelsInBox(box));
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
            unsigned char* p = bytes + 4 * (std::size_t(y) * std::size_t(image.GetWidth()) + std::size_t(x));
            int const a = 1 + static_cast<int>(random() % 255);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(random() % (a + 1));
            p[3] = static_cast<unsigned char>(a);
        }
    image.AddModifiedRect(box);
}

std::array<int, 4> RecordBox(PsdLayerRecord const& r)
{
    return {int(r.left), int(r.top), int(r.right), int(r.bottom)};
}

} // namespace

// Each layer goes out over the box of its pixels within the artwork area, an empty one with
// an empty box and channels of their compression words alone: the records say so to our
// walker and to psd-tools, and the pixels come back in place, with the layers' properties.
TEST(PsdExport, LayersGoOutOverTheirPaintedBoxes)
{
    // The artwork area: the canvas within its safe boundary.
    constexpr int W = WIDTH - 2 * BOUNDARY;
    constexpr int H = HEIGHT - 2 * BOUNDARY;
    struct Case
    {
        char const* name;
        PaintLayerFn paint;
        std::array<int, 4> box; // left, top, right, bottom in the file; all 0: none
        bool visible = true;
        float opacity = 1.0f;
    };
    std::vector<Case> const cases = {
        {"empty", [](Image&, BoundingBox<int> const&) {}, {0, 0, 0, 0}},
        {"pixel in the last corner",
         [](Image& image, BoundingBox<int> const& a) { PaintRect(image, a, W - 1, H - 1, W - 1, H - 1, 1); },
         {W - 1, H - 1, W, H}},
        {"pixel in the first corner",
         [](Image& image, BoundingBox<int> const& a) { PaintRect(image, a, 0, 0, 0, 0, 2); },
         {0, 0, 1, 1}},
        {"stroke across the left edge",
         [](Image& image, BoundingBox<int> const& a) { PaintRect(image, a, -BOUNDARY, 40, 30, 44, 3); },
         {0, 40, 31, 45}},
        {"stroke across the bottom and right edges",
         [](Image& image, BoundingBox<int> const& a) {
             PaintRect(image, a, W - 20, H - 3, W + BOUNDARY - 1, H + BOUNDARY - 1, 4);
         },
         {W - 20, H - 3, W, H}},
        {"only in the safe boundary",
         [](Image& image, BoundingBox<int> const& a) {
             PaintRect(image, a, -BOUNDARY, -BOUNDARY, W + BOUNDARY - 1, -1, 5);
             PaintRect(image, a, W, 0, W + BOUNDARY - 1, H - 1, 6);
         },
         {0, 0, 0, 0}},
        {"full",
         [](Image& image, BoundingBox<int> const& a) {
             PaintRect(image, a, -BOUNDARY, -BOUNDARY, W + BOUNDARY - 1, H + BOUNDARY - 1, 7);
         },
         {0, 0, W, H}},
        // Written through the whole buffer: nothing says where, the pixels do.
        {"painted then erased",
         [](Image& image, BoundingBox<int> const& a) {
             PaintRect(image, a, 10, 10, 50, 50, 8);
             std::memset(image.GetPixels(), 0, std::size_t(4) * std::size_t(image.GetCount()));
             image.AddModifiedRect(BoundingBox<int>{0, 0, image.GetWidth() - 1, image.GetHeight() - 1});
         },
         {0, 0, 0, 0}},
        {"two strokes written through the whole buffer",
         [](Image& image, BoundingBox<int> const& a) {
             PaintRect(image, a, 17, 60, 17, 61, 9);
             PaintRect(image, a, 90, 5, 140, 5, 10);
             (void)image.GetPixels();
         },
         {17, 5, 141, 62}},
        // Written in a box whose rim stays transparent: the box is narrowed to the pixels.
        {"transparent rim of a written box",
         [](Image& image, BoundingBox<int> const& a) {
             BoundingBox<int> const rim{a.x0 + 20, a.y0 + 30, a.x0 + 99, a.y0 + 89};
             image.GetPixelsInBox(rim);
             PaintRect(image, a, 33, 41, 70, 41, 11);
             PaintRect(image, a, 60, 77, 60, 77, 12);
         },
         {33, 41, 71, 78}},
        {"hidden",
         [](Image& image, BoundingBox<int> const& a) { PaintRect(image, a, 60, 20, 79, 29, 13); },
         {60, 20, 80, 30},
         false},
        {"opacity zero",
         [](Image& image, BoundingBox<int> const& a) { PaintRect(image, a, 5, H - 30, 9, H - 1, 14); },
         {5, H - 30, 10, H},
         true,
         0.0f},
        {"hidden and empty", [](Image&, BoundingBox<int> const&) {}, {0, 0, 0, 0}, false, 0.5f},
    };

    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    LayerManager& layers = fixture.GetLayerManager();
    BoundingBox<int> const area =
        fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    ASSERT_EQ(area.GetWidth(), W);
    ASSERT_EQ(area.GetHeight(), H);
    std::map<std::string, LayerBitmap const*> made;
    for (Case const& c : cases) {
        LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        c.paint(*layer->GetImage(), area);
        SetLayer(layer, c.opacity, ColorMixMode::SCREEN, c.visible, c.name);
        ASSERT_EQ(AlphaBox(*layer->GetImage(), area), c.box) << c.name;
        made[c.name] = layer;
    }
    layers.RecompositeAll();
    QString const folder = NewFolder("psd-painted-boxes");
    QString const path = folder + "/boxes.psd";
    PsdFile(&fixture.GetCore().Painter()).Export(path);
    QByteArray const bytes = ReadFile(path);
    WriteSeed("fuzz_psd_read", "exported_painted_boxes.psd", bytes);
    WriteSeed("fuzz_psd_records", "exported_painted_boxes.psd", bytes);
    WriteSeed("fuzz_psd_channels", "exported_painted_boxes.psd", bytes);

    PsdStructure const ours = Walk(bytes);
    QJsonObject const doc = Probe(path, folder);
    QJsonArray const theirs = doc["layers"].toArray();
    ASSERT_EQ(int(ours.layers.size()), layers.GetLayerCount());
    ASSERT_EQ(theirs.size(), layers.GetLayerCount());
    EXPECT_TRUE(doc["warnings"].toArray().isEmpty())
        << QJsonDocument(doc["warnings"].toArray()).toJson().toStdString();
    CoreStrokeFixture back(50, 40, 3);
    ASSERT_TRUE(OpenPsd(back, path));
    LayerManager& opened = back.GetLayerManager();
    ASSERT_EQ(opened.GetLayerCount(), layers.GetLayerCount());
    BoundingBox<int> const backArea =
        back.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    ASSERT_EQ(backArea.GetWidth(), W);
    ASSERT_EQ(backArea.GetHeight(), H);
    int checked = 0;
    for (std::size_t i = 0; i < ours.layers.size(); ++i) {
        PsdLayerRecord const& record = ours.layers[i];
        auto const want = made.find(record.pascalName);
        if (want == made.end())
            continue; // the fixture's own layers
        Case const& c = *std::find_if(cases.begin(), cases.end(),
                                      [&](Case const& k) { return record.pascalName == k.name; });
        SCOPED_TRACE(c.name);
        ++checked;
        EXPECT_EQ(RecordBox(record), c.box);
        EXPECT_EQ(record.flags & PSD_FLAG_HIDDEN, c.visible ? 0 : PSD_FLAG_HIDDEN);
        EXPECT_EQ(int(record.opacity), OpacityByte(c.opacity));
        ASSERT_EQ(record.channels.size(), 4u);
        if (c.box[2] == 0) {
            for (PsdChannel const& channel : record.channels)
                EXPECT_EQ(channel.length, 2u) << channel.id;
        }

        QJsonObject const r = theirs[int(i)].toObject();
        EXPECT_EQ(r["name"].toString().toStdString(), c.name);
        QJsonArray const b = r["box"].toArray();
        EXPECT_EQ((std::array<int, 4>{b[0].toInt(), b[1].toInt(), b[2].toInt(), b[3].toInt()}), c.box);
        EXPECT_EQ(r["visible"].toBool(), c.visible);
        if (c.box[2] > 0) {
            BoundingBox<int> const onCanvas{area.x0 + c.box[0], area.y0 + c.box[1], area.x0 + c.box[2] - 1,
                                            area.y0 + c.box[3] - 1};
            EXPECT_LE(MaxDifference(QImage(folder + QStringLiteral("/layer%1.png").arg(i)),
                                    *want->second->GetImage(), onCanvas, true),
                      1);
        }

        // Read back: the same properties, alpha for alpha in place, colours within the
        // straight-colour rounding, and the layer knows its box.
        auto const* got =
            dynamic_cast<LayerBitmap const*>(opened.GetLayerAt(opened.GetLayerCount() - 1 - int(i)));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->mName, c.name);
        EXPECT_EQ(got->mVisible, c.visible);
        EXPECT_NEAR(got->mOpacity, c.opacity, 1.0f / 255.0f + 1e-6f);
        EXPECT_EQ(AlphaBox(*got->GetImage(), backArea), c.box);
        BoundingBox<int> const paint = got->GetImage()->GetPaintBox();
        if (c.box[2] == 0)
            EXPECT_TRUE(paint.IsEmpty());
        else
            EXPECT_EQ(paint, (BoundingBox<int>{backArea.x0 + c.box[0], backArea.y0 + c.box[1],
                                               backArea.x0 + c.box[2] - 1, backArea.y0 + c.box[3] - 1}));
        Image const& a = *want->second->GetImage();
        Image const& g = *got->GetImage();
        auto const* pa = reinterpret_cast<unsigned char const*>(a.GetPixels());
        auto const* pg = reinterpret_cast<unsigned char const*>(g.GetPixels());
        int alphaOff = 0;
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                unsigned char const* p = pa + 4 * (std::size_t(area.y0 + y) * a.GetWidth() + area.x0 + x);
                unsigned char const* q =
                    pg + 4 * (std::size_t(backArea.y0 + y) * g.GetWidth() + backArea.x0 + x);
                alphaOff += p[3] != q[3];
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(p[k]) - int(q[k])));
            }
        EXPECT_EQ(alphaOff, 0);
        EXPECT_LE(worst, 1);
    }
    EXPECT_EQ(checked, int(cases.size()));
    // The merged picture is the canvas over white, whatever the boxes.
    EXPECT_LE(MaxDifference(QImage(folder + "/composite.png"),
                            *fixture.GetCore().Painter().GetCanvas()->GetImage(), area, false),
              1);
}

// A hundred empty layers on 3000 × 2000, opened and saved back in place through the document
// code: their records and channels take a few bytes each, the file stays about the size of its
// merged picture (once a canvas a layer: 41 MB).
TEST(PsdExport, EmptyLayersOnALargeCanvasSaveSmall)
{
    using L = PsdBuilder::Layer;
    std::vector<L> empty;
    for (int i = 0; i < 100; ++i)
        empty.push_back({"Layer " + std::to_string(i + 1), 0, 0, 0, 0, {}});
    QString const folder = NewFolder("psd-empty-large");
    QString const path = folder + "/empty.psd";
    ASSERT_TRUE(WriteFile(path, PsdBuilder::Build(3000, 2000, 72.0, empty)));
    CoreStrokeFixture fixture(10, 10, 0);
    ArtworkDocument files(&fixture.GetCore().Painter());
    OpenDocumentResult const opened = files.Open(path);
    ASSERT_EQ(opened.outcome, OpenResult::OPENED) << opened.message.toStdString();
    ASSERT_TRUE(files.CanSaveInPlace());
    DocumentResult const saved = files.Save(path);
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    QByteArray const bytes = ReadFile(path);
    EXPECT_LE(bytes.size(), 2 << 20);
    PsdStructure const s = Walk(bytes);
    EXPECT_EQ(s.header.width, 3000);
    EXPECT_EQ(s.header.height, 2000);
    ASSERT_EQ(s.layers.size(), empty.size());
    for (std::size_t i = 0; i < s.layers.size(); ++i) {
        EXPECT_EQ(s.layers[i].pascalName, empty[i].name);
        EXPECT_FALSE(s.layers[i].HasArea()) << i;
    }
}

// The merged image has no alpha: semi-transparent pixels go over white, as readers without
// the layers show them.
TEST(PsdExport, MergedImageIsCompositedOverWhite)
{
    CoreStrokeFixture fixture(60, 50, 0);
    LayerManager& layers = fixture.GetLayerManager();
    for (int position = layers.GetLayerCount() - 1; position >= 0; --position)
        SetLayer(static_cast<LayerBitmap*>(layers.GetLayerAt(position)), 1.0f, ColorMixMode::NORMAL, false,
                 "off");
    auto* soft = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    FillRandom(soft, 5);
    // The pixel of the report: alpha 26 over (230, 30, 30) straight.
    auto* first = reinterpret_cast<unsigned char*>(soft->GetImage()->GetPixels());
    unsigned char const reported[4] = {23, 3, 3, 26};
    std::memcpy(first, reported, 4);
    layers.RecompositeAll();
    QString const folder = NewFolder("psd-merged");
    QString const path = folder + "/soft.psd";
    PsdFile(&fixture.GetCore().Painter()).Export(path);
    QJsonObject const doc = Probe(path, folder);
    QImage const merged = QImage(folder + "/composite.png").convertToFormat(QImage::Format_ARGB32);
    Image const& canvas = *fixture.GetCore().Painter().GetCanvas()->GetImage();
    BoundingBox<int> const box = fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    ASSERT_EQ(merged.size(), QSize(box.GetWidth(), box.GetHeight()));
    auto const* bytes = reinterpret_cast<unsigned char const*>(canvas.GetPixels());
    int worst = 0;
    int soft_pixels = 0;
    for (int y = 0; y < merged.height(); ++y)
        for (int x = 0; x < merged.width(); ++x) {
            unsigned char const* p = bytes + 4 * ((box.y0 + y) * canvas.GetWidth() + box.x0 + x);
            soft_pixels += p[3] > 0 && p[3] < 255;
            QRgb const got = merged.pixel(x, y);
            int const got3[3] = {qRed(got), qGreen(got), qBlue(got)};
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(got3[c] - std::min(255, p[c] + 255 - p[3])));
        }
    EXPECT_GT(soft_pixels, 500);
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(merged.pixel(0, 0), qRgb(252, 232, 232));
}

namespace {

// Lowers the image library's pixel-cache limits (memory, mapped files, disk) for one scope.
class LibraryCacheLimits
{
public:
    explicit LibraryCacheLimits(MagickCore::MagickSizeType bytes)
    {
        initialize_magick();
        for (std::size_t i = 0; i < TYPES.size(); ++i) {
            mSaved[i] = MagickCore::GetMagickResourceLimit(TYPES[i]);
            MagickCore::SetMagickResourceLimit(TYPES[i], bytes);
        }
    }
    ~LibraryCacheLimits()
    {
        for (std::size_t i = 0; i < TYPES.size(); ++i)
            MagickCore::SetMagickResourceLimit(TYPES[i], mSaved[i]);
    }
    LibraryCacheLimits(LibraryCacheLimits const&) = delete;
    LibraryCacheLimits& operator=(LibraryCacheLimits const&) = delete;

private:
    static constexpr std::array<MagickCore::ResourceType, 3> TYPES = {
        MagickCore::MemoryResource, MagickCore::MapResource, MagickCore::DiskResource};
    std::array<MagickCore::MagickSizeType, 3> mSaved = {};
};

// Layers that each cover the whole canvas with their own random pixels, every third hidden,
// in several modes and opacities.
void AddFullCanvasLayers(CoreStrokeFixture& fixture, int count)
{
    LayerManager& layers = fixture.GetLayerManager();
    for (int i = 0; i < count; ++i) {
        auto* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        std::mt19937 random(static_cast<unsigned>(500 + i));
        Image* image = layer->GetImage();
        auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
        for (int p = 0; p < image->GetWidth() * image->GetHeight(); ++p) {
            int const a = static_cast<int>(random() % 256);
            for (int c = 0; c < 3; ++c)
                bytes[4 * p + c] = static_cast<unsigned char>(a ? random() % (a + 1) : 0);
            bytes[4 * p + 3] = static_cast<unsigned char>(a);
        }
        image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
        SetLayer(layer, i % 4 == 1 ? 0.5f : 1.0f, ColorMixMode::Enum(i % ColorMixMode::COUNT), i % 3 != 2,
                 "Full " + std::to_string(i));
    }
    layers.RecompositeAll();
}

} // namespace

// Thirteen canvases do not fit the library's lowered cache limits, two do: the export hands
// it the layers a few at a time, and psd-tools and our own reader see every layer and the
// same picture.
TEST(PsdExport, FullCanvasLayersBeyondTheLibraryCacheExport)
{
    constexpr int LAYERS = 12;
    CoreStrokeFixture fixture(400, 300, 0);
    AddFullCanvasLayers(fixture, LAYERS);
    LayerManager& layers = fixture.GetLayerManager();
    CanvasCore& core = fixture.GetCore();
    BoundingBox<int> const box = core.Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    // A canvas takes 8 bytes a pixel in the library's cache: about 0.9 MB here.
    std::int64_t const canvasCache = std::int64_t(8) * box.GetWidth() * box.GetHeight();
    QString const folder = NewFolder("psd-full-layers");
    QString const path = folder + "/full.psd";
    {
        LibraryCacheLimits const limits(MagickCore::MagickSizeType(3) << 20);
        ASSERT_GT(std::int64_t(layers.GetLayerCount() + 1) * canvasCache, std::int64_t(9) << 20);
        PsdFile(&core.Painter()).Export(path);
    }
    QJsonObject const doc = Probe(path, folder);
    QJsonArray const records = doc["layers"].toArray();
    ASSERT_EQ(records.size(), layers.GetLayerCount());
    EXPECT_TRUE(doc["warnings"].toArray().isEmpty())
        << QJsonDocument(doc["warnings"].toArray()).toJson().toStdString();
    std::shared_ptr<PsdDocument> const ours = PsdFile::Read(path);
    ASSERT_EQ(int(ours->layers.size()), layers.GetLayerCount());
    for (int i = 0; i < records.size(); ++i) {
        auto const* layer =
            dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(layers.GetLayerCount() - 1 - i));
        SCOPED_TRACE(layer->mName);
        QJsonObject const r = records[i].toObject();
        EXPECT_EQ(r["name"].toString().toStdString(), layer->mName);
        EXPECT_EQ(r["visible"].toBool(), layer->mVisible);
        EXPECT_EQ(r["opacity"].toInt(), OpacityByte(layer->mOpacity));
        EXPECT_EQ(r["blend"].toString().toStdString(), KeyOfMode(layer->mBlendMode));
        PsdLayerData const& back = ours->layers[std::size_t(i)];
        EXPECT_EQ(back.name, layer->mName);
        EXPECT_EQ(back.mode, layer->mBlendMode);
        EXPECT_EQ(back.visible, layer->mVisible);
        if (AlphaBox(*layer->GetImage(), box)[2] == 0) {
            // The fixture's own empty layer: an empty box.
            EXPECT_EQ(r["box"].toArray(), (QJsonArray{0, 0, 0, 0}));
            EXPECT_FALSE(back.HasPixels());
            continue;
        }
        EXPECT_LE(MaxDifference(QImage(folder + QStringLiteral("/layer%1.png").arg(i)), *layer->GetImage(),
                                box, true),
                  1);
        ASSERT_EQ(back.width, box.GetWidth());
        ASSERT_EQ(back.height, box.GetHeight());
        // Premultiplied again: within one of what the layer holds.
        auto const* want = reinterpret_cast<unsigned char const*>(layer->GetImage()->GetPixels());
        ASSERT_TRUE(back.HasPixels());
        int worst = 0;
        for (std::size_t b = 0; b < std::size_t(4) * back.width * back.height; ++b)
            worst = std::max(worst, std::abs(int(back.Bytes()[b]) - int(want[b])));
        EXPECT_LE(worst, 1);
    }
    QImage const composite(folder + "/composite.png");
    EXPECT_LE(MaxDifference(composite, *core.Painter().GetCanvas()->GetImage(), box, false), 1);
    composite.save(ScreenshotFolder() + "/full_layers_composite_psdtools.png");
    EXPECT_EQ(QDir(folder).entryList({"*.psd*", ".*psd*"}, QDir::Files | QDir::Hidden),
              QStringList{"full.psd"});
}

// An export the memory or the library's cache limits cannot hold is refused before anything
// is encoded, with the figures, and the previous file stays.
TEST(PsdExport, AnExportThatDoesNotFitIsRefusedWithItsFigures)
{
    CoreStrokeFixture fixture(400, 300, 0);
    AddFullCanvasLayers(fixture, 3);
    BoundingBox<int> const box = fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
    PsdExportMemory const need = psd_export_memory(box.GetWidth(), box.GetHeight());
    auto const mb = [](std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); };
    struct Case
    {
        char const* what;
        std::int64_t budget;        // -1: the machine's
        std::int64_t libraryLimits; // each of memory, map and disk; 0: as they are
        std::string message;
    } const cases[] = {
        {"memory", need.Total() - (1 << 20), 0,
         "The canvas is too large for this computer's memory: a canvas of 400 x 300 needs " +
             mb(need.Total()) + " MB to export as PSD, " + mb(need.Total() - (1 << 20)) +
             " MB are available."},
        {"library cache", -1, need.cache / 4,
         "The canvas is too large for the image library's cache: a canvas of 400 x 300 needs " +
             mb(need.cache) + " MB of it to export as PSD, its limits leave " + mb(3 * (need.cache / 4)) +
             " MB."},
    };
    QString const folder = NewFolder("psd-export-refused");
    QString const path = folder + "/kept.psd";
    QByteArray const previous("previous artwork");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(path, previous));
        std::string message;
        {
            std::optional<LibraryCacheLimits> limits;
            if (c.libraryLimits > 0)
                limits.emplace(MagickCore::MagickSizeType(c.libraryLimits));
            memory_budget::set_budget_for_tests(c.budget);
            try {
                PsdFile(&fixture.GetCore().Painter()).Export(path);
            } catch (std::runtime_error const& e) {
                message = e.what();
            }
            memory_budget::set_budget_for_tests(-1);
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(ReadFile(path), previous);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.psd"});
    }
}

namespace {

// Writes a built file to caseFolder + ".psd" and as a seed of the readers' fuzz targets, and has
// psd-tools read it (its layers and pictures go into caseFolder), which it must without a
// warning. Returns the file's path.
QString WriteProbed(QString const& caseFolder, QByteArray const& bytes, QJsonObject* probed = nullptr)
{
    QString const name = QFileInfo(caseFolder).fileName() + ".psd";
    WriteSeed("fuzz_psd_read", name, bytes);
    WriteSeed("fuzz_psd_records", name, bytes);
    QDir().mkpath(caseFolder);
    QString const path = caseFolder + ".psd";
    EXPECT_TRUE(WriteFile(path, bytes));
    QJsonObject const doc = Probe(path, caseFolder);
    EXPECT_TRUE(doc["warnings"].toArray().isEmpty());
    if (probed)
        *probed = doc;
    return path;
}

// Largest channel difference between our canvas (opaque where it is compared, so its bytes
// are straight too) and psd-tools' composite in folder; both saved as screenshots.
int DifferenceFromPsdTools(CoreStrokeFixture& fixture, QString const& folder, QString const& name)
{
    QImage const rendered = QImage(folder + "/rendered.png").convertToFormat(QImage::Format_ARGB32);
    Image const& canvas = *fixture.GetCore().Painter().GetCanvas()->GetImage();
    if (rendered.size() != QSize(canvas.GetWidth(), canvas.GetHeight()))
        return 1000;
    auto const* px = reinterpret_cast<unsigned char const*>(canvas.GetPixels());
    int worst = 0;
    for (int y = 0; y < rendered.height(); ++y)
        for (int x = 0; x < rendered.width(); ++x) {
            unsigned char const* p = px + 4 * (y * canvas.GetWidth() + x);
            QRgb const q = rendered.pixel(x, y);
            worst = std::max({worst, std::abs(p[0] - qRed(q)), std::abs(p[1] - qGreen(q)),
                              std::abs(p[2] - qBlue(q)), std::abs(p[3] - qAlpha(q))});
        }
    rendered.save(ScreenshotFolder() + "/" + name + "_psdtools.png");
    QImage(px, canvas.GetWidth(), canvas.GetHeight(), QImage::Format_RGBA8888_Premultiplied)
        .save(ScreenshotFolder() + "/" + name + "_ours.png");
    return worst;
}

} // namespace

// Groups as another program writes them: a hidden group's children stay hidden, a 60 % group
// and a half-opaque pass-through group inside it pass their opacity on; the canvas then shows
// what psd-tools composites.
TEST(PsdImport, GroupsFoldIntoTheirLayers)
{
    using L = PsdBuilder::Layer;
    std::vector<L> const layers = {
        {"paper", 0, 0, 48, 32, {200, 180, 160, 255}},
        {"ghost", 30, 1, 40, 3, {10, 20, 30, 255}, "norm", 0},
        PsdBuilder::GroupEnd(),
        {"red", 8, 4, 20, 16, {230, 30, 30, 255}},
        {"Hidden", 0, 0, 0, 0, {}, "norm", 255, true, 1},
        PsdBuilder::GroupEnd(),
        {"blue", 4, 18, 20, 30, {30, 30, 230, 200}},
        PsdBuilder::GroupEnd(),
        {"green", 26, 4, 44, 28, {30, 200, 30, 255}},
        {"Through", 0, 0, 0, 0, {}, "pass", 128, false, 1, "pass"},
        {"Sixty", 0, 0, 0, 0, {}, "norm", 153, false, 2},
    };
    QByteArray const bytes = PsdBuilder::Build(48, 32, 300.0, layers);
    WriteSeed("fuzz_psd_read", "groups.psd", bytes);
    WriteSeed("fuzz_psd_records", "groups.psd", bytes);
    QString const folder = NewFolder("psd-groups");
    QString const path = folder + "/groups.psd";
    ASSERT_TRUE(WriteFile(path, bytes));
    QJsonObject const doc = Probe(path, folder);
    EXPECT_TRUE(doc["warnings"].toArray().isEmpty());

    CoreStrokeFixture fixture(10, 10, 0);
    ASSERT_TRUE(OpenPsd(fixture, path));
    EXPECT_EQ(fixture.GetCore().Painter().GetCanvas()->mResolution, 300.0f);
    LayerManager& stack = fixture.GetLayerManager();
    struct Want
    {
        char const* name;
        bool visible;
        float opacity;
        ColorMixMode::Enum mode;
    } const wants[] = {
        // display order: top first
        {"green", true, 0.6f * 128.0f / 255.0f, ColorMixMode::NORMAL},
        {"blue", true, 0.6f, ColorMixMode::NORMAL},
        {"red", false, 1.0f, ColorMixMode::NORMAL},
        {"ghost", true, 0.0f, ColorMixMode::NORMAL},
        {"paper", true, 1.0f, ColorMixMode::NORMAL},
    };
    ASSERT_EQ(stack.GetLayerCount(), int(std::size(wants)));
    for (int i = 0; i < stack.GetLayerCount(); ++i) {
        auto const* layer = static_cast<LayerBitmap const*>(stack.GetLayerAt(i));
        SCOPED_TRACE(wants[i].name);
        EXPECT_EQ(layer->mName, wants[i].name);
        EXPECT_EQ(layer->mVisible, wants[i].visible);
        EXPECT_NEAR(layer->mOpacity, wants[i].opacity, 1e-3f);
        EXPECT_EQ(layer->mBlendMode, wants[i].mode);
    }
    // The layer at opacity 0 keeps its pixels.
    auto const* ghost = static_cast<LayerBitmap const*>(stack.GetLayerAt(3))->GetImage();
    auto const* g =
        reinterpret_cast<unsigned char const*>(ghost->GetPixels()) + 4 * (2 * ghost->GetWidth() + 35);
    EXPECT_EQ(std::vector<int>(g, g + 4), (std::vector<int>{10, 20, 30, 255}));
    EXPECT_LE(DifferenceFromPsdTools(fixture, folder, "groups"), 2);
}

// What the application has no counterpart for, as other programs write it: groups whose
// children cannot take the group's opacity, mode or mask, nested and with a hidden child;
// layers clipped to the one below; a blend mode the application lacks. The stack keeps what
// can be kept exactly, merges the rest, keeps what a merge does not draw as hidden layers, and
// the canvas shows what psd-tools composites; a layer drawn as Normal for want of its mode is
// said once, with the layer it was merged into.
TEST(PsdImport, GroupsAndClippingShowTheFilesPicture)
{
    using L = PsdBuilder::Layer;
    L const paper{"paper", 0, 0, 48, 32, {200, 180, 160, 255}};
    L const end = PsdBuilder::GroupEnd();
    auto group = [](char const* name, std::string const& key, unsigned char opacity) {
        return L{name, 0, 0, 0, 0, {}, key, opacity, false, 1, key};
    };
    auto clipped = [](L layer) {
        layer.clipped = true;
        return layer;
    };
    auto ramp = [](L layer) {
        layer.ramp = true;
        return layer;
    };
    auto hidden = [](L layer) {
        layer.hidden = true;
        return layer;
    };
    auto masked = [](L layer, BuiltMask mask) {
        layer.mask = mask;
        return layer;
    };
    struct Want
    {
        char const* name;
        ColorMixMode::Enum mode;
        float opacity;
        bool visible = true;
        // Pixels of a hidden layer and their colour (premultiplied), when x >= 0.
        int x = -1, y = -1;
        std::array<int, 4> rgba = {};
        int x2 = -1, y2 = -1;
        std::array<int, 4> rgba2 = {};
    };
    struct Case
    {
        char const* name;
        std::vector<L> layers;
        std::vector<Want> stack; // top first
        // What the open says of what could not be kept; the picture is the file's when it
        // says nothing or only names layers cut to their base (picture).
        QString message = QString();
        bool picture = false;
        PsdFormat format = PsdFormat();
    };
    QString const title = get_application_title();
    auto const N = ColorMixMode::NORMAL;
    std::vector<Case> const cases = {
        {"overlapping_in_sixty",
         {paper,
          end,
          {"red", 4, 4, 28, 22, {230, 30, 30, 255}},
          ramp({"blue", 14, 10, 40, 28, {30, 30, 230, 200}}),
          group("Sixty", "norm", 153)},
         {{"Sixty", N, 0.6f}, {"paper", N, 1.0f}}},
        // A group of its own passes a Multiply child's mode on to nothing below it; a
        // pass-through group does, and its opacity goes into a child that overlaps no other.
        {"multiply_in_sixty",
         {paper,
          end,
          {"shade", 4, 4, 24, 28, {60, 120, 200, 255}, "mul "},
          group("Sixty", "norm", 153),
          end,
          {"dim", 28, 4, 44, 28, {60, 120, 200, 255}, "mul "},
          // Switched off: it would hide everything.
          masked(group("Through", "pass", 153), {28, 4, 44, 28, 0, true})},
         {{"dim", ColorMixMode::MULTIPLY, 0.6f}, {"Sixty", N, 0.6f}, {"paper", N, 1.0f}}},
        {"multiply_group",
         {paper,
          end,
          ramp({"wash", 2, 2, 30, 20, {250, 200, 40, 255}}),
          end,
          {"hidden", 0, 0, 48, 32, {0, 0, 0, 255}, "norm", 255, true},
          ramp({"glow", 10, 8, 40, 30, {40, 200, 250, 220}, "scrn"}),
          group("Inner", "pass", 255),
          group("Multiply group", "mul ", 255)},
         {{"hidden", N, 1.0f, false, 5, 5, {0, 0, 0, 255}},
          {"Multiply group", ColorMixMode::MULTIPLY, 1.0f},
          {"paper", N, 1.0f}}},
        // A pass-through group of Normal layers at 100 % whose mask hides an ellipse over
        // them (its box reaching beyond theirs): merged, and the mask taken out of the merged
        // layer.
        {"masked_pass_through",
         {paper,
          end,
          {"red", 4, 4, 28, 22, {230, 30, 30, 255}},
          ramp({"blue", 14, 10, 40, 28, {30, 30, 230, 200}}),
          masked(group("Holed", "pass", 255), {8, 0, 44, 26, 255, false, true})},
         {{"Holed", N, 1.0f}, {"paper", N, 1.0f}}},
        // A group at 60 % whose mask hides an ellipse and, by its default colour, all beyond
        // its box; its hidden layer stays, hidden, above it.
        {"masked_sixty",
         {paper,
          end,
          {"red", 4, 4, 28, 22, {230, 30, 30, 255}},
          hidden({"Hidden blue", 20, 2, 46, 30, {30, 30, 230, 255}, "scrn", 128}),
          ramp({"green", 26, 4, 44, 28, {30, 200, 30, 255}}),
          masked(group("Sixty", "norm", 153), {2, 2, 40, 30, 0})},
         {{"Hidden blue", ColorMixMode::SCREEN, 128.0f / 255.0f, false, 40, 20, {30, 30, 230, 255}},
          {"Sixty", N, 0.6f},
          {"paper", N, 1.0f}}},
        // An opaque base takes its clipped layer exactly; a soft one merges with its own. The
        // clipped layers that stay layers, hidden ones too, are cut to their base (so that one
        // shown later shows what the file shows) and named.
        {"clipped",
         {paper,
          {"base", 4, 4, 20, 28, {240, 240, 240, 255}},
          clipped({"clipped", 0, 0, 30, 32, {200, 30, 30, 255}}),
          clipped(hidden({"hidden on base", 2, 2, 22, 30, {10, 200, 30, 255}})),
          ramp({"soft base", 24, 4, 44, 28, {240, 240, 240, 255}}),
          clipped({"clipped multiply", 20, 0, 48, 20, {30, 200, 30, 255}, "mul ", 200}),
          clipped(hidden({"hidden clipped", 22, 2, 46, 30, {10, 20, 30, 255}, "diff", 100}))},
         {{"hidden clipped",
           ColorMixMode::DIFFERENCE,
           100.0f / 255.0f,
           false,
           45,
           29,
           {0, 0, 0, 0},
           43,
           10,
           {10, 20, 30, 255}},
          {"soft base", N, 1.0f},
          {"hidden on base", N, 1.0f, false, 2, 2, {0, 0, 0, 0}, 10, 10, {10, 200, 30, 255}},
          {"clipped", N, 1.0f},
          {"base", N, 1.0f},
          {"paper", N, 1.0f}},
         QString("%1 has no clipping: these layers were clipped to the layer below them and lost their "
                 "pixels outside it: 'clipped', 'hidden on base', 'hidden clipped'.")
             .arg(title),
         true},
        // A Multiply and a Normal layer clipped to a base whose mask is grey in a ring: they
        // blend onto the whole base, and the base's mask then thins the set, as a group's mask
        // is applied after its merge.
        {"clipped_over_masked_base",
         {paper, masked({"masked base", 4, 4, 44, 28, {240, 240, 240, 255}}, {4, 4, 44, 28, 0}),
          clipped({"multiply", 0, 0, 48, 32, {200, 60, 30, 255}, "mul "}),
          clipped(ramp({"normal", 0, 10, 30, 32, {30, 90, 200, 255}}))},
         {{"masked base", N, 1.0f}, {"paper", N, 1.0f}}},
        // The same two masked sets at 16 bits, where a mask holds 16-bit values.
        {"masked_sixty_16",
         {paper,
          end,
          {"red", 4, 4, 28, 22, {230, 30, 30, 255}},
          hidden({"Hidden blue", 20, 2, 46, 30, {30, 30, 230, 255}, "scrn", 128}),
          ramp({"green", 26, 4, 44, 28, {30, 200, 30, 255}}),
          masked(group("Sixty", "norm", 153), {2, 2, 40, 30, 0, false, 3})},
         {{"Hidden blue", ColorMixMode::SCREEN, 128.0f / 255.0f, false, 40, 20, {30, 30, 230, 255}},
          {"Sixty", N, 0.6f},
          {"paper", N, 1.0f}},
         QString(),
         false,
         {16, false, 2}},
        {"clipped_over_masked_base_16",
         {paper, masked({"masked base", 4, 4, 44, 28, {240, 240, 240, 255}}, {4, 4, 44, 28, 0, false, 1}),
          clipped({"multiply", 0, 0, 48, 32, {200, 60, 30, 255}, "mul "}),
          clipped(ramp({"normal", 0, 10, 30, 32, {30, 90, 200, 255}}))},
         {{"masked base", N, 1.0f}, {"paper", N, 1.0f}},
         QString(),
         false,
         {16, false, 3}},
        // A base and a layer clipped to it inside a 60 % group whose layers overlap: the group
        // is merged, the clipped layer with it, so no note names it.
        {"clipped_in_merged_group",
         {paper,
          end,
          {"base", 4, 4, 30, 24, {240, 240, 240, 255}},
          clipped({"Clipped red", 10, 10, 44, 30, {230, 30, 30, 255}}),
          group("Sixty", "norm", 153)},
         {{"Sixty", N, 0.6f}, {"paper", N, 1.0f}}},
        // Each layer drawn as Normal is named with where it went: a layer of its own, merged
        // into its group's layer, a group folded into its layers, a layer without pixels. A
        // pass-through group's mask over a Multiply layer cannot be kept with the layer's mode.
        {"divide",
         {paper,
          {"Divide layer", 10, 10, 30, 30, {128, 128, 128, 255}, "fdiv"},
          end,
          {"red", 4, 4, 28, 22, {230, 30, 30, 255}},
          {"Divide child", 14, 10, 40, 28, {128, 128, 128, 255}, "fdiv"},
          group("Sixty", "norm", 153),
          end,
          {"dim", 30, 2, 46, 14, {60, 120, 200, 255}, "mul "},
          masked(group("Masked through", "pass", 255), {30, 2, 46, 14}),
          end,
          {"lone", 2, 26, 10, 31, {30, 160, 60, 255}},
          group("Divide group", "fdiv", 255),
          {"Empty divide", 0, 0, 0, 0, {}, "fdiv"}},
         {{"Empty divide", N, 1.0f},
          {"lone", N, 1.0f},
          {"Masked through", N, 1.0f},
          {"Sixty", N, 0.6f},
          {"Divide layer", N, 1.0f},
          {"paper", N, 1.0f}},
         QString("These layers use blend modes that %1 does not have and are drawn as Normal: 'Divide layer' "
                 "(fdiv), a layer of its own; 'Divide child' (fdiv), merged into 'Sixty'; 'Divide group' "
                 "(fdiv), a group whose layers stand apart; 'Empty divide' (fdiv), a layer of its own."
                 "\n\nThese groups pass their layers' blend modes through at an opacity below 100 % or under "
                 "a mask, which %1 can only approximate: 'Masked through'.")
             .arg(title)},
        // A blank layer stored with an empty box, as some programs write it, stays a layer with
        // its name, place, mode, opacity and visibility, also where a merge takes in its
        // neighbours: clipped to a base that merges with its clipped layers, and in a group
        // that is merged (kept above it, as a hidden layer is).
        {"empty_layers",
         {paper,
          {"blank", 0, 0, 0, 0, {}, "mul ", 128, true},
          {"red", 4, 4, 28, 22, {230, 30, 30, 255}},
          clipped({"blank clipped", 0, 0, 0, 0, {}, "scrn", 200}),
          ramp({"soft base", 24, 4, 44, 28, {240, 240, 240, 255}}),
          clipped({"clipped multiply", 20, 0, 48, 20, {30, 200, 30, 255}, "mul ", 200}),
          clipped({"blank on soft base", 0, 0, 0, 0, {}}),
          end,
          {"a", 2, 20, 20, 31, {30, 30, 230, 255}},
          {"blank in group", 0, 0, 0, 0, {}, "diff", 100},
          ramp({"b", 10, 24, 30, 32, {30, 200, 30, 200}}),
          group("Sixty", "norm", 153)},
         {{"blank in group", ColorMixMode::DIFFERENCE, 100.0f / 255.0f},
          {"Sixty", N, 0.6f},
          {"blank on soft base", N, 1.0f},
          {"soft base", N, 1.0f},
          {"blank clipped", ColorMixMode::SCREEN, 200.0f / 255.0f},
          {"red", N, 1.0f},
          {"blank", ColorMixMode::MULTIPLY, 128.0f / 255.0f, false},
          {"paper", N, 1.0f}}},
        // A set clipped to a blank base shows nothing, whatever the base's mode: its layers
        // stay, emptied, and are named.
        {"empty_base",
         {paper,
          {"blank base", 0, 0, 0, 0, {}, "mul ", 128},
          clipped({"on nothing", 4, 4, 28, 22, {230, 30, 30, 255}}),
          clipped(hidden({"hidden on nothing", 10, 10, 30, 30, {30, 30, 230, 255}}))},
         {{"hidden on nothing", N, 1.0f, false, 12, 12, {0, 0, 0, 0}},
          {"on nothing", N, 1.0f, true, 5, 5, {0, 0, 0, 0}},
          {"blank base", ColorMixMode::MULTIPLY, 128.0f / 255.0f},
          {"paper", N, 1.0f}},
         QString("%1 has no clipping: these layers were clipped to the layer below them and lost their "
                 "pixels outside it: 'on nothing', 'hidden on nothing'.")
             .arg(title),
         true},
        // Below 100 % over overlapping children that blend with what lies below the group: no
        // stack shows that exactly; the children keep their modes at the group's opacity.
        {"pass_through_overlap",
         {paper,
          end,
          ramp({"a", 4, 4, 30, 24, {220, 120, 40, 255}}),
          {"m", 14, 10, 44, 30, {40, 90, 220, 255}, "mul "},
          // It hides only where no layer of the group is: no reason to merge.
          masked(group("Faded", "pass", 153), {32, 0, 44, 9})},
         {{"m", ColorMixMode::MULTIPLY, 0.6f}, {"a", N, 0.6f}, {"paper", N, 1.0f}},
         QString("These groups pass their layers' blend modes through at an opacity below 100 % or under a "
                 "mask, which %1 can only approximate: 'Faded'.")
             .arg(title)},
    };
    QString const folder = NewFolder("psd-merged-groups");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray const bytes = PsdBuilder::Build(48, 32, 72.0, c.layers, c.format);
        WriteSeed("fuzz_psd_read", QString("%1.psd").arg(c.name), bytes);
        WriteSeed("fuzz_psd_records", QString("%1.psd").arg(c.name), bytes);
        QString const caseFolder = folder + "/" + c.name;
        QString const path = WriteProbed(caseFolder, bytes);

        CoreStrokeFixture fixture(10, 10, 0);
        ArtworkDocument files(&fixture.GetCore().Painter());
        OpenDocumentResult const result = files.Open(path);
        ASSERT_EQ(result.outcome, OpenResult::OPENED) << result.message.toStdString();
        EXPECT_EQ(result.message, c.message);
        if (c.message.isEmpty() || c.picture) {
            EXPECT_LE(DifferenceFromPsdTools(fixture, caseFolder, c.name), 2);
        }
        LayerManager& stack = fixture.GetLayerManager();
        EXPECT_EQ(stack.GetLayerCount(), int(c.stack.size()));
        for (int i = 0; i < std::min(stack.GetLayerCount(), int(c.stack.size())); ++i) {
            auto const* layer = static_cast<LayerBitmap const*>(stack.GetLayerAt(i));
            EXPECT_EQ(layer->mName, c.stack[i].name);
            EXPECT_EQ(layer->mBlendMode, c.stack[i].mode) << c.stack[i].name;
            EXPECT_NEAR(layer->mOpacity, c.stack[i].opacity, 1e-3f) << c.stack[i].name;
            EXPECT_EQ(layer->mVisible, c.stack[i].visible) << c.stack[i].name;
            Image const& image = *layer->GetImage();
            auto expectPixel = [&](int x, int y, std::array<int, 4> const& rgba) {
                if (x < 0)
                    return;
                auto const* p = reinterpret_cast<unsigned char const*>(image.GetPixels()) +
                                4 * (y * image.GetWidth() + x);
                EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), rgba)
                    << c.stack[i].name << " at " << x << "," << y;
            };
            expectPixel(c.stack[i].x, c.stack[i].y, c.stack[i].rgba);
            expectPixel(c.stack[i].x2, c.stack[i].y2, c.stack[i].rgba2);
        }
    }
}

// A file whose layers are all blank, stored with empty boxes (one alone was refused for want
// of a merged picture's layers): a stack of empty layers of the header's size, each with its
// name and properties, as psd-tools reads it. An 8-bit and a 16-bit file.
TEST(PsdImport, AFileOfOnlyEmptyLayersOpens)
{
    using L = PsdBuilder::Layer;
    struct Case
    {
        char const* name;
        std::vector<L> layers;
        PsdFormat format = PsdFormat();
    };
    PsdFormat sixteen;
    sixteen.depth = 16;
    std::vector<Case> const cases = {
        {"one_empty_layer", {{"Layer 1", 0, 0, 0, 0, {}}}},
        {"empty_layers_16",
         {{"Paint layer", 0, 0, 0, 0, {}, "scrn", 128},
          {"Ébauche 空", 0, 0, 0, 0, {}, "norm", 255, true},
          {"top", 0, 0, 0, 0, {}, "mul "}},
         sixteen},
    };
    QString const folder = NewFolder("psd-empty-layers");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject doc;
        QString const path =
            WriteProbed(folder + "/" + c.name, PsdBuilder::Build(37, 23, 72.0, c.layers, c.format), &doc);
        ASSERT_EQ(doc["layers"].toArray().size(), int(c.layers.size()));
        for (QJsonValue const& layer : doc["layers"].toArray())
            EXPECT_EQ(layer["box"].toArray(), (QJsonArray{0, 0, 0, 0}));

        CoreStrokeFixture fixture(10, 10, 0);
        ArtworkDocument files(&fixture.GetCore().Painter());
        OpenDocumentResult const result = files.Open(path);
        ASSERT_EQ(result.outcome, OpenResult::OPENED) << result.message.toStdString();
        EXPECT_TRUE(result.message.isEmpty()) << result.message.toStdString();
        Image const& canvas = *fixture.GetCore().Painter().GetCanvas()->GetImage();
        BoundingBox<int> const box =
            fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
        EXPECT_EQ(box.GetWidth(), 37);
        EXPECT_EQ(box.GetHeight(), 23);
        LayerManager& stack = fixture.GetLayerManager();
        ASSERT_EQ(stack.GetLayerCount(), int(c.layers.size()));
        for (int i = 0; i < stack.GetLayerCount(); ++i) {
            L const& want = c.layers[c.layers.size() - 1 - std::size_t(i)]; // display order: top first
            auto const* layer = static_cast<LayerBitmap const*>(stack.GetLayerAt(i));
            EXPECT_EQ(layer->mName, want.name);
            EXPECT_EQ(layer->mBlendMode, PsdFile::BlendKeyToColorMixMode(QString::fromStdString(want.key)));
            EXPECT_NEAR(layer->mOpacity, want.opacity / 255.0f, 1e-3f) << want.name;
            EXPECT_EQ(layer->mVisible, !want.hidden) << want.name;
            Image const& image = *layer->GetImage();
            auto const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
            EXPECT_TRUE(std::all_of(p, p + 4 * std::size_t(image.GetWidth()) * image.GetHeight(),
                                    [](unsigned char v) { return v == 0; }))
                << want.name;
        }
        // Nothing is drawn, where the file's merged picture is white.
        auto const* px = reinterpret_cast<unsigned char const*>(canvas.GetPixels());
        EXPECT_EQ(std::count(px, px + 4 * std::size_t(canvas.GetWidth()) * canvas.GetHeight(), 0),
                  4 * std::ptrdiff_t(canvas.GetWidth()) * canvas.GetHeight());
    }
}

// A file whose only records are an empty group has no layer to show: its merged picture (white
// here) is the one layer, as for a file without records; the library was handed a layer
// count of none and refused it.
TEST(PsdImport, AFileOfOnlyAnEmptyGroupOpensAsItsMergedPicture)
{
    QByteArray const bytes = PsdBuilder::Build(
        37, 23, 72.0, {PsdBuilder::GroupEnd(), {"Group", 0, 0, 0, 0, {}, "norm", 255, false, 1}});
    WriteSeed("fuzz_psd_read", "only_empty_group.psd", bytes);
    QString const path = NewFolder("psd-empty-group") + "/only_empty_group.psd";
    ASSERT_TRUE(WriteFile(path, bytes));
    CoreStrokeFixture fixture(10, 10, 0);
    QString error;
    ASSERT_TRUE(OpenPsd(fixture, path, &error)) << error.toStdString();
    LayerManager& stack = fixture.GetLayerManager();
    ASSERT_EQ(stack.GetLayerCount(), 1);
    Image const& image = *static_cast<LayerBitmap const*>(stack.GetLayerAt(0))->GetImage();
    ASSERT_EQ(image.GetWidth(), 37);
    auto const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
    EXPECT_TRUE(std::all_of(p, p + 4 * std::size_t(image.GetWidth()) * image.GetHeight(),
                            [](unsigned char v) { return v == 255; }));
}

namespace {

// A merged picture's pixel as stored (its colour channels, grey in the first, then its
// transparency), or a layer's pixel premultiplied.
using Pixel4 = std::array<int, 4>;

// A built file with its merged picture replaced by stored(x, y): run-length rows at the built
// depth (16 bits: each value widened) of the colour channels and, with `transparency`, one more
// channel after them.
QByteArray WithMergedPicture(QByteArray const& built, int width, int height, PsdFormat const& format,
                             bool transparency, std::function<Pixel4(int, int)> const& stored)
{
    PsdStructure const structure = Walk(built);
    QByteArray out = built.left(int(structure.layerAndMaskOffset + 4 + structure.layerAndMaskLength));
    int const colours = format.grey ? 1 : 3;
    int const channels = colours + (transparency ? 1 : 0);
    Put16(out, 12, unsigned(channels));
    QByteArray table, rows;
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y) {
            QByteArray row;
            for (int x = 0; x < width; ++x)
                row += QByteArray(format.depth / 8, char(stored(x, y)[std::size_t(c < colours ? c : 3)]));
            QByteArray const packed = PsdBuilder::PackBits(row);
            table.append(char(packed.size() >> 8)).append(char(packed.size()));
            rows += packed;
        }
    out.append('\0').append('\1'); // run-length
    return out + table + rows;
}

// The file's one layer, or null (with a failure) when it does not open as one layer of its size.
Image const* OpenedAsOneLayer(CoreStrokeFixture& fixture, QString const& path, int width, int height)
{
    QString error;
    bool const opened = OpenPsd(fixture, path, &error);
    EXPECT_TRUE(opened) << error.toStdString();
    LayerManager& stack = fixture.GetLayerManager();
    if (!opened || stack.GetLayerCount() != 1) {
        ADD_FAILURE() << "layers: " << stack.GetLayerCount();
        return nullptr;
    }
    Image const* image = static_cast<LayerBitmap const*>(stack.GetLayerAt(0))->GetImage();
    EXPECT_EQ(image->GetWidth(), width);
    EXPECT_EQ(image->GetHeight(), height);
    return image->GetWidth() == width && image->GetHeight() == height ? image : nullptr;
}

// Largest channel difference between a layer image and want(x, y), premultiplied.
int DifferenceFrom(Image const& image, std::function<Pixel4(int, int)> const& want)
{
    auto const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
    int worst = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x, p += 4) {
            Pixel4 const w = want(x, y);
            for (std::size_t c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(p[c] - w[c]));
        }
    return worst;
}

// How far our layer is from psd-tools' merged picture with the transparency it finds for it;
// 1000 when their sizes differ. Both are saved as screenshots.
int DifferenceFromMerged(QString const& caseFolder, Image const& image)
{
    QString const name = ScreenshotFolder() + "/" + QFileInfo(caseFolder).fileName();
    QImage const merged(caseFolder + "/merged.png");
    merged.save(name + "_psdtools.png");
    QImage(reinterpret_cast<unsigned char const*>(image.GetPixels()), image.GetWidth(), image.GetHeight(),
           QImage::Format_RGBA8888_Premultiplied)
        .save(name + "_ours.png");
    std::pair<int, int> const d = PremultipliedDifference(merged, image);
    return d.first < 0 ? 1000 : d.first;
}

} // namespace

// Files of only empty groups whose layer count is negative, as writers mark a merged picture
// whose first extra channel is its transparency: the merged picture is the one layer, with that
// transparency; they opened opaque, in the colour the writer left under nothing (white from one,
// black from another). A merged picture of nothing is what the records hold, and what psd-tools
// composites of them; one of bands from transparent to opaque (its colour over white, as writers
// store it) shows the transparency is read, not assumed. 8-bit RGB and 16-bit grey.
TEST(PsdImport, AMergedPictureMarkedTransparentKeepsItsTransparency)
{
    constexpr int W = 40, H = 24;
    PsdFormat const rgb8;
    PsdFormat grey16;
    grey16.depth = 16, grey16.grey = true;
    auto alpha = [](int x) { return std::array<int, 5>{0, 64, 128, 200, 255}[std::size_t(x * 5 / W)]; };
    auto overWhite = [](int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; };
    auto premultiplied = [](int c, int a) { return (c * a + 127) / 255; };
    struct Case
    {
        char const* name;
        PsdFormat format;
        std::function<Pixel4(int, int)> stored;
        std::function<Pixel4(int, int)> want;
    };
    auto nothing = [](int, int) { return Pixel4{0, 0, 0, 0}; };
    std::vector<Case> const cases = {
        {"merged_nothing_white", rgb8,
         [](int, int) {
             return Pixel4{255, 255, 255, 0};
         },
         nothing},
        {"merged_nothing_black_16", grey16, nothing, nothing},
        {"merged_bands", rgb8,
         [&](int x, int) {
             int const a = alpha(x);
             return Pixel4{overWhite(200, a), overWhite(40, a), overWhite(90, a), a};
         },
         [&](int x, int) {
             int const a = alpha(x);
             return Pixel4{premultiplied(200, a), premultiplied(40, a), premultiplied(90, a), a};
         }},
        // White over white is white: no matter whether grey is taken back from white.
        {"merged_bands_16", grey16,
         [&](int x, int) {
             return Pixel4{255, 0, 0, alpha(x)};
         },
         [&](int x, int) {
             return Pixel4{alpha(x), alpha(x), alpha(x), alpha(x)};
         }},
    };
    QString const folder = NewFolder("psd-merged-transparency");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray const built = PsdBuilder::Build(
            W, H, 72.0, {PsdBuilder::GroupEnd(), {"Group", 0, 0, 0, 0, {}, "norm", 255, false, 1}}, c.format);
        QByteArray bytes = WithMergedPicture(built, W, H, c.format, true, c.stored);
        Put16(bytes, Walk(bytes).layerAndMaskOffset + 8, unsigned(-2) & 0xffffu);
        ASSERT_EQ(Walk(bytes).layers.size(), 2u);
        QString const path = WriteProbed(folder + "/" + c.name, bytes);
        CoreStrokeFixture fixture(10, 10, 0);
        Image const* image = OpenedAsOneLayer(fixture, path, W, H);
        if (!image)
            continue;
        EXPECT_LE(DifferenceFrom(*image, c.want), 1);
        EXPECT_LE(DifferenceFromMerged(folder + "/" + c.name, *image), 2);
    }
}

namespace {

// The file with a version resource saying it holds no merged picture (its layers are to be
// composited instead), as some writers mark files of groups.
QByteArray WithoutMergedPictureMark(QByteArray const& bytes)
{
    auto u16 = [](unsigned v) { return QByteArray(1, char(v >> 8)) + char(v); };
    auto u32 = [&](std::uint32_t v) { return u16(v >> 16) + u16(v & 0xffffu); };
    // Its version, the mark, the writer's and reader's names (none) and the file's version.
    QByteArray const data = u32(1) + QByteArray(1, '\0') + u32(0) + u32(0) + u32(1) + QByteArray(1, '\0');
    QByteArray const block = "8BIM" + u16(0x0421) + u16(0) + u32(std::uint32_t(data.size())) + data;
    // After the header and the empty colour mode data.
    constexpr int RESOURCES = 30;
    auto const length = std::uint32_t(std::uint8_t(bytes[RESOURCES])) << 24 |
                        std::uint32_t(std::uint8_t(bytes[RESOURCES + 1])) << 16 |
                        std::uint32_t(std::uint8_t(bytes[RESOURCES + 2])) << 8 |
                        std::uint32_t(std::uint8_t(bytes[RESOURCES + 3]));
    int const end = RESOURCES + 4 + int(length);
    return bytes.left(RESOURCES) + u32(length + std::uint32_t(block.size())) +
           bytes.mid(RESOURCES + 4, int(length)) + block + bytes.mid(end);
}

} // namespace

// A negative layer count, a version resource saying the file holds no merged picture, and records
// the open does not draw: the merged picture is the one layer, with its transparency, and it
// takes the name a new layer gets (it had none). The image library was handed the records:
// 16,383 empty groups took half a minute (it walked them, at a cost growing with the square of
// their number), and groups whose records carry boxes and channels were refused with the
// library's own words.
TEST(PsdImport, RecordsAMergedPictureDoesNotNeedAreLeftToIt)
{
    using L = PsdBuilder::Layer;
    constexpr int W = 40, H = 24;
    L const end = PsdBuilder::GroupEnd();
    L const group{"Group", 0, 0, 0, 0, {}, "norm", 255, false, 1};
    L boxed = group;
    boxed.right = 10, boxed.bottom = 8;
    boxed.rgba[0] = 90, boxed.rgba[3] = 255;
    auto alpha = [](int x) { return std::array<int, 5>{0, 64, 128, 200, 255}[std::size_t(x * 5 / W)]; };
    auto overWhite = [](int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; };
    auto premultiplied = [](int c, int a) { return (c * a + 127) / 255; };
    struct Case
    {
        char const* name;
        int groups;
        L record;
        PsdFormat format;
    };
    PsdFormat grey16;
    grey16.depth = 16, grey16.grey = true;
    std::vector<Case> const cases = {
        {"one_empty_group", 1, group, {}},
        {"empty_groups_16383", 16383, group, {}},
        {"boxed_groups", 4, boxed, {}},
        {"boxed_groups_grey16", 4, boxed, grey16},
    };
    QString const folder = NewFolder("psd-records-left");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<L> records;
        for (int i = 0; i < c.groups; ++i)
            records.push_back(end), records.push_back(c.record);
        // Bands from transparent to opaque: a colour over white, as writers store it; white
        // over white in grey, whatever grey is taken back from.
        QByteArray bytes = WithMergedPicture(
            PsdBuilder::Build(W, H, 72.0, records, c.format), W, H, c.format, true, [&](int x, int) {
                int const a = alpha(x);
                return c.format.grey ? Pixel4{255, 0, 0, a}
                                     : Pixel4{overWhite(200, a), overWhite(40, a), overWhite(90, a), a};
            });
        Put16(bytes, Walk(bytes).layerAndMaskOffset + 8, unsigned(-2 * c.groups) & 0xffffu);
        bytes = WithoutMergedPictureMark(bytes);
        ASSERT_EQ(Walk(bytes).layers.size(), std::size_t(2 * c.groups));
        QString const name = QString("%1.psd").arg(c.name);
        if (c.groups < 10) {
            WriteSeed("fuzz_psd_read", name, bytes);
            WriteSeed("fuzz_psd_records", name, bytes);
        }
        QString const path = folder + "/" + name;
        ASSERT_TRUE(WriteFile(path, bytes));
        CoreStrokeFixture fixture(10, 10, 0);
        Image const* image = OpenedAsOneLayer(fixture, path, W, H);
        if (!image)
            continue;
        EXPECT_LE(DifferenceFrom(*image,
                                 [&](int x, int) {
                                     int const a = alpha(x);
                                     return c.format.grey
                                                ? Pixel4{a, a, a, a}
                                                : Pixel4{premultiplied(200, a), premultiplied(40, a),
                                                         premultiplied(90, a), a};
                                 }),
                  1);
        std::string const layerName =
            static_cast<LayerBitmap const*>(fixture.GetLayerManager().GetLayerAt(0))->mName;
        EXPECT_EQ(layerName.rfind("Layer ", 0), 0u) << layerName;
    }
}

// Flat pictures whose layer and mask section holds no layer record, as writers leave it: no
// section at all; layer information of length 0; a count of none in 2 bytes, padded to 4 or to
// an odd length; a count of none followed by a global mask and a block of additional
// information; layer information of length 0 followed by the block that 16-bit files keep their
// layers in, counting none. Each opens as its merged picture, 8-bit RGB and 16-bit grey; a count
// of none was refused with the image library's own words.
TEST(PsdImport, FilesWithoutLayerRecordsOpenAsTheirMergedPicture)
{
    constexpr int SIDE = 200;
    auto u16 = [](unsigned v) { return QByteArray(1, char(v >> 8)) + char(v); };
    auto u32 = [&](std::uint32_t v) { return u16(v >> 16) + u16(v & 0xffffu); };
    // Overlay colour space and colour, opacity, kind, filler.
    QByteArray const globalMask = u32(16) + QByteArray(10, '\0') + u16(100) + char(128) + QByteArray(3, '\0');
    struct Shape
    {
        char const* name;
        QByteArray section;
    };
    std::vector<Shape> const shapes = {
        {"no_section", QByteArray()},
        {"info_0", u32(0) + u32(0)},
        {"count_none", u32(2) + u16(0) + u32(0)},
        {"count_none_padded", u32(4) + u16(0) + u16(0) + u32(0)},
        {"count_none_odd", u32(3) + u16(0) + '\0' + u32(0)},
        {"count_none_mask_blocks", u32(2) + u16(0) + globalMask + "8BIMPatt" + u32(0)},
        {"info_0_lr16_none", u32(0) + u32(0) + "8BIMLr16" + u32(4) + u16(0) + u16(0)},
    };
    PsdFormat const rgb8;
    PsdFormat grey16;
    grey16.depth = 16, grey16.grey = true;
    // Blocks of 40 pixels, each its own colour.
    auto stored = [](int x, int y) {
        int const bx = x / 40, by = y / 40;
        return Pixel4{20 + 40 * bx + 3 * by, 10 + 45 * by, (bx + by) % 2 ? 230 : 60, 255};
    };
    QString const folder = NewFolder("psd-no-layer-records");
    for (PsdFormat const& format : {rgb8, grey16})
        for (Shape const& shape : shapes) {
            QString const name =
                QStringLiteral("flat_%1_%2").arg(shape.name, format.grey ? "grey16" : "rgb8");
            SCOPED_TRACE(name.toStdString());
            QByteArray bytes = WithMergedPicture(PsdBuilder::Build(SIDE, SIDE, 72.0, {}, format), SIDE, SIDE,
                                                 format, false, stored);
            PsdStructure const structure = Walk(bytes);
            bytes = bytes.left(int(structure.layerAndMaskOffset)) + u32(std::uint32_t(shape.section.size())) +
                    shape.section +
                    bytes.mid(int(structure.layerAndMaskOffset + 4 + structure.layerAndMaskLength));
            ASSERT_TRUE(Walk(bytes).layers.empty());
            QString const path = WriteProbed(folder + "/" + name, bytes);
            CoreStrokeFixture fixture(10, 10, 0);
            Image const* image = OpenedAsOneLayer(fixture, path, SIDE, SIDE);
            if (!image)
                continue;
            EXPECT_EQ(DifferenceFrom(*image,
                                     [&](int x, int y) {
                                         Pixel4 const s = stored(x, y);
                                         return format.grey ? Pixel4{s[0], s[0], s[0], 255} : s;
                                     }),
                      0);
            EXPECT_LE(DifferenceFromMerged(folder + "/" + name, *image), 1);
        }
}

// Groups nested deeper than the reader follows are refused with the reason; the deepest
// allowed nesting opens. Many layers drawn as Normal are named up to a readable count.
TEST(PsdImport, NestingLimitAndLongNotes)
{
    using L = PsdBuilder::Layer;
    for (int const depth : {PSD_MAX_GROUP_DEPTH, PSD_MAX_GROUP_DEPTH + 1}) {
        std::vector<L> layers(std::size_t(depth), PsdBuilder::GroupEnd());
        layers.push_back({"inner", 0, 0, 8, 8, {10, 20, 30, 255}, "fdiv"});
        for (int i = 0; i < depth; ++i)
            layers.push_back({"group", 0, 0, 0, 0, {}, "fdiv", 255, false, 1, "fdiv"});
        QByteArray const bytes = PsdBuilder::Build(8, 8, 72.0, layers);
        if (depth > PSD_MAX_GROUP_DEPTH) {
            WriteSeed("fuzz_psd_read", "bad-nested-too-deep.psd", bytes);
            EXPECT_THROW(
                try { PsdFile::ReadBytes(bytes); } catch (std::runtime_error const& e) {
                    EXPECT_TRUE(QString(e.what()).contains(
                        QString("nested more than %1 deep").arg(PSD_MAX_GROUP_DEPTH)))
                        << e.what();
                    throw;
                },
                std::runtime_error);
            continue;
        }
        std::shared_ptr<PsdDocument> const document = PsdFile::ReadBytes(bytes);
        ASSERT_EQ(document->layers.size(), 1u);
        EXPECT_EQ(document->layers[0].name, "inner");
        ASSERT_EQ(document->unknownModes.size(), std::size_t(depth) + 1);
        QString const notes = psd_open_notes(*document);
        // Bottom first: the layer, then the groups around it from the innermost.
        EXPECT_TRUE(notes.contains(": 'inner' (fdiv), a layer of its own; 'group' (fdiv), a group whose "
                                   "layers stand apart; 'group'"))
            << notes.toStdString();
        EXPECT_EQ(notes.count("'group' (fdiv), a group whose layers stand apart"), 9) << notes.toStdString();
        EXPECT_TRUE(notes.endsWith(QString("; and %1 more.").arg(depth + 1 - 10))) << notes.toStdString();
    }
}

// A group's mask whose box holds more rows than its channel: the file is refused with the
// reason, raw or run-length.
TEST(PsdImport, AGroupMaskLongerThanItsChannelIsRefused)
{
    using L = PsdBuilder::Layer;
    for (bool const rle : {false, true}) {
        SCOPED_TRACE(rle);
        L group{"Holed", 0, 0, 0, 0, {}, "pass", 255, false, 1, "pass"};
        group.mask = BuiltMask{2, 3, 14, 11, 0, true, rle};
        std::vector<L> const layers = {
            PsdBuilder::GroupEnd(), {"red", 0, 0, 16, 12, {230, 30, 30, 255}}, group};
        QByteArray bytes = PsdBuilder::Build(16, 12, 72.0, layers);
        auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
        PsdLayerRecord const record = walk_psd_records(data, std::size_t(bytes.size())).layers[2];
        EXPECT_TRUE(record.mask.present);
        EXPECT_EQ((std::array<std::int64_t, 4>{record.mask.top, record.mask.left, record.mask.bottom,
                                               record.mask.right}),
                  (std::array<std::int64_t, 4>{3, 2, 11, 14}));
        EXPECT_EQ(record.mask.defaultColour, 0);
        EXPECT_TRUE(record.mask.disabled);
        EXPECT_GT(record.mask.channelLength, 2u);
        // The mask's bottom: after the flags, the filler, the extra data's and the mask data's
        // lengths, and the top and left.
        Put32(bytes, record.flagsOffset + 18, 4000);
        WriteSeed("fuzz_psd_read", QString("bad-group-mask-%1.psd").arg(rle ? "rle" : "raw"), bytes);
        WriteSeed("fuzz_psd_records", QString("bad-group-mask-%1.psd").arg(rle ? "rle" : "raw"), bytes);
        try {
            PsdFile::ReadBytes(bytes);
            ADD_FAILURE() << "opened";
        } catch (std::runtime_error const& e) {
            EXPECT_TRUE(QString(e.what()).contains("truncated layer mask")) << e.what();
        }
    }
}

// Layer masks as other programs write them, on an ordinary layer and on a group: a mask that
// hides an ellipse and, by its default colour, shows (255) or hides (0) all beyond its box;
// switched off; its rows deflated, with and without each row stored as differences; carried
// with its combination with a vector mask; a mask whose box is empty or lies beside what it
// masks, which is its default colour over all of it (hiding all hides the layer or the group's
// layers, their pixels kept; showing all leaves the group's layers apart); a deflated mask over
// a pasted picture three times the canvas each way, hanging over every edge, on the layer and
// on its group. Each layer shows what psd-tools composites of it, or (for the empty boxes that
// hide, which psd-tools leaves out) what the format says.
TEST(PsdImport, LayerMasksAreAppliedAsTheFileSays)
{
    using L = PsdBuilder::Layer;
    L const end = PsdBuilder::GroupEnd();
    auto masked = [](L layer, BuiltMask mask) {
        layer.mask = mask;
        return layer;
    };
    auto group = [](char const* name, std::string const& key, unsigned char opacity) {
        return L{name, 0, 0, 0, 0, {}, key, opacity, false, 1, key};
    };
    L const red{"red", 4, 4, 44, 28, {230, 30, 30, 255}};
    L soft{"blue", 14, 10, 40, 28, {30, 30, 230, 200}};
    soft.ramp = true;
    BuiltMask const box{12, 8, 30, 22};
    auto with = [&box](unsigned char outside, int compression, bool disabled = false) {
        BuiltMask mask = box;
        mask.outside = outside;
        mask.compression = compression;
        mask.disabled = disabled;
        return mask;
    };
    BuiltMask const emptyBox{0, 0, 0, 0, 0};
    L pasted{"pasted", -600, -400, 1200, 800, {230, 30, 30, 255}};
    pasted.packed = true;
    // Its ellipse hides the canvas's left side, its soft edge crossing the canvas.
    auto overhanging = [](int compression) {
        return BuiltMask{-1200, -400, 600, 800, 255, false, compression};
    };
    struct Case
    {
        char const* name;
        std::vector<L> layers;
        // Compared with psd-tools' picture of the file; else the canvas stays transparent.
        bool psdTools = true;
        int width = 48;
        int height = 32;
        PsdFormat format = PsdFormat();
        // The layers it opens with, each shown (or each hidden, its pixels kept).
        int opened = 1;
        bool shown = true;
    };
    BuiltMask const emptyShowing{0, 0, 0, 0, 255, false, 2};
    // Beside the layers, below their frame on the canvas.
    BuiltMask const beside{4, 28, 44, 32, 0, false, 2};
    BuiltMask besideShowing = beside;
    besideShowing.outside = 255;
    std::vector<Case> const cases = {
        {"layer_mask_255_rle", {masked(red, with(255, 1))}},
        {"layer_mask_0_raw", {masked(red, with(0, 0))}},
        {"layer_mask_disabled", {masked(red, with(0, 1, true))}},
        {"layer_mask_255_zip", {masked(red, with(255, 2))}},
        {"layer_mask_0_zip_predicted", {masked(red, with(0, 3))}},
        {"soft_layer_mask_255_zip_predicted", {masked(soft, with(255, 3))}},
        {"layer_mask_empty_box_255", {masked(red, BuiltMask{0, 0, 0, 0, 255, false, 2})}},
        {"layer_mask_255_combined", {masked(red, BuiltMask{12, 8, 30, 22, 255, false, 1, false, true})}},
        {"group_mask_255_zip_predicted", {end, red, soft, masked(group("Holed", "pass", 255), with(255, 3))}},
        {"group_mask_0_zip", {end, red, soft, masked(group("Sixty", "norm", 153), with(0, 2))}},
        // A mask whose box is empty, or lies beside what it masks, is its default colour over all
        // of it: one that hides hides the layer or the group's layers, whose pixels stay; one that
        // shows changes nothing, and the group's layers stand apart.
        {"layer_mask_empty_box_0", {masked(red, emptyBox)}, false, 48, 32, PsdFormat(), 1, false},
        {"group_mask_empty_box_0",
         {end, red, soft, masked(group("Gone", "norm", 255), emptyBox)},
         false,
         48,
         32,
         PsdFormat(),
         2,
         false},
        {"group_masks_empty_box_255",
         {end, end, red, soft, masked(group("Shows", "norm", 255), emptyShowing),
          masked(group("All", "pass", 255), emptyShowing)},
         true,
         48,
         32,
         PsdFormat(),
         2},
        {"layer_mask_beside_0", {masked(red, beside)}, true, 48, 32, PsdFormat(), 1, false},
        {"group_mask_beside_0",
         {end, red, soft, masked(group("Gone", "norm", 255), beside)},
         true,
         48,
         32,
         PsdFormat(),
         2,
         false},
        {"group_mask_beside_255",
         {end, red, soft, masked(group("Shows", "norm", 255), besideShowing)},
         true,
         48,
         32,
         PsdFormat(),
         2},
        {"overhanging_layer_mask_zip", {masked(pasted, overhanging(2))}, true, 600, 400},
        {"overhanging_group_mask_zip_predicted",
         {end, pasted, masked(group("Pasted", "norm", 255), overhanging(3))},
         true,
         600,
         400},
        // At 16 bits a mask holds 16-bit values, as the channels do, in each compression.
        {"layer_mask_16_raw", {masked(red, with(0, 0))}, true, 48, 32, {16, false, 0}},
        {"layer_mask_16_rle", {masked(red, with(255, 1))}, true, 48, 32, {16, false, 1}},
        {"layer_mask_16_zip", {masked(red, with(0, 2))}, true, 48, 32, {16, true, 2}},
        {"soft_layer_mask_16_zip_predicted", {masked(soft, with(255, 3))}, true, 48, 32, {16, false, 3}},
        {"group_mask_16_raw",
         {end, red, soft, masked(group("Sixty", "norm", 153), with(0, 0))},
         true,
         48,
         32,
         {16, false, 1}},
        {"group_mask_16_rle",
         {end, red, soft, masked(group("Holed", "pass", 255), with(255, 1))},
         true,
         48,
         32,
         {16, true, 0}},
        {"group_mask_16_zip",
         {end, red, soft, masked(group("Sixty", "norm", 153), with(0, 2))},
         true,
         48,
         32,
         {16, false, 2}},
        {"group_mask_16_zip_predicted",
         {end, red, soft, masked(group("Holed", "pass", 255), with(255, 3))},
         true,
         48,
         32,
         {16, false, 3}},
        {"overhanging_layer_mask_16_zip_predicted", {masked(pasted, overhanging(3))}, true, 600, 400, {16}},
    };
    QString const folder = NewFolder("psd-layer-masks");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = PsdBuilder::Build(c.width, c.height, 72.0, c.layers, c.format);
        // A large merged picture as run-length rows, to keep the seeds small.
        if (c.width > 48)
            bytes = OnCanvas(bytes, c.width, c.height, c.width, c.height);
        WriteSeed("fuzz_psd_read", QString("%1.psd").arg(c.name), bytes);
        WriteSeed("fuzz_psd_records", QString("%1.psd").arg(c.name), bytes);
        WriteSeed("fuzz_psd_channels", QString("%1.psd").arg(c.name), bytes);
        QString const caseFolder = folder + "/" + c.name;
        QDir().mkpath(caseFolder);
        QString const path = caseFolder + ".psd";
        ASSERT_TRUE(WriteFile(path, bytes));
        // A lone layer is compared with psd-tools' picture of it alone too (below).
        QJsonObject const doc = Probe(path, caseFolder, c.psdTools && c.layers.size() == 1);
        EXPECT_TRUE(doc["warnings"].toArray().isEmpty());

        CoreStrokeFixture fixture(10, 10, 0);
        ArtworkDocument files(&fixture.GetCore().Painter());
        OpenDocumentResult const result = files.Open(path);
        EXPECT_EQ(result.outcome, OpenResult::OPENED) << result.message.toStdString();
        EXPECT_EQ(result.message, QString());
        LayerManager& stack = fixture.GetLayerManager();
        ASSERT_EQ(stack.GetLayerCount(), c.opened);
        for (int i = 0; i < stack.GetLayerCount(); ++i) {
            auto const* layer = static_cast<LayerBitmap const*>(stack.GetLayerAt(i));
            EXPECT_EQ(layer->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue(), c.shown) << i;
            EXPECT_NE(AlphaBox(*layer->GetImage(), BoundingBox<int>{0, 0, c.width - 1, c.height - 1}),
                      (std::array<int, 4>{0, 0, 0, 0}))
                << "layer " << i << " lost its pixels";
        }
        Image const& canvas = *fixture.GetCore().Painter().GetCanvas()->GetImage();
        Image const& layer = *static_cast<LayerBitmap const*>(stack.GetLayerAt(0))->GetImage();
        QImage expected(canvas.GetWidth(), canvas.GetHeight(), QImage::Format_ARGB32);
        expected.fill(Qt::transparent);
        if (c.psdTools)
            expected = QImage(caseFolder + "/rendered.png");
        auto const [worst, off] = PremultipliedDifference(expected, canvas);
        EXPECT_GE(worst, 0) << "psd-tools' picture is missing or of another size";
        EXPECT_LE(worst, 2) << off << " pixels more than 2 off";
        // A lone layer is its own composite, in psd-tools' picture of that layer too.
        if (c.psdTools && c.layers.size() == 1 && c.shown) {
            auto const [layerWorst, layerOff] =
                PremultipliedDifference(QImage(caseFolder + "/composed0.png"), layer);
            EXPECT_GE(layerWorst, 0) << "psd-tools' picture of the layer is missing or of another size";
            EXPECT_LE(layerWorst, 2) << layerOff << " pixels more than 2 off";
        }
        expected.save(ScreenshotFolder() + "/" + c.name + "_expected.png");
        QImage(reinterpret_cast<unsigned char const*>(canvas.GetPixels()), canvas.GetWidth(),
               canvas.GetHeight(), QImage::Format_RGBA8888_Premultiplied)
            .save(ScreenshotFolder() + "/" + c.name + "_ours.png");
    }
}

namespace {

// Opens the bytes as a file of the folder, also written as a seed of both PSD fuzz targets: it
// is refused with a message that names it and goes on with the text, and the artwork is left
// as it was.
void ExpectRefused(CoreStrokeFixture& fixture, ArtworkDocument& document, QString const& folder,
                   QString const& name, QByteArray const& bytes, QString const& text)
{
    WriteSeed("fuzz_psd_read", name, bytes);
    WriteSeed("fuzz_psd_records", name, bytes);
    QString const path = folder + "/" + name;
    ASSERT_TRUE(WriteFile(path, bytes));
    QString const before = ArtworkDigest(fixture);
    OpenDocumentResult const result = document.Open(path);
    EXPECT_EQ(result.outcome, OpenResult::REFUSED);
    QString const opening =
        QString("Unable to open the file '%1'.\n\nError: ").arg(QFileInfo(path).absoluteFilePath());
    EXPECT_TRUE(result.message.startsWith(opening + text)) << result.message.toStdString();
    EXPECT_EQ(ArtworkDigest(fixture).toStdString(), before.toStdString());
}

} // namespace

// A damaged mask channel, on a layer or a group: a run-length row whose last run needs more
// bytes than the row holds, or that ends short of its width; deflated rows that come out
// short, also over a layer far larger than the picture (short in the rows the canvas shows); a compression the format does not
// have; a deflated mask whose box is far larger than the picture and what it masks (only
// inflating it all could tell whether it holds its box). The file is refused with the reason
// and the artwork is left as it was.
TEST(PsdImport, ADamagedMaskIsRefusedWithItsReason)
{
    using L = PsdBuilder::Layer;
    L const end = PsdBuilder::GroupEnd();
    struct Case
    {
        char const* name;
        BuiltMask mask;
        bool onGroup;
        char const* reason;
        // The layer is a pasted picture of 1200 × 1000 hanging over every edge.
        bool overhanging = false;
    } const cases[] = {
        {"rle_layer",
         {12, 8, 30, 22, 255, false, 1, true},
         false,
         "a run-length row of the layer mask runs past its end"},
        {"rle_group",
         {12, 8, 30, 22, 255, false, 1, true},
         true,
         "a run-length row of the layer mask runs past its end"},
        {"zip_layer",
         {12, 8, 30, 22, 255, false, 2, true},
         false,
         "the layer mask does not inflate to its size"},
        {"zip_predicted_group",
         {12, 8, 30, 22, 255, false, 3, true},
         true,
         "the layer mask does not inflate to its size"},
        {"rle_short_row_layer",
         {12, 8, 30, 22, 255, false, 1, false, false, true},
         false,
         "a run-length row of the layer mask ends short of its width"},
        {"rle_short_row_group",
         {12, 8, 30, 22, 0, false, 1, false, false, true},
         true,
         "a run-length row of the layer mask ends short of its width"},
        // Half its rows missing, from row 16 of the canvas down: the rows below the canvas
        // are never inflated, so only what the canvas shows can tell.
        {"zip_overhanging_layer",
         {-576, -484, 624, 516, 255, false, 2, true, false, false, 500},
         false,
         "the layer mask does not inflate to its size",
         true},
        {"zip_predicted_overhanging_group",
         {-576, -484, 624, 516, 255, false, 3, true, false, false, 500},
         true,
         "the layer mask does not inflate to its size",
         true},
        {"unknown_compression", {12, 8, 30, 22, 255, false, 4}, false, "unsupported layer mask compression"},
        {"zip_huge_box",
         {0, 0, 1100, 1000, 255, false, 2},
         true,
         "layer mask box far larger than the picture and what it masks"},
    };
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    PaintArtwork(fixture);
    ArtworkDocument document(&fixture.GetCore().Painter());
    QString const folder = NewFolder("psd-damaged-masks");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        L red{"red", 4, 4, 44, 28, {230, 30, 30, 255}};
        if (c.overhanging) {
            red = L{"pasted", -576, -484, 624, 516, {230, 30, 30, 255}};
            red.packed = true;
        }
        L holder = red;
        if (c.onGroup)
            holder = L{"Group", 0, 0, 0, 0, {}, "pass", 255, false, 1, "pass"};
        holder.mask = c.mask;
        std::vector<L> const layers = c.onGroup ? std::vector<L>{end, red, holder} : std::vector<L>{holder};
        QByteArray const bytes = PsdBuilder::Build(48, 32, 72.0, layers);
        ExpectRefused(fixture, document, folder, QString("bad-mask-%1.psd").arg(c.name), bytes,
                      QString("The file is not a valid PSD file (%1).").arg(c.reason));
    }
}

// Deflated masks whose boxes claim a gigabyte (40000 × 40000) while their streams hold the
// rows of a small box: on a small layer or group they are far larger than what they mask; on
// a layer that claims the same box, only the layer's part on the canvas is held, and the
// mask's rows above it are charged for no more than its stream can inflate to: the layer's
// channels, which do not hold that box either, are found short. Either way the file is
// refused before anything is inflated (inflating would find the rows short).
TEST(PsdImport, AGigabyteMaskBoxIsRefusedBeforeItIsInflated)
{
    using L = PsdBuilder::Layer;
    L const end = PsdBuilder::GroupEnd();
    struct Case
    {
        char const* name;
        bool onGroup;
        // The layer's box claims the gigabyte too.
        bool hugeLayer;
        QString reason;
    } const cases[] = {
        {"layer", false, false,
         "The file is not a valid PSD file (layer mask box far larger than the picture "
         "and what it masks)."},
        {"group", true, false,
         "The file is not a valid PSD file (layer mask box far larger than the picture "
         "and what it masks)."},
        {"huge_layer", false, true, "The file is not a valid PSD file (truncated layer channel data)."},
        {"group_of_huge_layer", true, true,
         "The file is not a valid PSD file (truncated layer channel data)."},
    };
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    PaintArtwork(fixture);
    ArtworkDocument document(&fixture.GetCore().Painter());
    QString const folder = NewFolder("psd-gigabyte-masks");
    // A gigabyte layer costs more than this whatever the machine has.
    memory_budget::set_budget_for_tests(std::int64_t(1) << 30);
    struct Restore
    {
        ~Restore() { memory_budget::set_budget_for_tests(-1); }
    } const restore;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        L red{"red", 4, 4, 44, 28, {230, 30, 30, 255}};
        L holder = red;
        if (c.onGroup)
            holder = L{"Group", 0, 0, 0, 0, {}, "pass", 255, false, 1, "pass"};
        holder.mask = BuiltMask{12, 8, 30, 22, 255, false, 2};
        std::vector<L> const layers = c.onGroup ? std::vector<L>{end, red, holder} : std::vector<L>{holder};
        QByteArray bytes = PsdBuilder::Build(48, 32, 72.0, layers);
        auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
        std::vector<PsdLayerRecord> const records = walk_psd_records(data, std::size_t(bytes.size())).layers;
        ASSERT_EQ(records.size(), layers.size());
        auto const box = [&bytes](std::size_t at) {
            for (int const side : {-20000, -20000, 20000, 20000})
                Put32(bytes, at, std::uint32_t(side)), at += 4;
        };
        // The mask's box: after the flags, the filler, the extra data's and the mask data's lengths.
        box(records.back().flagsOffset + 10);
        if (c.hugeLayer)
            box(records[layers.size() - (c.onGroup ? 2 : 1)].recordBegin);
        ExpectRefused(fixture, document, folder, QString("bad-mask-gigabyte-%1.psd").arg(c.name), bytes,
                      c.reason);
    }
}

// A deflated mask over a picture hanging far over the canvas, whose box costs more than the
// memory could hold, is not inflated when the file is walked; damage in the rows the canvas
// shows is still found when they are read, and refuses the file rather than leaving the mask
// out.
TEST(PsdImport, ADamagedMaskBeyondTheMemoryIsRefusedWhenItsRowsAreRead)
{
    using L = PsdBuilder::Layer;
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    PaintArtwork(fixture);
    ArtworkDocument document(&fixture.GetCore().Painter());
    QString const folder = NewFolder("psd-masks-beyond-memory");
    L pasted{"pasted", -1650, -1650, 1650, 1650, {230, 30, 30, 255}};
    pasted.packed = true;
    pasted.mask = BuiltMask{-1650, -1650, 1650, 1650, 255, false, 2};
    QByteArray bytes = PsdBuilder::Build(48, 32, 72.0, {pasted});
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
    PsdLayerMask const mask = walk_psd_records(data, std::size_t(bytes.size())).layers.back().mask;
    ASSERT_GT(mask.channelLength, 16u);
    // Past the compression word and the stream's header: a block of no known type.
    for (std::size_t i = 4; i < 12; ++i)
        bytes[int(mask.channelOffset + i)] = char(0xff);
    // Four bytes a pixel of the mask's box (44 MB) are more than this, which the file's
    // picture and its layer's part on the canvas need.
    memory_budget::set_budget_for_tests(std::int64_t(40) << 20);
    struct Restore
    {
        ~Restore() { memory_budget::set_budget_for_tests(-1); }
    } const restore;
    ExpectRefused(fixture, document, folder, "bad-mask-zip_overhanging_beyond_memory.psd", bytes,
                  "The file is not a valid PSD file (the layer mask does not inflate to its size).");
}

// Deflated rows off the canvas are passed over only by inflating them, and zeros cost a
// megabyte of file for a gigabyte of rows, seconds of work: a file whose layers or masks would
// take far more of that than its picture is refused before anything is inflated, with the
// figure, and the artwork is left as it was. A layer and its mask hanging over the canvas by a
// few times their size open with their pixels, in both deflated forms and depths.
TEST(PsdImport, RowsFarOffTheCanvasThatWouldTakeLongToInflateAreRefused)
{
    using L = PsdBuilder::Layer;
    constexpr int SIDE = 200;
    constexpr int BIG = 32768;
    auto stored = [](int zeroMebibytes, QByteArray const& tail = QByteArray()) {
        return QByteArray("\0\2", 2) + ZlibZerosThen(zeroMebibytes, tail);
    };
    // A one-column layer whose transparency, grey and mask each hold a gigabyte of zeros above
    // the canvas, then the column that lands: three gigabytes to pass over (the mask's rows are
    // read once).
    L above{"above", 0, -(1 << 30), 1, SIDE};
    above.mask = BuiltMask{0, -(1 << 30), 1, SIDE, 255, false, 2};
    above.stored = stored(1024, QByteArray(SIDE, char(255)));
    // An RGB layer of BIG × BIG ending at the canvas's bottom, the canvas in the middle of its
    // rows, its four channels a gigabyte of zeros each: 32568 rows above the canvas, and
    // 16284 columns on either side of it in each row that lands (but the last's right side).
    L channels{"channels", SIDE / 2 - BIG / 2, SIDE - BIG, SIDE / 2 + BIG / 2, SIDE};
    channels.stored = stored(1024);
    // A group of such a layer, the canvas in the middle of its box, whose mask of the same box
    // (with prediction) reads over the canvas: its two channels and the mask, 16284 rows above
    // the canvas each.
    L inner{"inner", SIDE / 2 - BIG / 2, SIDE / 2 - BIG / 2, SIDE / 2 + BIG / 2, SIDE / 2 + BIG / 2};
    inner.stored = stored(1024);
    L group{"Group", 0, 0, 0, 0, {}, "norm", 255, false, 1, "norm"};
    group.mask = BuiltMask{inner.left, inner.top, inner.right, inner.bottom, 255, false, 3};
    group.stored = stored(1024);
    L const end = PsdBuilder::GroupEnd();
    struct Case
    {
        char const* name;
        std::vector<L> layers;
        PsdFormat format;
        // Megabytes to pass over, rounded up.
        int passed;
    };
    std::vector<Case> const cases = {
        {"mask_and_channels_above", {above}, {8, true}, 3 * 1024},
        {"rgb_channels_above", {channels}, {8, false}, 4 * 1024},
        {"group_mask_around", {end, inner, group}, {8, true}, 1546},
    };
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    PaintArtwork(fixture);
    ArtworkDocument document(&fixture.GetCore().Painter());
    QString const folder = NewFolder("psd-far-rows");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(
            fixture, document, folder, QString("far-rows-%1.psd").arg(c.name),
            PsdBuilder::Build(SIDE, SIDE, 72.0, c.layers, c.format),
            QString("The layers or masks of the file reach far past its 200 × 200 pixels: reading the "
                    "part that shows would mean unpacking %1 MB of compressed rows that do not show, "
                    "more than the ")
                .arg(c.passed));
    }

    // Three times the canvas each way, the canvas in the middle of the layer; the mask's box as
    // large, the canvas at its right, crossing its soft edge.
    constexpr int W = 64;
    constexpr int H = 48;
    L hanging{"hanging", -W, -H, 2 * W, 2 * H, {40, 160, 90, 200}};
    BuiltMask const mask{-2 * W, -H, W, 2 * H, 0, false, 2};
    for (PsdFormat const& format : {PsdFormat{8, false, 2}, PsdFormat{16, true, 3}}) {
        SCOPED_TRACE(format.depth);
        hanging.mask = mask;
        hanging.mask->compression = format.compression;
        QByteArray const bytes = PsdBuilder::Build(W, H, 72.0, {hanging}, format);
        QString const name = QString("hanging-%1.psd").arg(format.depth);
        WriteSeed("fuzz_psd_read", name, bytes);
        WriteSeed("fuzz_psd_channels", name, bytes);
        QString const path = folder + "/" + name;
        ASSERT_TRUE(WriteFile(path, bytes));
        CoreStrokeFixture opened(10, 10, 0);
        ArtworkDocument files(&opened.GetCore().Painter());
        OpenDocumentResult const result = files.Open(path);
        ASSERT_EQ(result.outcome, OpenResult::OPENED) << result.message.toStdString();
        ASSERT_EQ(opened.GetLayerManager().GetLayerCount(), 1);
        Image const& layer =
            *static_cast<LayerBitmap const*>(opened.GetLayerManager().GetLayerAt(0))->GetImage();
        ASSERT_EQ(layer.GetWidth(), W);
        ASSERT_EQ(layer.GetHeight(), H);
        auto const* bytesOut = reinterpret_cast<unsigned char const*>(layer.GetPixels());
        int const a = hanging.rgba[3];
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                unsigned const m = PsdBuilder::MaskValue(mask, x, y);
                for (int c = 0; c < 4; ++c) {
                    int const straight = c == 3 ? a : hanging.rgba[format.grey ? 0 : c];
                    int const premultiplied =
                        c == 3 ? a
                               : std::min(static_cast<int>(float(straight) * (float(a) / 255.0f) + 0.5f), a);
                    int const want = int((unsigned(premultiplied) * m + 127) / 255);
                    wrong += bytesOut[4 * (y * W + x) + c] != want;
                }
            }
        EXPECT_EQ(wrong, 0);
        // The mask hides the canvas's left side and shows most of its right edge.
        EXPECT_EQ(bytesOut[4 * (H / 2 * W) + 3], 0);
        EXPECT_GT(bytesOut[4 * (H / 2 * W + W - 1) + 3], 3 * a / 4);
    }
}

// What the open charges for the rows it passes over, from the records alone: a record that lists
// an id many times is charged for its last entry, the one decoded, whatever the others hold; a
// deflated stream for no more than it can inflate to (1032 times its bytes), whatever box it
// claims.
TEST(PsdRecords, EachChannelIsChargedOnceAndForNoMoreThanItsStreamHolds)
{
    using L = PsdBuilder::Layer;
    constexpr int SIDE = 200;
    constexpr int ABOVE = 1 << 16;
    // Only the compression word and the length are read: the bytes stand for a stream.
    auto stream = [](char compression, int bytes) {
        return QByteArray(1, '\0') + compression + QByteArray(bytes - 2, 'x');
    };
    // Can inflate to a gigabyte, more than its box.
    QByteArray const big = stream(2, 1 << 14);
    QByteArray const raw = stream(0, 2);
    QByteArray const shortStream = stream(3, 1002);
    double const passed = double(ABOVE) * SIDE;
    struct Case
    {
        char const* name;
        std::vector<std::pair<int, QByteArray>> entries;
        double passed;
        double shown;
    };
    std::vector<std::pair<int, QByteArray>> const fiftySix(56, {0, big});
    std::vector<std::pair<int, QByteArray>> lastRaw(55, {0, big});
    lastRaw.push_back({0, raw});
    std::vector<std::pair<int, QByteArray>> lastDeflated(55, {0, raw});
    lastDeflated.push_back({0, big});
    std::vector<Case> const cases = {
        {"one", {{0, big}}, passed, SIDE * SIDE},
        {"fifty_six_entries", fiftySix, passed, SIDE * SIDE},
        {"last_raw", lastRaw, 0.0, 0.0},
        {"last_deflated", lastDeflated, passed, SIDE * SIDE},
        {"transparency_and_twice_grey", {{-1, big}, {0, big}, {0, big}}, 2 * passed, 2 * SIDE * SIDE},
        // Ends long before the canvas: all it holds is passed over.
        {"short_stream", {{0, shortStream}}, 1032.0 * 1000.0, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        L layer{"above", 0, -ABOVE, SIDE, SIDE};
        layer.entries = c.entries;
        QByteArray const bytes = PsdBuilder::Build(SIDE, SIDE, 72.0, {layer}, {8, true});
        WriteSeed("fuzz_psd_records", QString("charged-%1.psd").arg(c.name), bytes);
        auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
        PsdStructure const structure = Walk(bytes);
        PsdInflation const inflation =
            psd_inflation(data, std::size_t(bytes.size()), structure,
                          psd_compose_plan(structure, data, std::size_t(bytes.size())).maskFrames);
        EXPECT_EQ(inflation.passed, c.passed);
        EXPECT_EQ(inflation.shown, c.shown);
    }
}

// The rows an open passes over are bounded by what inflating them costs, a second or two, not by
// how little of the picture shows: a one-column layer reaching a gigabyte above the canvas, its
// grey listed twice, opens with its column (it was refused, eight times what showed being
// allowed); an earlier entry of an id is not decoded, so damaged ones before a whole one leave the
// layer whole; past the allowance a file is refused before anything is inflated, with the
// figures.
TEST(PsdImport, TheRowsPassedOverAreBoundedByTheirWorkWhateverShows)
{
    using L = PsdBuilder::Layer;
    constexpr int SIDE = 200;
    QByteArray const column(SIDE, char(255));
    auto stored = [&column](int zeroMebibytes) {
        return QByteArray("\0\2", 2) + ZlibZerosThen(zeroMebibytes, column);
    };
    QByteArray const garbage = QByteArray("\0\2", 2) + QByteArray(64, char(0xff));
    struct Case
    {
        char const* name;
        int zeroMebibytes;
        std::vector<std::pair<int, QByteArray>> entries;
        // Empty when the file opens.
        QString refusal;
    };
    QByteArray const gigabyte = stored(1024);
    std::vector<std::pair<int, QByteArray>> damagedFirst(55, {0, garbage});
    damagedFirst.push_back({0, stored(0)});
    QByteArray const past = stored(800);
    std::vector<Case> const cases = {
        {"gigabyte_above_listed_twice", 1024, {{0, gigabyte}, {0, gigabyte}}, QString()},
        {"damaged_entries_before_whole", 0, damagedFirst, QString()},
        {"past_the_allowance",
         800,
         {{-1, past}, {0, past}},
         "The layers or masks of the file reach far past its 200 × 200 pixels: reading the part that shows "
         "would mean unpacking 1600 MB of compressed rows that do not show, more than the 1536 MB allowed"},
    };
    QString const folder = NewFolder("psd-passed-rows");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        L layer{c.name, 0, -(c.zeroMebibytes << 20), 1, SIDE};
        layer.entries = c.entries;
        QByteArray const bytes = PsdBuilder::Build(SIDE, SIDE, 72.0, {layer}, {8, true});
        QString const name = QString("passed-%1.psd").arg(c.name);
        CoreStrokeFixture opened(10, 10, 0);
        ArtworkDocument files(&opened.GetCore().Painter());
        if (!c.refusal.isEmpty()) {
            ExpectRefused(opened, files, folder, name, bytes, c.refusal);
            continue;
        }
        WriteSeed("fuzz_psd_read", name, bytes);
        WriteSeed("fuzz_psd_channels", name, bytes);
        QString const path = folder + "/" + name;
        ASSERT_TRUE(WriteFile(path, bytes));
        OpenDocumentResult const result = files.Open(path);
        ASSERT_EQ(result.outcome, OpenResult::OPENED) << result.message.toStdString();
        ASSERT_EQ(opened.GetLayerManager().GetLayerCount(), 1);
        Image const& image =
            *static_cast<LayerBitmap const*>(opened.GetLayerManager().GetLayerAt(0))->GetImage();
        ASSERT_EQ(image.GetWidth(), SIDE);
        auto const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
        int wrong = 0;
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x)
                for (int k = 0; k < 4; ++k)
                    wrong += p[4 * (y * SIDE + x) + k] != (x == 0 ? 255 : 0);
        EXPECT_EQ(wrong, 0);
    }
}

// Once a layer fails, the others stop, and the open reports the first damaged layer in the file
// among those found: the bottom layer passes over 200 MB of rows before it finds its rows short,
// while the seven above it fail at their first row. On one thread the layers go in the file's
// order and the bottom layer's fault is reported; on several, the first fault found stops the
// bottom layer's pass over its rows (it looks at the stop every 64 KB inflated).
TEST(PsdImport, TheFirstDamagedLayerInTheFileIsReported)
{
    using L = PsdBuilder::Layer;
    constexpr int SIDE = 200;
    constexpr int ZEROS = 200;
    QByteArray deflated = QByteArray("\0\2", 2) + ZlibZerosThen(ZEROS, QByteArray(SIDE * SIDE, char(90)));
    deflated.chop(64);
    L late{"late", 0, -(ZEROS << 20) / SIDE, SIDE, SIDE};
    late.entries = {{0, deflated}};
    // Every row's only run asks for six bytes and holds one.
    QByteArray runs("\0\1", 2);
    for (int y = 0; y < SIDE; ++y)
        runs.append('\0').append('\2');
    for (int y = 0; y < SIDE; ++y)
        runs.append('\5').append('\0');
    L early{"early", 0, 0, SIDE, SIDE};
    early.entries = {{0, runs}};
    std::vector<L> layers(8, early);
    layers.front() = late;
    QByteArray const bytes = PsdBuilder::Build(SIDE, SIDE, 72.0, layers, {8, true});
    WriteSeed("fuzz_psd_read", "first-damaged.psd", bytes);
    std::string const bottomFault =
        "The file is not a valid PSD file (a deflated layer channel does not inflate to its size).";
    std::string const topFault =
        "The file is not a valid PSD file (a run-length row of a layer channel runs past its end).";
    std::int64_t oneThreadLooks = 0;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        DecodeStop looks;
        looks.CountLooks();
        try {
            read_psd_bytes(bytes, {}, &looks);
            ADD_FAILURE() << "opened";
        } catch (std::runtime_error const& e) {
            if (threads == 1)
                EXPECT_EQ(e.what(), bottomFault);
            else
                EXPECT_TRUE(e.what() == bottomFault || e.what() == topFault) << e.what();
        }
        if (threads == 1)
            oneThreadLooks = looks.Looks();
        else
            EXPECT_LT(looks.Looks(), oneThreadLooks / 2) << "the bottom layer was not stopped";
    }
    EXPECT_GT(oneThreadLooks, (ZEROS << 20) / PSD_CHANNEL_SCRATCH_BYTES);
    omp_set_num_threads(omp_get_num_procs());
}

// The layers are decoded side by side, each into an image of the canvas's size that the layer
// takes over: a file of deflated, run-length and raw layers, masks, a merged group and a
// clipped layer reads to the same layers, byte for byte, on one thread and on several; each
// layer's image is zero outside its box.
TEST(PsdImport, LayersReadTheSameOnOneThreadAndOnSeveral)
{
    using L = PsdBuilder::Layer;
    L const end = PsdBuilder::GroupEnd();
    L soft{"soft", 14, 10, 40, 28, {30, 30, 230, 200}};
    soft.ramp = true;
    soft.mask = BuiltMask{12, 8, 30, 22, 0, false, 3};
    L pasted{"pasted", -30, -20, 60, 40, {230, 30, 30, 180}};
    pasted.packed = true;
    pasted.mask = BuiltMask{-30, -20, 40, 30, 255, false, 2};
    L clipped{"clipped", 0, 0, 30, 20, {20, 200, 20, 255}};
    clipped.clipped = true;
    L group{"Multiplied", 0, 0, 0, 0, {}, "mul ", 200, false, 1, "mul "};
    group.mask = BuiltMask{5, 5, 40, 25, 0, false, 1};
    std::vector<L> const layers = {{"paper", 0, 0, 48, 32, {200, 180, 160, 255}}, pasted, clipped, end, soft,
                                   {"red", 4, 4, 44, 28, {230, 30, 30, 255}},     group};
    QByteArray const bytes = PsdBuilder::Build(48, 32, 72.0, layers, {8, false, 1});
    WriteSeed("fuzz_psd_read", "threads.psd", bytes);
    std::shared_ptr<PsdDocument> read[2];
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        read[threads == 1 ? 0 : 1] = PsdFile::ReadBytes(bytes);
    }
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(read[0]->layers.size(), read[1]->layers.size());
    EXPECT_GE(read[0]->layers.size(), 3u);
    for (std::size_t i = 0; i < read[0]->layers.size(); ++i) {
        SCOPED_TRACE(i);
        PsdLayerData const& one = read[0]->layers[i];
        PsdLayerData const& several = read[1]->layers[i];
        ASSERT_TRUE(one.HasPixels());
        ASSERT_TRUE(several.HasPixels());
        EXPECT_EQ((std::array<int, 4>{one.x, one.y, one.width, one.height}),
                  (std::array<int, 4>{several.x, several.y, several.width, several.height}));
        ASSERT_EQ(one.image->GetWidth(), 48);
        ASSERT_EQ(one.image->GetHeight(), 32);
        std::size_t const size = std::size_t(4) * 48 * 32;
        EXPECT_TRUE(std::equal(one.Bytes(), one.Bytes() + size, several.Bytes()));
        int outside = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                if (x < one.x || y < one.y || x >= one.x + one.width || y >= one.y + one.height)
                    outside += one.Bytes()[one.Offset(x, y) + 3] != 0;
        EXPECT_EQ(outside, 0);
    }
}

// A document applied to an artwork of another size than the file's (an import into the artwork
// on the canvas): each layer keeps the part of its pixels that fits, where it stands.
TEST(PsdImport, AppliedToAnotherCanvasALayerKeepsThePartThatFits)
{
    QByteArray const bytes =
        PsdBuilder::Build(48, 32, 72.0, {{"red", 4, 6, 44, 28, {230, 30, 30, 255}}}, {8, false, 2});
    for (QSize const size : {QSize(30, 20), QSize(64, 40)}) {
        SCOPED_TRACE(size.width());
        std::shared_ptr<PsdDocument> const document = PsdFile::ReadBytes(bytes);
        CoreStrokeFixture fixture(size.width(), size.height(), 0);
        LayerManager& layers = fixture.GetLayerManager();
        int const before = layers.GetLayerCount();
        ASSERT_TRUE(PsdFile(&fixture.GetCore().Painter()).Apply(*document));
        ASSERT_EQ(layers.GetLayerCount(), before + 1);
        Image const& image = *static_cast<LayerBitmap const*>(layers.GetLayerAt(0))->GetImage();
        ASSERT_EQ(image.GetWidth(), size.width());
        auto const* px = reinterpret_cast<unsigned char const*>(image.GetPixels());
        int wrong = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                bool const inside = x >= 4 && x < 44 && y >= 6 && y < 28;
                unsigned char const* p = px + 4 * (y * image.GetWidth() + x);
                std::array<int, 4> const want =
                    inside ? std::array<int, 4>{230, 30, 30, 255} : std::array<int, 4>{0, 0, 0, 0};
                wrong += std::array<int, 4>{p[0], p[1], p[2], p[3]} != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

namespace {

// Boxes that reach far past a 200 × 200 grey canvas, each channel and mask a stream of
// deflated zeros (a gigabyte costs a megabyte of file): a one-column layer starting 2^26 rows
// above the canvas, white where it lands (the 128 MB its two channels inflate to reach it are
// within what the open allows); eight one-row layers 2^27 pixels wide, seven
// starting at the canvas's left edge and one ending at its right edge, white where it lands;
// eight layers of 32768 × 32768 whose masks of the same box hide them. Each opens with its
// layers, whose pixels the check below tells.
struct FarBoxes
{
    char const* name;
    QByteArray bytes;
    int layers;
    // The layer and its pixel (x, y) that is white and opaque, or none (-1): all transparent.
    int whiteLayer;
    int x, y;
};

std::vector<FarBoxes> FarBoxShapes()
{
    using L = PsdBuilder::Layer;
    constexpr int SIDE = 200;
    PsdBuilder::Format const grey{8, true, 2};
    auto stored = [](int zeroMebibytes, QByteArray const& tail = QByteArray()) {
        return QByteArray("\0\2", 2) + ZlibZerosThen(zeroMebibytes, tail);
    };
    QByteArray const white(SIDE, char(255));
    L above{"above", 0, -(1 << 26), 1, SIDE};
    above.stored = stored(64, white);
    std::vector<L> wide;
    for (int i = 0; i < 7; ++i) {
        wide.push_back(L{"wide", 0, i, 1 << 27, i + 1});
        wide.back().stored = stored(128);
    }
    wide.push_back(L{"right", SIDE - (1 << 27), 7, SIDE, 8});
    wide.back().stored = stored(128 - 1, QByteArray((1 << 20) - SIDE, '\0') + white);
    std::vector<L> masked;
    for (int i = 0; i < 8; ++i) {
        masked.push_back(L{"masked", 0, 0, 32768, 32768});
        masked.back().mask = BuiltMask{0, 0, 32768, 32768, 0, false, 2};
        masked.back().stored = stored(1024);
    }
    return {
        {"far_above", PsdBuilder::Build(SIDE, SIDE, 72.0, {above}, grey), 1, 0, 0, SIDE - 1},
        {"wide_rows", PsdBuilder::Build(SIDE, SIDE, 72.0, wide, grey), 8, 7, SIDE - 1, 7},
        {"mask_boxes", PsdBuilder::Build(SIDE, SIDE, 72.0, masked, grey), 8, -1, 0, 0},
    };
}

// The PSD shapes an open must answer in little memory: one that opens with `layers` layers,
// or one refused (layers -1) with the start of its cause. The causes are those of the budget
// and the address-space ceiling the child below runs under.
struct PsdShape
{
    QString file;
    int layers;
    QString cause;
};

constexpr std::int64_t SHAPES_BUDGET_MEGABYTES = 1200;
constexpr std::int64_t SHAPES_ADDRESS_SPACE_MEGABYTES = 10 * 1024;

std::vector<PsdShape> WritePsdShapes(QString const& folder)
{
    using L = PsdBuilder::Layer;
    L const end = PsdBuilder::GroupEnd();
    auto group = [](std::string const& key) { return L{"Group", 0, 0, 0, 0, {}, key, 255, false, 1, key}; };
    auto spread = [](int count, int side, int width, int height) {
        std::mt19937 random(3);
        std::vector<L> layers;
        for (int i = 0; i < count; ++i) {
            int const x = int(random() % unsigned(width - side));
            int const y = int(random() % unsigned(height - side));
            auto const c = static_cast<unsigned char>(i % 256);
            layers.push_back({"L" + std::to_string(i), x, y, x + side, y + side, {c, 90, 40, 255}});
        }
        return layers;
    };
    // Groups of layers on 8000 × 8000, each group's layers in one place.
    auto grouped = [&](int groups, int perGroup, std::string const& key) {
        std::vector<L> layers;
        for (int g = 0; g < groups; ++g) {
            layers.push_back(end);
            for (int i = 0; i < perGroup; ++i)
                layers.push_back({"L", 100 * g, 100 * i, 100 * g + 64, 100 * i + 64, {200, 120, 40, 255}});
            layers.push_back(group(key));
        }
        return OnCanvas(PsdBuilder::Build(8, 8, 72.0, layers), 8, 8, 8000, 8000);
    };
    std::vector<L> empties(1, L{"paper", 0, 0, 50, 50, {200, 180, 160, 255}});
    for (int i = 0; i < 16383; ++i) {
        empties.push_back(end);
        empties.push_back(group("norm"));
    }
    std::vector<L> masksAbove(8, L{"masked", 100 - 16384, 200 - 32768, 100 + 16384, 200});
    for (L& layer : masksAbove) {
        layer.mask = BuiltMask{layer.left, layer.top, layer.right, layer.bottom, 255, false, 2};
        layer.stored = QByteArray("\0\2", 2) + ZlibZerosThen(1024);
    }
    QString const memory = "The file is too large for the memory available: ";
    struct Written
    {
        char const* name;
        QByteArray bytes;
        int layers;
        QString cause;
    };
    std::vector<Written> const written = {
        {"1_multiply_groups", grouped(11, 1, "mul "), -1,
         memory + "11 layers in 11 groups on 8000 × 8000 pixels need "},
        {"2_forty_in_twenty", grouped(20, 2, "norm"), -1,
         memory + "40 layers in 20 groups on 8000 × 8000 pixels need "},
        {"3_one", grouped(1, 1, "norm"), -1, memory + "1 layer in 1 group on 8000 × 8000 pixels need "},
        {"4_address_space",
         OnCanvas(PsdBuilder::Build(8, 8, 72.0, spread(500, 10, 4000, 3000)), 8, 8, 4000, 3000), -1,
         "The file is too large for the address space this process may use: 500 layers on 4000 × 3000 pixels "
         "need "},
        {"5_empty_groups", PsdBuilder::Build(200, 200, 72.0, empties), 1, QString()},
        {"6_small_layers",
         OnCanvas(PsdBuilder::Build(8, 8, 72.0, spread(300, 100, 3000, 2000)), 8, 8, 3000, 2000), 300,
         QString()},
        // Eight layers of 32768 × 32768 whose channels and masks hold a gigabyte of deflated zeros
        // each, ending at the canvas's bottom: only inflating them would pass over their rows.
        {"0d_masks_above", PsdBuilder::Build(200, 200, 72.0, masksAbove, {8, true}), -1,
         "The layers or masks of the file reach far past its 200 × 200 pixels: "},
    };
    std::vector<Written> all;
    // First: a peak they reached would show in every line after them.
    char const* const first[] = {"0a_far_above", "0b_wide_rows", "0c_mask_boxes"};
    std::vector<FarBoxes> far = FarBoxShapes();
    for (std::size_t i = 0; i < far.size(); ++i)
        all.push_back({first[i], far[i].bytes, far[i].layers, QString()});
    all.insert(all.end(), written.begin(), written.end());
    std::vector<PsdShape> shapes;
    for (Written const& w : all) {
        QString const path = folder + "/" + w.name + ".psd";
        if (!WriteFile(path, w.bytes))
            return {};
        shapes.push_back({path, w.layers, w.cause});
    }
    return shapes;
}

} // namespace

// Runs inside PsdImport.ShapesAreAnsweredInLittleMemory, in a process of its own with a
// memory budget that could not hold 300 layers of 3000 × 2000, and an address space capped.
TEST(PsdImportChild, OpensEachShape)
{
    QString const folder = qEnvironmentVariable("VZ_PSD_SHAPES_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs inside PsdImport.ShapesAreAnsweredInLittleMemory";
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    PaintArtwork(fixture);
    ArtworkDocument document(&fixture.GetCore().Painter());
    memory_budget::set_budget_for_tests(SHAPES_BUDGET_MEGABYTES << 20);
    rlimit const limit{static_cast<rlim_t>(vz_files_test::StatusKb("VmSize:") * 1024 +
                                           (SHAPES_ADDRESS_SPACE_MEGABYTES << 20)),
                       RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    for (QString const& name : QDir(folder).entryList({"*.psd"}, QDir::Files, QDir::Name)) {
        QString const before = ArtworkDigest(fixture);
        QElapsedTimer timer;
        timer.start();
        OpenDocumentResult const result = document.Open(folder + "/" + name);
        qint64 const ms = timer.elapsed();
        bool const untouched = result.outcome == OpenResult::REFUSED && ArtworkDigest(fixture) == before;
        std::cout << "open " << name.toStdString() << " outcome " << result.outcome << " layers "
                  << fixture.GetLayerManager().GetLayerCount() << " ms " << ms << " peak_kb " << PeakRssKb()
                  << " untouched " << untouched << " message "
                  << QString(result.message).replace('\n', "\\n").toStdString() << std::endl;
    }
}

// Opening costs what the file holds: layers and masks whose boxes reach far past the canvas
// hold what lands on it, and those whose rows off the canvas would take long to inflate are
// refused at once; 300 small layers open on a budget that could not hold 300 full layers; 16,383 empty groups are answered in seconds (the image library alone took
// half a minute over them); what cannot fit is refused before the library reads, with the
// figures and the layers counted without the group records, in one message, the artwork
// untouched; one that fits the memory but not the address space is refused too.
TEST(PsdImport, ShapesAreAnsweredInLittleMemory)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "no address-space ceiling under a sanitizer";
    QString const folder = NewFolder("psd_shapes");
    std::vector<PsdShape> const shapes = WritePsdShapes(folder);
    ASSERT_EQ(shapes.size(), 10u);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VZ_PSD_SHAPES_DIR", folder);
    // One malloc arena a thread would reserve 64 MB of address space for each.
    env.insert("MALLOC_ARENA_MAX", "2");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PsdImportChild.OpensEachShape"});
    ASSERT_TRUE(child.waitForFinished(240000)) << "the opens did not end";
    QString const output = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    std::cout << output.toStdString();

    std::map<QString, QString> lines;
    for (QString const& line : output.split('\n'))
        if (line.startsWith("open "))
            lines[line.section(' ', 1, 1)] = line;
    long refusedPeakKb = 0;
    for (PsdShape const& shape : shapes) {
        QString const name = QFileInfo(shape.file).fileName();
        SCOPED_TRACE(name.toStdString());
        QString const line = lines[name];
        ASSERT_FALSE(line.isEmpty());
        QString const message = line.section(" message ", 1).replace("\\n", "\n");
        int const outcome = line.section(' ', 3, 3).toInt();
        if (shape.layers < 0) {
            EXPECT_EQ(outcome, OpenResult::REFUSED);
            QString const opening = QString("Unable to open the file '%1'.\n\nError: ")
                                        .arg(QFileInfo(shape.file).absoluteFilePath());
            EXPECT_TRUE(message.startsWith(opening + shape.cause)) << message.toStdString();
            EXPECT_TRUE(message.endsWith(" MB are available.") || message.endsWith(" MB are left.") ||
                        message.endsWith(" MB allowed for it."))
                << message.toStdString();
            EXPECT_EQ(line.section(' ', 11, 11).toInt(), 1) << "the artwork changed";
            refusedPeakKb = line.section(' ', 9, 9).toLong();
        } else {
            EXPECT_EQ(outcome, OpenResult::OPENED) << message.toStdString();
            EXPECT_EQ(line.section(' ', 5, 5).toInt(), shape.layers);
        }
    }
    // Refused before anything the size of the pictures was allocated.
    EXPECT_LT(refusedPeakKb, 300 * 1024);
    // Only to show the image library no longer spends half a minute over the empty groups.
    EXPECT_LT(lines["5_empty_groups.psd"].section(' ', 7, 7).toLong(), 15000);
    // The 300 layers hold their rectangles, not 300 canvases (7 GB).
    EXPECT_LT(lines["6_small_layers.psd"].section(' ', 9, 9).toLong(), 900 * 1024);
    // Boxes far past the canvas hold what lands on it: not a row of the box (128 MB) on each
    // decoding thread, nor a mask's box.
    EXPECT_LT(lines["0c_mask_boxes.psd"].section(' ', 9, 9).toLong(), 200 * 1024);
}

namespace {

// The image library's memory, map and disk limits lowered for a test, restored after.
class LibraryLimits
{
public:
    explicit LibraryLimits(MagickCore::MagickSizeType bytes)
    {
        initialize_magick();
        Magick::ResourceLimits::memory(bytes);
        Magick::ResourceLimits::map(bytes);
        Magick::ResourceLimits::disk(bytes);
    }
    ~LibraryLimits()
    {
        Magick::ResourceLimits::memory(mMemory);
        Magick::ResourceLimits::map(mMap);
        Magick::ResourceLimits::disk(mDisk);
    }

private:
    MagickCore::MagickSizeType const mMemory = (initialize_magick(), Magick::ResourceLimits::memory());
    MagickCore::MagickSizeType const mMap = Magick::ResourceLimits::map();
    MagickCore::MagickSizeType const mDisk = Magick::ResourceLimits::disk();
};

} // namespace

// Layers that each cover the whole canvas, as painting programs write them, in the depths,
// colour modes and compressions they use: every layer opens with its pixels and the picture
// is psd-tools', however little the image library's caches may hold (the layers' caches are
// twice its memory, map and disk limits together).
TEST(PsdImport, FullCanvasLayersOpenWhateverTheLibrarysCachesHold)
{
    constexpr int W = 200;
    constexpr int H = 150;
    constexpr int COUNT = 12;
    using F = PsdBuilder::Format;
    struct Case
    {
        char const* name;
        F format;
    };
    std::vector<Case> const cases = {
        {"rgb8_rle", {8, false, 1}},   {"rgb8_zip", {8, false, 2}},
        {"rgb16_rle", {16, false, 1}}, {"rgb16_zip_predicted", {16, false, 3}},
        {"grey8_raw", {8, true, 0}},   {"grey8_zip_predicted", {8, true, 3}},
        {"grey16_raw", {16, true, 0}}, {"grey16_rle", {16, true, 1}},
    };
    std::vector<PsdBuilder::Layer> layers;
    for (int i = 0; i < COUNT; ++i) {
        PsdBuilder::Layer layer{"L" + std::to_string(i), 0, 0, W, H};
        layer.rgba[0] = static_cast<unsigned char>(30 + 19 * i);
        layer.rgba[1] = static_cast<unsigned char>(250 - 17 * i);
        layer.rgba[2] = static_cast<unsigned char>(90 + 7 * i);
        layer.rgba[3] = static_cast<unsigned char>(i == 0 ? 255 : 60 + 13 * i);
        layer.ramp = i > 0;
        layers.push_back(layer);
    }
    std::size_t const oneLayerCache = std::size_t(W) * H * sizeof(MagickCore::PixelPacket);
    LibraryLimits const limits(2 * oneLayerCache);
    QString const folder = NewFolder("psd-full-layers");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray const bytes = PsdBuilder::Build(W, H, 72.0, layers, c.format);
        WriteSeed("fuzz_psd_read", QString("full-%1.psd").arg(c.name), bytes);
        std::shared_ptr<PsdDocument> const document = PsdFile::ReadBytes(bytes);
        ASSERT_EQ(document->layers.size(), std::size_t(COUNT));
        for (int i = 0; i < COUNT; ++i) {
            PsdLayerData const& got = document->layers[std::size_t(i)];
            PsdBuilder::Layer const& want = layers[std::size_t(i)];
            ASSERT_EQ(got.name, want.name);
            ASSERT_EQ(got.width, W);
            ASSERT_EQ(got.height, H);
            int worst = 0;
            for (int x : {0, 1, W / 2, W - 1}) {
                int const a = want.ramp ? want.rgba[3] * (x + 1) / W : want.rgba[3];
                for (int ch = 0; ch < 3; ++ch) {
                    int const straight = want.rgba[c.format.grey ? 0 : ch];
                    int const premultiplied =
                        std::min(static_cast<int>(float(straight) * (float(a) / 255.0f) + 0.5f), a);
                    worst = std::max(worst, std::abs(got.Bytes()[got.Offset(x, 7) + ch] - premultiplied));
                }
                EXPECT_EQ(got.Bytes()[got.Offset(x, 7) + 3], a) << "layer " << i << " x " << x;
            }
            EXPECT_EQ(worst, 0) << "layer " << i;
        }

        // Each layer against another reader's (premultiplied here), and through the document's
        // open.
        QString const caseFolder = folder + "/" + c.name;
        QDir().mkpath(caseFolder);
        QString const path = caseFolder + ".psd";
        ASSERT_TRUE(WriteFile(path, bytes));
        QJsonObject const probe = Probe(path, caseFolder);
        EXPECT_EQ(probe["layers"].toArray().size(), COUNT);
        for (int i = 0; i < COUNT; ++i) {
            QImage const theirs =
                QImage(caseFolder + QString("/layer%1.png").arg(i)).convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(theirs.size(), QSize(W, H));
            PsdLayerData const& ours = document->layers[std::size_t(i)];
            int worst = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    QRgb const q = theirs.pixel(x, y);
                    int const a = qAlpha(q);
                    int const want[4] = {std::min(int(float(qRed(q)) * (float(a) / 255.0f) + 0.5f), a),
                                         std::min(int(float(qGreen(q)) * (float(a) / 255.0f) + 0.5f), a),
                                         std::min(int(float(qBlue(q)) * (float(a) / 255.0f) + 0.5f), a), a};
                    for (int ch = 0; ch < 4; ++ch)
                        worst = std::max(worst, std::abs(ours.Bytes()[ours.Offset(x, y) + ch] - want[ch]));
                }
            // Within 2 at 16 bits, where the two readers take them to 8 bits apart.
            EXPECT_LE(worst, c.format.depth == 8 ? 1 : 2) << "layer " << i;
        }
        CoreStrokeFixture fixture(10, 10, 0);
        ArtworkDocument files(&fixture.GetCore().Painter());
        OpenDocumentResult const result = files.Open(path);
        ASSERT_EQ(result.outcome, OpenResult::OPENED) << result.message.toStdString();
        EXPECT_EQ(fixture.GetLayerManager().GetLayerCount(), COUNT);
    }

    // A file of only its merged picture is the library's to read: when its cache does not
    // fit, the refusal says so in the application's words before the library's.
    QByteArray const merged = PsdBuilder::Build(4 * W, 4 * H, 72.0, {});
    WriteSeed("fuzz_psd_read", "merged-only.psd", merged);
    try {
        PsdFile::ReadBytes(merged);
        ADD_FAILURE() << "the library's cache should not hold the merged picture";
    } catch (std::runtime_error const& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("The image library could not read the file's picture: "))
            << e.what();
    }
}

// A layer channel that does not hold its box's rows is refused with the reason, whatever its
// compression; the memory check refuses full-canvas layers that do not fit before any is
// decoded, with the figures, and charges boxes far past the canvas what lands on it.
TEST(PsdImport, DamagedChannelsAndLayersBeyondTheMemoryAreRefused)
{
    std::vector<PsdBuilder::Layer> const layers = {{"paper", 0, 0, 40, 30, {200, 180, 160, 255}},
                                                   {"ink", 0, 0, 40, 30, {20, 30, 160, 200}}};
    struct Case
    {
        char const* name;
        PsdBuilder::Format format;
        char const* reason;
    };
    std::vector<Case> const cases = {
        {"raw", {8, false, 0, true}, "truncated layer channel data"},
        {"rle", {8, false, 1, true}, "a run-length row of a layer channel ends short of its width"},
        // Its last run a literal that loses its last value's two bytes.
        {"rle16", {16, true, 1, true}, "a run-length row of a layer channel runs past its end"},
        {"zip", {8, false, 2, true}, "a deflated layer channel does not inflate to its size"},
        {"zip16_predicted", {16, false, 3, true}, "a deflated layer channel does not inflate to its size"},
    };
    // The channel decoders' target builds its channels from a description (see its source):
    // seeds for each compression, depth, colour mode, layer or mask, over, across and far
    // past the canvas, undamaged and damaged.
    std::mt19937 random(61);
    for (int mode = 0; mode < 128; mode += mode < 32 ? 1 : 7) {
        QByteArray seed("VZCH");
        seed.append(char(mode));
        for (int const b :
             {mode % 5 * 9 + 3, mode % 7 * 6 + 2, mode % 3 * 9 - 8, mode % 4 * 7 - 9, 40, 30, mode})
            seed.append(char(b));
        for (int i = 0; i < 48; ++i)
            seed.append(char(i % 5 == 0 ? 255 : random() % 256));
        WriteSeed("fuzz_psd_channels", QString("built-%1.bin").arg(mode, 3, 10, QChar('0')), seed);
    }
    {
        // Both layers are damaged (in the 16-bit run-length rows, each in its own way): on one
        // thread the bottom one, first in the file, is decoded first and its fault told; on
        // several, the first fault found stops the other layer.
        omp_set_num_threads(1);
        ScopedGuard threads([] { omp_set_num_threads(omp_get_num_procs()); });
        for (Case const& c : cases) {
            SCOPED_TRACE(c.name);
            QByteArray const bytes = PsdBuilder::Build(40, 30, 72.0, layers, c.format);
            WriteSeed("fuzz_psd_read", QString("bad-channel-%1.psd").arg(c.name), bytes);
            WriteSeed("fuzz_psd_records", QString("bad-channel-%1.psd").arg(c.name), bytes);
            WriteSeed("fuzz_psd_channels", QString("bad-channel-%1.psd").arg(c.name), bytes);
            try {
                PsdFile::ReadBytes(bytes);
                ADD_FAILURE() << "opened";
            } catch (std::runtime_error const& e) {
                EXPECT_EQ(std::string(e.what()),
                          QString("The file is not a valid PSD file (%1).").arg(c.reason).toStdString());
            }
        }
    }

    // 40 layers of 1000 × 800 need about 130 MB; a budget of 64 MB refuses them.
    std::vector<PsdBuilder::Layer> full;
    for (int i = 0; i < 40; ++i)
        full.push_back({"L" + std::to_string(i), 0, 0, 1000, 800, {200, 180, 160, 255}});
    QByteArray const many = PsdBuilder::Build(1000, 800, 72.0, full, {8, false, 1});
    memory_budget::set_budget_for_tests(std::int64_t(64) << 20);
    try {
        PsdFile::ReadBytes(many);
        ADD_FAILURE() << "opened";
    } catch (std::runtime_error const& e) {
        QString const message = e.what();
        EXPECT_TRUE(message.startsWith(
            "The file is too large for the memory available: 40 layers on 1000 × 800 pixels need "))
            << e.what();
        EXPECT_TRUE(message.endsWith(", 64 MB are available.")) << e.what();
    }
    memory_budget::set_budget_for_tests(-1);
    EXPECT_EQ(PsdFile::ReadBytes(many)->layers.size(), 40u);

    // Boxes far past the canvas are charged what lands on it, a row of it for each decoding
    // thread (a row of the box, 128 MB, before), and open with the pixels that land.
    // What the check asks for, in megabytes, where 1 MB are available.
    auto needed = [](QByteArray const& bytes) {
        memory_budget::set_budget_for_tests(std::int64_t(1) << 20);
        double megabytes = 0.0;
        try {
            PsdFile::ReadBytes(bytes);
            ADD_FAILURE() << "opened";
        } catch (std::runtime_error const& e) {
            QString const message = e.what();
            EXPECT_TRUE(message.startsWith("The file is too large for the memory available: ")) << e.what();
            megabytes = message.section(" need ", 1).section(" MB", 0, 0).toDouble();
        }
        memory_budget::set_budget_for_tests(-1);
        return megabytes;
    };
    // Eight layers that cover the canvas, as raw rows.
    double const onCanvas = needed(PsdBuilder::Build(
        200, 200, 72.0, std::vector<PsdBuilder::Layer>(8, {"L", 0, 0, 200, 200, {200, 180, 160, 255}}),
        {8, true}));
    EXPECT_GT(onCanvas, 0.0);
    for (FarBoxes const& shape : FarBoxShapes()) {
        SCOPED_TRACE(shape.name);
        // What lands, with the file's own bytes.
        EXPECT_LE(needed(shape.bytes), onCanvas + std::ceil(double(shape.bytes.size()) / (1 << 20)) + 1.0);
        std::shared_ptr<PsdDocument> const document = PsdFile::ReadBytes(shape.bytes);
        ASSERT_EQ(document->layers.size(), std::size_t(shape.layers));
        for (int i = 0; i < shape.layers; ++i) {
            PsdLayerData const& layer = document->layers[std::size_t(i)];
            int opaque = 0;
            for (int y = layer.y; y < layer.y + layer.height; ++y)
                for (int x = layer.x; x < layer.x + layer.width; ++x)
                    opaque += layer.Bytes()[layer.Offset(x, y) + 3] != 0;
            if (i != shape.whiteLayer) {
                EXPECT_EQ(opaque, 0) << "layer " << i;
                continue;
            }
            EXPECT_EQ(opaque, 200) << "layer " << i;
            int const x = shape.x - layer.x, y = shape.y - layer.y;
            ASSERT_TRUE(x >= 0 && y >= 0 && x < layer.width && y < layer.height);
            unsigned char const* p = layer.Bytes() + layer.Offset(shape.x, shape.y);
            EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{255, 255, 255, 255}));
        }
    }
}

namespace {

// The image resource blocks of a PSD file by id, each as its name and data.
using ResourceMap = std::map<unsigned, std::vector<std::pair<QByteArray, QByteArray>>>;
ResourceMap ResourcesOf(QByteArray const& bytes)
{
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
    auto const size = std::size_t(bytes.size());
    PsdStructure const s = walk_psd_records(data, size);
    ResourceMap out;
    EXPECT_TRUE(walk_psd_resources(
        data, size, s.resourcesOffset + 4, s.resourcesEnd, [&](PsdResourceBlock const& block) {
            auto const* at = reinterpret_cast<char const*>(data);
            out[block.id].emplace_back(QByteArray(at + block.begin + 7, data[block.begin + 6]),
                                       QByteArray(at + block.dataBegin, int(block.dataLength)));
        }));
    return out;
}

// Groups with masks over the canvas around two small layers: `depth` groups nested, each
// around the next, or `siblings` groups side by side, each around its own two layers. The
// layers are `side` pixels square at the canvas's opposite corners (one grey, one red, 60 %
// opaque); each group's mask covers the whole canvas. Zero masks are deflated zeros (a
// gigabyte costs a megabyte of file) and hide everything; others hide an ellipse of the canvas
// shifted a little at each level, soft at its edge.
struct GroupMaskFile
{
    int width = 0, height = 0;
    int depth = 1;
    int siblings = 1;
    int side = 1;
    bool zeroMasks = true;
    // Bits a value of the layers' channels and the masks.
    int bits = 8;
};

QByteArray BuildGroupMaskFile(GroupMaskFile const& f)
{
    using L = PsdBuilder::Layer;
    L const end = PsdBuilder::GroupEnd();
    QByteArray const zeros = [&] {
        if (!f.zeroMasks)
            return QByteArray();
        std::int64_t const bytes = std::int64_t(f.width) * f.height * (f.bits / 8);
        int const mebibytes = int(bytes >> 20);
        return QByteArray("\0\2", 2) +
               ZlibZerosThen(mebibytes, QByteArray(int(bytes - (std::int64_t(mebibytes) << 20)), '\0'));
    }();
    auto group = [&](int level) {
        L g{"Group " + std::to_string(level), 0, 0, 0, 0, {}, "norm", 255, false, 1, "norm"};
        int const shift = level % 7;
        g.mask = BuiltMask{-shift, shift, f.width - shift, f.height + shift, 255, false, 2};
        if (f.zeroMasks) {
            g.mask = BuiltMask{0, 0, f.width, f.height, 0, false, 2};
            g.stored = zeros;
        }
        // No colour channels: a group's record holds no pixels.
        g.entries = {{-1, QByteArray("\0\0", 2)}};
        return g;
    };
    auto pair = [&] {
        return std::vector<L>{
            {"low", 0, 0, f.side, f.side, {120, 120, 120, 255}},
            {"high", f.width - f.side, f.height - f.side, f.width, f.height, {220, 30, 30, 153}}};
    };
    std::vector<L> layers;
    for (int s = 0; s < f.siblings; ++s) {
        for (int d = 0; d < f.depth; ++d)
            layers.push_back(end);
        for (L const& l : pair())
            layers.push_back(l);
        for (int d = 0; d < f.depth; ++d)
            layers.push_back(group(d));
    }
    // The merged picture white run-length rows: raw, it would make most of the file.
    return OnCanvas(PsdBuilder::Build(8, 8, 72.0, layers, {f.bits, false, 2}), 8, 8, f.width, f.height);
}

} // namespace

// What a PSD file held beside its layers goes back into it when Save writes the artwork over it:
// the colour profile byte for byte, the guides, a named caption and the other information; a
// thumbnail and the previous writer's version are left out, and the current layer and the
// resolution are said anew. psd-tools reads the profile and the guides back. A copy saved under
// another name carries them too (the artwork came from that file); a new artwork's saves carry
// none.
TEST(PsdDocument, SaveInPlaceWritesBackWhatTheFileHeldBesideItsLayers)
{
    QString const folder = NewFolder("psd_resources_in_place");
    std::vector<BuiltResource> const resources = ResourcesBesideLayers();
    PsdFormat format;
    // The bottom layer was current in the program that wrote the file.
    format.resources = ResourceBlocks(resources) + PsdBuilder::Resource(0x0400, QByteArray(2, '\0'));
    using L = PsdBuilder::Layer;
    QByteArray const source = PsdBuilder::Build(
        40, 30, 150.0,
        {L{"paper", 0, 0, 40, 30, {200, 180, 160, 255}}, L{"ink", 8, 4, 30, 24, {30, 60, 200, 160}}}, format);
    QString const path = folder + "/Night.psd";
    ASSERT_TRUE(WriteFile(path, source));
    WriteSeed("fuzz_psd_read", "resources_beside_layers.psd", source);
    WriteSeed("fuzz_psd_records", "resources_beside_layers.psd", source);

    CoreStrokeFixture fixture(60, 40, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    OpenDocumentResult const opened = document.Open(path);
    ASSERT_TRUE(opened.ok) << opened.message.toStdString();
    EXPECT_EQ(opened.lost, unsigned(SourceLoss::NONE));
    ASSERT_TRUE(document.CanSaveInPlace());
    // Painted over, so that the save writes layers of its own.
    LayerManager& layers = fixture.GetLayerManager();
    FillRandom(dynamic_cast<LayerBitmap*>(layers.GetCurrentLayer()), 3);
    layers.RecompositeAll();
    document.MarkChanged();
    ASSERT_TRUE(document.Save(path).ok);
    EXPECT_EQ(document.GetFileName(), path);

    ResourceMap const saved = ResourcesOf(ReadFile(path));
    for (BuiltResource const& r : resources) {
        auto const found = saved.find(r.id);
        if (!r.kept) {
            EXPECT_TRUE(found == saved.end()) << std::hex << r.id;
            continue;
        }
        ASSERT_TRUE(found != saved.end()) << std::hex << r.id;
        ASSERT_EQ(found->second.size(), 1u) << std::hex << r.id;
        EXPECT_EQ(found->second[0].first, r.name) << std::hex << r.id;
        EXPECT_EQ(found->second[0].second, r.data) << std::hex << r.id;
    }
    // The top layer, current after the open, is the current one; one resolution, the file's.
    ASSERT_EQ(saved.count(0x0400), 1u);
    EXPECT_EQ(saved.at(0x0400).at(0).second, QByteArray::fromHex("0001"));
    EXPECT_EQ(saved.at(0x03ED).size(), 1u);

    QDir().mkpath(folder + "/probe");
    QJsonObject const probed = Probe(path, folder + "/probe");
    EXPECT_TRUE(probed["warnings"].toArray().isEmpty());
    EXPECT_EQ(probed["profile"].toString(),
              QString(QCryptographicHash::hash(WideGamutProfile(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(probed["guides"].toArray(), (QJsonArray{QJsonArray{320, 0}, QJsonArray{240, 1}}));
    EXPECT_NEAR(probed["resolution"].toDouble(), 150.0, 0.01);

    // Opened again, the saved file is whole; a copy under another name carries the same.
    ASSERT_TRUE(document.Open(path).ok);
    EXPECT_EQ(document.GetSourceLoss(), unsigned(SourceLoss::NONE));
    QString const copy = folder + "/Copy.psd";
    ASSERT_TRUE(document.Save(copy).ok);
    EXPECT_EQ(ResourcesOf(ReadFile(copy)), saved);

    // Once the canvas changed size the guides no longer stand where they did, and the XMP tells
    // another size: left out, the profile and the caption kept.
    resize_artwork(&fixture.GetCore().Painter(), 50, 30, 0, false, {});
    document.MarkChanged();
    QString const resized = folder + "/Resized.psd";
    ASSERT_TRUE(document.Save(resized).ok);
    ResourceMap const afterResize = ResourcesOf(ReadFile(resized));
    EXPECT_EQ(afterResize.count(0x0408), 0u);
    // The XMP tells the old size.
    EXPECT_EQ(afterResize.count(0x0424), 0u);
    EXPECT_EQ(afterResize.count(0x03F0), 1u);
    ASSERT_EQ(afterResize.count(0x040F), 1u);
    EXPECT_EQ(afterResize.at(0x040F).at(0).second, WideGamutProfile());

    document.MarkNew();
    QString const fresh = folder + "/New.psd";
    ASSERT_TRUE(document.Save(fresh).ok);
    ResourceMap const none = ResourcesOf(ReadFile(fresh));
    for (BuiltResource const& r : resources)
        EXPECT_EQ(none.count(r.id), 0u) << std::hex << r.id;
    EXPECT_EQ(none.count(0x0400), 0u);
}

// What the open keeps of a resources section, and what it counts as lost: never more than the
// section holds, whatever its blocks say.
TEST(PsdRecords, ResourcesKeptFromASection)
{
    using R = PsdBuilder;
    auto repeat = [](QByteArray const& block, int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += block;
        return out;
    };
    QByteArray const profile = R::Resource(0x040F, WideGamutProfile());
    QByteArray const odd = R::Resource(0x2710, "abc");
    QByteArray const runsPast =
        R::Resource(0x0424, "<x/>") + QByteArray::fromHex("3842494d04220000fffffff0") + QByteArray(20, 'x');
    // A profile past what an artwork carries: its header, then zeros.
    QByteArray huge = WideGamutProfile().left(128);
    huge.append(QByteArray(int(MAX_COLOUR_PROFILE_BYTES) + 1 - huge.size(), '\0'));
    QByteArray const guides = R::Resource(0x0408, QByteArray(16, '\0'));
    struct Case
    {
        char const* name;
        QByteArray section;
        int colourMode;
        int keptBytes;
        // The profile the artwork takes, and where among the kept blocks it stood.
        QByteArray profile;
        std::size_t profileAt;
        unsigned lost;
    };
    std::size_t const none = PsdResources::NO_PROFILE;
    std::vector<Case> const cases = {
        {"100,000 empty blocks kept",
         repeat(R::Resource(0x2710, {}), 100000),
         3,
         1200000,
         {},
         none,
         SourceLoss::NONE},
        {"thumbnails and versions left out",
         repeat(R::Resource(0x040C, QByteArray(100, 't')) + R::Resource(0x0421, "v"), 1000),
         3,
         0,
         {},
         none,
         SourceLoss::NONE},
        {"layer comps and timelines",
         repeat(R::Resource(0x0429, "c") + R::Resource(0x0433, "t"), 1000),
         3,
         0,
         {},
         none,
         SourceLoss::RESOURCES},
        {"animation in a plug-in resource", R::Resource(4000, "mani"), 3, 0, {}, none, SourceLoss::RESOURCES},
        {"an RGB picture's profile", profile, 3, 0, WideGamutProfile(), 0, SourceLoss::NONE},
        {"a grey picture's profile", profile, 1, 0, WideGamutProfile(), 0, SourceLoss::NONE},
        {"a profile after guides", guides + profile + guides, 3, 2 * guides.size(), WideGamutProfile(),
         std::size_t(guides.size()), SourceLoss::NONE},
        {"a CMYK picture's profile", profile, 4, 0, {}, none, SourceLoss::RESOURCES},
        {"a profile larger than an artwork carries",
         R::Resource(0x040F, huge),
         3,
         0,
         {},
         none,
         SourceLoss::RESOURCES},
        {"a length past the section", runsPast, 3, 16, {}, none, SourceLoss::RESOURCES},
        {"a name past the section",
         QByteArray::fromHex("3842494d2710ff") + QByteArray(10, 'n'),
         3,
         0,
         {},
         none,
         SourceLoss::RESOURCES},
        {"the last block without its padding",
         odd.chopped(1),
         3,
         int(odd.size()),
         {},
         none,
         SourceLoss::NONE},
        {"padding after the last block",
         odd + QByteArray(11, '\0'),
         3,
         int(odd.size()),
         {},
         none,
         SourceLoss::NONE},
    };
    for (Case const& c : cases) {
        auto const* data = reinterpret_cast<unsigned char const*>(c.section.constData());
        unsigned lost = SourceLoss::NONE;
        std::string profileKept;
        PsdResources const kept =
            keep_psd_resources(data, std::size_t(c.section.size()), 0, std::size_t(c.section.size()), 40, 30,
                               c.colourMode, &lost, &profileKept);
        EXPECT_EQ(int(kept.blocks.size()), c.keptBytes) << c.name;
        EXPECT_LE(int(kept.blocks.size()), c.section.size() + 1) << c.name;
        EXPECT_TRUE(QByteArray::fromStdString(profileKept) == c.profile) << c.name;
        EXPECT_EQ(kept.profileAt, c.profileAt) << c.name;
        EXPECT_EQ(lost, c.lost) << c.name;
    }
}

// The section a save writes: the library's resolution, the kept blocks with the artwork's profile
// where the file held its own (instead of one the library wrote), those placed on the canvas or
// telling its size (EXIF, XMP) only while it keeps its size, the layers' group resource made anew
// for the layers written, and the current layer only where the file told it and there is one.
TEST(PsdRecords, ResourceSectionOfASave)
{
    using R = PsdBuilder;
    QByteArray const guides = R::Resource(0x0408, QByteArray(16, '\0'));
    QByteArray const slices = R::Resource(0x041A, "slices");
    QByteArray const path = R::Resource(0x07D0, "path");
    QByteArray const caption = R::Resource(0x03F0, QByteArray(1, char(3)) + "sky", "Caption");
    QByteArray const exif = R::Resource(0x0422, "MM*exif");
    QByteArray const xmp = R::Resource(0x0424, "<x:xmpmeta/>");
    QByteArray const profile = R::Resource(0x040F, WideGamutProfile());
    // Two layers, neither linked.
    QByteArray const groups = R::Resource(0x0402, QByteArray(4, '\0'));
    QByteArray const file = guides + profile + slices + caption + exif + groups + xmp + path;
    QByteArray const withState = file + R::Resource(0x0400, QByteArray(2, '\0'));
    QByteArray const resolution = R::Resource(0x03ED, QByteArray(16, 'r'));
    QByteArray const library = resolution + R::Resource(0x040F, "the library's");
    // Three layers written.
    QByteArray const threeGroups = R::Resource(0x0402, QByteArray(6, '\0'));
    QByteArray const saved = guides + profile + slices + caption + exif + threeGroups + xmp + path;
    struct Case
    {
        char const* name;
        QByteArray fileSection;
        int width, height, current;
        QByteArray profile;
        QByteArray want;
    };
    QByteArray const grey = GreyProfile();
    std::vector<Case> const cases = {
        {"the same canvas", file, 40, 30, 1, WideGamutProfile(), resolution + saved},
        {"a wider canvas", file, 41, 30, 1, WideGamutProfile(), resolution + profile + caption + threeGroups},
        {"a taller canvas", file, 40, 31, 1, WideGamutProfile(),
         resolution + profile + caption + threeGroups},
        {"the current layer told", withState, 40, 30, 2, WideGamutProfile(),
         resolution + saved + R::Resource(0x0400, QByteArray::fromHex("0002"))},
        {"no current layer among the written", withState, 40, 30, -1, WideGamutProfile(), resolution + saved},
        // Written in a mode the profile does not describe: the library's own blocks stay.
        {"the profile left out",
         file,
         40,
         30,
         1,
         {},
         library + guides + slices + caption + exif + threeGroups + xmp + path},
        {"another profile where the file's stood", file, 40, 30, 1, grey,
         resolution + guides + R::Resource(0x040F, grey) + slices + caption + exif + threeGroups + xmp +
             path},
        {"a profile for a file that held none", guides + caption, 40, 30, 1, grey,
         resolution + guides + caption + R::Resource(0x040F, grey)},
    };
    for (Case const& c : cases) {
        auto const* data = reinterpret_cast<unsigned char const*>(c.fileSection.constData());
        unsigned lost = SourceLoss::NONE;
        PsdResources const kept = keep_psd_resources(data, std::size_t(c.fileSection.size()), 0,
                                                     std::size_t(c.fileSection.size()), 40, 30, 3, &lost);
        ASSERT_EQ(lost, unsigned(SourceLoss::NONE)) << c.name;
        std::string const section = psd_resource_section(library.toStdString(), &kept, c.width, c.height,
                                                         c.current, 3, c.profile.toStdString());
        QByteArray want;
        want.append(char(c.want.size() >> 24)).append(char(c.want.size() >> 16));
        want.append(char(c.want.size() >> 8)).append(char(c.want.size()));
        EXPECT_EQ(QByteArray::fromStdString(section).toHex(), (want + c.want).toHex()) << c.name;
    }
    // Nothing kept: the library's blocks as they were; a profile after them.
    std::string const alone = psd_resource_section(library.toStdString(), nullptr, 40, 30, 0);
    EXPECT_EQ(QByteArray::fromStdString(alone).mid(4), library);
    std::string const withProfile =
        psd_resource_section(library.toStdString(), nullptr, 40, 30, 0, 1, grey.toStdString());
    EXPECT_EQ(QByteArray::fromStdString(withProfile).mid(4), resolution + R::Resource(0x040F, grey));
}

// Premultiplied as the layers' channels are read.
unsigned char Premultiplied(unsigned c, unsigned a)
{
    return static_cast<unsigned char>(
        std::min(static_cast<int>(static_cast<float>(c) * (static_cast<float>(a) / 255.0f) + 0.5f), int(a)));
}

// Masks over whole canvases around two small layers, nested deep or side by side: the masks read
// and applied over a frame far larger than what the layers hold, again at each level, are
// refused with the figures before anything is decoded, and the artwork is left as it was. A
// mask's value costs its bytes: twenty-four masks side by side over 3000 × 2000 open at 8 bits
// and are refused at 16. A frame is the layers', not the canvas: twenty masks of a 10000 × 10000
// canvas over two pixels near its corner open, as do ninety nested masks over 400 × 400, pixel
// for pixel as each mask multiplies what its group holds in turn (a few masks at a time, as one
// mask of their product).
TEST(PsdImport, GroupMasksAreChargedTheirFramesAndRefusedPastTheAllowance)
{
    struct Case
    {
        char const* name;
        GroupMaskFile file;
        // Refused, else opened with these layers.
        bool refused;
        int layers = 0;
    };
    std::vector<Case> const cases = {
        {"nested", {10000, 10000, 20, 1, 1, true}, true},
        {"siblings", {3000, 2000, 1, 100, 1, true}, true},
        {"siblings_16", {3000, 2000, 1, 24, 1, true, 16}, true},
        {"siblings_8", {3000, 2000, 1, 24, 1, true, 8}, false, 24},
        {"nested_400", {400, 400, 90, 1, 150, false}, false, 1},
    };
    // The shapes as seeds, at sizes a seed may have: refused nested and side by side, and opened.
    std::vector<std::pair<char const*, GroupMaskFile>> const seeds = {
        {"nested", {1500, 1500, 60, 1, 1, true}},
        {"siblings", {1500, 1000, 1, 150, 1, true}},
        {"siblings_16", {400, 300, 1, 24, 1, true, 16}},
        {"nested_opened", {400, 400, 90, 1, 150, true}}};
    for (auto const& [name, file] : seeds)
        WriteSeed("fuzz_psd_read", QString("group-masks-%1.psd").arg(name), BuildGroupMaskFile(file));
    CoreStrokeFixture fixture(96, 72, 8, 200, 150);
    PaintArtwork(fixture);
    ArtworkDocument files(&fixture.GetCore().Painter());
    QString const folder = NewFolder("psd-group-masks");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray const bytes = BuildGroupMaskFile(c.file);
        PsdStructure const structure = Walk(bytes);
        PsdComposePlan const plan = psd_compose_plan(structure, Data(bytes), std::size_t(bytes.size()));
        // Each mask read over the frame at each level: a step to keep each value and four for
        // each of its bytes inflated; each looked at where its layers cover and applied.
        double const read = c.file.siblings * c.file.depth * double(c.file.width) * c.file.height *
                            (1.0 + 4.0 * c.file.bits / 8);
        EXPECT_GE(plan.work, read);
        // Nothing but the masks and the merges of the two layers: each mask read, looked at
        // (through the masks owed inside it) and applied, a few times its read.
        EXPECT_LE(plan.work, 4.0 * read);
        EXPECT_EQ(plan.decoded, 2.0 * c.file.siblings * c.file.side * c.file.side);
        if (c.refused) {
            QString const path = folder + QString("/%1.psd").arg(c.name);
            ASSERT_TRUE(WriteFile(path, bytes));
            QString const before = ArtworkDigest(fixture);
            OpenDocumentResult const result = files.Open(path);
            EXPECT_EQ(result.outcome, OpenResult::REFUSED);
            auto const millions = [](double steps) {
                return QString::number(qint64(std::ceil(steps / 1e6)));
            };
            double const allowed =
                PSD_COMPOSE_WORK_ALLOWED + PSD_COMPOSE_WORK_PER_DECODED * (c.file.bits / 8) * plan.decoded;
            QString const cause =
                QString("The layer groups and masks of the file would take too long to put together: on its "
                        "%1 × %2 pixels they would take %3 million pixel steps, more than the %4 million "
                        "allowed where its layers cover %5 pixels.")
                    .arg(c.file.width)
                    .arg(c.file.height)
                    .arg(millions(plan.work), millions(allowed))
                    .arg(plan.decoded);
            EXPECT_EQ(result.message.toStdString(),
                      QString("Unable to open the file '%1'.\n\nError: %2").arg(path, cause).toStdString());
            EXPECT_EQ(ArtworkDigest(fixture).toStdString(), before.toStdString());
            continue;
        }
        std::shared_ptr<PsdDocument> const document = PsdFile::ReadBytes(bytes);
        ASSERT_EQ(document->layers.size(), std::size_t(c.layers));
        if (c.layers != 1)
            continue;
        PsdLayerData const& layer = document->layers[0];
        EXPECT_EQ(layer.name, "Group 89");
        ASSERT_TRUE(layer.HasPixels());
        // Each level's mask multiplies what the levels inside it left, innermost first, a few
        // levels' masks at once, as one mask of their product.
        int const w = c.file.width, h = c.file.height, side = c.file.side;
        int wrong = 0;
        int hidden = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::array<unsigned, 4> want{0, 0, 0, 0};
                if (x < side && y < side)
                    want = {120, 120, 120, 255};
                else if (x >= w - side && y >= h - side)
                    want = {Premultiplied(220, 153), Premultiplied(30, 153), Premultiplied(30, 153), 153};
                double factor = 1.0;
                for (int d = 0; d < c.file.depth; ++d) {
                    int const shift = d % 7;
                    BuiltMask const m{-shift, shift, w - shift, h + shift};
                    bool const inside = x >= m.left && x < m.right && y >= m.top && y < m.bottom;
                    factor *= (inside ? PsdBuilder::MaskValue(m, x, y) : 255) / 255.0;
                    if ((d + 1) % PSD_MASKS_APPLIED_TOGETHER == 0 || d + 1 == c.file.depth) {
                        unsigned const together = unsigned(factor * 255.0 + 0.5);
                        for (unsigned& v : want)
                            v = (v * together + 127) / 255;
                        factor = 1.0;
                    }
                }
                unsigned char const* p = layer.Bytes() + layer.Offset(x, y);
                wrong += std::array<unsigned, 4>{p[0], p[1], p[2], p[3]} != want;
                hidden += want[3] == 0 && ((x < side && y < side) || (x >= w - side && y >= h - side));
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(hidden, 1000) << "masks that hide nothing";
    }

    // The frame is what the layers cover: twenty masks of the whole canvas nested around two
    // pixels 50 apart read and merge a 51 × 51 frame, and hide them.
    GroupMaskFile corner{10000, 10000, 20, 1, 1, true};
    QByteArray bytes = BuildGroupMaskFile(corner);
    PsdStructure structure = Walk(bytes);
    for (std::size_t r = 0; r < structure.layers.size(); ++r)
        if (structure.layers[r].sectionType == 0 && structure.layers[r].left > 0) {
            // top, left, bottom, right
            for (std::size_t k = 0; k < 4; ++k)
                Put32(bytes, structure.layers[r].recordBegin + 4 * k, k < 2 ? 50 : 51);
        }
    structure = Walk(bytes);
    EXPECT_LE(psd_compose_plan(structure, Data(bytes), std::size_t(bytes.size())).work, 20 * 16.0 * 51 * 51);
    std::shared_ptr<PsdDocument> const document = PsdFile::ReadBytes(bytes);
    for (PsdLayerData const& layer : document->layers)
        if (layer.HasPixels())
            for (int y = layer.y; y < layer.y + layer.height; ++y)
                for (int x = layer.x; x < layer.x + layer.width; ++x)
                    ASSERT_EQ(layer.Bytes()[layer.Offset(x, y) + 3], 0) << x << ", " << y;
}

namespace {

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

} // namespace

// A stop requested while the groups' masks are checked, read and applied and the groups merged
// ends the read with DecodeCancelled, the work after it small: twenty masks of a 1500 × 1500
// canvas nested around two pixels (within the allowance) make the read. Stopped halfway through
// the masks' checks, which come before the layers, and a quarter and three quarters of the way
// through the composing, the read spends little more than its share of the looks at the stop of
// the whole read's processor time. On one thread, so that the looks come in one order.
TEST(PsdImport, AStopDuringTheGroupMasksAndMergesEndsTheReadAtOnce)
{
    QByteArray const bytes = BuildGroupMaskFile({1500, 1500, 20, 1, 1, true});
    omp_set_num_threads(1);
    ScopedGuard threads([] { omp_set_num_threads(omp_get_num_procs()); });
    DecodeStop whole;
    whole.CountLooks();
    std::int64_t looksDecoded = 0;
    double const start = ProcessCpuSeconds();
    std::shared_ptr<PsdDocument> const document = read_psd_bytes(
        bytes,
        [&](int decoded, int total) {
            if (decoded == total)
                looksDecoded = whole.Looks();
        },
        &whole);
    double const wholeCpu = ProcessCpuSeconds() - start;
    ASSERT_EQ(document->layers.size(), 1u);
    std::int64_t const looks = whole.Looks();
    ASSERT_GT(looksDecoded, 100);
    ASSERT_GT(looks - looksDecoded, 100);
    for (std::int64_t at : {looksDecoded / 2, looksDecoded + (looks - looksDecoded) / 4,
                            looksDecoded + 3 * (looks - looksDecoded) / 4}) {
        SCOPED_TRACE(at);
        double const share = double(at) / double(looks);
        DecodeStop stop;
        stop.CountLooks(at);
        double const before = ProcessCpuSeconds();
        EXPECT_THROW(read_psd_bytes(bytes, {}, &stop), DecodeCancelled);
        double const cpu = ProcessCpuSeconds() - before;
        EXPECT_LT(cpu, (share + 0.2) * wholeCpu + 0.05) << "of " << wholeCpu << " s";
        // Each part left looks once more, as it starts.
        EXPECT_LT(stop.Looks(), at + 32);
    }
}

// A failure stops what is decoded beside it: a group's or a layer's mask whose deflated rows
// come out short is checked before the layers (it was found only once they were decoded whole
// and merged), and a layer in a compression the format lacks stops the layers decoded beside it
// on several threads (those before it in the file went on to their end). Each read looks at its
// stop far fewer times than the read of the same file undamaged.
TEST(PsdImport, AFailureStopsTheRestOfTheRead)
{
    using L = PsdBuilder::Layer;
    constexpr int SIDE = 2000;
    L const end = PsdBuilder::GroupEnd();
    L big{"big", 0, 0, SIDE, SIDE, {200, 120, 40, 255}};
    big.ramp = true;
    L group{"Group", 0, 0, 0, 0, {}, "norm", 255, false, 1, "norm"};
    group.mask = BuiltMask{0, 0, SIDE, SIDE, 255, false, 2};
    L top{"top", 10, 10, 60, 60, {20, 30, 160, 255}};
    struct Case
    {
        char const* name;
        int threads;
        std::function<std::vector<L>(bool)> layers;
        PsdFormat format;
        char const* fault;
    };
    std::vector<Case> const cases = {
        {"group mask",
         1,
         [&](bool damaged) {
             L masked = group;
             masked.mask->damaged = damaged;
             masked.mask->missingRows = SIDE / 2;
             return std::vector<L>{end, big, big, big, masked};
         },
         {8, false, 1},
         "The file is not a valid PSD file (the layer mask does not inflate to its size)."},
        {"layer's own mask",
         1,
         [&](bool damaged) {
             L masked = big;
             masked.mask = group.mask;
             masked.mask->damaged = damaged;
             masked.mask->missingRows = SIDE / 2;
             return std::vector<L>{big, big, big, masked};
         },
         {8, false, 1},
         "The file is not a valid PSD file (the layer mask does not inflate to its size)."},
        {"layer",
         4,
         [&](bool damaged) {
             L second = top;
             if (damaged)
                 second.stored = QByteArray("\0\7", 2);
             return std::vector<L>{big, second, big, big, big, big, big};
         },
         {8, false, 2},
         "The file is not a valid PSD file (unsupported layer channel compression)."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        omp_set_num_threads(c.threads);
        ScopedGuard threads([] { omp_set_num_threads(omp_get_num_procs()); });
        std::int64_t looks[2] = {};
        for (bool damaged : {false, true}) {
            QByteArray const bytes = PsdBuilder::Build(SIDE, SIDE, 72.0, c.layers(damaged), c.format);
            DecodeStop stop;
            stop.CountLooks();
            try {
                std::shared_ptr<PsdDocument> const document = read_psd_bytes(bytes, {}, &stop);
                EXPECT_FALSE(damaged) << "opened";
            } catch (std::runtime_error const& e) {
                EXPECT_TRUE(damaged) << e.what();
                EXPECT_STREQ(e.what(), c.fault);
            }
            looks[damaged] = stop.Looks();
        }
        EXPECT_LT(looks[1], looks[0] / 4) << looks[0];
    }
}

namespace {

QString Sha256(QByteArray const& bytes)
{
    return QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Premultiplied colour within 1 of the other image's (what a round trip through straight colour
// rounds), alpha equal, over the artwork area; the first pixel that differs, or an empty text.
std::string FirstDifference(Image const& a, Image const& b, BoundingBox<int> const& area)
{
    auto const* pa = reinterpret_cast<unsigned char const*>(a.GetPixels());
    auto const* pb = reinterpret_cast<unsigned char const*>(b.GetPixels());
    for (int y = area.y0; y <= area.y1; ++y)
        for (int x = area.x0; x <= area.x1; ++x) {
            std::size_t const at = 4 * (std::size_t(y) * std::size_t(a.GetWidth()) + std::size_t(x));
            bool same = pa[at + 3] == pb[at + 3];
            for (int c = 0; c < 3; ++c)
                same = same && std::abs(int(pa[at + c]) - int(pb[at + c])) <= 1;
            if (!same)
                return "pixel " + std::to_string(x) + ", " + std::to_string(y);
        }
    return std::string();
}

} // namespace

// A grey file goes back grey while everything written is grey: the Grayscale mode, one colour
// channel a layer, a grey merged picture and its grey profile byte for byte, as psd-tools and our
// reader read it. Colour painted on it makes an RGB file, its colour kept, and never in the grey
// file, whose profile an RGB file cannot carry: Save in place, deciding as it writes, writes
// nothing and asks for a name, as for any part of a file a save leaves out. The RGB file written
// under another name carries no profile and is only a copy: the artwork keeps the profile, and
// once the colour is gone a save is grey with it again. An RGB file stays RGB however grey its
// pixels.
TEST(PsdDocument, GreyFileSavedBackGreyWhileItsLayersAreGrey)
{
    QString const folder = NewFolder("psd_grey_in_place");
    using L = PsdBuilder::Layer;
    std::vector<L> const built = {L{"paper", 0, 0, 40, 30, {200, 200, 200, 255}},
                                  L{"ink", 8, 4, 30, 24, {60, 60, 60, 160}}};
    struct Case
    {
        char const* name;
        bool greyFile;
        std::array<unsigned char, 4> paint; // premultiplied
        bool inPlace;
        int mode;
        bool profile;
    };
    std::vector<Case> const cases = {
        {"grey file, grey paint", true, {90, 90, 90, 200}, true, 1, true},
        {"grey file, red paint", true, {200, 0, 0, 200}, false, 3, false},
        {"grey file, faintly warm paint", true, {90, 91, 90, 200}, false, 3, false},
        {"RGB file, grey paint", false, {90, 90, 90, 200}, true, 3, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray const profile = c.greyFile ? GreyProfile() : WideGamutProfile();
        PsdFormat format;
        format.grey = c.greyFile;
        format.resources = PsdBuilder::Resource(0x040F, profile);
        QByteArray const source = PsdBuilder::Build(40, 30, 72.0, built, format);
        QString const path = folder + "/" + QString::number(&c - cases.data()) + ".psd";
        ASSERT_TRUE(WriteFile(path, source));
        if (c.greyFile) {
            WriteSeed("fuzz_psd_read", "grey_with_profile.psd", source);
            WriteSeed("fuzz_psd_records", "grey_with_profile.psd", source);
        }

        CoreStrokeFixture fixture(60, 40, 0);
        ArtworkDocument document(&fixture.GetCore().Painter());
        OpenDocumentResult const opened = document.Open(path);
        ASSERT_TRUE(opened.ok) << opened.message.toStdString();
        EXPECT_EQ(opened.lost, unsigned(SourceLoss::NONE));
        LayerManager& layers = fixture.GetLayerManager();
        Image* image = dynamic_cast<LayerBitmap*>(layers.GetCurrentLayer())->GetImage();
        auto* bytes = reinterpret_cast<unsigned char*>(image->GetPixels());
        BoundingBox<int> const painted{12, 6, 20, 14};
        std::vector<QByteArray> before;
        auto at = [&](int x, int y) {
            return bytes + 4 * (std::size_t(y) * std::size_t(image->GetWidth()) + std::size_t(x));
        };
        for (int y = painted.y0; y <= painted.y1; ++y)
            for (int x = painted.x0; x <= painted.x1; ++x) {
                before.emplace_back(reinterpret_cast<char const*>(at(x, y)), 4);
                std::memcpy(at(x, y), c.paint.data(), 4);
            }
        image->AddModifiedRect(painted);
        layers.RecompositeAll();
        document.MarkChanged();

        // Nothing tells Save yet that it cannot go back: the write decides.
        ASSERT_TRUE(document.CanSaveInPlace());
        SaveResult const inPlace = document.SaveInPlace();
        EXPECT_EQ(inPlace.ok, c.inPlace);
        EXPECT_EQ(inPlace.needsName, !c.inPlace);
        EXPECT_TRUE(inPlace.message.isEmpty()) << inPlace.message.toStdString();
        QString saved = path;
        if (!c.inPlace) {
            // Save goes to Save As, proposing another name: the grey file stays as it was.
            EXPECT_EQ(document.GetSourceLoss(), unsigned(SourceLoss::RESOURCES));
            EXPECT_FALSE(document.CanSaveInPlace());
            EXPECT_EQ(ReadFile(path), source);
            saved = folder + "/Colour" + QString::number(&c - cases.data()) + ".psd";
            ASSERT_TRUE(document.Save(saved).ok);
            // Without the artwork's profile, a copy: the grey file stays the document's source.
            EXPECT_EQ(document.GetFileName(), path);
            EXPECT_FALSE(document.CanSaveInPlace());
        } else {
            EXPECT_EQ(document.GetFileName(), path);
        }
        EXPECT_EQ(ReadFile(path) == source, !c.inPlace);
        if (c.mode == 1) {
            WriteSeed("fuzz_psd_read", "saved_grey.psd", ReadFile(saved));
            WriteSeed("fuzz_psd_records", "saved_grey.psd", ReadFile(saved));
        }

        QString const probeFolder = saved + ".probe";
        QDir().mkpath(probeFolder);
        QJsonObject const probed = Probe(saved, probeFolder);
        EXPECT_TRUE(probed["warnings"].toArray().isEmpty());
        EXPECT_EQ(probed["mode"].toInt(), c.mode);
        EXPECT_EQ(probed["channels"].toInt(), c.mode == 1 ? 1 : 3);
        EXPECT_EQ(probed["profile"].toString(), c.profile ? Sha256(profile) : QString());
        QJsonArray const channels = c.mode == 1 ? QJsonArray{0, -1} : QJsonArray{0, 1, 2, -1};
        for (QJsonValue const& layer : probed["layers"].toArray())
            EXPECT_EQ(layer.toObject()["channels"].toArray(), channels);
        // The merged picture shows the paint: grey, or its colour.
        QImage const merged(probeFolder + "/composite.png");
        ASSERT_FALSE(merged.isNull());
        QRgb const shown = merged.pixel(16, 10);
        EXPECT_EQ(qRed(shown) == qGreen(shown) && qGreen(shown) == qBlue(shown), c.paint[0] == c.paint[1])
            << std::hex << shown;

        // Our reader gives the layers back, the paint's colour with them.
        BoundingBox<int> const area =
            fixture.GetCore().Painter().GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
        std::shared_ptr<PsdDocument> const reread = PsdFile::Read(saved);
        ASSERT_EQ(int(reread->layers.size()), layers.GetLayerCount());
        EXPECT_EQ(reread->lost, unsigned(SourceLoss::NONE));
        for (int i = 0; i < layers.GetLayerCount(); ++i) {
            auto const* layer =
                dynamic_cast<LayerBitmap const*>(layers.GetLayerAt(layers.GetLayerCount() - 1 - i));
            ASSERT_TRUE(reread->layers[std::size_t(i)].image);
            EXPECT_EQ(FirstDifference(*reread->layers[std::size_t(i)].image, *layer->GetImage(), area), "")
                << "layer " << i;
        }

        if (!c.inPlace) {
            // The colour taken away again: the artwork still carries its grey profile.
            std::size_t k = 0;
            for (int y = painted.y0; y <= painted.y1; ++y)
                for (int x = painted.x0; x <= painted.x1; ++x)
                    std::memcpy(at(x, y), before[k++].constData(), 4);
            image->AddModifiedRect(painted);
            layers.RecompositeAll();
            QString const greyAgain = folder + "/Grey again" + QString::number(&c - cases.data()) + ".psd";
            ASSERT_TRUE(document.Save(greyAgain).ok);
            EXPECT_EQ(document.GetFileName(), greyAgain);
            QDir().mkpath(greyAgain + ".probe");
            QJsonObject const again = Probe(greyAgain, greyAgain + ".probe");
            EXPECT_EQ(again["mode"].toInt(), 1);
            EXPECT_EQ(again["profile"].toString(), Sha256(profile));
            saved = greyAgain;
        }

        // The saved file is the document's, and whole: its saves go back into it.
        EXPECT_EQ(document.GetSourceLoss(), unsigned(SourceLoss::NONE));
        EXPECT_TRUE(document.CanSaveInPlace());
        ASSERT_TRUE(document.Open(saved).ok);
        EXPECT_EQ(document.GetSourceLoss(), unsigned(SourceLoss::NONE));
        EXPECT_TRUE(document.CanSaveInPlace());
    }
}

// The merged picture is the layers over the background colour the layers panel may show: a grey
// file's artwork over a blue background is written RGB, the blue kept (not the red channel of it,
// black), and Save in place, which would leave the grey profile out, writes nothing.
TEST(PsdDocument, AColouredBackgroundIsPartOfWhatIsWritten)
{
    QString const folder = NewFolder("psd_grey_background");
    using L = PsdBuilder::Layer;
    PsdFormat format;
    format.grey = true;
    format.resources = PsdBuilder::Resource(0x040F, GreyProfile());
    QString const path = folder + "/Grey.psd";
    QByteArray const source =
        PsdBuilder::Build(40, 30, 72.0, {L{"ink", 8, 4, 30, 24, {60, 60, 60, 160}}}, format);
    ASSERT_TRUE(WriteFile(path, source));
    CoreStrokeFixture fixture(60, 40, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    ASSERT_TRUE(document.Open(path).ok);
    LayerManager& layers = fixture.GetLayerManager();
    for (bool blue : {false, true}) {
        SCOPED_TRACE(blue ? "blue background" : "no background");
        layers.SetBackgroundColor(blue ? ColorAuc{0, 0, 255, 255} : ColorAuc{0, 0, 0, 0});
        layers.RecompositeAll();
        document.MarkChanged();
        QString const own = document.GetFileName();
        QByteArray const before = ReadFile(own);
        SaveResult const inPlace = document.SaveInPlace();
        EXPECT_EQ(inPlace.ok, !blue);
        EXPECT_EQ(inPlace.needsName, blue);
        EXPECT_EQ(ReadFile(own) == before, blue);
        QString const saved = folder + (blue ? "/Blue.psd" : "/Plain.psd");
        ASSERT_TRUE(document.Save(saved).ok);
        QDir().mkpath(saved + ".probe");
        QJsonObject const probed = Probe(saved, saved + ".probe");
        EXPECT_EQ(probed["mode"].toInt(), blue ? 3 : 1);
        EXPECT_EQ(probed["profile"].toString(), blue ? QString() : Sha256(GreyProfile()));
        QImage const merged(saved + ".probe/composite.png");
        ASSERT_FALSE(merged.isNull());
        // Beside the ink: the background, or white where there is none.
        EXPECT_EQ(merged.pixel(2, 2), blue ? qRgb(0, 0, 255) : qRgb(255, 255, 255));
    }
}

// The lock flags a layer came with ('lspf') go back with it byte for byte when Save writes the
// artwork over its file, painted or not, and so does its record's transparency lock (the flag
// GIMP and Krita write for a layer whose alpha is locked); a duplicate keeps its source's, a
// layer made here has none.
TEST(PsdDocument, LayerLockFlagsGoBackWithTheirLayers)
{
    QString const folder = NewFolder("psd_lock_flags");
    using L = PsdBuilder::Layer;
    QByteArray const allLocked = QByteArray::fromHex("80000000");
    QByteArray const positionLocked = QByteArray::fromHex("00000004");
    L paper{"paper", 0, 0, 40, 30, {200, 180, 160, 255}};
    paper.blocks = PsdBuilder::Block("lspf", allLocked);
    L ink{"ink", 8, 4, 30, 24, {30, 60, 200, 160}};
    ink.blocks = PsdBuilder::Block("lspf", positionLocked);
    ink.transparencyLocked = true;
    L const free{"free", 2, 2, 12, 12, {10, 200, 10, 255}};
    QByteArray const source = PsdBuilder::Build(40, 30, 72.0, {paper, ink, free});
    QString const path = folder + "/Locked.psd";
    ASSERT_TRUE(WriteFile(path, source));
    WriteSeed("fuzz_psd_read", "lock_flags.psd", source);
    WriteSeed("fuzz_psd_records", "lock_flags.psd", source);

    CoreStrokeFixture fixture(60, 40, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    ASSERT_TRUE(document.Open(path).ok);
    ASSERT_TRUE(document.CanSaveInPlace());
    LayerManager& layers = fixture.GetLayerManager();
    // Top first: free, ink, paper. The ink is painted over and duplicated; a new layer on top.
    FillRandom(dynamic_cast<LayerBitmap*>(layers.GetLayerAt(1)), 5);
    auto* copy = dynamic_cast<LayerBitmap*>(layers.DuplicateLayerAt(1));
    ASSERT_TRUE(copy);
    copy->mName = "ink copy";
    layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->mName = "new";
    layers.RecompositeAll();
    document.MarkChanged();
    ASSERT_TRUE(document.CanSaveInPlace());
    ASSERT_TRUE(document.Save(path).ok);

    QByteArray const saved = ReadFile(path);
    auto const* data = reinterpret_cast<unsigned char const*>(saved.constData());
    PsdStructure const structure = walk_psd_records(data, std::size_t(saved.size()));
    std::map<std::string, std::string> flags;
    std::map<std::string, bool> transparency;
    for (PsdLayerRecord const& record : structure.layers) {
        flags[record.pascalName] = record.lockFlags;
        transparency[record.pascalName] = (record.flags & PSD_FLAG_TRANSPARENCY_LOCKED) != 0;
    }
    std::map<std::string, std::string> const want = {{"paper", allLocked.toStdString()},
                                                     {"ink", positionLocked.toStdString()},
                                                     {"ink copy", positionLocked.toStdString()},
                                                     {"free", ""},
                                                     {"new", ""}};
    EXPECT_EQ(flags, want);
    std::map<std::string, bool> const wantTransparency = {
        {"paper", false}, {"ink", true}, {"ink copy", true}, {"free", false}, {"new", false}};
    EXPECT_EQ(transparency, wantTransparency);
    // Each block as the file held it: one per locked layer.
    EXPECT_EQ(saved.count(PsdBuilder::Block("lspf", allLocked)), 1);
    EXPECT_EQ(saved.count(PsdBuilder::Block("lspf", positionLocked)), 2);
    // psd-tools reads the same flags (-1 for none).
    QDir().mkpath(folder + "/probe");
    QJsonObject const probed = Probe(path, folder + "/probe");
    EXPECT_TRUE(probed["warnings"].toArray().isEmpty());
    std::map<std::string, double> locks;
    std::map<std::string, bool> protectedLayers;
    for (QJsonValue const& layer : probed["layers"].toArray()) {
        std::string const name = layer.toObject()["name"].toString().toStdString();
        locks[name] = layer.toObject()["locks"].toDouble();
        protectedLayers[name] = layer.toObject()["protected"].toBool();
    }
    std::map<std::string, double> const wantLocks = {
        {"paper", 2147483648.0}, {"ink", 4.0}, {"ink copy", 4.0}, {"free", -1.0}, {"new", -1.0}};
    EXPECT_EQ(locks, wantLocks);
    EXPECT_EQ(protectedLayers, wantTransparency);
}

// The layers' group resource holds a number a layer: a save writes it anew for the layers it
// writes (none linked), never with the count the file had before a layer was added.
TEST(PsdDocument, TheLayersGroupResourceListsTheLayersSaved)
{
    QString const folder = NewFolder("psd_layer_groups_resource");
    using L = PsdBuilder::Layer;
    PsdFormat format;
    format.resources = PsdBuilder::Resource(0x0402, QByteArray(4, '\0'));
    QString const path = folder + "/Two layers.psd";
    ASSERT_TRUE(WriteFile(path, PsdBuilder::Build(40, 30, 72.0,
                                                  {L{"paper", 0, 0, 40, 30, {200, 180, 160, 255}},
                                                   L{"ink", 8, 4, 30, 24, {30, 60, 200, 160}}},
                                                  format)));
    CoreStrokeFixture fixture(60, 40, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    ASSERT_TRUE(document.Open(path).ok);
    LayerManager& layers = fixture.GetLayerManager();
    for (int added = 1; added <= 2; ++added) {
        layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->mName = "new " + std::to_string(added);
        layers.RecompositeAll();
        document.MarkChanged();
        ASSERT_TRUE(document.CanSaveInPlace());
        ASSERT_TRUE(document.SaveInPlace().ok);
        ResourceMap const saved = ResourcesOf(ReadFile(path));
        ASSERT_EQ(saved.count(0x0402), 1u);
        EXPECT_EQ(saved.at(0x0402).at(0).second, QByteArray(2 * (2 + added), '\0')) << added;
    }
    QDir().mkpath(folder + "/probe");
    QJsonObject const probed = Probe(path, folder + "/probe");
    EXPECT_TRUE(probed["warnings"].toArray().isEmpty());
    EXPECT_EQ(probed["layers"].toArray().size(), 4);
}

// A layer's fill opacity scales its own pixels: drawn so where the layer has no effects (psd-tools
// shows the same picture), and in either case not written back, so Save goes to Save As. Blending
// ranges that hide pixels are not drawn, and counted the same way; full ones change nothing.
TEST(PsdImport, FillOpacityIsDrawnWhereTheLayerHasNoEffects)
{
    QString const folder = NewFolder("psd_fill_opacity");
    using L = PsdBuilder::Layer;
    QByteArray const fill = PsdBuilder::Block("iOpa", QByteArray::fromHex("66000000"));
    L const paper{"paper", 0, 0, 40, 30, {200, 180, 160, 255}};
    L ink{"ink", 8, 4, 30, 24, {30, 60, 200, 255}};
    ink.ramp = true;
    ink.blocks = fill;
    L withEffects = ink;
    withEffects.blocks = fill + PsdBuilder::Block("lfx2", QByteArray(8, '\0'));
    L full = ink;
    full.blocks = PsdBuilder::Block("iOpa", QByteArray::fromHex("ff000000"));
    struct Case
    {
        char const* name;
        L ink;
        // The ink's alpha at its right edge, where the ramp reaches 255.
        int alpha;
        unsigned lost;
        bool psdTools;
    };
    std::vector<Case> const cases = {
        {"fill 40 %", ink, 102, SourceLoss::BLENDING, true},
        {"fill 40 % with effects", withEffects, 255, SourceLoss::BLENDING | SourceLoss::LAYER_KINDS, false},
        {"full fill", full, 255, SourceLoss::NONE, true},
    };
    for (Case const& c : cases) {
        QString const path = folder + "/" + c.name + ".psd";
        QByteArray const source = PsdBuilder::Build(40, 30, 72.0, {paper, c.ink});
        ASSERT_TRUE(WriteFile(path, source));
        WriteSeed("fuzz_psd_read", QString("fill_") + QString::number(&c - cases.data()) + ".psd", source);
        CoreStrokeFixture fixture(60, 40, 0);
        ArtworkDocument document(&fixture.GetCore().Painter());
        OpenDocumentResult const opened = document.Open(path);
        ASSERT_TRUE(opened.ok) << c.name << ": " << opened.message.toStdString();
        EXPECT_EQ(opened.lost, c.lost) << c.name;
        EXPECT_EQ(document.CanSaveInPlace(), c.lost == SourceLoss::NONE) << c.name;
        LayerManager& layers = fixture.GetLayerManager();
        Image const& top = *dynamic_cast<LayerBitmap*>(layers.GetLayerAt(0))->GetImage();
        EXPECT_EQ(
            int(reinterpret_cast<unsigned char const*>(top.GetPixels())[4 * (10 * top.GetWidth() + 29) + 3]),
            c.alpha)
            << c.name;
        if (!c.psdTools)
            continue;
        QString const probeFolder = path + ".probe";
        QDir().mkpath(probeFolder);
        Probe(path, probeFolder);
        QImage const rendered(probeFolder + "/rendered.png");
        Canvas* canvas = fixture.GetCore().Painter().GetCanvas();
        EXPECT_LE(
            MaxDifference(rendered, *canvas->GetImage(), canvas->GetBoundingBoxWithoutSafeBoundary(), false),
            2)
            << c.name;
    }
}
