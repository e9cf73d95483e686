/*
 * Exercises a field where a press picks the hue from left to right and the saturation from top to
 * bottom, while a slider beside it sets the value. Field puts both into a shown window, gives the
 * contents an exact size and offers presses and pixel reads in contents coordinates. A spy counts
 * the signals: presses and slider moves that change the colour are reported, while SetColor and
 * resizing stay silent.
 */
#include "support/modal_box.h"
#include "vantu/qt/panels/color_selector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cmath>

namespace {

// A field framed as the palette panel's, its contents w × h.
struct Field
{
    explicit Field(int w = 128, int h = 128)
    {
        window.setWindowTitle("colour field");
        auto* layout = new QHBoxLayout(&window);
        field = new ColorSelector(&window);
        field->setFrameShape(QFrame::StyledPanel);
        field->setFrameShadow(QFrame::Raised);
        slider = new QSlider(Qt::Vertical, &window);
        layout->addWidget(field);
        layout->addWidget(slider);
        field->SetValueSlider(slider);
        window.move(40, 40);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        SetContents(w, h);
    }
    // Adds the frame's share to the wanted size. Pending events are handled before returning, so
    // the field has its new size when a test reads the marker or pixels.
    void SetContents(int w, int h)
    {
        QRect const c = field->contentsRect();
        field->setFixedSize(w + field->width() - c.width(), h + field->height() - c.height());
        QApplication::processEvents();
    }
    // Pixel of the field at contents position (x, y), as painted.
    QRgb At(int x, int y) const
    {
        QImage const image = field->grab().toImage();
        QPoint const o = field->contentsRect().topLeft();
        return image.pixel(o.x() + x, o.y() + y) | 0xff000000u;
    }
    void Press(int x, int y)
    {
        // Sent directly: QTest takes the widget's (0, 0) for "the middle".
        QPoint const p = field->contentsRect().topLeft() + QPoint(x, y);
        // Positions may be negative or too large, which puts the press on the frame or beyond. The
        // button list holds the left button during the press and is empty at the release, as in
        // real mouse events.
        QMouseEvent press(QEvent::MouseButtonPress, p, field->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(field, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, p, field->mapToGlobal(p), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(field, &release);
    }

    // Owns the field and the slider as its children, so the two pointers are valid as long as this
    // object lives.
    QWidget window;
    ColorSelector* field = nullptr;
    QSlider* slider = nullptr;
};

TEST(ColorSelector, FieldCornersAtFullAndZeroValue)
{
    Field f;
    EXPECT_EQ(f.field->contentsRect().size(), QSize(128, 128));
    EXPECT_EQ(f.At(0, 0), qRgb(255, 0, 0)) << "hue 0, saturation 255";
    EXPECT_EQ(f.At(127, 127), qRgb(255, 255, 255)) << "bottom row unsaturated";
    EXPECT_EQ(f.At(0, 127), qRgb(255, 255, 255));
    // The hue ends at 359 because 360 would be the red of the left edge again.
    EXPECT_EQ(f.At(127, 0), QColor::fromHsv(359, 255, 255).rgb());
    f.slider->setValue(0);
    EXPECT_EQ(f.field->GetValue(), 0);
    for (QPoint p : {QPoint(0, 0), QPoint(127, 0), QPoint(64, 64), QPoint(127, 127)})
        EXPECT_EQ(f.At(p.x(), p.y()), qRgb(0, 0, 0));
}

TEST(ColorSelector, PressPicksHueAndSaturationAndClampsOnTheFrame)
{
    Field f;
    f.slider->setValue(200);
    QSignalSpy spy(f.field, &ColorSelector::ColorChanged);
    // Hue is x · 359 / 127, rounded: x = 64 gives 180.9, so 181. Saturation falls from 255 at y =
    // 0 to 0 at y = 127. A press at (130, 140) is clamped to (127, 127), giving hue 359 and
    // saturation 0.
    struct Case
    {
        QPoint press;
        bool emits;
        QColor colour;
    };
    Case const cases[] = {
        {QPoint(0, 0), false, {}}, // the marker is already there
        {QPoint(127, 0), true, QColor::fromHsv(359, 255, 200, 255)},
        {QPoint(64, 127), true, QColor::fromHsv(181, 0, 200, 255)},
        {QPoint(-1, -1), true, QColor::fromHsv(0, 255, 200, 255)}, // on the frame: clamped
        {QPoint(-1, 0), false, {}},                                // the same clamped place
        {QPoint(130, 140), true, QColor::fromHsv(359, 0, 200, 255)},
    };
    // The marker stays where the last press put it, so whether a case emits depends on the one
    // before.
    for (Case const& c : cases) {
        spy.clear();
        f.Press(c.press.x(), c.press.y());
        ASSERT_EQ(spy.count(), c.emits ? 1 : 0) << c.press.x() << "," << c.press.y();
        if (c.emits) {
            EXPECT_EQ(spy.at(0).at(0).value<QColor>(), c.colour);
        }
    }
    // Dragging the value slider tells each new value.
    spy.clear();
    f.slider->setValue(100);
    ASSERT_EQ(spy.count(), 1);
    // The marker still stands in the bottom right corner from the last press, so only the value
    // differs.
    EXPECT_EQ(spy.at(0).at(0).value<QColor>(), QColor::fromHsv(359, 0, 100, 255));
    f.field->SetValue(300);
    EXPECT_EQ(f.field->GetValue(), 255);
    f.field->SetValue(-5);
    EXPECT_EQ(f.field->GetValue(), 0);
}

TEST(ColorSelector, SetColorMovesMarkerValueAndSliderSilently)
{
    Field f;
    QSignalSpy spy(f.field, &ColorSelector::ColorChanged);
    f.field->SetColor(QColor(90, 90, 90)); // grey: no hue
    EXPECT_EQ(spy.count(), 0);
    // Without a hue the marker goes to the left edge, and saturation 0 puts it on the bottom row.
    EXPECT_EQ(f.field->GetMarker(), QPointF(0, 127));
    EXPECT_EQ(f.field->GetValue(), 90);
    EXPECT_EQ(f.slider->value(), 90);
    // The colour already under the marker, at another alpha: nothing moves.
    f.slider->blockSignals(true);
    // Puts the slider out of step without the field hearing of it. If SetColor did more than
    // compare, the slider would jump back to 90.
    f.slider->setValue(10);
    f.slider->blockSignals(false);
    f.field->SetColor(QColor(90, 90, 90, 7));
    EXPECT_EQ(f.slider->value(), 10);
    EXPECT_EQ(spy.count(), 0);
}

// The marker is black where the colour under it sums to 384 or more, white below.
TEST(ColorSelector, MarkerColourFollowsBrightness)
{
    Field f;
    // A grey of 128 sums to 384, one of 127 to 381 (383 is no grey; the rule is the sum).
    f.field->SetColor(QColor(128, 128, 128));
    QPoint const m = f.field->GetMarker().toPoint();
    // Two pixels beside the centre lies on the drawn marker, while the centre itself shows the
    // field.
    EXPECT_EQ(f.At(m.x() + 2, m.y() - 0), qRgb(0, 0, 0));
    EXPECT_EQ(f.At(m.x(), m.y()), qRgb(128, 128, 128)) << "the centre stays free";
    f.field->SetColor(QColor(127, 127, 127));
    EXPECT_EQ(f.At(m.x() + 2, m.y()), qRgb(255, 255, 255));
    // Field places whose colour sums to exactly 383 and 384, found by the field's mapping.
    f.slider->setValue(255);
    for (int wanted : {383, 384}) {
        QPoint place(-1, -1);
        for (int y = 0; y < 128 && place.x() < 0; ++y) {
            // The columns stop short of the edges so that the pixel two to the right of the marker
            // is still inside the field.
            for (int x = 3; x < 125; ++x) {
                // Repeats the field's own mapping from place to colour; if that changes, the
                // places found here no longer have the wanted sums.
                int const hue = static_cast<int>(std::round(x * 359.0f / 127.0f));
                int const sat = static_cast<int>(std::round(255.0f - y * 255.0f / 127.0f));
                QColor const c = QColor::fromHsv(hue, sat, 255);
                if (c.red() + c.green() + c.blue() == wanted) {
                    place = QPoint(x, y);
                    break;
                }
            }
        }
        ASSERT_GE(place.x(), 0) << wanted;
        f.Press(place.x(), place.y());
        // Tests both sides of the limit: 384 gives a black marker, 383 a white one.
        EXPECT_EQ(f.At(place.x() + 2, place.y()), wanted == 384 ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
            << wanted;
    }
    EXPECT_FALSE(vz_test::Screenshot("colour_field").isEmpty());
}

TEST(ColorSelector, ResizeKeepsTheMarkersRelativePlace)
{
    Field f(100, 60);
    f.Press(50, 30);
    EXPECT_EQ(f.field->GetMarker(), QPointF(50, 30));
    QSignalSpy spy(f.field, &ColorSelector::ColorChanged);
    f.SetContents(200, 60);
    // The width doubles, so x goes from 50 to 50 · 200 / 100 = 100; the height is unchanged and y
    // stays 30.
    EXPECT_EQ(f.field->GetMarker(), QPointF(100, 30));
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
