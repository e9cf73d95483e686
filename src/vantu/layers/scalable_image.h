#pragma once

#include "vantu/brushes/bounding_box_editable_object.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class BoundingBoxEditor;
class LayerBitmap;
class PainterQtInterface;
class QIODevice;
class QPainter;

// A picture positioned and scaled over the canvas before it becomes pixels of a bitmap
// layer: an imported picture, or the content of the bitmap layer being moved (which stays
// hidden meanwhile). Its own box editor moves and scales it; the canvas draws it from the
// unscaled picture each frame. Ok writes it onto a layer as undoable steps, Cancel drops it.
// GUI thread only.
class ScalableImage : public BoundingBoxEditableObject
{
public:
    // Scales the picture to the final size for Ok; a null result counts as lack of memory.
    using Scaler = std::function<QImage(QImage const& picture, int width, int height)>;

    // Pictures whose declared size needs more than this as ARGB32 are refused undecoded.
    static constexpr std::int64_t MAX_PICTURE_BYTES = std::int64_t(1) << 30;
    // Throws std::runtime_error naming the size when a picture of that declared size is
    // beyond the cap.
    static void CheckPictureSize(std::int64_t width, std::int64_t height);
    // Decodes a picture file, refusing one whose declared size is beyond the cap before
    // anything is decoded (std::runtime_error naming the size). Null when unreadable.
    static QImage ReadPicture(QString const& path);
    // The same from a device; a file's suffix counts as it does for a path.
    static QImage ReadPicture(QIODevice* device);
    // The same for encoded bytes (a paste, a drop, a download).
    static QImage DecodePicture(QByteArray const& bytes);

    // Not owned; must outlive the picture.
    explicit ScalableImage(PainterQtInterface* painter);
    ~ScalableImage() override;

    ScalableImage(ScalableImage const&) = delete;
    ScalableImage& operator=(ScalableImage const&) = delete;

    // Each gives the picture, its box and its box editor, or throws std::runtime_error
    // (unreadable, refused or null picture) or std::bad_alloc.
    void StartWithImage(QImage const& image, QString const& name);
    void StartWithFile(QString const& path);
    // Hides the layer until Ok or Cancel.
    void StartWithLayer(LayerBitmap* layer);
    // The picture (converted to premultiplied ARGB32), centred on the canvas at its natural
    // size, shrunk to fit keeping the aspect ratio; an empty name becomes "imported picture".
    void SetImage(QImage const& image, QString const& name);

    BoundingBox<float> GetBoundingBox() override;
    BoundingBox<float> GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle) override;
    void Move(Coord2d<float> delta) override;
    // A negative factor mirrors the picture (both axes, or the one axis) and keeps the box
    // ordered; the angle is ignored, a placed picture never turns. Axes other than 0 and 1
    // change nothing.
    void ScaleRotate(float scale, float angle, Coord2d<float> centre) override;
    void ScaleAxis(int axis, float scale, float angle, Coord2d<float> centre) override;

    // The part of the picture over the canvas, scaled on the fly into the box's screen
    // rectangle; nothing outside the canvas rectangle is touched.
    void Draw(QPainter* painter);
    // Writes the picture scaled to its box onto the moved layer, or onto a new bitmap layer
    // at the top named after the picture, made current first; the change is one undo step
    // (after the new-layer step). Out of memory: a message, no new layer, no step, a moved
    // layer shown again unchanged. Other exceptions pass with the same clean-up.
    void Ok();
    // Shows a moved layer again.
    void Cancel();
    // The picture scaled smoothly to the box size ((0, 0) for an empty box).
    QImage GetScaledImage() const;

    // Tests replace the scaling of Ok; empty restores GetScaledImage.
    void SetScaler(Scaler scaler) { mScaler = std::move(scaler); }

    QImage const* GetPicture() const { return mpPicture.get(); }
    BoundingBoxEditor* GetBoxEditor() const { return mpBoxEditor.get(); }
    bool IsMirroredHorizontally() const { return mMirroredHorizontally; }
    bool IsMirroredVertically() const { return mMirroredVertically; }
    QString const& GetName() const { return mName; }
    LayerBitmap* GetSourceLayer() const { return mpSourceLayer; }

private:
    void ShowSourceLayer();

    PainterQtInterface* mpPainter;
    std::unique_ptr<QImage> mpPicture;
    float mX0;
    float mY0;
    float mX1;
    float mY1;
    std::unique_ptr<BoundingBoxEditor> mpBoxEditor;
    bool mMirroredHorizontally = false;
    bool mMirroredVertically = false;
    QString mName;
    LayerBitmap* mpSourceLayer = nullptr;
    Scaler mScaler;
};
