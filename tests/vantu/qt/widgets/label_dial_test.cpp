#include "support/modal_box.h"
#include "vantu/qt/widgets/label_dial.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdlib>

namespace {

// Pixels within `tolerance` of the colour in each channel, in the middle of the dial (the
// knob; the label's window colour also fills the dial's background outside it).
int count_pixels(QImage const& image, QRgb colour, int tolerance = 0)
{
    int n = 0;
    QPoint const c = image.rect().center();
    for (int y = c.y() - 9; y <= c.y() + 9; ++y) {
        for (int x = c.x() - 9; x <= c.x() + 9; ++x) {
            QRgb const p = image.pixel(x, y);
            n += std::abs(qRed(p) - qRed(colour)) <= tolerance &&
                 std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                 std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
        }
    }
    return n;
}

// The dial paints its knob in the light grey of its own palette, and the owner's label in
// the palette's window colour once it is assigned and repainted.
TEST(LabelDial, KnobIsLightGreyAndTheLabelShowsAfterARepaint)
{
    QWidget window;
    window.setWindowTitle("dials");
    auto* layout = new QHBoxLayout(&window);
    LabelDial* dials[3];
    char const* const labels[3] = {"H", "S", "L"};
    for (auto*& d : dials) {
        d = new LabelDial(&window);
        d->setFixedSize(48, 48);
        QFont font = d->font();
        font.setPixelSize(20);
        font.setBold(true);
        d->setFont(font);
        // A window colour that nothing else in the dial uses, so the letter's pixels count.
        QPalette palette = d->palette();
        palette.setColor(QPalette::Window, QColor(230, 20, 20));
        d->setPalette(palette);
        layout->addWidget(d);
    }
    window.move(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QImage const bare = dials[0]->grab().toImage();
    // The style shades the knob a little around its button colour.
    EXPECT_GT(count_pixels(bare, qRgb(187, 187, 187), 6), 150) << "the knob is 187-grey";
    QDial plain;
    plain.setFixedSize(48, 48);
    EXPECT_LT(count_pixels(plain.grab().toImage(), qRgb(187, 187, 187), 6), 20) << "a plain dial is not";
    EXPECT_EQ(count_pixels(bare, qRgb(230, 20, 20)), 0) << "no label yet";

    for (int i = 0; i < 3; ++i)
        dials[i]->mLabel = labels[i];
    for (auto* d : dials)
        d->update();
    QApplication::processEvents();
    QImage const labelled = dials[0]->grab().toImage();
    EXPECT_GT(count_pixels(labelled, qRgb(230, 20, 20)), 10);
    // A disabled dial keeps its label readable.
    dials[2]->setEnabled(false);
    EXPECT_GT(count_pixels(dials[2]->grab().toImage(), qRgb(230, 20, 20)), 10);
    EXPECT_FALSE(vz_test::Screenshot("label_dials").isEmpty());
}

} // namespace
