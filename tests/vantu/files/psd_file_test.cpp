// Layered PSD export and import, checked against a second reader (psd-tools) and by reading
// our own files back.
#include "files_test_support.h"

#include "vantu/files/psd_file.h"
#include "vantu/files/psd_records.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <Magick++.h>

#include <gtest/gtest.h>

#include <random>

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

QString ProbePython()
{
    return QStringLiteral(VZ_PSD_PYTHON);
}

QString ProbeScript()
{
    return QStringLiteral(VZ_FILES_TEST_DIR "/psd/psd_probe.py");
}

QJsonObject Probe(QString const& psd, QString const& outDir)
{
    QString output;
    int const code = RunProgram(ProbePython(), {ProbeScript(), "probe", psd, outDir}, &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    int const start = output.indexOf(QLatin1Char('{'));
    return QJsonDocument::fromJson(output.mid(start).toUtf8()).object();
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
    // What another program reads for each mode we export (the subtractive and hard-mix modes
    // have no counterpart in the composite operators and go as normal).
    static char const* const KEYS[ColorMixMode::COUNT] = {
        "norm", "lddg", "norm", "lbrn", "dark", "lite", "mul ", "scrn", "div ", "idiv", "over", "hLit",
        "sLit", "vLit", "lLit", "pLit", "norm", "diff", "smud", "hue ", "sat ", "colr", "lum "};
    return KEYS[mode];
}

} // namespace

TEST(PsdExport, AnotherReaderSeesLayersPropertiesAndPixels)
{
    CoreStrokeFixture fixture(WIDTH, HEIGHT, BOUNDARY);
    BuildArtwork(fixture);
    CanvasCore& core = fixture.GetCore();
    QString const folder = NewFolder("psd-interop");
    QString const path = folder + "/art.psd";
    PsdFile psd(&core);
    psd.Export(path);
    WriteSeed("fuzz_psd_read", "export.psd", ReadFile(path));

    QJsonObject const doc = Probe(path, folder);
    ASSERT_FALSE(doc.isEmpty());
    BoundingBox<int> const box = core.GetCanvas()->GetBoundingBoxWithoutSafeBoundary();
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
        EXPECT_EQ(r["opacity"].toInt(),
                  MagickCore::ScaleQuantumToChar(MagickCore::Quantum(int(layer->mOpacity * 65535.0f))));
        EXPECT_EQ(r["blend"].toString().toStdString(), KeyOfMode(layer->mBlendMode));
        EXPECT_FALSE(r["protected"].toBool());
        QJsonArray const b = r["box"].toArray();
        EXPECT_EQ(b[0].toInt(), 0);
        EXPECT_EQ(b[1].toInt(), 0);
        EXPECT_EQ(b[2].toInt(), box.GetWidth());
        EXPECT_EQ(b[3].toInt(), box.GetHeight());
        EXPECT_EQ(r["channels"].toArray().size(), 4);
        QImage const theirs(folder + QStringLiteral("/layer%1.png").arg(i));
        EXPECT_LE(MaxDifference(theirs, *layer->GetImage(), box, true), 1);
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
    EXPECT_LE(MaxDifference(composite, *core.GetCanvas()->GetImage(), box, false), 1);
}

TEST(PsdExport, EveryModeGoesOutWithItsKeyAndASampleIsLeft)
{
    CoreStrokeFixture fixture(96, 64, 0);
    LayerManager& layers = fixture.GetLayerManager();
    for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
        auto* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
        FillRandom(layer, 100 + mode);
        std::string const name = std::string(ColorMixMode::GetName(ColorMixMode::Enum(mode))) + " · é";
        SetLayer(layer, mode % 3 == 0 ? 1.0f : 0.3f + 0.02f * mode, ColorMixMode::Enum(mode), mode % 5 != 2,
                 name);
    }
    layers.RecompositeAll();
    QString const path = QStringLiteral(VZ_FILES_BUILD_DIR "/psd_sample_all_modes.psd");
    PsdFile(&fixture.GetCore()).Export(path);
    QString const folder = NewFolder("psd-modes");
    QJsonObject const doc = Probe(path, folder);
    QJsonArray const records = doc["layers"].toArray();
    ASSERT_EQ(records.size(), layers.GetLayerCount());
    // The new layers went to the bottom in mode order: the file lists them last first.
    for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
        QJsonObject const r = records[ColorMixMode::COUNT - 1 - mode].toObject();
        EXPECT_EQ(r["blend"].toString().toStdString(), KeyOfMode(mode)) << mode;
        EXPECT_EQ(r["visible"].toBool(), mode % 5 != 2) << mode;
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
