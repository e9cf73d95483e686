/*
 * Ties Qt sliders and spin boxes to typed parameters and checks that values travel both ways. A
 * widget edit goes through the map into the parameter, scaled from the widget range to the
 * parameter's own range, and a parameter change reaches bound widgets through an on-change
 * listener. The fixture's tests share one float parameter and count its announcements, so an edit
 * that bounces back shows up as an extra count. The later tests use the map and the update
 * functions directly, with no listener in between. Widgets are created throughout, so a
 * QApplication must exist before these tests run.
 */
#include "common/qt/parameters_ptr_map.h"

#include "common/qt/parameter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QObject>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Exposes how many connections leave the widget's valueChanged(int).
class CountingSlider : public QSlider
{
public:
    // receivers() is protected in QObject, hence the subclass. It matches the signal by its
    // signature text, so the string must stay exactly valueChanged(int).
    int ValueChangedReceivers() const { return receivers(SIGNAL(valueChanged(int))); }
};

class CountingSpinBox : public QSpinBox
{
public:
    int ValueChangedReceivers() const { return receivers(SIGNAL(valueChanged(int))); }
};

// Members are destroyed in reverse order, so the map and both widgets go before param, and param
// goes before the variable whose address it holds.
class BindingTest : public ::testing::Test
{
protected:
    BindingTest()
        : param(&target, 1, "TestIds::SPEED", 0.257f, 0, 1)
    {
        // The listener is added in the constructor body, when announced has already been
        // initialised, although it is declared after param.
        param.GetOnChangeCallbacks().Add([this](Parameter*) { ++announced; });
    }

    float target = 0;
    ParameterFloat param;
    int announced = 0;
    CountingSlider slider;
    CountingSpinBox spin;
    ParametersPtrMap map;
};

TEST_F(BindingTest, WidgetsShowValueAndEditItWithoutEcho)
{
    // 0.257 on the widget range 0 to 100 is 25.7, which both widgets show rounded as 26.
    setup_slider_spinbox_param(&slider, &spin, &param, 0, 100, &map);
    EXPECT_EQ(announced, 1); // the new widget range is announced once
    EXPECT_EQ(slider.value(), 26);
    EXPECT_EQ(spin.value(), 26);
    EXPECT_EQ(slider.maximum(), 100);
    EXPECT_EQ(spin.maximum(), 100);
    EXPECT_EQ(map.GetParameter(&slider), &param);
    EXPECT_EQ(map.GetParameter(&spin), &param);
    EXPECT_EQ(map.GetWidgets(&param).size(), 2u);

    // The panel's slot: spin box value into the parameter.
    QObject::connect(&spin, QOverload<int>::of(&QSpinBox::valueChanged),
                     [this](int v) { map.SetFromWidget(&spin, v); });
    announced = 0;
    // Two receivers react here: the link moves the slider to 40, and the slot above stores 40 /
    // 100 = 0.4. One announcement in total means that the listener's update of the widgets did not
    // come back as a second edit.
    spin.setValue(40);
    EXPECT_FLOAT_EQ(param.GetValue(), 0.4f);
    EXPECT_EQ(slider.value(), 40);
    EXPECT_EQ(announced, 1);

    // A change in the engine moves both widgets.
    param.SetOutputValue(0.7f);
    // The spin box moves to 70 with the panel's slot still connected. A count of 2 rather than 3
    // shows that this move was not written back as a new edit.
    EXPECT_EQ(slider.value(), 70);
    EXPECT_EQ(spin.value(), 70);
    EXPECT_EQ(announced, 2);
    EXPECT_FLOAT_EQ(param.GetValue(), 0.7f);
}

TEST_F(BindingTest, WorkerThreadChangeLeavesWidgetsAlone)
{
    setup_slider_spinbox_param(&slider, &spin, &param, 0, 100, &map);
    announced = 0;
    // Widgets may be touched on the GUI thread only, so a change made on another thread has to
    // leave them at 26. The join makes reading announced from this thread well defined.
    std::thread worker([this] { param.SetOutputValue(0.9f); });
    worker.join();
    EXPECT_EQ(announced, 1); // the listener ran, on the worker
    EXPECT_EQ(slider.value(), 26);
    EXPECT_EQ(spin.value(), 26);
}

TEST_F(BindingTest, LinkingTwiceLeavesOneConnectionEachWay)
{
    // The arguments after the widgets are minimum, maximum and value. The second call must replace
    // the first link: a duplicate would leave two receivers on each signal.
    link_slider_spinbox(&slider, &spin, 0, 10, 3);
    link_slider_spinbox(&slider, &spin, 0, 20, 5);
    EXPECT_EQ(slider.ValueChangedReceivers(), 1);
    EXPECT_EQ(spin.ValueChangedReceivers(), 1);
    EXPECT_EQ(spin.maximum(), 20);
    slider.setValue(7);
    EXPECT_EQ(spin.value(), 7);
    spin.setValue(9);
    EXPECT_EQ(slider.value(), 9);

    // Binding to a parameter twice still leaves one link each way.
    setup_slider_spinbox_param(&slider, &spin, &param, 0, 100, &map);
    setup_slider_spinbox_param(&slider, &spin, &param, 0, 100, &map);
    EXPECT_EQ(slider.ValueChangedReceivers(), 1);
    EXPECT_EQ(spin.ValueChangedReceivers(), 1);
    EXPECT_EQ(map.GetWidgets(&param).size(), 2u);
}

TEST_F(BindingTest, LinkWithOneWidgetConnectsNothing)
{
    // A null partner is accepted. The remaining widget still gets its range 5 to 50 and its value
    // 12, but there is nothing to link it to.
    link_slider_spinbox(&slider, nullptr, 5, 50, 12);
    EXPECT_EQ(slider.minimum(), 5);
    EXPECT_EQ(slider.maximum(), 50);
    EXPECT_EQ(slider.value(), 12);
    EXPECT_EQ(slider.ValueChangedReceivers(), 0);
}

TEST_F(BindingTest, NonNumericParameterThrowsAndChangesNothing)
{
    bool bt = false;
    ParameterBool flag(&bt, 2, "TestIds::VISIBLE", true);
    // A range and value unlike those passed to the setup make a partial change visible: had the
    // range been applied before the type check, the maximum would be 100 instead of 99.
    slider.setRange(0, 99);
    slider.setValue(5);
    try {
        setup_slider_spinbox_param(&slider, &spin, &flag, 0, 100, &map);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "setup_slider_spinbox_param(): Invalid parameter type! Numeric type expected!");
    }
    // The overload without a range must refuse the type too. The checks after it cover both calls:
    // no new range or value, no link, no map entry and no listener.
    EXPECT_THROW(setup_slider_spinbox_param(&slider, &spin, &flag, &map), std::runtime_error);
    EXPECT_EQ(slider.maximum(), 99);
    EXPECT_EQ(slider.value(), 5);
    EXPECT_EQ(slider.ValueChangedReceivers(), 0);
    EXPECT_EQ(map.GetParameter(&slider), nullptr);
    EXPECT_EQ(map.GetParameter(&spin), nullptr);
    EXPECT_EQ(flag.GetOnChangeCallbacksTyped().Size(), 0u);
}

TEST_F(BindingTest, SetupWithoutRangeUsesParameterRangeAndRegistersNothing)
{
    int it = 0;
    ParameterInt count(&it, 3, "TestIds::COUNT", 150, 1, 300);
    // The range is set before the listener is added, so its announcement cannot count in heard.
    // Mapping 150 linearly from 1..300 to 0.9..300.7 gives about 150.3, shown as 150, while the
    // truncated range 0..300 would give 149.5 at most.
    count.SetWidgetRange(0.9f, 300.7f);
    int heard = 0;
    count.GetOnChangeCallbacks().Add([&](Parameter*) { ++heard; });

    setup_slider_spinbox_param(&slider, &spin, &count, &map);
    EXPECT_EQ(spin.minimum(), 0); // bounds truncated
    EXPECT_EQ(spin.maximum(), 300);
    EXPECT_EQ(slider.maximum(), 300);
    EXPECT_EQ(spin.value(), 150);
    // This overload enters the spin box in the map but not the slider, and adds no listener. The
    // slider follows through its link to the spin box.
    EXPECT_EQ(map.GetParameter(&spin), &count);
    EXPECT_EQ(map.GetParameter(&slider), nullptr);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(count.GetOnChangeCallbacksTyped().Size(), 0u);
    EXPECT_EQ(slider.ValueChangedReceivers(), 1);
}

TEST_F(BindingTest, ParameterOutlivingItsWidgetsIsSafe)
{
    // Plain heap widgets without a parent, so that the test can delete them while param and its
    // binding listener are still alive. The null map means that nothing is registered.
    auto* ownSlider = new QSlider;
    auto* ownSpin = new QSpinBox;
    setup_slider_spinbox_param(ownSlider, ownSpin, &param, 0, 100, nullptr);
    delete ownSlider;
    delete ownSpin;
    param.SetOutputValue(0.8f); // the binding listener must not touch the dead widgets
    EXPECT_FLOAT_EQ(param.GetValue(), 0.8f);
}

TEST(ParametersPtrMap, SetRebindsAndAddKeepsFormerListing)
{
    float a = 0, b = 0;
    ParameterFloat pa(&a, 1, "T::A", 0, 0, 1);
    ParameterFloat pb(&b, 2, "T::B", 0, 0, 1);
    QSpinBox w1, w2;
    ParametersPtrMap map;

    map.Add(&w1, &pa);
    // Set moves the widget: it disappears from the list of pa and appears under pb.
    map.Set(&w1, &pb);
    EXPECT_EQ(map.GetParameter(&w1), &pb);
    EXPECT_TRUE(map.GetWidgets(&pa).empty());
    EXPECT_EQ(map.GetWidgets(&pb), (std::vector<QObject*>{&w1}));

    map.Add(&w2, &pa);
    // Add on a widget that is already bound changes what GetParameter returns but leaves the
    // widget in the list of pa, so w2 is now listed under both parameters. Use Set when the old
    // listing has to go.
    map.Add(&w2, &pb);
    EXPECT_EQ(map.GetParameter(&w2), &pb);
    EXPECT_EQ(map.GetWidgets(&pa), (std::vector<QObject*>{&w2}));
    EXPECT_EQ(map.GetWidgets(&pb).size(), 2u);

    map.Clear();
    EXPECT_EQ(map.GetParameter(&w1), nullptr);
    EXPECT_TRUE(map.GetWidgets(&pb).empty());
}

TEST(ParametersPtrMap, SetFromWidgetByType)
{
    int it = 0;
    bool bt = false;
    ParameterInt count(&it, 1, "T::I", 0, 0, 2);
    // Widget values 0 to 4 stand for parameter values 0 to 2, so one widget step is half a unit.
    // Widget value 3 gives 3 / 4 * 2 = 1.5, stored as 2.
    count.SetWidgetRange(0, 4);
    ParameterBool flag(&bt, 2, "T::B", false);
    QSpinBox countSpin, unbound;
    QCheckBox flagBox;
    ParametersPtrMap map;
    map.Add(&countSpin, &count);
    map.Add(&flagBox, &flag);

    map.SetFromWidget(&countSpin, 3); // 1.5 rounds away from zero
    EXPECT_EQ(count.GetValue(), 2);
    map.SetIntFromWidget(&countSpin, 1); // 0.5
    EXPECT_EQ(count.GetValue(), 1);
    map.SetBoolFromWidget(&flagBox, true);
    EXPECT_TRUE(flag.GetValue());
    try {
        // A numeric setter on a widget bound to a bool parameter throws, unlike the type-specific
        // setters further down, which ignore a mismatch.
        map.SetFromWidget(&flagBox, 1);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "ParametersPtrMap: Invalid parameter type! Number type expected!");
    }
    // Unbound widgets and mismatched setters change nothing.
    map.SetFromWidget(&unbound, 4);
    // Had they been applied, 4 would have stored 2 and false would have stored 0, so the unchanged
    // 1 rules out both.
    map.SetFloatFromWidget(&countSpin, 4);
    map.SetBoolFromWidget(&countSpin, false);
    EXPECT_EQ(count.GetValue(), 1);
}

TEST(ParametersPtrMap, UpdateWidgetsFromParam)
{
    bool bt = false;
    ParameterBool flag(&bt, 1, "T::B", true);
    QCheckBox check;
    QPushButton button;
    // A push button that is not checkable ignores setChecked(), so the check on it below would
    // fail without this.
    button.setCheckable(true);
    float ft = 0;
    ParameterFloat speed(&ft, 2, "T::F", 0.25f, 0, 1);
    // 0.25 of the widget range 0 to 200 is 50. The widgets get the same range by hand, because the
    // update functions are relied on here for the value alone.
    speed.SetWidgetRange(0, 200);
    QSlider slider;
    slider.setRange(0, 200);
    QSpinBox spin;
    spin.setRange(0, 200);
    QCheckBox stray; // a widget kind the numeric update skips
    ParametersPtrMap map;
    map.Add(&check, &flag);
    map.Add(&button, &flag);
    map.Add(&slider, &speed);
    map.Add(&spin, &speed);
    map.Add(&stray, &speed);

    update_widgets_from_param(&flag, &map);
    EXPECT_TRUE(check.isChecked());
    EXPECT_TRUE(button.isChecked());
    update_widgets_from_param(&speed, &map);
    EXPECT_EQ(slider.value(), 50);
    EXPECT_EQ(spin.value(), 50);
    EXPECT_FALSE(stray.isChecked());

    speed.SetOutputValue(0.5f);
    // This variant takes the widgets directly instead of looking them up in a map.
    update_slider_spinbox_from_param(&slider, &spin, &speed);
    EXPECT_EQ(slider.value(), 100);
    EXPECT_EQ(spin.value(), 100);

    int mt = 0;
    ParameterEnumTarget<int> mode(&mt, 3, "T::E", 1);
    // mode has no widget in the map, so the exception comes from its type and not from a widget
    // that fails to fit.
    EXPECT_THROW(update_widgets_from_param(&mode, &map), std::runtime_error);
    EXPECT_THROW(update_slider_spinbox_from_param(&slider, &spin, &flag), std::runtime_error);
}

} // namespace
