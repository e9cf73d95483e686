#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class CanvasCore;
class LayerBitmap;
class QPainter;
class ScalableImage;

// A picture being placed on the canvas (from a file, the clipboard, or the current layer
// moved), from its start to Ok or Cancel. GUI thread.
class Placing
{
public:
    explicit Placing(CanvasCore& core);
    ~Placing();

    Placing(Placing const&) = delete;
    Placing& operator=(Placing const&) = delete;

    // Queued (run at once from inside a pass): a picture from a file, an image with its
    // name (a paste passes "clipboard"), an image without one.
    void ImportPicture(QString const& filename);
    void ImportPicture(QImage const& image, QString const& name);
    void ImportPicture(QImage const& image);
    // The current bitmap layer becomes the picture placed (a vector layer switches the
    // editor to scale and rotate instead); nothing while the repaint thread runs.
    void StartMovingLayer();
    // Queued: Ok commits the picture, Cancel drops it (a moved layer shows again).
    void PlaceScalableImage();
    void CancelScalableImage();
    void PlaceScalableImage_Process();
    void CancelScalableImage_Process();

    // The picture being placed, or null.
    ScalableImage* Get() const { return mpScalableImage.get(); }
    // Owned from here on; null drops the current one without cancelling it.
    void Set(std::unique_ptr<ScalableImage> image);
    // Run after a picture is committed; installed by the main window.
    void SetOnPlaced(std::function<void()> f) { mOnPlaced = std::move(f); }
    std::function<void()> const& GetOnPlaced() const { return mOnPlaced; }
    // The Ok and Cancel bar under the picture.
    void DrawControls(QPainter& painter);

private:
    enum class PictureSource
    {
        FILE,
        IMAGE,
        LAYER
    };
    void ImportPicture_Process(PictureSource source, QImage image, QString name, LayerBitmap* layer);
    void DropScalableImage();

    CanvasCore& mCore;
    std::unique_ptr<ScalableImage> mpScalableImage;
    std::function<void()> mOnPlaced;
};
