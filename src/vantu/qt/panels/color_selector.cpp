/*
 * Maps a marker in the contents rectangle to a colour and back: x gives the hue, y the saturation,
 * and mValue the third HSV component. No colour is stored; GetColor derives it from marker, size
 * and value. Mouse events go through Pick to SetMarkerPosition and then to EmitColorChanged, while
 * slider changes arrive in SetValue. UpdatePixmap renders the field again after a change of size
 * or value; a marker move only needs a repaint. SetColor raises mSilence so that the SetValue
 * calls it causes emit nothing.
 */
#include "vantu/qt/panels/color_selector.h"

#include "common/qt/qt_helpers.h"

#include <QAbstractSlider>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

ColorSelector::ColorSelector(QWidget* parent)
    : QFrame(parent)
{
    if (minimumWidth() == 0)
        setMinimumWidth(1);
    if (minimumHeight() == 0)
        setMinimumHeight(1);
    UpdatePixmap();
}

// The range is set before connecting, so a slider that clamps its old value to 0..255 does not
// change the field. The closing setValue does reach SetValue, which returns at once because the
// value is its own.
void ColorSelector::SetValueSlider(QAbstractSlider* slider)
{
    mpValueSlider = slider;
    if (!slider)
        return;
    slider->setMinimum(0);
    slider->setMaximum(255);
    connect(slider, &QAbstractSlider::valueChanged, this, &ColorSelector::SetValue);
    slider->setValue(mValue);
}

// The last column, not the width, maps to 359, so both ends of the hue range can be picked. With a
// width of 101, x = 50 gives 50 * 359 / 100 = 179.5, rounded to 180. A single column has no span
// to divide by and gives 0.
int ColorSelector::HueFromX(double x) const
{
    float const w1 = static_cast<float>(contentsRect().width() - 1);
    if (w1 <= 0.0f)
        return 0;
    return static_cast<int>(std::round(static_cast<float>(x) * 359.0f / w1));
}

int ColorSelector::SaturationFromY(double y) const
{
    float const h1 = static_cast<float>(contentsRect().height() - 1);
    if (h1 <= 0.0f)
        return 0;
    return static_cast<int>(std::round(255.0f - static_cast<float>(y) * 255.0f / h1));
}

// Left unrounded, so that HueFromX finds the same hue again: with a width of 101, hue 180 lies at
// x = 50.14, which maps back to 180.
double ColorSelector::XFromHue(int h) const
{
    return static_cast<float>(h) * static_cast<float>(contentsRect().width() - 1) / 359.0f;
}

double ColorSelector::YFromSaturation(int s) const
{
    return static_cast<float>(255 - s) * static_cast<float>(contentsRect().height() - 1) / 255.0f;
}

QColor ColorSelector::GetColor() const
{
    return QColor::fromHsv(HueFromX(static_cast<float>(mMarkerX)),
                           SaturationFromY(static_cast<float>(mMarkerY)), mValue, 255);
}

void ColorSelector::UpdatePixmap()
{
    QRect const r = contentsRect();
    QImage image(r.width(), r.height(), QImage::Format_RGB32);
    if (image.isNull())
        return;
    // Hue depends on the column only, saturation on the row only: one table each way.
    std::vector<int> hues(static_cast<size_t>(image.width()));
    for (int x = 0; x < image.width(); ++x)
        hues[static_cast<size_t>(x)] = HueFromX(x);
    for (int y = 0; y < image.height(); ++y) {
        int const s = SaturationFromY(y);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = QColor::fromHsv(hues[static_cast<size_t>(x)], s, mValue, 255).rgb();
    }
    mField = QPixmap::fromImage(image);
    update();
}

void ColorSelector::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    drawFrame(&painter);
    QRect const r = contentsRect();
    QStyleOptionFrame option;
    option.initFrom(this);
    if (option.state & QStyle::State_Enabled) {
        painter.drawPixmap(r.topLeft(), mField);
        DrawMarker(painter, QPointF(r.left() + mMarkerX, r.top() + mMarkerY));
    } else {
        QIcon(mField).paint(&painter, r, Qt::Alignment(), QIcon::Disabled, QIcon::Off);
    }
}

void ColorSelector::DrawMarker(QPainter& painter, QPointF const& p) const
{
    painter.save();
    int const cx = static_cast<int>(std::round(p.x()));
    int const cy = static_cast<int>(std::round(p.y()));
    // Four arms around the centre; the centre pixel and its neighbours stay visible.
    QPainterPath path;
    path.moveTo(cx, cy + 3);
    path.lineTo(cx, cy + 1);
    path.moveTo(cx, cy - 1);
    path.lineTo(cx, cy - 3);
    path.moveTo(cx + 3, cy);
    path.lineTo(cx + 1, cy);
    path.moveTo(cx - 1, cy);
    path.lineTo(cx - 3, cy);
    QColor const c = GetColor();
    // Contrast by channel sum: yellow (255 + 255 + 0 = 510) gets a black cross, pure blue (255) a
    // white one.
    painter.setPen(c.red() + c.green() + c.blue() >= 384 ? Qt::black : Qt::white);
    painter.drawPath(path);
    painter.restore();
}

void ColorSelector::EmitColorChanged()
{
    int const h = HueFromX(mMarkerX);
    int const s = SaturationFromY(mMarkerY);
    if (s < 0 || s > 255 || h < 0 || h > 359)
        return;
    emit ColorChanged(QColor::fromHsv(h, s, mValue, 255));
}

bool ColorSelector::SetMarkerPosition(double x, double y)
{
    QRect const r = contentsRect();
    QPointF const p = clamp_point_to_rect(QPointF(x, y), QRect(0, 0, r.width(), r.height()));
    if (std::abs(p.x() - mMarkerX) <= 1e-12 && std::abs(p.y() - mMarkerY) <= 1e-12)
        return false;
    // Records the size the marker belongs to on its first move; from then on resizeEvent keeps it
    // current.
    if (mMarkerWidth < 1 || mMarkerHeight < 1) {
        mMarkerWidth = r.width();
        mMarkerHeight = r.height();
    }
    mMarkerX = p.x();
    mMarkerY = p.y();
    return true;
}

void ColorSelector::Pick(QMouseEvent* event)
{
    QRect const r = contentsRect();
    QPoint const pos = event->pos();
    if (SetMarkerPosition(pos.x() - r.left(), pos.y() - r.top()) && mSilence == 0)
        EmitColorChanged();
    update();
}

void ColorSelector::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    Pick(event);
}

void ColorSelector::mouseMoveEvent(QMouseEvent* event)
{
    // A move event has no button of its own, so the held buttons are tested.
    if (!(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    Pick(event);
}

void ColorSelector::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QRect const r = contentsRect();
    // Scaling keeps the marker over about the same colour: growing from 100 to 200 columns moves x
    // = 25 to 50. Without a recorded size the factor is 1.
    double const sx = mMarkerWidth > 0 ? static_cast<double>(r.width()) / mMarkerWidth : 1.0;
    double const sy = mMarkerHeight > 0 ? static_cast<double>(r.height()) / mMarkerHeight : 1.0;
    mMarkerX *= sx;
    mMarkerY *= sy;
    mMarkerWidth = r.width();
    mMarkerHeight = r.height();
    UpdatePixmap();
}

void ColorSelector::SetValue(int v)
{
    v = std::clamp(v, 0, 255);
    if (v == mValue)
        return;
    mValue = v;
    UpdatePixmap();
    if (mSilence == 0)
        EmitColorChanged();
}

void ColorSelector::SetColor(QColor c)
{
    if (!c.isValid())
        return;
    // Needed for colours that do not fix a marker position: black has no hue or saturation, so
    // setting the field's own black again would throw the marker into a corner.
    if (colors_equal_ignoring_alpha(GetColor(), c))
        return;
    int h = 0;
    int s = 0;
    int v = 0;
    c.getHsv(&h, &s, &v);
    // getHsv reports hue -1 for greys; the clamp turns that into 0, the left edge.
    h = std::clamp(h, 0, 360);
    s = std::clamp(s, 0, 255);
    v = std::clamp(v, 0, 255);
    ++mSilence;
    // SetValue comes before the slider, so the slider's signal finds the value already equal.
    if (v != mValue) {
        SetValue(v);
        if (mpValueSlider)
            mpValueSlider->setValue(v);
    }
    --mSilence;
    SetMarkerPosition(XFromHue(h), YFromSaturation(s));
    update();
}
