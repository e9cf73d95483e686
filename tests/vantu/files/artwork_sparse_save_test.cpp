// Layers painted in a part of the canvas: their pictures are what the layers hold, to any PNG
// reader, their descriptions agree with them, and one thread or many write the same entries.
#include "files_test_support.h"

#include "vantu/files/artwork_file.h"
#include "vantu/files/artwork_format.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QImage>
#include <QXmlStreamReader>

#include <omp.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// Tall enough that runs of transparent rows pass a mebibyte.
constexpr int WIDTH = 320;
constexpr int HEIGHT = 1000;

// Valid premultiplied pixels (colour <= alpha), some half transparent, none transparent.
void Paint(Image* image, BoundingBox<int> const& box, std::mt19937& random)
{
    Image::Pixel* pixels = image->GetPixelsInBox(box);
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
            auto const alpha = static_cast<unsigned char>(1 + random() % 255);
            auto colour = [&] { return static_cast<unsigned char>(random() % (alpha + 1u)); };
            pixels[static_cast<std::size_t>(y) * WIDTH + x] =
                Image::Pixel{colour(), colour(), colour(), alpha};
        }
    image->AddModifiedRect(box);
}

struct Shape
{
    char const* name;
    std::function<void(Image*, std::mt19937&)> paint;
};

std::vector<Shape> Shapes()
{
    return {
        {"first row",
         [](Image* i, std::mt19937& r) {
             Paint(i, {10, 0, 40, 0}, r);
         }},
        // At the right edge: no pixel follows the painted ones in their rows.
        {"last rows at the right edge",
         [](Image* i, std::mt19937& r) {
             Paint(i, {WIDTH - 41, HEIGHT - 3, WIDTH - 1, HEIGHT - 1}, r);
         }},
        {"one row, one pixel at the left edge",
         [](Image* i, std::mt19937& r) {
             Paint(i, {0, 500, 0, 500}, r);
         }},
        // Written without a box: the paint box is the canvas, the rows between are scanned.
        {"two bands in a canvas-wide box",
         [](Image* i, std::mt19937& r) {
             i->GetPixels();
             Paint(i, {50, 100, 200, 102}, r);
             Paint(i, {0, 900, WIDTH - 1, 905}, r);
         }},
        // A gap shorter than a run worth its own pieces.
        {"rows 300 and 310",
         [](Image* i, std::mt19937& r) {
             Paint(i, {100, 300, 110, 300}, r);
             Paint(i, {100, 310, 110, 310}, r);
         }},
        {"paint all over",
         [](Image* i, std::mt19937& r) {
             Paint(i, {0, 0, WIDTH - 1, HEIGHT - 1}, r);
         }},
        {"never painted", [](Image*, std::mt19937&) {}},
        {"never painted again", [](Image*, std::mt19937&) {}},
        {"a box left transparent",
         [](Image* i, std::mt19937&) {
             i->GetPixelsInBox({5, 5, 60, 60});
         }},
    };
}

void BuildSparseArtwork(CoreStrokeFixture& fixture)
{
    std::mt19937 random(51);
    LayerManager& layers = fixture.GetLayerManager();
    fixture.GetCore().SetupNewArtwork(
        WIDTH, HEIGHT,
        [&] {
            for (Shape const& shape : Shapes()) {
                LayerBitmap* layer = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
                layer->mName = shape.name;
                shape.paint(layer->GetImage(), random);
            }
            layers.RecompositeAll();
        },
        false);
}

std::vector<Entry> Save(CoreStrokeFixture& fixture, QString const& path, int threads)
{
    omp_set_num_threads(threads);
    ArtworkFile(&fixture.GetCore().Painter())
        .SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    omp_set_num_threads(omp_get_num_procs());
    return ReadZip(path);
}

// The description's (painted_rows, picture_crc) of each layer, in order.
std::vector<std::pair<QString, QString>> PictureAttributes(QByteArray const& xml)
{
    std::vector<std::pair<QString, QString>> out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("layer"))
            out.emplace_back(reader.attributes().value("painted_rows").toString(),
                             reader.attributes().value("picture_crc").toString());
    }
    EXPECT_FALSE(reader.hasError());
    return out;
}

// "first last" of the rows with any alpha, empty for none.
QString PaintedRows(QImage const& picture)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) != 0) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return first < 0 ? QString() : QStringLiteral("%1 %2").arg(first).arg(last);
}

// Straight RGBA bytes, a PNG's order.
QByteArray RgbaBytes(QImage const& picture)
{
    QByteArray out;
    out.reserve(picture.width() * picture.height() * 4);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            QRgb const p = picture.pixel(x, y);
            char const rgba[4] = {char(qRed(p)), char(qGreen(p)), char(qBlue(p)), char(qAlpha(p))};
            out.append(rgba, 4);
        }
    return out;
}

} // namespace

TEST(ArtworkSparseSave, PicturesHoldWhatTheLayersHoldForEveryReader)
{
    CoreStrokeFixture original(WIDTH, HEIGHT, 0, 400, 300);
    BuildSparseArtwork(original);
    QString const folder = NewFolder("sparse");
    std::vector<Entry> const one = Save(original, folder + "/one.vpa", 1);
    std::vector<Entry> const all = Save(original, folder + "/all.vpa", std::max(2, omp_get_num_procs()));

    LayerManager& layers = original.GetLayerManager();
    int const count = layers.GetLayerCount();
    ASSERT_EQ(static_cast<int>(Shapes().size()), count);
    ASSERT_EQ(static_cast<std::size_t>(count + 2), one.size());
    ASSERT_EQ(one.size(), all.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].first, all[i].first);
        EXPECT_TRUE(one[i].second == all[i].second) << one[i].first.toStdString();
    }

    std::vector<std::pair<QString, QString>> const attributes = PictureAttributes(one.at(0).second);
    ASSERT_EQ(static_cast<std::size_t>(count), attributes.size());
    for (int i = 0; i <= count; ++i) {
        bool const isCanvas = i == count;
        Image const* image = isCanvas ? original.GetCore().Painter().GetCanvas()->GetImage()
                                      : dynamic_cast<LayerBitmap*>(layers.GetLayerAt(i))->GetImage();
        Entry const& entry = one.at(static_cast<std::size_t>(i) + 1);
        SCOPED_TRACE(isCanvas ? std::string("canvas") : Shapes()[static_cast<std::size_t>(i)].name);
        EXPECT_EQ(isCanvas ? QStringLiteral("canvas.png") : QStringLiteral("layer%1.png").arg(i),
                  entry.first);

        QImage expected(WIDTH, HEIGHT, QImage::Format_ARGB32);
        artwork_format::image_to_argb32(*image, &expected);
        QImage const read = QImage::fromData(entry.second, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(expected.size(), read.size());
        EXPECT_TRUE(expected == read);
        EXPECT_EQ(2835, read.dotsPerMeterX());
        EXPECT_EQ(2835, read.dotsPerMeterY());

        // Another program's PNG reader sees the same pixels.
        QString const png = folder + QStringLiteral("/picture%1.png").arg(i);
        QString const rgba = folder + QStringLiteral("/picture%1.rgba").arg(i);
        ASSERT_TRUE(WriteFile(png, entry.second));
        QString output;
        ASSERT_EQ(0, RunProgram("convert", {png, "-depth", "8", "rgba:" + rgba}, &output))
            << output.toStdString();
        EXPECT_TRUE(ReadFile(rgba) == RgbaBytes(expected));

        if (isCanvas)
            continue;
        quint32 const crc =
            static_cast<quint32>(crc32(0L, reinterpret_cast<Bytef const*>(entry.second.constData()),
                                       static_cast<uInt>(entry.second.size())));
        EXPECT_EQ(PaintedRows(expected), attributes[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(QString::number(crc, 16), attributes[static_cast<std::size_t>(i)].second);
    }

    // A small file of the same shapes for the archive reader's fuzzing: pieces of zeros after
    // painted rows, and the empty final block that ends them.
    {
        CoreStrokeFixture small(64, 300, 0, 200, 150);
        std::mt19937 random(3);
        small.GetCore().SetupNewArtwork(
            64, 300,
            [&] {
                LayerManager& layers = small.GetLayerManager();
                Image* image = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->GetImage();
                Image::Pixel* pixels = image->GetPixelsInBox({0, 0, 63, 9});
                for (int p = 0; p < 64 * 10; ++p)
                    pixels[p] = Image::Pixel{0, static_cast<unsigned char>(random() % 128), 0, 128};
                image->AddModifiedRect({0, 0, 63, 9});
                layers.RecompositeAll();
            },
            false);
        QString const seed = folder + "/seed.vpa";
        ArtworkFile(&small.GetCore().Painter())
            .SaveArtwork(seed, small.GetCore().Painter().GetQImageSaveWithSafeBoundary());
        WriteSeed("fuzz_artwork_archive", "sparse_rows.vpa", ReadFile(seed));
    }

    // Reopened, every layer holds the same bytes.
    CoreStrokeFixture reopened(16, 16, 0, 400, 300);
    ArtworkFile file(&reopened.GetCore().Painter());
    QString error;
    ASSERT_TRUE(OpenArtwork(reopened, file, folder + "/one.vpa", &error)) << error.toStdString();
    ASSERT_EQ(count, reopened.GetLayerManager().GetLayerCount());
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(Shapes()[static_cast<std::size_t>(i)].name);
        Image const* a = dynamic_cast<LayerBitmap*>(layers.GetLayerAt(i))->GetImage();
        Image const* b = dynamic_cast<LayerBitmap*>(reopened.GetLayerManager().GetLayerAt(i))->GetImage();
        ASSERT_EQ(a->GetCount(), b->GetCount());
        EXPECT_EQ(0, std::memcmp(a->GetPixels(), b->GetPixels(), std::size_t(4) * a->GetCount()));
    }
}

// Small patches on a large canvas reopen at the pages their paint touches: a row of a patch
// brings in a page or two, not the whole row, and never a huge page. The budget fits that,
// with room for what the artwork itself holds, but not a row's whole width a painted row.
TEST(ArtworkSparseSave, SmallPatchesReopenAtThePagesTheyTouch)
{
    if (SanitizedBuild())
        GTEST_SKIP() << "pages mean nothing under a sanitizer, whose allocator keeps every block whole";
    constexpr int width = 3000;
    constexpr int height = 1000;
    constexpr int count = 60;
    constexpr int side = 100;
    CoreStrokeFixture original(64, 64, 0, 400, 300);
    std::mt19937 random(17);
    LayerManager& layers = original.GetLayerManager();
    std::vector<BoundingBox<int>> boxes;
    original.GetCore().SetupNewArtwork(
        width, height,
        [&] {
            for (int i = 0; i < count; ++i) {
                Image* image = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0})->GetImage();
                int const x = static_cast<int>(random() % unsigned(width - side));
                int const y = static_cast<int>(random() % unsigned(height - side));
                boxes.push_back({x, y, x + side - 1, y + side - 1});
                Image::Pixel* pixels = image->GetPixelsInBox(boxes.back());
                auto const c = static_cast<unsigned char>(40 + i);
                for (int row = y; row < y + side; ++row)
                    std::fill_n(pixels + static_cast<std::size_t>(row) * width + x, side,
                                Image::Pixel{c, 90, 60, 255});
                image->AddModifiedRect(boxes.back());
            }
            layers.RecompositeAll();
        },
        false);
    QString const path = NewFolder("patches") + "/patches.vpa";
    ArtworkFile(&original.GetCore().Painter())
        .SaveArtwork(path, original.GetCore().Painter().GetQImageSaveWithSafeBoundary());

    // A patch's rows touch two pages each at most: 0.8 MB a layer, 48 MB in all; its rows
    // whole are 1.2 MB, 72 MB in all, and a huge page 2 MB.
    CoreStrokeFixture reopened(16, 16, 0, 400, 300);
    memory_budget::set_budget_for_tests(memory_budget::artwork_bytes(width, height, 0, 0) +
                                        (std::int64_t(60) << 20));
    ArtworkFile file(&reopened.GetCore().Painter());
    QString error;
    bool const opened = OpenArtwork(reopened, file, path, &error);
    memory_budget::set_budget_for_tests(-1);
    ASSERT_TRUE(opened) << error.toStdString();
    ASSERT_EQ(count, reopened.GetLayerManager().GetLayerCount());
    // Each layer holds its patch, and was written nowhere else (its untouched pages are not
    // read: each would be brought in).
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        Image const* a = dynamic_cast<LayerBitmap*>(layers.GetLayerAt(i))->GetImage();
        Image* b = dynamic_cast<LayerBitmap*>(reopened.GetLayerManager().GetLayerAt(i))->GetImage();
        BoundingBox<int> const& box = boxes[static_cast<std::size_t>(i)];
        BoundingBox<int> const written = b->GetPaintBox();
        EXPECT_TRUE(written.x0 == box.x0 && written.y0 == box.y0 && written.x1 == box.x1 &&
                    written.y1 == box.y1)
            << written.x0 << " " << written.y0 << " " << written.x1 << " " << written.y1;
        for (int y = box.y0; y <= box.y1; ++y) {
            std::size_t const at = static_cast<std::size_t>(y) * width + box.x0;
            ASSERT_EQ(0, std::memcmp(a->GetPixels() + at, b->GetPixels() + at, std::size_t(4) * side)) << y;
        }
    }
}
