/*
 * Sends mouse presses, drags and releases to a slider and checks its value, the place of its
 * handle and the order of its signals. Shown puts a Probe with range 0 to 1000 and value 500 in a
 * visible window and logs its signals by name. Probe asks the style where groove and handle lie,
 * so the tests derive their mouse positions from the real geometry. A parameterised test crosses
 * orientation and inversion with six places to press; single tests then cover an inverted click,
 * the right button and the double-click.
 */
#include "support/modal_box.h"
#include "vantu/qt/widgets/qslider_click_n_go.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

namespace {

// Exposes the style's rectangles of the slider as a user sees them.
class Probe : public QSliderClickNGo
{
public:
    using QSliderClickNGo::QSliderClickNGo;

    // The option carries the slider's current position, so the handle's rectangle holds only until
    // the value changes and must be asked for again afterwards.
    QRect Rect(QStyle::SubControl control) const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, control, this);
    }
    bool Horizontal() const { return orientation() == Qt::Horizontal; }
    // Handle middle along the axis.
    int HandleMiddle() const
    {
        // QRect's right() and bottom() are the last pixel inside, so a handle covering 100 to 110
        // has its middle at 105.
        QRect const h = Rect(QStyle::SC_SliderHandle);
        return Horizontal() ? (h.left() + h.right()) / 2 : (h.top() + h.bottom()) / 2;
    }
    // Takes a pixel coordinate along the axis, not a slider value, and centres the point across
    // the groove. It does not clamp, so a press beyond the ends can be expressed.
    QPoint At(int along) const
    {
        QRect const g = Rect(QStyle::SC_SliderGroove);
        return Horizontal() ? QPoint(along, g.center().y()) : QPoint(g.center().x(), along);
    }
};

// A pointer move with the left button held (QTest's own move warps the cursor, which the
// X server then reports without the button).
void DragTo(QWidget* w, QPoint const& pos, Qt::MouseButtons held = Qt::LeftButton)
{
    // A move is caused by no button, so the held ones go only into the buttons argument. sendEvent
    // delivers at once, and the caller can check the result on the next line.
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

struct Shown
{
    explicit Shown(Qt::Orientation orientation, bool inverted = false)
    {
        window.setWindowTitle("slider");
        auto* layout = new QVBoxLayout(&window);
        slider = new Probe(orientation, &window);
        // The range has to come before the value: a new slider ends at 99 and would clamp 500.
        slider->setRange(0, 1000);
        slider->setValue(500);
        slider->setInvertedAppearance(inverted);
        if (orientation == Qt::Horizontal)
            slider->setFixedWidth(300);
        else
            slider->setFixedHeight(300);
        layout->addWidget(slider);
        window.move(40, 40);
        window.show();
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Connected last, so the valueChanged from setting 500 above is not in the log.
        recording();
    }

    void recording()
    {
        QObject::connect(slider, &QSlider::valueChanged, [this] { log.push_back("valueChanged"); });
        QObject::connect(slider, &QSlider::sliderMoved, [this] { log.push_back("sliderMoved"); });
        QObject::connect(slider, &QSlider::sliderPressed, [this] { log.push_back("sliderPressed"); });
        QObject::connect(slider, &QSlider::sliderReleased, [this] { log.push_back("sliderReleased"); });
        QObject::connect(slider, &QSliderClickNGo::MousePressed, [this] { log.push_back("MousePressed"); });
        QObject::connect(slider, &QSliderClickNGo::MouseReleased, [this] { log.push_back("MouseReleased"); });
        QObject::connect(slider, &QSliderClickNGo::MouseDoubleClicked,
                         [this] { log.push_back("MouseDoubleClicked"); });
    }

    QWidget window;
    Probe* slider = nullptr;
    std::vector<std::string> log;
};

// CaseName uses these values as indexes into its list of names, so both must keep the same order.
enum class Where
{
    GrooveLeft,
    GrooveMiddle,
    GrooveRight,
    BeforeStart,
    PastEnd,
    OnHandle,
};

struct Case
{
    Qt::Orientation orientation;
    bool inverted;
    Where where;
};

class SliderClickTable : public ::testing::TestWithParam<Case>
{};

// A press off the handle puts the handle's middle one pixel before the pointer (as near
// as a value step allows) and keeps it there while dragging; the ends and the handle
// itself behave as a user expects, and the value never leaves the range.
TEST_P(SliderClickTable, PressAndDragPutTheHandleUnderThePointer)
{
    Case const c = GetParam();
    Shown shown(c.orientation, c.inverted);
    Probe* s = shown.slider;
    QRect const groove = s->Rect(QStyle::SC_SliderGroove);
    // Measured before the press, while the handle still stands at 500.
    QRect const handle = s->Rect(QStyle::SC_SliderHandle);
    int const first = c.orientation == Qt::Horizontal ? groove.left() : groove.top();
    int const last = c.orientation == Qt::Horizontal ? groove.right() : groove.bottom();
    // Both ends are inclusive: a groove from 0 to 299 is 300 pixels long.
    int const length = last - first + 1;
    int const handleLength = c.orientation == Qt::Horizontal ? handle.width() : handle.height();
    // Pixels per value step stay below one, so the middle lands within a pixel.
    ASSERT_GT(1000, length);

    int along = 0;
    switch (c.where) {
        case Where::GrooveLeft:
            // One handle length in from the end leaves room for the handle to centre on the
            // pointer without being stopped by the range.
            along = first + handleLength;
            break;
        case Where::GrooveMiddle:
            along = first + length / 4;
            break; // off the handle at 500
        case Where::GrooveRight:
            along = last - handleLength;
            break;
        case Where::BeforeStart:
            along = first - 5;
            break;
        case Where::PastEnd:
            along = last + 5;
            break;
        case Where::OnHandle:
            // Two pixels off the middle, so a handle that jumped to the pointer would be told
            // apart from one that stays put.
            along = s->HandleMiddle() + 2;
            break;
    }
    // Vertical sliders run from the bottom up unless inverted.
    bool const fromEnd = (c.orientation == Qt::Vertical) != c.inverted;

    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, s->At(along));
    int const value = s->value();
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 1000);
    if (c.where == Where::OnHandle) {
        // Taking hold of the handle must not move it, so neither valueChanged nor sliderMoved may
        // appear.
        EXPECT_EQ(value, 500);
        EXPECT_EQ(shown.log, (std::vector<std::string>{"sliderPressed", "MousePressed"}));
    } else if (c.where == Where::BeforeStart) {
        // The low coordinate is the left or top end. A plain vertical slider has its maximum at
        // the top, so a press above it gives 1000; a plain horizontal one gives 0 at the left.
        EXPECT_EQ(value, fromEnd ? 1000 : 0);
    } else if (c.where == Where::PastEnd) {
        EXPECT_EQ(value, fromEnd ? 0 : 1000);
    } else {
        // The value settles before the press is announced, so listeners to sliderPressed and
        // MousePressed already see the new one.
        EXPECT_NEAR(s->HandleMiddle(), along - 1, 1);
        EXPECT_EQ(shown.log,
                  (std::vector<std::string>{"valueChanged", "sliderMoved", "sliderPressed", "MousePressed"}));
    }
    EXPECT_TRUE(s->isSliderDown());

    // Drag on without releasing; the handle follows (for a press on the handle: the point
    // where it was taken).
    int const middleBefore = s->HandleMiddle();
    // With a groove from 0 to 299 the target is 167. A handle pressed at 75 then has its middle
    // near 166; one taken at 152 with its middle at 150 moves by 15 to about 165.
    int const target = first + length / 2 + 17;
    DragTo(s, s->At(target));
    if (c.where == Where::OnHandle)
        EXPECT_NEAR(s->HandleMiddle(), middleBefore + (target - along), 1);
    else
        EXPECT_NEAR(s->HandleMiddle(), target - 1, 1);
    // Drops the press and drag signals, so the last entry checked below comes from the release.
    shown.log.clear();
    QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, s->At(target));
    EXPECT_FALSE(s->isSliderDown());
    EXPECT_EQ(shown.log.back(), "MouseReleased");
}

// GoogleTest wants unique names of letters and digits; an inverted horizontal press on the handle
// becomes HorizontalInvertedOnHandle.
std::string CaseName(::testing::TestParamInfo<Case> const& info)
{
    static char const* const where[] = {"GrooveLeft",  "GrooveMiddle", "GrooveRight",
                                        "BeforeStart", "PastEnd",      "OnHandle"};
    std::string name = info.param.orientation == Qt::Horizontal ? "Horizontal" : "Vertical";
    if (info.param.inverted)
        name += "Inverted";
    return name + where[static_cast<int>(info.param.where)];
}

// Three slider layouts times six places give 18 cases; an inverted vertical slider is not among
// them.
std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (auto [o, inv] :
         {std::pair{Qt::Horizontal, false}, std::pair{Qt::Vertical, false}, std::pair{Qt::Horizontal, true}})
        for (Where w : {Where::GrooveLeft, Where::GrooveMiddle, Where::GrooveRight, Where::BeforeStart,
                        Where::PastEnd, Where::OnHandle})
            cases.push_back({o, inv, w});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Slider, SliderClickTable, ::testing::ValuesIn(AllCases()), CaseName);

TEST(SliderClickNGo, InvertedClickNearTheVisualStartGivesNearlyTheMaximum)
{
    Shown shown(Qt::Horizontal, true);
    QRect const groove = shown.slider->Rect(QStyle::SC_SliderGroove);
    // Inverted, the left end is the maximum: 20 pixels into a groove of about 300 costs roughly 70
    // of the 1000 steps, which stays above 900.
    QTest::mouseClick(shown.slider, Qt::LeftButton, Qt::NoModifier, shown.slider->At(groove.left() + 20));
    EXPECT_GT(shown.slider->value(), 900);
    vz_test::Screenshot("slider_inverted");
}

TEST(SliderClickNGo, RightButtonIsOnlyReleased)
{
    Shown shown(Qt::Horizontal);
    Probe* s = shown.slider;
    QRect const groove = s->Rect(QStyle::SC_SliderGroove);
    // Press and drag run from one end to nearly the other, so any reaction to the right button
    // would pull the value away from 500.
    QTest::mousePress(s, Qt::RightButton, Qt::NoModifier, s->At(groove.left() + 10));
    DragTo(s, s->At(groove.right() - 10), Qt::RightButton);
    EXPECT_EQ(s->value(), 500);
    QTest::mouseRelease(s, Qt::RightButton, Qt::NoModifier, s->At(groove.right() - 10));
    EXPECT_EQ(s->value(), 500);
    // Compares the whole log, so the press and the drag must have emitted nothing.
    EXPECT_EQ(shown.log, std::vector<std::string>{"MouseReleased"});

    // Moves with no press, mouse tracking on, are ignored too.
    s->setMouseTracking(true);
    DragTo(s, s->At(groove.left() + 30), Qt::NoButton);
    EXPECT_EQ(s->value(), 500);
}

TEST(SliderClickNGo, DoubleClickAnnouncesItselfBeforeThePress)
{
    Shown shown(Qt::Horizontal);
    Probe* s = shown.slider;
    QRect const groove = s->Rect(QStyle::SC_SliderGroove);
    // A fifth of the way along is clear of the handle, which stands near the middle at 500.
    QPoint const at = s->At(groove.left() + groove.width() / 5);
    QTest::mouseDClick(s, Qt::LeftButton, Qt::NoModifier, at);
    auto const dbl = std::find(shown.log.begin(), shown.log.end(), "MouseDoubleClicked");
    // The searches below start at this entry, so signals logged before the double-click cannot
    // satisfy them.
    ASSERT_NE(dbl, shown.log.end());
    // The double-click runs the press rules once more after its own signal.
    EXPECT_NE(std::find(dbl, shown.log.end(), "sliderMoved"), shown.log.end());
    EXPECT_NE(std::find(dbl, shown.log.end(), "MousePressed"), shown.log.end());
    EXPECT_NEAR(s->HandleMiddle(), at.x() - 1, 1);
}

} // namespace
