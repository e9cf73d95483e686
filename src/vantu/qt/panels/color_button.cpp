/*
 * A push button that shows a colour, or a checkerboard when transparent, and trades colours by
 * drag and drop. SetColor and SetTransparent update the state, rebuild the cached swatch and then
 * announce the change; painting just copies the swatch. A press records the position from which a
 * move may start a drag, and a drop goes through SetColor like any other change.
 */
#include "vantu/qt/panels/color_button.h"

#include "common/qt/qt_helpers.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdlib>

namespace {

QRgb const kCheckerLight = qRgb(153, 153, 153);
QRgb const kCheckerDark = qRgb(102, 102, 102);

} // namespace

ColorButton::ColorButton(QWidget* parent)
    : QPushButton(parent)
{
    SetColor(QColor(255, 255, 255));
    setAcceptDrops(true);
}

QSize ColorButton::sizeHint() const
{
    return QSize(mSwatch.width() + 2 * mMargin, mSwatch.height() + 2 * mMargin);
}

QRect ColorButton::GetContentsRect() const
{
    QStyleOptionButton option;
    option.initFrom(this);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

void ColorButton::UpdatePixmap()
{
    QRect const r = GetContentsRect();
    QImage image(r.width(), r.height(), QImage::Format_RGB32);
    // An empty contents rectangle gives a null image; the previous swatch then stays.
    if (image.isNull())
        return;
    if (mTransparent) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Cells are six pixels wide, but the + 1 cuts the first to five: in the top row x = 0
            // to 4 is dark, 5 to 10 light, 11 to 16 dark again.
            for (int x = 0; x < image.width(); ++x)
                line[x] = ((x + 1) / 6 + (y + 1) / 6) % 2 ? kCheckerLight : kCheckerDark;
        }
    } else {
        // rgb() drops the alpha, so a translucent colour is drawn opaque.
        image.fill(mColor.rgb());
    }
    mSwatch = QPixmap::fromImage(image);
    update();
}

void ColorButton::SetColor(QColor color)
{
    if (!color.isValid())
        return;
    if (color.alpha() == 0 && mTransparentAllowed) {
        SetTransparent();
        return;
    }
    // A colour that counts as equal is stored and redrawn without ColorChanged, so a change of
    // alpha alone is not announced. Coming out of the transparent state is announced even for the
    // same colour.
    if (!mTransparent && colors_equal_ignoring_alpha(color, mColor)) {
        mColor = color;
        UpdatePixmap();
        return;
    }
    // The state is complete before the signal goes out, so a slot reads the new colour, and one
    // that sets the same colour again ends in the quiet branch above.
    mTransparent = false;
    mColor = color;
    UpdatePixmap();
    emit ColorChanged(color);
}

void ColorButton::SetTransparent()
{
    if (mTransparent) {
        UpdatePixmap();
        return;
    }
    mTransparent = true;
    UpdatePixmap();
    emit ColorChanged(QColor(0, 0, 0, 0));
}

void ColorButton::mousePressEvent(QMouseEvent* event)
{
    QPushButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        mPressPos = event->pos();
}

void ColorButton::mouseDoubleClickEvent(QMouseEvent* /*event*/)
{
    // The second press of a double click neither presses nor starts a drag.
    emit MouseDoubleClicked();
}

void ColorButton::mouseMoveEvent(QMouseEvent* event)
{
    QPushButton::mouseMoveEvent(event);
    // buttons() is the right query here, since button() is NoButton in every move event.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    QPoint const d = event->pos() - mPressPos;
    // The distance is the sum of both axes: with a start distance of 10, a move by (6, 4) starts
    // the drag.
    if (std::abs(d.x()) + std::abs(d.y()) >= QApplication::startDragDistance())
        StartDrag();
}

void ColorButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.drawPixmap(GetContentsRect().topLeft(), mSwatch);
}

void ColorButton::resizeEvent(QResizeEvent* /*event*/)
{
    UpdatePixmap();
}

QMimeData* ColorButton::CreateMimeData() const
{
    auto* mime = new QMimeData;
    mime->setColorData(QVariant(mColor));
    return mime;
}

void ColorButton::StartDrag()
{
    auto* drag = new QDrag(this);
    drag->setMimeData(CreateMimeData());
    // No picture ships under this name; the platform's own drag feedback shows instead.
    drag->setPixmap(QPixmap(":/images/drag.png"));
    drag->exec(Qt::CopyAction);
    // The button may have been released inside exec; a stale press must not drag again.
    setDown(false);
    // exec returns only when the drag is over, so this signal follows the drop or the cancel.
    emit DragStarted();
}

bool ColorButton::AcceptsDrop(QDropEvent const* event) const
{
    return event->mimeData() && event->mimeData()->hasColor() && event->source() != this;
}

void ColorButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsDrop(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ColorButton::dropEvent(QDropEvent* event)
{
    if (!AcceptsDrop(event)) {
        event->ignore();
        return;
    }
    QVariant const data = event->mimeData()->colorData();
    QColor color;
    if (data.type() == QVariant::Color)
        color = data.value<QColor>();
    else if (data.canConvert<QColor>())
        color = data.value<QColor>();
    // Read before SetColor overwrites it. Receivers get ColorChanged first, if the colour changed,
    // and then ColorDropped, which is sent even when it did not.
    QColor const oldColor = mColor;
    SetColor(color);
    emit ColorDropped(oldColor, color, event->source());
    event->acceptProposedAction();
}
