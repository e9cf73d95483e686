// The point and handle marker pictures of the vector editor and the box editor: each
// editor registers them itself, they load at the size they are drawn at, and drawing
// puts them on screen unscaled.
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_point.h"

#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// Resource registration must be named outside any namespace.
static void drop_layers_resources()
{
    Q_CLEANUP_RESOURCE(layers_resources);
}

namespace {

struct MarkerPicture
{
    char const* path;
    QSize size;
};

const MarkerPicture kPictures[] = {
    {":/cursors/snap_key.png", {8, 8}},        {":/cursors/snap_nokey.png", {8, 8}},
    {":/cursors/snap_key_delete.png", {8, 8}}, {":/cursors/snap_nokey_delete.png", {8, 8}},
    {":/cursors/snap_center.png", {10, 10}},
};

QImage load(char const* path)
{
    return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Constructing either editor is enough to make every marker loadable, even with the
// library's resources unregistered before.
TEST(MarkerPictures, EachEditorRegistersThemAndTheyLoadAtTheirDrawnSize)
{
    const std::vector<std::pair<char const*, std::function<void()>>> makers = {
        {"box editor", [] { BoundingBoxEditor editor(nullptr, nullptr); }},
        {"vector editor", [] { Editor editor(nullptr, nullptr, nullptr, nullptr); }},
    };
    for (auto const& maker : makers) {
        SCOPED_TRACE(maker.first);
        drop_layers_resources();
        ASSERT_TRUE(load(kPictures[0].path).isNull())
            << "the pictures must come from the layers library only";
        maker.second();
        for (MarkerPicture const& picture : kPictures) {
            SCOPED_TRACE(picture.path);
            const QImage image = load(picture.path);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(picture.size, image.size());
        }
    }
}

// Each marker shows something bright inside a dark rim, and no two look alike, so snap
// points, other points and their removable forms can be told apart.
TEST(MarkerPictures, VisibleAndDistinct)
{
    BoundingBoxEditor registers(nullptr, nullptr);
    (void)registers;
    std::vector<QImage> images;
    for (MarkerPicture const& picture : kPictures) {
        SCOPED_TRACE(picture.path);
        const QImage image = load(picture.path);
        ASSERT_FALSE(image.isNull());
        int fill = 0, rim = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) != 255)
                    continue;
                if (std::max({qRed(p), qGreen(p), qBlue(p)}) >= 128)
                    ++fill;
                else if (std::max({qRed(p), qGreen(p), qBlue(p)}) < 64)
                    ++rim;
            }
        }
        EXPECT_GE(fill, 4);
        EXPECT_GE(rim, 4);
        for (QImage const& other : images)
            EXPECT_NE(other, image);
        images.push_back(image);
    }
}

// The box editor's handles and the vector editor's point markers come out as the
// pictures themselves, placed where the editors put them.
TEST(MarkerPictures, EditorsDrawThemUnscaled)
{
    drop_layers_resources();
    {
        BoundingBoxEditor box(nullptr, nullptr);
        const QImage key = load(":/cursors/snap_key.png");
        const QImage centre = load(":/cursors/snap_center.png");
        ASSERT_FALSE(key.isNull());
        ASSERT_FALSE(centre.isNull());
        box.SetBox({20.0f, 20.0f}, {60.0f, 60.0f});
        QImage screen(100, 100, QImage::Format_ARGB32_Premultiplied);
        screen.fill(Qt::transparent);
        {
            QPainter painter(&screen);
            box.DrawHandles(&painter);
        }
        // Corner handle at (20, 20): 8 x 8 from (17, 17); centre (40, 40): 10 x 10 from (36, 36).
        EXPECT_EQ(key, screen.copy(17, 17, 8, 8));
        EXPECT_EQ(key, screen.copy(57, 57, 8, 8));
        EXPECT_EQ(centre, screen.copy(36, 36, 10, 10));
    }

    drop_layers_resources();
    Editor editor(nullptr, nullptr, nullptr, nullptr);
    std::vector<EditorPoint> points(2);
    points[0].x = 20.0f;
    points[0].y = 20.0f;
    points[0].is_snap = true;
    points[1].x = 40.0f;
    points[1].y = 20.0f;
    for (bool deleteVariant : {false, true}) {
        SCOPED_TRACE(deleteVariant);
        QImage screen(64, 40, QImage::Format_ARGB32_Premultiplied);
        screen.fill(Qt::transparent);
        {
            QPainter painter(&screen);
            editor.MakePixmapMarkers(painter, 8, points, true, deleteVariant);
        }
        char const* keyPath = deleteVariant ? ":/cursors/snap_key_delete.png" : ":/cursors/snap_key.png";
        char const* noKeyPath =
            deleteVariant ? ":/cursors/snap_nokey_delete.png" : ":/cursors/snap_nokey.png";
        EXPECT_EQ(load(keyPath), screen.copy(17, 17, 8, 8));
        EXPECT_EQ(load(noKeyPath), screen.copy(37, 17, 8, 8));
    }
}

} // namespace
