/*
 * Exercises a button that holds a colour: what it stores, what it paints and which signals it
 * sends in what order. Log turns the signals into lines of text; a test acts on a button and
 * compares what Take hands over, which also empties the log for the next step. Painted pixels are
 * read from a grab of the button, counted from the corner of its contents rectangle. Drops are
 * tested first with events built by hand, then with the X server's pointer between two buttons in
 * an active window.
 */
#include "support/modal_box.h"
#include "support/panels/xtest_pointer.h"
#include "support/test_env.h"
#include "vantu/qt/panels/color_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Asks the style for the area inside the button's frame, so that pixel positions do not depend on
// how thick the current style draws it.
QRect contents_rect(ColorButton const& b)
{
    QStyleOptionButton option;
    option.initFrom(&b);
    return b.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &b);
}

// Resizes the button so that its contents rectangle is w × h.
void set_contents_size(ColorButton& b, int w, int h)
{
    QRect const c = contents_rect(b);
    // Adds what the frame takes to the wanted size: if an 80 wide button has contents 74 wide, a
    // width of 60 needs 66. The check below confirms that the style's frame did not change with
    // the size.
    b.setFixedSize(w + b.width() - c.width(), h + b.height() - c.height());
    ASSERT_EQ(contents_rect(b).size(), QSize(w, h));
}

// Every signal of a button, in order, as text.
struct Log
{
    // The lambdas keep this object's address and stay connected when it is destroyed. So a Log
    // must not be copied or moved, and its button must send nothing after the Log has gone.
    explicit Log(ColorButton* b, std::string const& name)
    {
        QObject::connect(b, &ColorButton::ColorChanged, [this, name](QColor c) {
            lines.push_back(name + " ColorChanged " + c.name(QColor::HexArgb).toStdString());
        });
        // The arguments are the colour before the drop, the dropped colour and the source. The
        // source is written by its object name, so buttons need one to be told apart.
        QObject::connect(b, &ColorButton::ColorDropped, [this, name](QColor o, QColor c, QObject* s) {
            lines.push_back(name + " ColorDropped " + o.name(QColor::HexArgb).toStdString() + " " +
                            c.name(QColor::HexArgb).toStdString() + " " +
                            (s ? s->objectName().toStdString() : std::string("null")));
        });
        QObject::connect(b, &ColorButton::DragStarted,
                         [this, name] { lines.push_back(name + " DragStarted"); });
        QObject::connect(b, &ColorButton::MouseDoubleClicked,
                         [this, name] { lines.push_back(name + " MouseDoubleClicked"); });
        QObject::connect(b, &QPushButton::clicked, [this, name] { lines.push_back(name + " clicked"); });
    }
    // Hands over the lines so far and starts afresh, so each comparison covers only what happened
    // since the last call.
    std::vector<std::string> Take()
    {
        auto out = lines;
        lines.clear();
        return out;
    }
    std::vector<std::string> lines;
};

// The button's states, step by step as the palette panel drives them.
TEST(ColorButton, ColourAndTransparentStates)
{
    ColorButton b;
    Log log(&b, "b");
    EXPECT_EQ(b.GetColor(), QColor(255, 255, 255));
    EXPECT_FALSE(b.IsTransparent());

    // One button runs through all the steps, so each starts from the state the previous one left
    // and their order matters.
    struct Step
    {
        QColor set;
        QColor stored;
        bool transparent;
        std::vector<std::string> expected;
    };
    // In the expected text alpha comes first: #ff0a141e is alpha 255, red 10, green 20, blue 30.
    std::vector<Step> const steps = {
        // The same colour at another alpha is stored without a word.
        {QColor(255, 255, 255, 100), QColor(255, 255, 255, 100), false, {}},
        {QColor(10, 20, 30), QColor(10, 20, 30), false, {"b ColorChanged #ff0a141e"}},
        // Alpha 0: checkerboard, one signal with transparent black, stored colour kept.
        {QColor(200, 0, 0, 0), QColor(10, 20, 30), true, {"b ColorChanged #00000000"}},
        {QColor(0, 0, 0, 0), QColor(10, 20, 30), true, {}},
        // Back to the colour held before: leaving transparent always tells.
        {QColor(10, 20, 30), QColor(10, 20, 30), false, {"b ColorChanged #ff0a141e"}},
        {QColor(), QColor(10, 20, 30), false, {}},
        // An HSV colour equal in RGB terms compares in HSV and is stored silently.
        {QColor::fromHsv(QColor(10, 20, 30).hsvHue(), QColor(10, 20, 30).hsvSaturation(),
                         QColor(10, 20, 30).value()),
         QColor(10, 20, 30).toHsv(),
         false,
         {}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        b.SetColor(steps[i].set);
        EXPECT_EQ(b.GetColor(), steps[i].stored) << "step " << i;
        EXPECT_EQ(b.IsTransparent(), steps[i].transparent) << "step " << i;
        EXPECT_EQ(log.Take(), steps[i].expected) << "step " << i;
    }
}

TEST(ColorButton, SwatchCheckerboardAndSizeHint)
{
    ColorButton b;
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    set_contents_size(b, 60, 26);
    EXPECT_EQ(b.sizeHint(), QSize(62, 28));

    // Twelve rows are just enough to reach the third band of cells, whose first row is 11. The
    // first cell is five pixels wide and the next six. A cell is dark when its column and row
    // numbers add up to an even number: (11, 5) lies in column 2, row 1, so it is light.
    set_contents_size(b, 30, 12);
    b.SetColor(QColor(0, 0, 0, 0));
    QImage const face = b.grab().toImage();
    QPoint const o = contents_rect(b).topLeft();
    QRgb const dark = qRgb(102, 102, 102);
    QRgb const light = qRgb(153, 153, 153);
    // Sets the alpha byte to 255, as qRgb does, so that only the colour channels are compared.
    auto at = [&](int x, int y) { return face.pixel(o.x() + x, o.y() + y) | 0xff000000u; };
    // Cell rows 0-4, 5-10 and 11; columns likewise 0-4, then 5-10.
    EXPECT_EQ(at(0, 0), dark);
    EXPECT_EQ(at(4, 4), dark);
    EXPECT_EQ(at(5, 0), light);
    EXPECT_EQ(at(0, 5), light);
    EXPECT_EQ(at(0, 10), light);
    EXPECT_EQ(at(0, 11), dark);
    EXPECT_EQ(at(5, 5), dark);
    EXPECT_EQ(at(11, 11), dark);
    EXPECT_EQ(at(11, 5), light);

    b.SetColor(QColor(12, 200, 99, 40));
    QImage const coloured = b.grab().toImage();
    // The pixel is the middle of the 30 × 12 contents. At alpha 40 a blended swatch would show a
    // different colour here.
    EXPECT_EQ(coloured.pixel(o.x() + 15, o.y() + 6) | 0xff000000u, qRgb(12, 200, 99)) << "drawn opaque";
}

// A target seen through synthesised drag events (their source is null: another program).
TEST(ColorButton, DropSetsTheColourThenReportsTheDrop)
{
    ColorButton target;
    target.setObjectName("target");
    Log log(&target, "target");
    target.SetColor(QColor(1, 2, 3));
    // Discards the signal from setting the first colour, leaving only the drop's own.
    log.Take();

    ColorButton source;
    source.SetColor(QColor(40, 50, 60));
    // CreateMimeData passes ownership to the caller. The events below only point to the data, so
    // it must outlive them.
    std::unique_ptr<QMimeData> mime(source.CreateMimeData());
    EXPECT_EQ(mime->colorData().value<QColor>(), QColor(40, 50, 60));

    QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(3, 3), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The colour is already set when the drop is reported. The drop carries the old colour, 1, 2,
    // 3, and the new one, 40, 50, 60, which is 28, 32, 3c in hex.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"target ColorChanged #ff28323c",
                                                    "target ColorDropped #ff010203 #ff28323c null"}));

    QMimeData text;
    text.setText("not a colour");
    QDragEnterEvent refused(QPoint(3, 3), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Data without a colour is turned away on entering, before a drop could follow.
    QApplication::sendEvent(&target, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_TRUE(log.Take().empty());
}

TEST(ColorButton, DoubleClickAnnouncesOnceAndDoesNotPress)
{
    ColorButton b;
    b.resize(60, 28);
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    Log log(&b, "b");
    // A user's double click: press, release, the second press as a double click, release.
    QTest::mouseClick(&b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QTest::mouseDClick(&b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    // The one click comes from the first press and release. The second half of the double click
    // adds no click of its own and must not leave the button held down.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"b clicked", "b MouseDoubleClicked"}));
    EXPECT_FALSE(b.isDown());
}

// One whole drag with the X server's own pointer: from one button onto the other, then a
// button onto itself, which it refuses.
TEST(ColorButton, RealPointerDragBetweenButtons)
{
    if (!vz_test::xtest_available())
        GTEST_SKIP() << "no XTest on this display";
    QWidget window;
    window.setWindowTitle("colour buttons");
    auto* layout = new QHBoxLayout(&window);
    auto* a = new ColorButton(&window);
    auto* b = new ColorButton(&window);
    a->setObjectName("a");
    b->setObjectName("b");
    for (auto* button : {a, b}) {
        button->setFixedSize(80, 40);
        layout->addWidget(button);
        layout->addSpacing(60);
    }
    a->SetColor(QColor(220, 120, 20));
    b->SetColor(QColor(20, 90, 200));
    ASSERT_TRUE(vz_test::ShowStandInWindow(window, 400, 120, 60, 60));
    window.activateWindow();
    // The pointer acts on whatever is on the screen, so the drag waits until this window is the
    // active one.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, vz_test::WAIT_CAP_MS));
    EXPECT_FALSE(vz_test::Screenshot("colour_buttons_before_drag").isEmpty());
    // Connected after the colours are set, so the logs hold nothing but the drag.
    Log logA(a, "a");
    Log logB(b, "b");

    vz_test::xtest_drag(a->mapToGlobal(QPoint(40, 20)), b->mapToGlobal(QPoint(40, 20)));
    EXPECT_EQ(b->GetColor(), QColor(220, 120, 20));
    // Within one program the source is known, so its name "a" appears where the hand-made drop
    // gave null. The old colour 20, 90, 200 reads as 145ac8.
    EXPECT_EQ(logB.Take(),
              (std::vector<std::string>{"b ColorChanged #ffdc7814", "b ColorDropped #ff145ac8 #ffdc7814 a"}));
    // Announced after the target got the colour.
    EXPECT_EQ(logA.Take(), (std::vector<std::string>{"a DragStarted"}));
    EXPECT_FALSE(vz_test::Screenshot("colour_buttons_after_drag").isEmpty());

    // Out and back onto the source itself: refused, nothing changes.
    b->SetColor(QColor(0, 0, 0));
    logB.Take();
    // The pointer moves 40 pixels but stays on the same button: far enough to start a drag, which
    // is announced even though the drop is refused.
    vz_test::xtest_drag(b->mapToGlobal(QPoint(20, 20)), b->mapToGlobal(QPoint(60, 25)));
    EXPECT_EQ(b->GetColor(), QColor(0, 0, 0));
    EXPECT_EQ(logB.Take(), (std::vector<std::string>{"b DragStarted"}));
}

} // namespace
