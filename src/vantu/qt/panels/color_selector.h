#pragma once

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QPointer>

class QAbstractSlider;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;

// A framed colour field: hue from left to right, saturation from top to bottom, all at one
// HSV value that a linked slider sets. A small cross marks the picked point. Picking with
// the mouse emits the colour; SetColor moves the marker and the value silently, so a panel
// may feed the field its own colour back. GUI thread only.
class ColorSelector : public QFrame
{
    Q_OBJECT

public:
    explicit ColorSelector(QWidget* parent = nullptr);

    // Links the value slider (not owned): range 0 to 255, moves with the value.
    void SetValueSlider(QAbstractSlider* slider);
    // The colour under the marker, opaque.
    QColor GetColor() const;
    int GetValue() const { return mValue; }
    QPointF GetMarker() const { return QPointF(mMarkerX, mMarkerY); }

public slots:
    void SetValue(int v);
    void SetColor(QColor c);

signals:
    void ColorChanged(QColor c);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int HueFromX(double x) const;
    int SaturationFromY(double y) const;
    double XFromHue(int h) const;
    double YFromSaturation(int s) const;
    void UpdatePixmap();
    void DrawMarker(QPainter& painter, QPointF const& p) const;
    void EmitColorChanged();
    bool SetMarkerPosition(double x, double y);
    void Pick(QMouseEvent* event);

    double mMarkerX = 0.0;
    double mMarkerY = 0.0;
    QPixmap mField;
    int mValue = 255;
    QPointer<QAbstractSlider> mpValueSlider;
    int mSilence = 0;
    int mMarkerWidth = -1;
    int mMarkerHeight = -1;
};
