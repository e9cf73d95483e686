#pragma once

#include <QSlider>

class QMouseEvent;

// A slider whose left click off the handle puts the handle straight under the pointer and
// keeps dragging from there, instead of stepping a page. Announces its presses, releases
// and double-clicks. GUI thread only.
class QSliderClickNGo : public QSlider
{
    Q_OBJECT

public:
    explicit QSliderClickNGo(QWidget* parent = nullptr);
    QSliderClickNGo(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~QSliderClickNGo() override;

signals:
    // After a left press has been handled.
    void MousePressed();
    // After any release.
    void MouseReleased();
    // At a double-click, before it is handled as a press.
    void MouseDoubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QRect GetHandleRect() const;
    int PixelPosToRangeValue(int pos) const;
    // The value that puts the handle's middle one pixel before the pointer coordinate.
    int ValueUnderPointer(QPoint const& pos) const;

    bool mPressed = false;
    bool mPressedOnHandle = false;
};
