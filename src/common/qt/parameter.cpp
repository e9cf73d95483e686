/*
 * Implements named values that listeners can watch and that, in the bound kinds, feed a variable
 * elsewhere in the program. A setter stores into mValue and calls ProcessOnChange, which compares
 * it with mValueOnChange, the value last announced, and tells the untyped and then the typed
 * listeners. The bound variable is written by the constructor and after that only by
 * UpdateTargetVar, so a caller decides when a change takes effect. Numeric kinds also map between
 * a widget range and a value range and keep quiet about moves too small to matter to the widget.
 */
#include "common/qt/parameter.h"
#include "common/qt/numeric.h"
#include "common/qt/parameters.h"

#include <QLocale>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <locale>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// Being noreturn, it lets the stubs below that have a result type end without a return statement.
[[noreturn]] void throw_not_overridden(char const* what)
{
    throw std::runtime_error(std::string(what) + " should be overriden by a derived class!");
}

// Clamps to the interval between the two bounds, whatever their order.
float clamp_range(float v, float a, float b)
{
    // Ranges may be given reversed: with bounds 10 and 0, a value of 12 still becomes 10.
    float const lo = std::min(a, b);
    float const hi = std::max(a, b);
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    // A NaN fails both comparisons and passes through unchanged.
    return v;
}

// Linear map of v from (a0, a1) onto (b0, b1), single precision. A zero-wide
// source range maps everything onto b0 instead of dividing by zero.
float map_range(float v, float a0, float a1, float b0, float b1)
{
    // Example: 5 from (0, 10) onto (1, 3) gives 5 / 10 * 2 + 1 = 2. The result is not limited: 12
    // gives 3.4, so callers clamp it themselves.
    float const span = a1 - a0;
    if (span == 0.0f)
        return b0;
    return (v - a0) / span * (b1 - b0) + b0;
}

int to_int_rounded(float v)
{
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3; the conversion
    // then saturates.
    return to_int_truncated(std::round(v));
}

// Half of the value change one widget unit stands for.
float change_tolerance(float i0, float i1, float o0, float o1, float step)
{
    // A zero-wide widget range would make the number of units zero and the division below
    // meaningless; the tiny constant lets practically every change count.
    if (i1 == i0)
        return 1e-7f;
    float const outSpan = std::fabs(o1 - o0);
    float const units = (i1 - i0) / step;
    // Example: widget 0..100, values 0..1 and step 1 give 100 units, so the tolerance is 1 / 100 *
    // 0.5 = 0.005.
    return static_cast<float>(static_cast<double>(outSpan) / static_cast<double>(units) * 0.5);
}

std::istringstream classic_input(std::string const& text)
{
    std::istringstream in(text);
    // The stream would otherwise take the global locale, and the decimal sign it expects could
    // change with it.
    in.imbue(std::locale::classic());
    return in;
}

bool read_int(std::string const& text, int& out)
{
    std::istringstream in = classic_input(text);
    int v = 0;
    // Leading blanks are skipped and text after the number is ignored, so "12 px" gives 12. A
    // number too large for int fails like a missing one, and out then keeps its old value.
    if (!(in >> v))
        return false;
    out = v;
    return true;
}

// A bound parameter holds just a raw pointer to its variable, so the variable's owner is stored
// next to it and lives as long.
struct KeptPlaceholder
{
    std::unique_ptr<Parameter> parameter;
    std::shared_ptr<void> target;
};

} // namespace

// Takes ownership of the placeholder, which the caller must not delete. The mutex lets several
// threads add entries.
void keep_parameter_placeholder(Parameter* placeholder, std::shared_ptr<void> target)
{
    // Never destroyed: callers may hold placeholders until the process ends.
    static std::mutex* mutex = new std::mutex;
    static std::vector<KeptPlaceholder>* kept = new std::vector<KeptPlaceholder>;
    std::lock_guard<std::mutex> lock(*mutex);
    kept->push_back(KeptPlaceholder{std::unique_ptr<Parameter>(placeholder), std::move(target)});
}

// --- Parameter ------------------------------------------------------------------------

Parameter::Parameter(int id, int type, std::string name)
    : mId(id)
    , mType(type)
    , mName(std::move(name))
{}

Parameter::~Parameter() = default;

bool Parameter::Changed() const
{
    throw_not_overridden("Parameter::Changed()");
}

bool Parameter::UpdateTargetVar()
{
    throw_not_overridden("Parameter::UpdateTargetVar()");
}

void Parameter::CopyValueFrom(Parameter*)
{
    throw_not_overridden("Parameter::CopyValueFrom()");
}

void Parameter::ClearOnChangeCallbacks()
{
    mOnChangeCallbacks.Clear();
}

void Parameter::ProcessOnChange()
{
    // The base class has no value to compare, so it calls its listeners unconditionally; the typed
    // kinds test for a change first.
    mOnChangeCallbacks.Process(this);
}

void Parameter::ResetOnChange()
{
    throw_not_overridden("Parameter::ResetOnChange()");
}

void Parameter::SetValueFrom(Parameter*)
{
    throw_not_overridden("Parameter::SetValueFrom()");
}

bool Parameter::HasSameValueAs(Parameter const*) const
{
    throw_not_overridden("Parameter::HasSameValueAs()");
}

std::string Parameter::ValueToString() const
{
    throw_not_overridden("Parameter::ValueToString()");
}

bool Parameter::ValueFromString(std::string const&)
{
    throw_not_overridden("Parameter::ValueFromString()");
}

// --- Shared by the concrete kinds -----------------------------------------------------

template <class Derived, class T>
ParameterTyped<Derived, T>::ParameterTyped(int id, int type, std::string name, T const& value)
    : Parameter(id, type, std::move(name))
    , mValue(value)
    , mValueOnChange(value)
{}

template <class Derived, class T>
void ParameterTyped<Derived, T>::CopyValueFrom(Parameter* other)
{
    auto* o = dynamic_cast<Derived*>(other);
    // A null pointer or a parameter of another kind ends here and leaves the value as it was,
    // without a notice.
    if (!o)
        return;
    mValue = o->mValue;
    ProcessOnChange();
}

template <class Derived, class T>
void ParameterTyped<Derived, T>::ClearOnChangeCallbacks()
{
    Parameter::ClearOnChangeCallbacks();
    // The typed listeners live in a second list that the base class does not know, so both have to
    // be cleared.
    mOnChangeCallbacksTyped.Clear();
}

template <class Derived, class T>
void ParameterTyped<Derived, T>::ProcessOnChange()
{
    // The comparison is with the value last announced, not the one just replaced.
    if (mValue == mValueOnChange)
        return;
    Announce();
}

template <class Derived, class T>
void ParameterTyped<Derived, T>::SetValueFrom(Parameter* other)
{
    // The qualified name switches virtual dispatch off, so this plain copy runs even where a
    // derived class has its own CopyValueFrom.
    ParameterTyped::CopyValueFrom(other);
}

template <class Derived, class T>
bool ParameterTyped<Derived, T>::HasSameValueAs(Parameter const* other) const
{
    auto const* o = dynamic_cast<Derived const*>(other);
    return o && mValue == o->mValue;
}

template <class Derived, class T>
void ParameterTyped<Derived, T>::AddOnChangeCallback(std::function<void(Derived*)> listener)
{
    mOnChangeCallbacksTyped.Add(listener);
    // The new listener is called once at once, changed value or not, so that it starts from the
    // current state. An empty std::function would throw here.
    listener(static_cast<Derived*>(this));
}

template <class Derived, class T>
void ParameterTyped<Derived, T>::SetValue(T value)
{
    // Stored as given; clamping is the job of SetOutputValue and SetInputValue in the numeric
    // kinds.
    mValue = std::move(value);
    ProcessOnChange();
}

template <class Derived, class T>
void ParameterTyped<Derived, T>::Announce()
{
    // Recorded before any listener runs: a listener that sets the same value again then finds
    // nothing to announce, where the reverse order would recurse without end.
    mValueOnChange = mValue;
    Derived* self = static_cast<Derived*>(this);
    GetOnChangeCallbacks().Process(self);
    mOnChangeCallbacksTyped.Process(self);
}

// The target must not be null and must outlive the parameter. The base class copies the value
// before the body moves it into the target, so both start out equal.
template <class Derived, class T>
ParameterBound<Derived, T>::ParameterBound(T* target, int id, int type, std::string name, T value)
    : ParameterTyped<Derived, T>(id, type, std::move(name), value)
    , mpTarget(target)
{
    *mpTarget = std::move(value);
}

template <class Derived, class T>
bool ParameterBound<Derived, T>::Changed() const
{
    return this->mValue != *mpTarget;
}

template <class Derived, class T>
bool ParameterBound<Derived, T>::UpdateTargetVar()
{
    // The result tells the caller whether the target was written, and so whether anything
    // depending on it needs an update.
    if (!Changed())
        return false;
    *mpTarget = this->mValue;
    return true;
}

template <class Derived, class T>
void ParameterBound<Derived, T>::ResetOnChange()
{
    // Makes the target's value count as the announced one without calling a listener. Example:
    // with 5 set and 3 in the target, the next ProcessOnChange compares 5 with 3 and not with an
    // earlier announcement.
    this->mValueOnChange = *mpTarget;
}

namespace {

// Whether a move from the value last announced is larger than the tolerance; a NaN
// difference never is.
bool exceeds_tolerance(float value, float announced, float tolerance)
{
    return std::fabs(value - announced) > tolerance;
}

// The difference of two ints is exact in double.
bool exceeds_tolerance(int value, int announced, float tolerance)
{
    return std::fabs(static_cast<double>(value) - static_cast<double>(announced)) >
           static_cast<double>(tolerance);
}

} // namespace

// Widget and value range start out the same, so positions equal values until SetWidgetRange is
// called. The initial value is stored without clamping.
template <class Derived, class T>
ParameterNumeric<Derived, T>::ParameterNumeric(T* target, int id, int type, std::string name, T value,
                                               float min, float max)
    : ParameterBound<Derived, T>(target, id, type, std::move(name), value)
    , mWidgetMin(min)
    , mWidgetMax(max)
    , mValueMin(min)
    , mValueMax(max)
    , mStep(1.0f)
{}

// Taking another's value is setting it as an output value: clamped, converted, announced.
template <class Derived, class T>
void ParameterNumeric<Derived, T>::CopyValueFrom(Parameter* other)
{
    auto* o = dynamic_cast<Derived*>(other);
    if (!o)
        return;
    // Only the value is taken; this parameter's own ranges stay and limit it. SetValueFrom takes
    // the ranges too.
    static_cast<Derived*>(this)->SetOutputValue(static_cast<float>(o->mValue));
}

template <class Derived, class T>
void ParameterNumeric<Derived, T>::ProcessOnChange()
{
    if (this->mValue == this->mValueOnChange)
        return;
    // Small moves add up against the value last announced.
    float const tolerance = change_tolerance(mWidgetMin, mWidgetMax, mValueMin, mValueMax, mStep);
    // With a tolerance of 0.005 and 0.5 last announced, 0.504 stays silent although mValue already
    // holds it, while 0.506 is announced. Comparing with the previous value instead would let a
    // slow drag go unnoticed.
    if (!exceeds_tolerance(this->mValue, this->mValueOnChange, tolerance))
        return;
    this->Announce();
}

template <class Derived, class T>
void ParameterNumeric<Derived, T>::SetValueFrom(Parameter* other)
{
    auto* o = dynamic_cast<Derived*>(other);
    if (!o)
        return;
    // The ranges have to be taken over before the value, because SetOutputValue clamps to them: a
    // 50 from a 0..100 parameter would otherwise end as 10 in a 0..10 one.
    if (mWidgetMin != o->mWidgetMin || mWidgetMax != o->mWidgetMax || mValueMin != o->mValueMin ||
        mValueMax != o->mValueMax) {
        mWidgetMin = o->mWidgetMin;
        mWidgetMax = o->mWidgetMax;
        mValueMin = o->mValueMin;
        mValueMax = o->mValueMax;
        mStep = o->mStep;
    }
    static_cast<Derived*>(this)->SetOutputValue(static_cast<float>(o->mValue));
}

template <class Derived, class T>
bool ParameterNumeric<Derived, T>::HasSameValueAs(Parameter const* other) const
{
    auto const* o = dynamic_cast<Derived const*>(other);
    // Two values are the same when their widget positions agree after truncation. With widget
    // 0..100 over values 0..1, 0.421 and 0.428 both stand at 42 and count as equal.
    return o && to_int_truncated(GetInputValue()) == to_int_truncated(o->GetInputValue());
}

template <class Derived, class T>
float ParameterNumeric<Derived, T>::GetInputValue() const
{
    // The reverse of the mapping in SetInputValue. It is clamped because the constructor and
    // SetValue accept values outside the range.
    return clamp_range(
        map_range(static_cast<float>(this->mValue), mValueMin, mValueMax, mWidgetMin, mWidgetMax), mWidgetMin,
        mWidgetMax);
}

template <class Derived, class T>
void ParameterNumeric<Derived, T>::SetWidgetRange(float min, float max)
{
    // The value stays and no listener is called; what changes is the position GetInputValue
    // reports and the tolerance ProcessOnChange uses.
    mWidgetMin = min;
    mWidgetMax = max;
}

// --- ParameterFloat -------------------------------------------------------------------

ParameterFloat::ParameterFloat(float* target, int id, std::string name, float value, float min, float max)
    : ParameterNumeric(target, id, ParameterType::FLOAT, std::move(name), value, min, max)
{}

ParameterFloat* ParameterFloat::Clone() const
{
    // Allocated with new, so the caller has to delete it; the same goes for the Clone methods of
    // the int, bool and string kinds.
    return new ParameterFloat(*this);
}

std::string ParameterFloat::ValueToString() const
{
    QString text;
    QTextStream stream(&text);
    stream.setLocale(QLocale::c());
    // QTextStream writes six significant digits by default, so 0.1f becomes "0.1" and a value with
    // more digits does not read back exactly.
    stream << static_cast<double>(mValue);
    stream.flush();
    return text.toStdString();
}

bool ParameterFloat::ValueFromString(std::string const& text)
{
    std::istringstream in = classic_input(text);
    float v = 0.0f;
    if (!(in >> v))
        return false;
    // True means that a number was read, not that it was kept as written: it is clamped to the
    // value range first.
    SetOutputValue(v);
    return true;
}

void ParameterFloat::SetOutputValue(float value)
{
    mValue = clamp_range(value, mValueMin, mValueMax);
    ProcessOnChange();
}

void ParameterFloat::SetInputValue(float widgetValue)
{
    // Example: widget 0..100 over values 0..1 turns position 25 into 0.25. Clamping comes after
    // the mapping, so a position beyond the widget range ends at a bound.
    mValue = clamp_range(map_range(widgetValue, mWidgetMin, mWidgetMax, mValueMin, mValueMax), mValueMin,
                         mValueMax);
    ProcessOnChange();
}

// --- ParameterInt ---------------------------------------------------------------------

ParameterInt::ParameterInt(int* target, int id, std::string name, int value, int min, int max)
    : ParameterNumeric(target, id, ParameterType::INT, std::move(name), value, static_cast<float>(min),
                       static_cast<float>(max))
{}

ParameterInt* ParameterInt::Clone() const
{
    return new ParameterInt(*this);
}

std::string ParameterInt::ValueToString() const
{
    return std::to_string(mValue);
}

bool ParameterInt::ValueFromString(std::string const& text)
{
    int v = 0;
    if (!read_int(text, v))
        return false;
    // Compared as float; a bound that is not whole is truncated.
    float const lo = std::min(mValueMin, mValueMax);
    float const hi = std::max(mValueMin, mValueMax);
    // Only a number outside the range is replaced by a converted bound: "25" in 0..10 becomes 10.
    // One inside stays the int that was read, so a large number is not rounded by a trip through
    // float.
    if (static_cast<float>(v) < lo)
        v = to_int_truncated(lo);
    else if (static_cast<float>(v) > hi)
        v = to_int_truncated(hi);
    mValue = v;
    ProcessOnChange();
    return true;
}

void ParameterInt::SetOutputValue(float value)
{
    // Truncates where SetInputValue rounds: an output value of 3.9 is stored as 3.
    mValue = to_int_truncated(clamp_range(value, mValueMin, mValueMax));
    ProcessOnChange();
}

void ParameterInt::SetInputValue(float widgetValue)
{
    // Example: widget 0..100 over values 0..10 maps position 37 to 3.7, stored as 4. Truncating
    // would favour the lower value. Rounding comes after the clamp, and since the constructor's
    // bounds are whole it cannot leave them.
    mValue = to_int_rounded(clamp_range(map_range(widgetValue, mWidgetMin, mWidgetMax, mValueMin, mValueMax),
                                        mValueMin, mValueMax));
    ProcessOnChange();
}

// --- ParameterBool --------------------------------------------------------------------

ParameterBool::ParameterBool(bool* target, int id, std::string name, bool value)
    : ParameterBound(target, id, ParameterType::BOOL, std::move(name), value)
{}

ParameterBool* ParameterBool::Clone() const
{
    return new ParameterBool(*this);
}

std::string ParameterBool::ValueToString() const
{
    return mValue ? "1" : "0";
}

bool ParameterBool::ValueFromString(std::string const& text)
{
    int v = 0;
    // Numbers other than 0 and 1 are refused, as is a word such as "true", and the value then
    // stays unchanged.
    if (!read_int(text, v) || (v != 0 && v != 1))
        return false;
    SetValue(v == 1);
    return true;
}

// --- ParameterEnum --------------------------------------------------------------------

ParameterEnum::ParameterEnum(int id, std::string name, int value)
    : ParameterTyped(id, ParameterType::ENUM, std::move(name), value)
{}

// This class holds the number but has no target variable, so this method and the next three throw
// until a derived class supplies them.
ParameterEnum* ParameterEnum::Clone() const
{
    throw_not_overridden("ParameterEnum::Clone()");
}

bool ParameterEnum::Changed() const
{
    throw_not_overridden("ParameterEnum::Changed()");
}

bool ParameterEnum::UpdateTargetVar()
{
    throw_not_overridden("ParameterEnum::UpdateTargetVar()");
}

bool ParameterEnum::IsEnum(std::type_info const&) const
{
    throw_not_overridden("ParameterEnum::IsEnum(e)");
}

std::string ParameterEnum::ValueToString() const
{
    // Written as the plain number, which ValueFromString reads back.
    return std::to_string(mValue);
}

bool ParameterEnum::ValueFromString(std::string const& text)
{
    int v = 0;
    if (!read_int(text, v))
        return false;
    SetValue(v);
    return true;
}

// --- ParameterString ------------------------------------------------------------------

ParameterString::ParameterString(std::string* target, int id, std::string name, std::string value)
    : ParameterBound(target, id, ParameterType::STRING, std::move(name), std::move(value))
{}

ParameterString* ParameterString::Clone() const
{
    return new ParameterString(*this);
}

std::string ParameterString::ValueToString() const
{
    return mValue;
}

bool ParameterString::ValueFromString(std::string const& text)
{
    // The whole text is taken, blanks included, and an empty one is a valid value, so this cannot
    // fail.
    SetValue(text);
    return true;
}

// The template bodies are defined in this source file, so the instantiations other files link
// against are made here, after the last definition. A new kind needs its own lines; ParameterEnum
// has just the typed one because it is not bound.
template class ParameterTyped<ParameterFloat, float>;
template class ParameterBound<ParameterFloat, float>;
template class ParameterNumeric<ParameterFloat, float>;
template class ParameterTyped<ParameterInt, int>;
template class ParameterBound<ParameterInt, int>;
template class ParameterNumeric<ParameterInt, int>;
template class ParameterTyped<ParameterBool, bool>;
template class ParameterBound<ParameterBool, bool>;
template class ParameterTyped<ParameterEnum, int>;
template class ParameterTyped<ParameterString, std::string>;
template class ParameterBound<ParameterString, std::string>;

// --- Debug print ----------------------------------------------------------------------

namespace {

template <class P>
void print_numeric(std::ostream& os, P const& p, bool roundPosition)
{
    os << " val_in:";
    // An int parameter's position is computed in float and may come out slightly off a whole
    // number, so it is printed rounded.
    if (roundPosition)
        os << to_int_rounded(p.GetInputValue());
    else
        os << p.GetInputValue();
    os << " val_out:" << p.GetValue() << " RangeMap:in[" << p.GetWidgetMin() << ".." << p.GetWidgetMax()
       << "]->out[" << p.GetValueMin() << ".." << p.GetValueMax() << "]"
       << " target_var:" << p.GetTargetValue() << " mValueOnChange:" << p.GetValueOnChange();
}

void print_head(std::ostream& os, Parameter const& p, char const* typeName)
{
    os << "id:" << p.GetId() << " name:" << p.GetName() << " type:" << typeName;
}

} // namespace

std::ostream& operator<<(std::ostream& os, Parameter const& parameter)
{
    // The class is checked along with the type code, so a mislabelled parameter prints nothing.
    switch (parameter.GetType()) {
        case ParameterType::INT:
            if (auto const* p = dynamic_cast<ParameterInt const*>(&parameter)) {
                print_head(os, parameter, "INT");
                print_numeric(os, *p, true);
            }
            break;
        case ParameterType::FLOAT:
            if (auto const* p = dynamic_cast<ParameterFloat const*>(&parameter)) {
                print_head(os, parameter, "FLOAT");
                print_numeric(os, *p, false);
            }
            break;
        case ParameterType::BOOL:
            if (auto const* p = dynamic_cast<ParameterBool const*>(&parameter)) {
                print_head(os, parameter, "BOOL");
                // Spelled out as digits so that the output does not depend on the stream's
                // boolalpha flag.
                os << " val:" << (p->GetValue() ? "1" : "0")
                   << " target_var:" << (p->GetTargetValue() ? "1" : "0");
            }
            break;
        case ParameterType::ENUM:
            if (auto const* p = dynamic_cast<ParameterEnum const*>(&parameter)) {
                print_head(os, parameter, "ENUM");
                // No target is printed, as ParameterEnum itself has none.
                os << " val:" << p->GetValue();
            }
            break;
        case ParameterType::STRING:
            if (auto const* p = dynamic_cast<ParameterString const*>(&parameter)) {
                print_head(os, parameter, "STRING");
                os << " val:" << p->GetValue() << " target_var:" << p->GetTargetValue();
            }
            break;
        // A type code without a case writes nothing, and the stream is returned as it came.
        default:
            break;
    }
    return os;
}
