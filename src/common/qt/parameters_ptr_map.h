#pragma once

// Binding of panel widgets to parameters, both ways. Widget code: engine headers
// must not include this one.

#include <unordered_map>
#include <vector>

class Parameter;
class QAbstractSlider;
class QObject;
class QSpinBox;

// Which parameter each widget edits, and which widgets show each parameter.
// Owns neither. Used on the GUI thread only.
class ParametersPtrMap
{
public:
    // Binds the widget to the parameter. A widget bound before also stays listed
    // under its former parameter; use Set to rebind.
    void Add(QObject* widget, Parameter* parameter);
    // Rebinds: the widget leaves its former parameter's list first.
    void Set(QObject* widget, Parameter* parameter);
    // The parameter bound to the widget, or null when it is not bound.
    Parameter* GetParameter(QObject* widget) const;
    // Every widget bound to the parameter; empty when none.
    std::vector<QObject*> GetWidgets(Parameter* parameter) const;
    void Clear();

    // Widget value to the bound parameter, mapped through its widget range. A widget
    // that is not bound, or bound to a parameter of another class, changes nothing.
    void SetFloatFromWidget(QObject* widget, float value);
    void SetIntFromWidget(QObject* widget, int value);
    void SetBoolFromWidget(QObject* widget, bool value);
    // By the bound parameter's type; throws std::runtime_error when it is not numeric.
    void SetFromWidget(QObject* widget, int value);

private:
    std::unordered_map<QObject*, Parameter*> mWidgetToParameter;
    std::unordered_multimap<Parameter*, QObject*> mParameterToWidgets;
};

// Binds a slider and spin-box pair to a numeric parameter with the widget range
// (min, max): announces the parameter once, links the pair and registers a listener
// that moves both widgets, with their signals blocked, on every announced change; a
// change made on another thread is shown later on the GUI thread (newest value only). The
// map may be null. Throws std::runtime_error, changing nothing, for a parameter
// that is not numeric.
void setup_slider_spinbox_param(QAbstractSlider* slider, QSpinBox* spinBox, Parameter* parameter, int min,
                                int max, ParametersPtrMap* map);
// The same over the parameter's own widget range, without listener or
// announcement; binds the spin box (else the slider) in the map, which must be
// given when a widget is.
void setup_slider_spinbox_param(QAbstractSlider* slider, QSpinBox* spinBox, Parameter* parameter,
                                ParametersPtrMap* map);
// Sets range and value of each given widget, then links the pair both ways,
// replacing any earlier connection between them.
void link_slider_spinbox(QAbstractSlider* slider, QSpinBox* spinBox, int min, int max, int value);
// Shows the parameter's value in every widget bound to it (GUI thread only; does
// nothing elsewhere). Throws std::runtime_error for a type other than INT, FLOAT, BOOL.
void update_widgets_from_param(Parameter* parameter, ParametersPtrMap* map);
// Shows a numeric parameter's value in the pair (GUI thread only).
void update_slider_spinbox_from_param(QAbstractSlider* slider, QSpinBox* spinBox, Parameter* parameter);
