#pragma once

#include "common/qt/callbacks.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <typeinfo>

// The type code of a parameter.
namespace ParameterType {
enum Enum
{
    INT = 0,
    FLOAT = 1,
    BOOL = 2,
    ENUM = 3,
    STRING = 4
};
}

// A named, typed, observable setting bound to an engine variable (its target).
//
// The value changes at any time; the owner copies it into the target only at its
// safe point with UpdateTargetVar. Changes are announced by ProcessOnChange:
// first the general listeners, then the type's own ones. A numeric parameter
// stays silent while its value is within half a widget unit of the value last
// announced, so a widget and its parameter do not echo each other.
//
// Operations taking another parameter expect one of the same class and ignore
// any other. A parameter never owns its target.
class Parameter
{
public:
    Parameter(int id, int type, std::string name);
    virtual ~Parameter();

    virtual Parameter* Clone() const = 0;
    // Whether the value differs from the target's content.
    virtual bool Changed() const;
    // Writes the value into the target when Changed; returns whether it did.
    virtual bool UpdateTargetVar();
    virtual void CopyValueFrom(Parameter* other);
    virtual void ClearOnChangeCallbacks();
    virtual void ProcessOnChange();
    // The value last announced becomes the target's content.
    virtual void ResetOnChange();
    // As CopyValueFrom, and a numeric parameter also takes the other's ranges and step.
    virtual void SetValueFrom(Parameter* other);
    virtual bool HasSameValueAs(Parameter const* other) const;
    // Locale-independent text form, as stored in artwork files.
    virtual std::string ValueToString() const;
    // Reads the text form; false (value kept, nothing announced) when nothing could be read.
    virtual bool ValueFromString(std::string const& text);

    int GetId() const { return mId; }
    int GetType() const { return mType; }
    std::string const& GetName() const { return mName; }

    // The general listeners. Listeners appended here directly are not called at once.
    Callbacks<Parameter*>& GetOnChangeCallbacks() { return mOnChangeCallbacks; }

protected:
    Parameter(Parameter const&) = default;
    Parameter& operator=(Parameter const&) = delete;

private:
    int mId;
    int mType;
    std::string mName;
    Callbacks<Parameter*> mOnChangeCallbacks;
};

// Debug print: id, name, type name and the fields of the parameter's kind.
std::ostream& operator<<(std::ostream& os, Parameter const& parameter);

// What every concrete parameter keeps: its value, the value last announced and the
// listeners that take the concrete class. The operations given here treat the value as a
// whole (any difference is announced, another parameter's value is taken as it is); a
// kind with ranges overrides them.
template <class Derived, class T>
class ParameterTyped : public Parameter
{
public:
    // Scalars by copy, anything larger by reference.
    using ValueRef = std::conditional_t<std::is_scalar<T>::value, T, T const&>;

    void CopyValueFrom(Parameter* other) override;
    void ClearOnChangeCallbacks() override;
    void ProcessOnChange() override;
    void SetValueFrom(Parameter* other) override;
    bool HasSameValueAs(Parameter const* other) const override;

    ValueRef GetValue() const { return mValue; }
    ValueRef GetValueOnChange() const { return mValueOnChange; }

    // Appends the listener, then calls it once with this parameter.
    void AddOnChangeCallback(std::function<void(Derived*)> listener);
    Callbacks<Derived*>& GetOnChangeCallbacksTyped() { return mOnChangeCallbacksTyped; }

protected:
    ParameterTyped(int id, int type, std::string name, T const& value);
    ParameterTyped(ParameterTyped const&) = default;

    // Stores the value, then announces it. Public in the kinds without ranges.
    void SetValue(T value);
    // The value becomes the one announced; then the general listeners run, then the typed ones.
    void Announce();

    T mValue;
    T mValueOnChange;

private:
    Callbacks<Derived*> mOnChangeCallbacksTyped;
};

// A parameter bound to a variable of its own value type, its target; the constructor
// writes the value to the target at once.
template <class Derived, class T>
class ParameterBound : public ParameterTyped<Derived, T>
{
public:
    using typename ParameterTyped<Derived, T>::ValueRef;

    bool Changed() const override;
    bool UpdateTargetVar() override;
    void ResetOnChange() override;

    T* GetTarget() const { return mpTarget; }
    ValueRef GetTargetValue() const { return *mpTarget; }

protected:
    ParameterBound(T* target, int id, int type, std::string name, T value);
    ParameterBound(ParameterBound const&) = default;

private:
    T* mpTarget;
};

// A number shown on a widget: the widget range maps linearly onto the value range.
// Values taken from another parameter go through Derived::SetOutputValue(float), so they
// are clamped and converted as any value set from outside.
template <class Derived, class T>
class ParameterNumeric : public ParameterBound<Derived, T>
{
public:
    void CopyValueFrom(Parameter* other) override;
    void ProcessOnChange() override;
    void SetValueFrom(Parameter* other) override;
    bool HasSameValueAs(Parameter const* other) const override;

    // The value mapped into the widget range and clamped (not rounded).
    float GetInputValue() const;

    float GetWidgetMin() const { return mWidgetMin; }
    float GetWidgetMax() const { return mWidgetMax; }
    float GetValueMin() const { return mValueMin; }
    float GetValueMax() const { return mValueMax; }
    float GetStep() const { return mStep; }
    void SetWidgetRange(float min, float max);

protected:
    // Widget range and value range are both (min, max), step 1.
    ParameterNumeric(T* target, int id, int type, std::string name, T value, float min, float max);
    ParameterNumeric(ParameterNumeric const&) = default;

    float mWidgetMin;
    float mWidgetMax;
    float mValueMin;
    float mValueMax;
    float mStep;
};

class ParameterFloat : public ParameterNumeric<ParameterFloat, float>
{
public:
    ParameterFloat(float* target, int id, std::string name, float value, float min, float max);

    ParameterFloat* Clone() const override;
    std::string ValueToString() const override;
    bool ValueFromString(std::string const& text) override;

    // Value clamped to the value range, then announced.
    void SetOutputValue(float value);
    // A widget value mapped into the value range and clamped, then announced.
    void SetInputValue(float widgetValue);

protected:
    ParameterFloat(ParameterFloat const&) = default;
};

class ParameterInt : public ParameterNumeric<ParameterInt, int>
{
public:
    // As ParameterFloat; the bounds and the step are kept as floats.
    ParameterInt(int* target, int id, std::string name, int value, int min, int max);

    ParameterInt* Clone() const override;
    std::string ValueToString() const override;
    bool ValueFromString(std::string const& text) override;

    // Value clamped to the value range and truncated, then announced.
    void SetOutputValue(float value);
    // A widget value mapped into the value range, clamped and rounded half away
    // from zero, then announced.
    void SetInputValue(float widgetValue);

protected:
    ParameterInt(ParameterInt const&) = default;
};

class ParameterBool : public ParameterBound<ParameterBool, bool>
{
public:
    ParameterBool(bool* target, int id, std::string name, bool value);

    ParameterBool* Clone() const override;
    std::string ValueToString() const override;
    bool ValueFromString(std::string const& text) override;

    using ParameterTyped::SetValue;

protected:
    ParameterBool(ParameterBool const&) = default;
};

// An enumeration value without a target; ParameterEnumTarget<E> binds it to an E.
class ParameterEnum : public ParameterTyped<ParameterEnum, int>
{
public:
    ParameterEnum(int id, std::string name, int value);

    ParameterEnum* Clone() const override;
    bool Changed() const override;
    bool UpdateTargetVar() override;
    std::string ValueToString() const override;
    // Reads an integer and stores it without checking it against the enumeration.
    bool ValueFromString(std::string const& text) override;
    // Whether the target's enumeration is the one described by t.
    virtual bool IsEnum(std::type_info const& t) const;

    using ParameterTyped::SetValue;

protected:
    ParameterEnum(ParameterEnum const&) = default;
};

// Whether an E can hold every int that the text form may bring (ValueFromString stores
// any int unchecked): int itself, or an enumeration whose underlying type is fixed to
// int. An enumeration without a fixed underlying type has a narrower range, and
// storing a value beyond it is undefined. E{0} compiles only for fixed enumerations.
template <class E, class = void>
struct ParameterEnumFixedToInt : std::false_type
{};
template <class E>
struct ParameterEnumFixedToInt<E, std::void_t<decltype(E{0}), std::enable_if_t<std::is_enum<E>::value>>>
    : std::is_same<std::underlying_type_t<E>, int>
{};
template <class E>
struct ParameterEnumHoldsAnyInt
    : std::integral_constant<bool, std::is_same<E, int>::value || ParameterEnumFixedToInt<E>::value>
{};

template <class E>
class ParameterEnumTarget : public ParameterEnum
{
    static_assert(ParameterEnumHoldsAnyInt<E>::value,
                  "ParameterEnumTarget needs int or an enumeration with underlying type fixed to int "
                  "(enum Enum : int), since values read from text are stored unchecked");

public:
    ParameterEnumTarget(E* target, int id, std::string name, E value)
        : ParameterEnum(id, std::move(name), static_cast<int>(value))
        , mpTarget(target)
    {
        *mpTarget = value;
    }

    ParameterEnumTarget* Clone() const override { return new ParameterEnumTarget(*this); }

    bool Changed() const override { return mValue != static_cast<int>(*mpTarget); }

    bool UpdateTargetVar() override
    {
        if (!Changed())
            return false;
        *mpTarget = static_cast<E>(mValue);
        return true;
    }

    void ResetOnChange() override { mValueOnChange = static_cast<int>(*mpTarget); }

    // Only a parameter over the same enumeration is taken.
    void CopyValueFrom(Parameter* other) override
    {
        if (dynamic_cast<ParameterEnumTarget const*>(other))
            ParameterEnum::CopyValueFrom(other);
    }

    void SetValueFrom(Parameter* other) override
    {
        if (dynamic_cast<ParameterEnumTarget const*>(other))
            ParameterEnum::SetValueFrom(other);
    }

    bool HasSameValueAs(Parameter const* other) const override
    {
        return dynamic_cast<ParameterEnumTarget const*>(other) && ParameterEnum::HasSameValueAs(other);
    }

    bool IsEnum(std::type_info const& t) const override { return t == typeid(E); }

    E* GetTarget() const { return mpTarget; }
    E GetTargetValue() const { return *mpTarget; }

protected:
    ParameterEnumTarget(ParameterEnumTarget const&) = default;

private:
    E* mpTarget;
};

// A text value.
class ParameterString : public ParameterBound<ParameterString, std::string>
{
public:
    ParameterString(std::string* target, int id, std::string name, std::string value);

    ParameterString* Clone() const override;
    std::string ValueToString() const override;
    // Stores the whole text; always true.
    bool ValueFromString(std::string const& text) override;

    using ParameterTyped::SetValue;

protected:
    ParameterString(ParameterString const&) = default;
};

// Instantiated once, in the library.
extern template class ParameterTyped<ParameterFloat, float>;
extern template class ParameterBound<ParameterFloat, float>;
extern template class ParameterNumeric<ParameterFloat, float>;
extern template class ParameterTyped<ParameterInt, int>;
extern template class ParameterBound<ParameterInt, int>;
extern template class ParameterNumeric<ParameterInt, int>;
extern template class ParameterTyped<ParameterBool, bool>;
extern template class ParameterBound<ParameterBool, bool>;
extern template class ParameterTyped<ParameterEnum, int>;
extern template class ParameterTyped<ParameterString, std::string>;
extern template class ParameterBound<ParameterString, std::string>;
