// Placing pictures and moving layers on a whole core: the placed picture's box, mirrors and
// drawing, Ok and Cancel with their undo steps, the import messages and the canvas slots.
#include "core_pass_support.h"

#include "common/qt/message_box.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/viewport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace core_test;

namespace {

// A picture whose every pixel differs from its neighbours, opaque.
QImage pattern(int w, int h)
{
    // Going right changes red by 7 and going down changes green by 5, both modulo 256, so a shift
    // or mirror by one pixel shows up in a comparison. Alpha 255 keeps the premultiplied format
    // from altering the colours.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 255, (y * 5) & 255, (x * y) & 255, 255));
    return image;
}

// The core with the main window's after-placing callback installed, counting its calls and
// the three placing signals.
struct PlacingCore : Core
{
    // The lambdas capture this and stay connected as long as the core lives, so the object must
    // stay at its address: a copied or moved one would leave them counting in the old one.
    explicit PlacingCore(int w = 160, int h = 120)
        : Core(w, h)
    {
        // Ok throws std::bad_function_call when no callback is set, so tests that place a picture
        // need this even if they ignore the count.
        mpCore->Placing().SetOnPlaced([this] { ++mCallbacks; });
        QObject::connect(mpCore.get(), &CanvasCore::ScalableImageStarted, [this] { ++mStarted; });
        QObject::connect(mpCore.get(), &CanvasCore::ScalableImagePlaced, [this] { ++mPlaced; });
        QObject::connect(mpCore.get(), &CanvasCore::ScalableImageCanceled, [this] { ++mCanceled; });
    }

    // Null when nothing is being placed, which is how the tests tell that a placement has ended.
    ScalableImage* Placed() { return mpCore->Painter().GetScalableImage(); }
    // Needs a bitmap layer to be current, since the returned pointer is used without a check.
    QString CurrentName() { return QString::fromStdString(Layers().GetCurrentLayerBitmap()->mName); }

    int mCallbacks = 0;
    int mStarted = 0;
    int mPlaced = 0;
    int mCanceled = 0;
};

QString write_png(QTemporaryDir const& dir, QString const& name, QImage const& image)
{
    QString const path = dir.filePath(name);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only
    // in functions returning void.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

quint32 crc32(QByteArray const& bytes)
{
    // The reflected CRC-32 that PNG chunks carry, computed bit by bit: start from all ones and
    // invert at the end. A chunk whose checksum is wrong could be refused for that reason and
    // never reach the size check.
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // Without the cast a byte such as 0x89 would be negative where char is signed, and its
        // sign extension would flip the upper 24 bits of the sum as well.
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG signature and header chunk that declare the size, and nothing else.
QByteArray png_header(quint32 width, quint32 height)
{
    // Lengths are given for the binary literals because the constructor taking a plain C string
    // stops at the first zero byte. The five bytes appended below contain zeros, so they need it
    // too.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    QByteArray chunk("IHDR");
    char be[4];
    // PNG stores its integers with the most significant byte first, whatever the byte order of the
    // machine.
    qToBigEndian(width, be);
    chunk.append(be, 4);
    qToBigEndian(height, be);
    chunk.append(be, 4);
    chunk.append("\x08\x06\x00\x00\x00", 5);
    // A chunk length counts the data alone, here 4 for the width, 4 for the height and 5 more,
    // which is 13. The four letters of the type are left out of the length but are part of the
    // checksum.
    qToBigEndian(quint32(13), be);
    bytes.append(be, 4);
    bytes.append(chunk);
    qToBigEndian(crc32(chunk), be);
    bytes.append(be, 4);
    // The reader reads the chunks up to the first data chunk before it tells the size.
    for (QByteArray const& next : {QByteArray("IDAT\x78\x9c\x03\x00", 8), QByteArray("IEND")}) {
        // Taking off the type letters gives 8 - 4 = 4 data bytes for IDAT and 4 - 4 = 0 for IEND.
        qToBigEndian(quint32(next.size() - 4), be);
        bytes.append(be, 4);
        bytes.append(next);
        qToBigEndian(crc32(next), be);
        bytes.append(be, 4);
    }
    return bytes;
}

// Into <build>/screenshots/ for a person to look at.
void save_picture(QImage const& image, char const* name)
{
    // mkpath creates missing parent folders and also succeeds when the folder already exists, so
    // tests can save in any order.
    QDir().mkpath(QStringLiteral(VZ_SCREENSHOT_DIR));
    EXPECT_TRUE(image.save(QStringLiteral(VZ_SCREENSHOT_DIR "/") + QString::fromUtf8(name)));
}

} // namespace

// ---- Box and mirrors ----

TEST(ScalableImageBox, StartsCentredAndShrunkToFitTheCanvas)
{
    struct Case
    {
        int w, h;
        float x0, y0, x1, y1;
    };
    // Corners are inclusive. 4000 x 1000 shrinks by 0.2 to 800 x 200, so y runs from (600 - 200) /
    // 2 = 200 to 399. 100 x 50 already fits and is not enlarged: x runs from 350 to 449. 500 x
    // 1200 is limited by its height, halves to 250 x 600 and spans x 275 to 524.
    PlacingCore core(800, 600);
    for (Case const c : {Case{4000, 1000, 0, 200, 799, 399}, Case{100, 50, 350, 275, 449, 324},
                         Case{500, 1200, 275, 0, 524, 599}}) {
        SCOPED_TRACE(c.w);
        ScalableImage image(&core.mpCore->Painter());
        image.StartWithImage(pattern(c.w, c.h), QString());
        BoundingBox<float> const box = image.GetBoundingBox();
        EXPECT_FLOAT_EQ(c.x0, box.x0);
        EXPECT_FLOAT_EQ(c.y0, box.y0);
        EXPECT_FLOAT_EQ(c.x1, box.x1);
        EXPECT_FLOAT_EQ(c.y1, box.y1);
        // The box editor frames the picture's own box.
        ASSERT_TRUE(image.GetBoxEditor()->HasHandles());
        EXPECT_FLOAT_EQ(c.x0, image.GetBoxEditor()->mHandles[BoundingBoxEditor::TOP_LEFT].x);
        EXPECT_FLOAT_EQ(c.y1, image.GetBoxEditor()->mHandles[BoundingBoxEditor::BOTTOM_RIGHT].y);
        // No name was passed in, so the default one is expected.
        EXPECT_EQ(QStringLiteral("imported picture"), image.GetName());
    }
}

TEST(ScalableImageBox, NegativeFactorsMirrorAndKeepTheBoxOrdered)
{
    struct Case
    {
        char const* name;
        // Axis 0 mirrors left to right and axis 1 top to bottom; 2 stands for a value that is
        // neither, which must mirror nothing. -2 is this table's own marker and is not passed to
        // ScaleAxis.
        int axis; // -2: ScaleRotate
        bool mirrorH, mirrorV;
    };
    PlacingCore core;
    QImage const original = pattern(40, 30);
    for (Case const c : {Case{"x", 0, true, false}, Case{"y", 1, false, true}, Case{"both", -2, true, true},
                         Case{"other axis", 2, false, false}}) {
        SCOPED_TRACE(c.name);
        ScalableImage image(&core.mpCore->Painter());
        image.StartWithImage(original, QString());
        BoundingBox<float> const before = image.GetBoundingBox();
        // A factor of -1 keeps the size and flips the side, so the lower corner would end up above
        // the upper one unless the box is reordered. The angle 0.3 must leave no trace: the
        // picture is compared with a purely mirrored original.
        auto apply = [&] {
            if (c.axis == -2)
                image.ScaleRotate(-1.0f, 0.3f, Coord2d<float>{60.0f, 50.0f});
            else
                image.ScaleAxis(c.axis, -1.0f, 0.3f, Coord2d<float>{60.0f, 50.0f});
        };
        apply();
        BoundingBox<float> const box = image.GetBoundingBox();
        EXPECT_LE(box.x0, box.x1);
        EXPECT_LE(box.y0, box.y1);
        EXPECT_FLOAT_EQ(before.GetWidth(), box.GetWidth());
        EXPECT_EQ(c.mirrorH, image.IsMirroredHorizontally());
        EXPECT_EQ(c.mirrorV, image.IsMirroredVertically());
        EXPECT_EQ(original.mirrored(c.mirrorH, c.mirrorV), *image.GetPicture());
        // Mirrored about the centre: x' = 2 cx - x.
        if (c.mirrorH) {
            // The 40 pixel wide picture starts at x 60 to 99 on the 160 wide canvas. Mirrored
            // about x = 60, its old right edge becomes the new left edge: 120 - 99 = 21.
            EXPECT_FLOAT_EQ(120.0f - before.x1, box.x0);
        }
        // Mirroring is its own inverse, so a second call about the same centre must bring back the
        // flags, the pixels and the box.
        apply();
        EXPECT_FALSE(image.IsMirroredHorizontally());
        EXPECT_FALSE(image.IsMirroredVertically());
        EXPECT_EQ(original, *image.GetPicture());
        EXPECT_FLOAT_EQ(before.x0, image.GetBoundingBox().x0);
        EXPECT_FLOAT_EQ(before.y1, image.GetBoundingBox().y1);
    }
}

TEST(ScalableImageBox, RotatedBoundingBoxAboutACentre)
{
    PlacingCore core(800, 600);
    ScalableImage image(&core.mpCore->Painter());
    image.StartWithImage(pattern(100, 50), QString()); // (350, 275) - (449, 324)
    struct Case
    {
        int cx, cy;
        bool centred;
        float angle;
        float x0, y0, x1, y1;
    };
    // With y pointing down, a quarter turn takes (x, y) to (-y, x). Relative to (400, 300) the box
    // is -50 to 49 by -25 to 24, so it turns into -24 to 25 by -50 to 49.
    float const quarter = static_cast<float>(M_PI / 2);
    for (Case const c :
         {Case{0, 0, false, 0.0f, 350, 275, 449, 324}, Case{400, 300, false, 0.0f, -50, -25, 49, 24},
          Case{0, 0, true, 0.0f, -49.5f, -24.5f, 49.5f, 24.5f},
          Case{400, 300, false, quarter, -24, -50, 25, 49},
          Case{400, 300, true, quarter, -24.5f, -49.5f, 24.5f, 49.5f}}) {
        SCOPED_TRACE(c.angle);
        SCOPED_TRACE(c.centred);
        // When centred is set, the box is taken about its own middle and the given centre has no
        // influence: half of 449 - 350 is 49.5, for (0, 0) as for (400, 300).
        BoundingBox<float> const box =
            image.GetRotatedBoundingBox(Coord2d<int>{c.cx, c.cy}, c.centred, c.angle);
        // A tolerance is needed because the cosine of a rounded quarter turn is not exactly zero.
        EXPECT_NEAR(c.x0, box.x0, 1e-3);
        EXPECT_NEAR(c.y0, box.y0, 1e-3);
        EXPECT_NEAR(c.x1, box.x1, 1e-3);
        EXPECT_NEAR(c.y1, box.y1, 1e-3);
    }
}

// ---- Drawing ----

TEST(ScalableImageDraw, NeverOutsideTheCanvasAndLikeAWholeDrawInside)
{
    PlacingCore core(160, 120);
    Viewport& view = *core->Painter().GetViewport();
    QImage const picture = pattern(64, 48);
    for (float zoom : {0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        view.mScale = zoom;
        view.mOffset = Coord2d<float>{30.0f, 20.0f};
        // A canvas point maps to (point + offset) * zoom. At zoom 2 the canvas therefore covers
        // 320 x 240 pixels from (60, 40), which ends at (380, 280) and still fits in the 500 x 400
        // target with a margin on each side to check.
        QRect const canvasRect(int(30 * zoom), int(20 * zoom), int(160 * zoom), int(120 * zoom));

        ScalableImage image(&core.mpCore->Painter());
        image.StartWithImage(picture, QString());
        // Partly off the canvas, up and to the left, and scaled up.
        image.Move(Coord2d<float>{-90.0f, -60.0f});
        // The factor divides the size: 0.75 makes the picture 4/3 as large.
        image.ScaleRotate(0.75f, 0.0f, Coord2d<float>{0.0f, 0.0f});
        QImage target(500, 400, QImage::Format_ARGB32_Premultiplied);
        target.fill(qRgba(1, 2, 3, 255));
        // QImage shares its data until one side is written to, so painting on the target detaches
        // it and this copy keeps the plain background.
        QImage const before = target;
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&target);
            // Smoothing blends edge pixels with their neighbours, so the strict comparison outside
            // the canvas is made with it switched on.
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            image.Draw(&painter);
        }
        int changedInside = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                // A mismatch outside the canvas ends the test at once through ASSERT; otherwise
                // one wrong edge could report up to 200000 failures.
                bool const same = target.pixel(x, y) == before.pixel(x, y);
                if (!canvasRect.contains(x, y))
                    ASSERT_TRUE(same) << x << "," << y;
                else if (!same)
                    ++changedInside;
            }
        // Guards against an empty pass: a Draw that painted nothing would satisfy the check
        // outside the canvas.
        EXPECT_GT(changedInside, 0);
        if (zoom == 1.0f)
            save_picture(target, "placing_draw_partly_off.png");

        // Fully inside: the same as drawing the whole picture into the box's rectangle.
        ScalableImage inside(&core.mpCore->Painter());
        inside.StartWithImage(picture, QString());
        BoundingBox<float> const b = inside.GetBoundingBox();
        QImage drawn = before;
        QImage expected = before;
        {
            QPainter painter(&drawn);
            inside.Draw(&painter);
        }
        {
            QPainter painter(&expected);
            // The far corner is inclusive, hence the + 1 in the size below. For the box (48, 36) -
            // (111, 83), zoom 1 gives 64 x 48 at (78, 56), the picture's own size, while zoom 2
            // gives (111 + 30) * 2 - 156 + 1 = 127 columns at x 156. The images are compared
            // exactly, so this rounding has to match Draw.
            float const left = (b.x0 + 30) * zoom;
            float const top = (b.y0 + 20) * zoom;
            painter.drawImage(QRect(int(left), int(top), int((b.x1 + 30) * zoom - left + 1),
                                    int((b.y1 + 20) * zoom - top + 1)),
                              picture);
        }
        EXPECT_EQ(expected, drawn);
    }
}

// ---- Ok and Cancel ----

TEST(Placing, ANewLayerIsNamedAfterThePictureAndMadeUnique)
{
    QTemporaryDir dir;
    PlacingCore core;
    QString const photo = write_png(dir, QStringLiteral("photo.png"), pattern(20, 10));
    struct Case
    {
        std::function<void()> import;
        char const* name;
    };
    // The order of the cases matters: the second import gets the suffix because the first has
    // already left a layer called photo on this same core.
    Case const cases[] = {
        {[&] { core->Placing().ImportPicture(photo); }, "photo"},
        {[&] { core->Placing().ImportPicture(photo); }, "photo 02"},
        {[&] { core->Placing().ImportPicture(pattern(5, 5)); }, "imported picture"},
        {[&] { core->Placing().ImportPicture(pattern(5, 5), QStringLiteral("clipboard")); }, "clipboard"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int const layers = core.Layers().GetLayerCount();
        int const steps = core.History().GetCount();
        c.import();
        core->MainLoop();
        ASSERT_NE(nullptr, core.Placed());
        // Brushes are locked from the import until Ok, so that a press cannot paint while a
        // picture is waiting.
        EXPECT_FALSE(core->Painter().GetBrushManager()->mCanDraw);
        core->Painter().PlaceScalableImage();
        core->MainLoop();
        EXPECT_EQ(nullptr, core.Placed());
        EXPECT_TRUE(core->Painter().GetBrushManager()->mCanDraw);
        EXPECT_EQ(layers + 1, core.Layers().GetLayerCount());
        // The new layer is inserted at position 0 and becomes current, which is why its name can
        // be read through the current layer.
        EXPECT_EQ(0, core.Layers().GetCurrentLayerPosition());
        EXPECT_EQ(QString::fromUtf8(c.name), core.CurrentName());
        // One step: the new-layer step holds the layer with the picture on it.
        EXPECT_EQ(steps + 1, core.History().GetCount());
    }
    EXPECT_EQ(4, core.mStarted);
    EXPECT_EQ(4, core.mPlaced);
    EXPECT_EQ(4, core.mCallbacks);
}

TEST(Placing, MovingALayerThenOkIsOneStepThatUndoRestores)
{
    PlacingCore core;
    // Something on the current layer to move.
    Image& layer = core.CurrentImage();
    layer.FillRectangle(10, 10, 30, 20, ColorAucP{200, 100, 50, 255});
    core->UpdateOldSnapPix();
    std::vector<unsigned char> const before = Bytes(layer);
    int const steps = core.History().GetCount();

    core->Painter().StartMovingLayer();
    ASSERT_NE(nullptr, core.Placed());
    EXPECT_EQ(1, core.mStarted);
    // The source layer is hidden while its content is being moved; otherwise the old and the new
    // position would both be visible. Ok and Cancel each have to show it again.
    EXPECT_FALSE(core.Layers().GetCurrentLayerBitmap()->GetDoRender());
    core.Placed()->GetBoxEditor()->Move(Coord2d<float>{25.0f, 15.0f});
    core->Painter().PlaceScalableImage();
    core->MainLoop();
    EXPECT_TRUE(core.Layers().GetCurrentLayerBitmap()->GetDoRender());
    ASSERT_EQ(steps + 1, core.History().GetCount());
    EXPECT_NE(before, Bytes(layer));
    // The content moved by (25, 15).
    EXPECT_EQ(200, layer.GetPixels()[(10 + 15) * layer.GetWidth() + 10 + 25].r);
    EXPECT_EQ(0, layer.GetPixels()[10 * layer.GetWidth() + 10].a);
    save_picture(vz_stroke::ImageToQImage(layer), "placing_layer_after_ok.png");

    core->Painter().Undo();
    core->MainLoop();
    EXPECT_EQ(before, Bytes(layer));
    save_picture(vz_stroke::ImageToQImage(layer), "placing_layer_after_undo.png");
}

TEST(Placing, CancelAfterMovingChangesNothingAndCallsNoCallback)
{
    PlacingCore core;
    core.CurrentImage().FillRectangle(5, 5, 20, 20, ColorAucP{0, 0, 255, 255});
    core.Layers().RecompositeCurrentLayer();
    core->UpdateOldSnapPix();
    core->MainLoop();
    std::vector<unsigned char> const layerBefore = Bytes(core.CurrentImage());
    // The loop has run before this hash is taken, so it describes a canvas that already shows the
    // filled rectangle.
    QByteArray const canvasBefore = Hash(core.CanvasImage());
    int const steps = core.History().GetCount();
    core->Painter().StartMovingLayer();
    core.Placed()->GetBoxEditor()->Move(Coord2d<float>{40.0f, 0.0f});
    core->Painter().CancelScalableImage();
    core->MainLoop();
    EXPECT_EQ(nullptr, core.Placed());
    EXPECT_EQ(layerBefore, Bytes(core.CurrentImage()));
    EXPECT_TRUE(core.Layers().GetCurrentLayerBitmap()->GetDoRender());
    EXPECT_EQ(steps, core.History().GetCount());
    // Cancel reports through its own signal and leaves the after-placing callback alone, unlike
    // Ok.
    EXPECT_EQ(0, core.mCallbacks);
    EXPECT_EQ(1, core.mCanceled);
    EXPECT_TRUE(core->Painter().GetBrushManager()->mCanDraw);
    core->MainLoop();
    EXPECT_EQ(canvasBefore, Hash(core.CanvasImage()));
}

TEST(Placing, AnOversizedPlacementShiftedUpAndLeftCoversTheWholeLayer)
{
    PlacingCore core;
    core->Placing().ImportPicture(pattern(100, 80));
    core->MainLoop();
    ScalableImage* placed = core.Placed();
    ASSERT_NE(nullptr, placed);
    // Three times as large about the canvas centre, then up and to the left.
    placed->ScaleRotate(1.0f / 3.0f, 0.0f, Coord2d<float>{80.0f, 60.0f});
    placed->Move(Coord2d<float>{-40.0f, -30.0f});
    // These two checks confirm that the picture really overhangs left and right, without which
    // full coverage would say little.
    ASSERT_LT(placed->GetBoundingBox().x0, 0.0f);
    ASSERT_GT(placed->GetBoundingBox().x1, 160.0f);
    core->Painter().PlaceScalableImage();
    core->MainLoop();
    Image& layer = core.CurrentImage();
    int uncovered = 0;
    // The pattern is opaque, so a pixel the placement missed shows as an alpha below 255.
    for (int i = 0; i < layer.GetWidth() * layer.GetHeight(); ++i)
        uncovered += layer.GetPixels()[i].a != 255;
    EXPECT_EQ(0, uncovered);
}

TEST(Placing, AnIndexedPictureAtItsNaturalSizePlacesItsColours)
{
    QTemporaryDir dir;
    PlacingCore core;
    QImage indexed(8, 6, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
    // The index grows by one per step right or down and wraps at three: (0, 0) is red and (1, 0)
    // is green.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            indexed.setPixel(x, y, static_cast<uint>((x + y) % 3));
    QString const path = write_png(dir, QStringLiteral("indexed.png"), indexed);
    // Makes sure the file is read back with a colour table; if it were converted on the way, the
    // test would no longer cover indexed pictures.
    ASSERT_EQ(QImage::Format_Indexed8, QImage(path).format());
    core->Placing().ImportPicture(path);
    core->MainLoop();
    ASSERT_NE(nullptr, core.Placed());
    core->Painter().PlaceScalableImage();
    core->MainLoop();
    EXPECT_EQ(nullptr, core.Placed());
    EXPECT_EQ(QStringLiteral("indexed"), core.CurrentName());
    Image& layer = core.CurrentImage();
    // The box (76, 57) - (83, 62) on 160 × 120.
    ColorAucP const p = layer.GetPixels()[57 * layer.GetWidth() + 76];
    EXPECT_EQ(255, p.r);
    EXPECT_EQ(255, p.a);
    ColorAucP const q = layer.GetPixels()[57 * layer.GetWidth() + 77];
    EXPECT_EQ(255, q.g);
}

TEST(Placing, AFailedScalingLeavesNoLayerAndNoStep)
{
    MessageCapture messages;
    PlacingCore core;
    int const layers = core.Layers().GetLayerCount();
    int const steps = core.History().GetCount();
    int const current = core.CurrentImage().GetWidth();
    core->Placing().ImportPicture(pattern(30, 20));
    core->MainLoop();
    int scalings = 0;
    // A null image stands for a scaling that ran out of memory. The counter proves that Ok came
    // through here, even though the 30 x 20 picture fits the canvas at its natural size.
    core.Placed()->SetScaler([&](QImage const&, int, int) {
        ++scalings;
        return QImage();
    });
    core->Painter().PlaceScalableImage();
    core->MainLoop();
    EXPECT_GE(scalings, 1);
    EXPECT_EQ(layers, core.Layers().GetLayerCount());
    EXPECT_EQ(steps, core.History().GetCount());
    EXPECT_EQ(current, core.CurrentImage().GetWidth());
    ASSERT_EQ(1, messages.mTexts.size());
    EXPECT_EQ(QStringLiteral("Not enough memory for placing the image on a layer"), messages.mTexts[0]);
    // Undo now reaches no layer it should not.
    core->Painter().Undo();
    core->MainLoop();
    EXPECT_EQ(layers, core.Layers().GetLayerCount());
}

TEST(Placing, OkWritesTheMovedLayerEvenWhenAnotherBecameCurrent)
{
    PlacingCore core;
    LayerManager& layers = core.Layers();
    // Both layers have to be bitmaps: the cast gives null for another kind and the result is
    // dereferenced straight away.
    Image& a = *dynamic_cast<LayerBitmap*>(layers.GetLayerAt(0))->GetImage();
    a.FillRectangle(0, 0, 50, 40, ColorAucP{10, 20, 30, 255});
    core->UpdateOldSnapPix();
    std::vector<unsigned char> const aBefore = Bytes(a);
    Image& b = *dynamic_cast<LayerBitmap*>(layers.GetLayerAt(1))->GetImage();
    std::vector<unsigned char> const bBefore = Bytes(b);

    core->Painter().StartMovingLayer();
    core.Placed()->GetBoxEditor()->Move(Coord2d<float>{60.0f, 30.0f});
    // Changes the current layer between start and Ok. The placement must follow the layer it was
    // started on, so Ok makes position 0 current again and writes there.
    layers.SetCurrentLayer(1);
    core->Painter().PlaceScalableImage();
    core->MainLoop();
    EXPECT_EQ(0, layers.GetCurrentLayerPosition());
    EXPECT_NE(aBefore, Bytes(a));
    core->Painter().Undo();
    core->MainLoop();
    EXPECT_EQ(aBefore, Bytes(a));
    // An undo aimed at whichever layer was current during the move would have altered this one.
    EXPECT_EQ(bBefore, Bytes(b));
}

TEST(Placing, ImportErrorsTellTheUserAndLeaveNothingPlaced)
{
    QTemporaryDir dir;
    // The file is closed and flushed when the local QFile goes out of scope on return, before an
    // import opens it.
    auto write = [&](QString const& name, QByteArray const& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // This file and the next hold identical bytes, so the different messages can come only from
    // the file name.
    QString const psd = write(QStringLiteral("x.psd"), "not a picture");
    QString const png = write(QStringLiteral("x.png"), "not a picture");
    // The file is 61 bytes long but declares 1.6 billion pixels, about 6.4 GB at four bytes each.
    // It has to be refused on the declared size, before memory is set aside for it.
    QString const huge = write(QStringLiteral("huge.png"), png_header(40000, 40000));
    struct Case
    {
        char const* name;
        std::function<void(CanvasCore&)> import;
        MessageKind::Enum kind;
        QString text;
    };
    Case const cases[] = {
        {"psd", [&](CanvasCore& c) { c.Placing().ImportPicture(psd); }, MessageKind::INFORMATION,
         QStringLiteral(
             "PSD file can not be imported as a single layer.\nPlease use \"File -> Open...\" instead.")},
        {"png", [&](CanvasCore& c) { c.Placing().ImportPicture(png); }, MessageKind::CRITICAL,
         QStringLiteral("Unable to import the file '%1'.\n\nError: Invalid image").arg(png)},
        {"null image", [&](CanvasCore& c) { c.Placing().ImportPicture(QImage()); }, MessageKind::CRITICAL,
         QStringLiteral("Unable to import the image.\n\nError: Invalid image")},
        {"huge header", [&](CanvasCore& c) { c.Placing().ImportPicture(huge); }, MessageKind::CRITICAL,
         QStringLiteral(
             "Unable to import the file '%1'.\n\nError: The picture of 40000 x 40000 pixels is too large.")
             .arg(huge)},
    };
    PlacingCore core;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps index 0 pointing at this case's own message, although
        // the core is shared by all of them.
        MessageCapture messages;
        c.import(*core);
        core->MainLoop();
        EXPECT_EQ(nullptr, core.Placed());
        EXPECT_TRUE(core->Painter().GetBrushManager()->mCanDraw);
        ASSERT_EQ(1, messages.mTexts.size());
        EXPECT_EQ(c.kind, messages.mKinds[0]);
        EXPECT_EQ(c.text.toStdString(), messages.mTexts[0].toStdString());
    }
    EXPECT_EQ(0, core.mStarted);
}

// ---- The canvas side ----

TEST(PlacingSlots, TheBarsOkActsInTheNextPassOncePerClick)
{
    PlacingCore core;
    core->Placing().ImportPicture(pattern(10, 10));
    core->MainLoop();
    core->Placing().PlaceScalableImage();
    // The request is only noted here: the picture stays until the next pass of the main loop
    // carries it out.
    EXPECT_NE(nullptr, core.Placed());
    EXPECT_EQ(0, core.mPlaced);
    core->MainLoop();
    EXPECT_EQ(nullptr, core.Placed());
    EXPECT_EQ(1, core.mPlaced);
    EXPECT_EQ(1, core.mCallbacks);
    core->Placing().PlaceScalableImage();
    core->Placing().PlaceScalableImage();
    core->MainLoop();
    // Requests made before one pass are not merged. Two more calls bring the count from 1 to 3,
    // even with nothing left to place.
    EXPECT_EQ(3, core.mPlaced);
    EXPECT_EQ(3, core.mCallbacks);
}

TEST(PlacingSlots, PlaceAndCancelWithNothingPlacedEnableBrushesAndSignal)
{
    PlacingCore core;
    // Locked by hand so that the test can see Ok, and further down Cancel, unlock the brushes with
    // no picture present.
    core->Painter().GetBrushManager()->mCanDraw = false;
    core->Painter().PlaceScalableImage();
    core->MainLoop();
    EXPECT_TRUE(core->Painter().GetBrushManager()->mCanDraw);
    EXPECT_EQ(1, core.mPlaced);
    EXPECT_EQ(1, core.mCallbacks);
    core->Painter().GetBrushManager()->mCanDraw = false;
    core->Painter().CancelScalableImage();
    core->MainLoop();
    EXPECT_TRUE(core->Painter().GetBrushManager()->mCanDraw);
    EXPECT_EQ(1, core.mCanceled);
    EXPECT_EQ(1, core.mCallbacks);
}

TEST(PlacingSlots, WithoutTheCallbackOkThrows)
{
    Core core;
    core->Placing().ImportPicture(pattern(10, 10));
    core->MainLoop();
    // A plain Core sets no callback, and calling an empty std::function throws. The processing
    // method is called directly so that the exception reaches this line without passing through
    // the main loop.
    EXPECT_THROW(core->Placing().PlaceScalableImage_Process(), std::bad_function_call);
}

TEST(PlacingSlots, ASecondImportCancelsTheFirstAndAMovedLayerReappearsUnchanged)
{
    PlacingCore core;
    core.CurrentImage().FillRectangle(0, 0, 10, 10, ColorAucP{9, 9, 9, 255});
    std::vector<unsigned char> const before = Bytes(core.CurrentImage());
    // Kept because the current layer may be another one by the time the result is checked.
    LayerBitmap* moved = core.Layers().GetCurrentLayerBitmap();
    core->Painter().StartMovingLayer();
    core.Placed()->GetBoxEditor()->Move(Coord2d<float>{30.0f, 30.0f});
    core->Placing().ImportPicture(pattern(12, 12));
    core->MainLoop();
    ASSERT_NE(nullptr, core.Placed());
    // An imported picture has no source layer, so null shows that the import has taken the place
    // of the layer being moved.
    EXPECT_EQ(nullptr, core.Placed()->GetSourceLayer());
    EXPECT_TRUE(moved->GetDoRender());
    EXPECT_EQ(before, Bytes(*moved->GetImage()));
    // One start comes from moving the layer and one from the import.
    EXPECT_EQ(2, core.mStarted);
}

TEST(PlacingSlots, APressWhilePlacingStartsNoStrokeAndMovesDriveTheBox)
{
    PlacingCore core;
    core->Placing().ImportPicture(pattern(40, 40));
    core->MainLoop();
    Hover(*core, 80, 60);
    ParkPress(*core, 80, 60);
    core->MainLoop();
    EXPECT_FALSE(core.Drawing());
    EXPECT_EQ(nullptr, core->GetPendingStroke().GetBitmap());
    // The press over the picture grabbed its middle; the drag moves it.
    BoundingBox<float> const before = core.Placed()->GetBoundingBox();
    core->Input().ParkMouseMove(90, 65);
    core->MainLoop();
    core->Input().ParkMouseMove(100, 70);
    core->MainLoop();
    BoundingBox<float> const after = core.Placed()->GetBoundingBox();
    EXPECT_NE(before.x0, after.x0);
}

TEST(PlacingSlots, MovingAVectorLayerSwitchesTheEditorOnly)
{
    PlacingCore core;
    ASSERT_NE(nullptr, core->Painter().GetLayersModel()->CreateNewLayer(LayerType::VECTOR, 0));
    core->Painter().StartMovingLayer();
    // A vector layer is transformed by the editor's scale and rotate mode, so no picture is
    // created and no start is signalled.
    EXPECT_EQ(EditorMods::SCALE_ROTATE, core->Painter().GetEditor()->GetMod());
    EXPECT_EQ(nullptr, core.Placed());
    EXPECT_EQ(0, core.mStarted);
}

TEST(PlacingSlots, MovingALayerWhileTheRepaintThreadRunsDoesNothing)
{
    // The core takes ownership through the unique_ptr; the raw pointer is kept to control the
    // double and is valid only while the core exists.
    auto* thread = new RunningThreadDouble(nullptr);
    Core core(160, 120, std::unique_ptr<StrokeRepaintThread>(thread));
    thread->Start();
    core->Painter().StartMovingLayer();
    EXPECT_EQ(nullptr, core->Painter().GetScalableImage());
    EXPECT_TRUE(core.Layers().GetCurrentLayerBitmap()->GetDoRender());
    // The double is released and stopped while the core still owns it, since leaving the scope
    // destroys both.
    thread->Release();
    thread->Stop();
}
