/*
 * Carries values between panel widgets and the parameters they edit. An edit enters through
 * ParametersPtrMap, which looks up the widget and hands its value to the bound parameter to store
 * and announce. For a pair set up with a listener, the announcement returns through a PairUpdater,
 * which moves slider and spin box with signals blocked, so the round trip ends there. The two maps
 * mirror each other and must change together. Slider and spin box also drive each other directly
 * once link_slider_spinbox has joined them.
 */
#include "common/qt/parameters_ptr_map.h"

#include "common/qt/if_alive.h"
#include "common/qt/numeric.h"
#include "common/qt/parameter.h"
#include "common/qt/qt_helpers.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

char const* const kInvalidNumberType = "ParametersPtrMap: Invalid parameter type! Number type expected!";
char const* const kInvalidSetupType =
    "setup_slider_spinbox_param(): Invalid parameter type! Numeric type expected!";

// The widget position: the value in the widget range, rounded half away from zero.
int widget_position(ParameterInt const* p)
{
    // Rounding comes first because truncation alone would drop the fraction and show 25.6 as 25.
    return to_int_truncated(std::round(p->GetInputValue()));
}

int widget_position(ParameterFloat const* p)
{
    // With widget range 0 to 100 over value range 0 to 1, a value of 0.256 gives 25.6 and so
    // position 26.
    return to_int_truncated(std::round(p->GetInputValue()));
}

// Position of a numeric parameter; false for any other.
bool numeric_widget_position(Parameter* parameter, int& position)
{
    if (auto* pi = dynamic_cast<ParameterInt*>(parameter)) {
        position = widget_position(pi);
        return true;
    }
    if (auto* pf = dynamic_cast<ParameterFloat*>(parameter)) {
        position = widget_position(pf);
        return true;
    }
    return false;
}

// Moves both widgets of a pair to the position, each explicitly and with its signals
// blocked: showing a value never writes it back at the widget's resolution. The pointers
// are guarded because the parameter may outlive its panel.
//
// Widgets are touched on the GUI thread only. A change made on another thread (the stroke
// re-render applies pen pressure) is kept as its position and shown later on the GUI
// thread; while one showing is pending, newer positions replace the kept one.
struct PairUpdater
{
    struct Pending
    {
        std::atomic<int> position{0};
        std::atomic<bool> posted{false};
    };

    QPointer<QAbstractSlider> slider;
    QPointer<QSpinBox> spinBox;
    std::shared_ptr<Pending> pending = std::make_shared<Pending>();

    void Show(int position) const
    {
        if (slider) {
            // If 0.256 is shown as 26 and the signal got out, a handler could send 26 back and
            // turn the value into 0.26. Blocking also silences the link to the spin box, which is
            // why that is set separately below.
            QSignalBlocker block(slider.data());
            slider->setValue(position);
        }
        if (spinBox) {
            QSignalBlocker block(spinBox.data());
            spinBox->setValue(position);
        }
    }

    void ShowOnGuiThread(int position) const
    {
        if (is_gui_thread()) {
            Show(position);
            return;
        }
        // Stored before posted is tested, so a showing already queued picks it up: 10, 12 and 15
        // arriving before the GUI thread runs cause one showing, at 15.
        pending->position.store(position);
        if (pending->posted.exchange(true))
            return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // The queued call owns a copy, since the listener holding this updater may be gone by
        // then. The copy shares pending, and its QPointers turn null if the widgets are deleted
        // meanwhile.
        PairUpdater const self = *this;
        post_queued(app, [self] {
            // Cleared before the position is read, so a change arriving after the read posts a new
            // showing. In the opposite order, a position stored between the two steps would stay
            // unshown until a later change.
            self.pending->posted.store(false);
            self.Show(self.pending->position.load());
        });
    }
};

} // namespace

// --- ParametersPtrMap -----------------------------------------------------------------

void ParametersPtrMap::Add(QObject* widget, Parameter* parameter)
{
    mWidgetToParameter[widget] = parameter;
    // The multimap would accept the same pair twice, and GetWidgets would then return the widget
    // twice, so an existing entry ends the call.
    auto range = mParameterToWidgets.equal_range(parameter);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == widget)
            return;
    }
    mParameterToWidgets.emplace(parameter, widget);
}

void ParametersPtrMap::Set(QObject* widget, Parameter* parameter)
{
    // Add overwrites only the forward entry, so the reverse one is removed first, while
    // mWidgetToParameter still tells which parameter the widget was listed under.
    auto bound = mWidgetToParameter.find(widget);
    if (bound != mWidgetToParameter.end()) {
        auto range = mParameterToWidgets.equal_range(bound->second);
        for (auto it = range.first; it != range.second;) {
            if (it->second == widget)
                it = mParameterToWidgets.erase(it);
            else
                ++it;
        }
    }
    Add(widget, parameter);
}

Parameter* ParametersPtrMap::GetParameter(QObject* widget) const
{
    auto it = mWidgetToParameter.find(widget);
    return it == mWidgetToParameter.end() ? nullptr : it->second;
}

std::vector<QObject*> ParametersPtrMap::GetWidgets(Parameter* parameter) const
{
    std::vector<QObject*> widgets;
    auto range = mParameterToWidgets.equal_range(parameter);
    for (auto it = range.first; it != range.second; ++it)
        widgets.push_back(it->second);
    return widgets;
}

void ParametersPtrMap::Clear()
{
    mWidgetToParameter.clear();
    mParameterToWidgets.clear();
}

void ParametersPtrMap::SetFloatFromWidget(QObject* widget, float value)
{
    // A dynamic_cast of null gives null, so an unbound widget ends here just like one bound to
    // another class.
    if (auto* p = dynamic_cast<ParameterFloat*>(GetParameter(widget)))
        p->SetInputValue(value);
}

void ParametersPtrMap::SetIntFromWidget(QObject* widget, int value)
{
    if (auto* p = dynamic_cast<ParameterInt*>(GetParameter(widget)))
        p->SetInputValue(static_cast<float>(value));
}

void ParametersPtrMap::SetBoolFromWidget(QObject* widget, bool value)
{
    if (auto* p = dynamic_cast<ParameterBool*>(GetParameter(widget)))
        p->SetValue(value);
}

void ParametersPtrMap::SetFromWidget(QObject* widget, int value)
{
    // An unbound widget is ignored silently; only a bound parameter that is neither int nor float
    // reaches the throw.
    Parameter* parameter = GetParameter(widget);
    if (!parameter)
        return;
    if (dynamic_cast<ParameterInt*>(parameter))
        SetIntFromWidget(widget, value);
    else if (dynamic_cast<ParameterFloat*>(parameter))
        SetFloatFromWidget(widget, static_cast<float>(value));
    else
        throw std::runtime_error(kInvalidNumberType);
}

// --- Free functions -------------------------------------------------------------------

void setup_slider_spinbox_param(QAbstractSlider* slider, QSpinBox* spinBox, Parameter* parameter, int min,
                                int max, ParametersPtrMap* map)
{
    auto* pi = dynamic_cast<ParameterInt*>(parameter);
    auto* pf = dynamic_cast<ParameterFloat*>(parameter);
    if (!pi && !pf)
        throw std::runtime_error(kInvalidSetupType);

    const PairUpdater updater{slider, spinBox};
    if (pi) {
        // The range is set first because widget_position maps through it: a value of 5 in 0 to 10
        // sits at 5 on a widget range of 0 to 10, but at 50 on 0 to 100.
        pi->SetWidgetRange(static_cast<float>(min), static_cast<float>(max));
        // Tell every listener of the new range, whether or not the value moved.
        pi->GetOnChangeCallbacks().Process(pi);
        // ProcessOnChange would not do here, as it stays silent while the value is close to the
        // one last announced.
        pi->GetOnChangeCallbacksTyped().Process(pi);
        link_slider_spinbox(slider, spinBox, min, max, widget_position(pi));
        pi->AddOnChangeCallback([updater](ParameterInt* p) { updater.ShowOnGuiThread(widget_position(p)); });
    } else {
        pf->SetWidgetRange(static_cast<float>(min), static_cast<float>(max));
        pf->GetOnChangeCallbacks().Process(pf);
        pf->GetOnChangeCallbacksTyped().Process(pf);
        link_slider_spinbox(slider, spinBox, min, max, widget_position(pf));
        pf->AddOnChangeCallback(
            [updater](ParameterFloat* p) { updater.ShowOnGuiThread(widget_position(p)); });
    }

    if (map) {
        if (slider)
            map->Add(slider, parameter);
        if (spinBox)
            map->Add(spinBox, parameter);
    }
}

void setup_slider_spinbox_param(QAbstractSlider* slider, QSpinBox* spinBox, Parameter* parameter,
                                ParametersPtrMap* map)
{
    int min = 0;
    int max = 0;
    int value = 0;
    if (auto* pi = dynamic_cast<ParameterInt*>(parameter)) {
        min = to_int_truncated(pi->GetWidgetMin());
        max = to_int_truncated(pi->GetWidgetMax());
        value = widget_position(pi);
    } else if (auto* pf = dynamic_cast<ParameterFloat*>(parameter)) {
        min = to_int_truncated(pf->GetWidgetMin());
        max = to_int_truncated(pf->GetWidgetMax());
        value = widget_position(pf);
    } else {
        throw std::runtime_error(kInvalidSetupType);
    }

    if (!slider && !spinBox)
        return;
    // Bound before linking, so a valueChanged handler that runs during link_slider_spinbox already
    // finds this parameter. The spin box alone is enough for a pair, because the link passes
    // slider moves on to it.
    if (map) {
        if (spinBox)
            map->Set(spinBox, parameter);
        else
            map->Set(slider, parameter);
    }
    link_slider_spinbox(slider, spinBox, min, max, value);
}

void link_slider_spinbox(QAbstractSlider* slider, QSpinBox* spinBox, int min, int max, int value)
{
    if (slider) {
        // The range must precede the value, since setValue clamps to the current range: on a new
        // slider, which ends at 99, a value of 150 would stop at 99.
        slider->setMinimum(min);
        slider->setMaximum(max);
        slider->setValue(value);
    }
    if (spinBox) {
        spinBox->setMinimum(min);
        spinBox->setMaximum(max);
        spinBox->setValue(value);
    }
    if (slider && spinBox) {
        // Exactly one link each way, however often the pair is linked.
        QObject::disconnect(slider, nullptr, spinBox, nullptr);
        QObject::disconnect(spinBox, nullptr, slider, nullptr);
        // The two-way link does not loop, because setValue emits nothing when the value is already
        // the current one.
        QObject::connect(slider, &QAbstractSlider::valueChanged, spinBox, &QSpinBox::setValue);
        QObject::connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), slider,
                         &QAbstractSlider::setValue);
    }
}

void update_widgets_from_param(Parameter* parameter, ParametersPtrMap* map)
{
    // Off the GUI thread the call returns before the type check, so a wrong type does not throw
    // there.
    if (!is_gui_thread())
        return;
    int shown = 0;
    auto const* pb = dynamic_cast<ParameterBool*>(parameter);
    if (pb)
        shown = pb->GetValue() ? 1 : 0;
    else if (!numeric_widget_position(parameter, shown))
        throw std::runtime_error(kInvalidNumberType);
    if (!map)
        return;

    for (QObject* widget : map->GetWidgets(parameter)) {
        if (pb) {
            if (auto* check = qobject_cast<QCheckBox*>(widget))
                check->setChecked(shown != 0);
            else if (auto* button = qobject_cast<QPushButton*>(widget))
                button->setChecked(shown != 0);
        } else {
            // Signals stay live here, unlike in PairUpdater::Show, so a linked partner and other
            // valueChanged handlers react when the position really changes.
            if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
                slider->setValue(shown);
            else if (auto* spin = qobject_cast<QSpinBox*>(widget))
                spin->setValue(shown);
        }
    }
}

void update_slider_spinbox_from_param(QAbstractSlider* slider, QSpinBox* spinBox, Parameter* parameter)
{
    if (!is_gui_thread())
        return;
    int position = 0;
    if (!numeric_widget_position(parameter, position))
        throw std::runtime_error(kInvalidNumberType);
    PairUpdater{slider, spinBox}.Show(position);
}
