#include "vantu/layers/scalable_image.h"

#include "common/qt/memory_manager.h"
#include "common/qt/message_box.h"
#include "vantu/image/geometry.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/image/qt/png_chunk_walk.h"
#include "vantu/layers/action_layer.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/layer_rows.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Cuts the target span [t, t + len) to [lo, lo + span) and the source span with it, k source
// units per target unit.
void clip_to_span(double& t, double& len, double& s, double& slen, double lo, double span, double k)
{
    if (t < lo) {
        double const d = lo - t;
        t += d;
        len -= d;
        s += d * k;
        slen -= d * k;
    }
    if (t + len > lo + span) {
        double const d = t + len - (lo + span);
        len -= d;
        slen -= d * k;
    }
}

QString tr(char const* text)
{
    return QCoreApplication::translate("ScalableImage", text);
}

std::runtime_error invalid_image()
{
    return std::runtime_error(tr("Invalid image").toStdString());
}

} // namespace

ScalableImage::ScalableImage(PainterQtInterface* painter)
    : mpPainter(painter)
    , mX0(FLT_MAX)
    , mY0(FLT_MAX)
    , mX1(FLT_MIN)
    , mY1(FLT_MIN)
{}

ScalableImage::~ScalableImage() = default;

void ScalableImage::StartWithImage(QImage const& image, QString const& name)
{
    mpSourceLayer = nullptr;
    SetImage(image, name);
}

void ScalableImage::CheckPictureSize(std::int64_t width, std::int64_t height)
{
    // In floating point: a header's two sizes may multiply past any integer.
    if (static_cast<double>(width) * static_cast<double>(height) * 4.0 >
        static_cast<double>(MAX_PICTURE_BYTES))
        throw std::runtime_error(
            QCoreApplication::translate("ScalableImage", "The picture of %1 x %2 pixels is too large.")
                .arg(width)
                .arg(height)
                .toStdString());
}

namespace {

std::runtime_error overrunning_png()
{
    return std::runtime_error(
        tr("The PNG picture is damaged: a chunk claims more bytes than the picture holds.").toStdString());
}

QImage read_checked(QImageReader& reader)
{
    // Qt decodes whatever size a header declares, and allocates whatever a PNG chunk's length
    // claims: a small crafted file could ask for gigabytes, so both are checked before anything
    // is decoded.
    if (reader.device() && reader.device()->isOpen() && png_chunks_overrun(*reader.device()))
        throw overrunning_png();
    QSize const size = reader.size();
    if (size.isValid())
        ScalableImage::CheckPictureSize(size.width(), size.height());
    // A picture whose size only decoding tells is checked afterwards: it has been made.
    return reader.read();
}

} // namespace

QImage ScalableImage::ReadPicture(QString const& path)
{
    // Read as any device, its chunks walked (the reader still takes the format from the
    // file's suffix where its bytes do not tell).
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return ReadPicture(&file);
}

QImage ScalableImage::ReadPicture(QIODevice* device)
{
    QImageReader reader(device);
    return read_checked(reader);
}

QImage ScalableImage::DecodePicture(QByteArray const& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return read_checked(reader);
}

void ScalableImage::StartWithFile(QString const& path)
{
    mpSourceLayer = nullptr;
    SetImage(ReadPicture(path), path);
}

void ScalableImage::StartWithLayer(LayerBitmap* layer)
{
    mpSourceLayer = layer;
    layer->SetDoRender(false);
    SetImage(qimage_from_image(*layer->GetImage(), BoundingBox<int>()), QString());
}

void ScalableImage::SetImage(QImage const& image, QString const& name)
{
    if (image.isNull())
        throw invalid_image();
    // One format for every picture: the copy onto the layer takes no other at its natural
    // size, where the scaling hands the picture back unconverted.
    std::unique_ptr<QImage> copy(new QImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    if (copy->isNull())
        throw std::bad_alloc();
    mpPicture = std::move(copy);
    mName = name.isEmpty() ? QStringLiteral("imported picture") : name;

    float const w = static_cast<float>(mpPicture->width());
    float const h = static_cast<float>(mpPicture->height());
    float const aspect = w / h;
    Canvas* canvas = mpPainter->GetCanvas();
    float const cw = static_cast<float>(canvas->GetWidth());
    float const ch = static_cast<float>(canvas->GetHeight());
    float bw = w, bh = h;
    if (cw < w) {
        bw = cw;
        bh = cw / aspect;
    }
    if (ch < bh) {
        bh = ch;
        bw = aspect * ch;
    }
    mX0 = cw / 2 - bw / 2;
    mY0 = ch / 2 - bh / 2;
    mX1 = mX0 + bw - 1;
    mY1 = mY0 + bh - 1;

    std::unique_ptr<BoundingBoxEditor> editor(
        new BoundingBoxEditor(mpPainter->GetMouseGui(), mpPainter->GetViewport()));
    editor->mpObject = this;
    editor->mCornerScaleOnly = true;
    editor->mRingOff = true;
    editor->mCentrePivot = false;
    editor->SetBox({FLT_MAX, FLT_MAX}, {FLT_MIN, FLT_MIN});
    mpBoxEditor = std::move(editor);
}

BoundingBox<float> ScalableImage::GetBoundingBox()
{
    return BoundingBox<float>{mX0, mY0, mX1, mY1};
}

BoundingBox<float> ScalableImage::GetRotatedBoundingBox(Coord2d<int> centre, bool centred, float angle)
{
    RotatedBoundingBox box(centre, angle);
    box.Include(mX0, mY0);
    box.Include(mX1, mY0);
    box.Include(mX1, mY1);
    box.Include(mX0, mY1);
    return box.Get(centred);
}

void ScalableImage::Move(Coord2d<float> delta)
{
    mX0 += delta.x;
    mX1 += delta.x;
    mY0 += delta.y;
    mY1 += delta.y;
}

void ScalableImage::ScaleRotate(float scale, float /*angle*/, Coord2d<float> centre)
{
    mX0 = (mX0 - centre.x) / scale + centre.x;
    mX1 = (mX1 - centre.x) / scale + centre.x;
    mY0 = (mY0 - centre.y) / scale + centre.y;
    mY1 = (mY1 - centre.y) / scale + centre.y;
    if (scale < 0) {
        mMirroredHorizontally = !mMirroredHorizontally;
        mMirroredVertically = !mMirroredVertically;
        if (mpPicture)
            *mpPicture = mpPicture->mirrored(true, true);
        std::swap(mX0, mX1);
        std::swap(mY0, mY1);
    }
}

void ScalableImage::ScaleAxis(int axis, float scale, float /*angle*/, Coord2d<float> centre)
{
    if (axis == 0) {
        mX0 = centre.x + (mX0 - centre.x) / scale;
        mX1 = (mX1 - centre.x) / scale + centre.x;
        if (scale < 0) {
            mMirroredHorizontally = !mMirroredHorizontally;
            if (mpPicture)
                *mpPicture = mpPicture->mirrored(true, false);
            std::swap(mX0, mX1);
        }
    } else if (axis == 1) {
        mY1 = centre.y + (mY1 - centre.y) / scale;
        mY0 = (mY0 - centre.y) / scale + centre.y;
        if (scale < 0) {
            mMirroredVertically = !mMirroredVertically;
            if (mpPicture)
                *mpPicture = mpPicture->mirrored(false, true);
            std::swap(mY0, mY1);
        }
    }
}

void ScalableImage::Draw(QPainter* painter)
{
    if (!mpPicture || mpPicture->isNull())
        return;
    Viewport* viewport = mpPainter->GetViewport();
    Canvas* canvas = mpPainter->GetCanvas();
    double const s = viewport->mScale;
    double const ox = viewport->mOffset.x;
    double const oy = viewport->mOffset.y;

    // Target on screen.
    double tx = (mX0 + ox) * s;
    double ty = (mY0 + oy) * s;
    double tw = std::max(0.0, (mX1 + ox) * s - tx + 1);
    double th = std::max(0.0, (mY1 + oy) * s - ty + 1);
    // The canvas on screen.
    double const cx = ox * s;
    double const cy = oy * s;
    double const cw = canvas->GetWidth() * s;
    double const ch = canvas->GetHeight() * s;
    if (tw <= 0 || th <= 0 || tx >= cx + cw || ty >= cy + ch || tx + tw <= cx || ty + th <= cy)
        return;

    double sx = 0, sy = 0;
    double sw = mpPicture->width();
    double sh = mpPicture->height();
    // Picture pixels per screen pixel.
    double const kx = sw / (mX1 - mX0 + 1) / s;
    double const ky = sh / (mY1 - mY0 + 1) / s;

    clip_to_span(ty, th, sy, sh, cy, ch, ky);
    clip_to_span(tx, tw, sx, sw, cx, cw, kx);
    QRect const target(static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(tw),
                       static_cast<int>(th));
    QRect const source(static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sw),
                       static_cast<int>(sh));
    if (target.isEmpty() || source.isEmpty())
        return;
    painter->drawImage(target, *mpPicture, source);
}

QImage ScalableImage::GetScaledImage() const
{
    if (!mpPicture || mX1 < mX0 || mY1 < mY0)
        return QImage();
    return mpPicture->scaled(static_cast<int>(mX1 - mX0 + 1), static_cast<int>(mY1 - mY0 + 1),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ScalableImage::ShowSourceLayer()
{
    if (!mpSourceLayer)
        return;
    mpSourceLayer->SetDoRender(true);
    mpPainter->GetLayerManager()->RecompositeCurrentLayer();
}

void ScalableImage::Cancel()
{
    ShowSourceLayer();
}

void ScalableImage::Ok()
{
    LayerManager* manager = mpPainter->GetLayerManager();
    LayerRows* rows = mpPainter->GetLayerRows();
    Actions* actions = mpPainter->GetActions();
    LayerBitmap* target = mpSourceLayer;
    bool created = false;
    int const currentBefore = CurrentLayers::Now(manager).before;
    if (!target) {
        if (!rows)
            return;
        // The new-layer step is added only once the picture is on the layer: a failure
        // then leaves no step that could later remove some other layer.
        {
            RecordingSuspended suspended(actions);
            target = rows->CreateNewLayer(LayerType::BITMAP, 0);
        }
        if (!target)
            return;
        created = true;
        QString base = QFileInfo(mName).baseName();
        if (base.isEmpty())
            base = QStringLiteral("imported picture");
        rows->SetLayerName(manager->GetLayerPosition(target->GetId()), rows->GetUniqueLayerName(base));
    }

    auto undo_creation = [&] {
        if (created) {
            RecordingSuspended suspended(actions);
            rows->RemoveRow(manager->GetLayerPosition(target->GetId()));
        }
        ShowSourceLayer();
    };

    QImage scaled;
    bool scaledOk = false;
    try {
        scaledOk = retry_on_bad_alloc([&] {
            scaled = QImage();
            scaled = mScaler ? mScaler(*mpPicture, static_cast<int>(mX1 - mX0 + 1),
                                       static_cast<int>(mY1 - mY0 + 1))
                             : GetScaledImage();
            if (scaled.isNull())
                throw std::bad_alloc();
            if (scaled.format() != QImage::Format_ARGB32_Premultiplied) {
                scaled = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                if (scaled.isNull())
                    throw std::bad_alloc();
            }
        });
    } catch (...) {
        undo_creation();
        throw;
    }
    if (!scaledOk) {
        show_critical_message(tr("Not enough memory for placing the image on a layer"));
        undo_creation();
        return;
    }

    // The step covers the current layer against its snapshot: the target becomes current
    // first, so the snapshot holds its pixels before the change.
    int const position = manager->GetLayerPosition(target->GetId());
    if (manager->GetCurrentLayer() != target)
        manager->SetCurrentLayer(position);

    int const X0 = static_cast<int>(mX0);
    int const Y0 = static_cast<int>(mY0);
    int const X1 = static_cast<int>(mX1);
    int const Y1 = static_cast<int>(mY1);
    Image* image = target->GetImage();
    if (mpSourceLayer)
        image->Fill(ColorAucP{0, 0, 0, 0});
    // The whole scaled picture, clipped to the layer on every side.
    qimage_to_image(scaled, image, BoundingBox<int>(), Coord2d<int>{X0, Y0});
    if (created) {
        // One step: the new-layer step keeps the layer itself, pixels and all, so undoing it
        // takes the picture away and redoing it brings it back. The snapshot then takes
        // the layer as it now stands.
        auto* step = new ActionNewLayer(target->GetId(), manager, rows);
        step->mCurrentLayers.before = currentBefore;
        actions->Add(step);
        mpPainter->ActionBitmapBegin();
    } else {
        mpPainter->ActionBitmapEnd();
    }

    if (mpSourceLayer) {
        mpSourceLayer->SetDoRender(true);
        mpSourceLayer = nullptr;
    }
    BoundingBox<int> const box{std::max(X0, 0), std::max(Y0, 0), std::min(X1, image->GetWidth() - 1),
                               std::min(Y1, image->GetHeight() - 1)};
    if (!box.IsEmpty()) {
        image->AddModifiedRect(box);
        manager->RecompositeCurrentLayerBox(box, nullptr);
    }
}
