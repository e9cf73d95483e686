/*
 * Pins down what happens between an edit of a parameter and the variable it is bound to. A numeric
 * setter clamps the new value; a change that is large enough is announced to the general listeners
 * and then to the typed ones, and the bound variable stays as it was until UpdateTargetVar() is
 * called. The tests enter that path through output values, widget positions, text and other
 * parameters, then cover clones, mismatched classes, throwing listeners and unnamed enumeration
 * values. Tables drive many of the cases, and Kind adapts the shared tests at the end to each
 * parameter class.
 */
#include "common/qt/parameter.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts announcements on both lists and checks the general list runs first.
struct Announcements
{
    int general = 0;
    int typed = 0;
    bool generalFirst = true;

    template <class P>
    void Watch(P& p)
    {
        // Both listeners capture this, so the Announcements object must stay in place and outlive
        // any announcement of the watched parameter.
        p.GetOnChangeCallbacks().Add([this](Parameter*) { ++general; });
        p.GetOnChangeCallbacksTyped().Add([this](P*) {
            ++typed;
            // With the right order general is already raised when the typed listener runs, so both
            // counts match. If the typed list ran first, the first change would compare 0 with 1,
            // and the flag stays false from then on.
            generalFirst = generalFirst && general == typed;
        });
        typed = 0; // AddOnChangeCallback would call at once; Add does not
    }
};

// --- Announcement tolerance ---------------------------------------------------------

struct Step
{
    float value;
    bool announced;
    float valueOnChange; // expected afterwards
};

struct ToleranceCase
{
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    char const* name;
    bool isInt;
    // widget0 and widget1 are the slider ends that map to value0 and value1, in that order; either
    // pair may run downwards.
    float widget0, widget1, value0, value1;
    float initial;
    std::vector<Step> steps;
};

std::vector<ToleranceCase> ToleranceCases()
{
    // In the first case 0.504 is 0.004 away from 0.5 and stays silent, while 0.506 is 0.006 away
    // and is announced. The later 0.502 is measured from 0.506, again 0.004, so it is silent too.
    return {
        // Half a widget unit of (0, 100) over (0, 1) is 0.005; small moves add up.
        {"float_half_unit",
         false,
         0,
         100,
         0,
         1,
         0.5f,
         {{0.504f, false, 0.5f}, {0.506f, true, 0.506f}, {0.506f, false, 0.506f}, {0.502f, false, 0.506f}}},
        {"int_every_step",
         true,
         1,
         300,
         1,
         300,
         1,
         {{2, true, 2}, {3, true, 3}, {3, false, 3}, {300, true, 300}, {299, true, 299}}},
        // Equal widget bounds: the tolerance is 1e-7.
        {"equal_widget_bounds",
         false,
         5,
         5,
         0,
         1,
         0.5f,
         {{0.50000006f, false, 0.5f}, {0.50000018f, true, 0.50000018f}}},
        // A widget range running downwards announces every change.
        {"downward_widget_range",
         false,
         100,
         0,
         0,
         1,
         0.5f,
         {{0.5001f, true, 0.5001f}, {0.5002f, true, 0.5002f}}},
    };
}

class ToleranceTest : public ::testing::TestWithParam<ToleranceCase>
{};

TEST_P(ToleranceTest, AnnouncesOnlyMovesBeyondHalfAWidgetUnit)
{
    ToleranceCase const& c = GetParam();
    // Declared before the parameters and therefore destroyed after them, since their listeners
    // hold its address. The same order keeps ft and it alive as long as the parameters bound to
    // them.
    Announcements heard;
    float ft = 0;
    int it = 0;
    std::unique_ptr<ParameterFloat> pf;
    std::unique_ptr<ParameterInt> pi;
    if (c.isInt) {
        pi.reset(new ParameterInt(&it, 1, "T::I", static_cast<int>(c.initial), static_cast<int>(c.value0),
                                  static_cast<int>(c.value1)));
        pi->SetWidgetRange(c.widget0, c.widget1);
        heard.Watch(*pi);
    } else {
        pf.reset(new ParameterFloat(&ft, 1, "T::F", c.initial, c.value0, c.value1));
        pf->SetWidgetRange(c.widget0, c.widget1);
        heard.Watch(*pf);
    }

    int expected = 0;
    for (Step const& s : c.steps) {
        if (c.isInt)
            pi->SetOutputValue(s.value);
        else
            pf->SetOutputValue(s.value);
        // A running total: an announcement that is missing or extra shows up at the step that
        // caused it and also in the steps after it.
        expected += s.announced ? 1 : 0;
        EXPECT_EQ(heard.general, expected) << "after " << s.value;
        EXPECT_EQ(heard.typed, expected) << "after " << s.value;
        // This is the last announced value, not the current one: after the silent step to 0.504 it
        // must still read 0.5.
        float const onChange = c.isInt ? static_cast<float>(pi->GetValueOnChange()) : pf->GetValueOnChange();
        EXPECT_EQ(onChange, s.valueOnChange) << "after " << s.value;
    }
    EXPECT_TRUE(heard.generalFirst);
    // The target moves only at the owner's safe point.
    EXPECT_EQ(c.isInt ? static_cast<float>(it) : ft, c.initial);
}

INSTANTIATE_TEST_SUITE_P(Parameter, ToleranceTest, ::testing::ValuesIn(ToleranceCases()),
                         [](::testing::TestParamInfo<ToleranceCase> const& info) { return info.param.name; });

TEST(ParameterFloat, DownwardValueRangeClampsBothWays)
{
    float ft = 0;
    int it = 0;
    // The first bound is the larger one, so clamping has to order the bounds itself. Comparing
    // with the first bound as the minimum would turn 120.5 into 300.
    ParameterFloat pf(&ft, 1, "T::F", 100, 300, 0);
    ParameterInt pi(&it, 2, "T::I", 100, 300, 0);
    const std::vector<std::pair<float, float>> table = {{350, 300}, {-5, 0}, {120.5f, 120.5f}};
    for (auto const& row : table) {
        pf.SetOutputValue(row.first);
        EXPECT_EQ(pf.GetValue(), row.second) << row.first;
        pi.SetOutputValue(row.first);
        // For 120.5 the integer parameter is expected to hold 120: SetOutputValue drops the
        // fraction, whereas SetInputValue rounds.
        EXPECT_EQ(pi.GetValue(), static_cast<int>(row.second)) << row.first;
    }
    // A downward range also inverts the widget.
    pf.SetWidgetRange(0, 100);
    pf.SetOutputValue(300);
    // Widget 0 maps to the first value bound, 300, and widget 100 to 0. Position 25 is a quarter
    // of the way, 300 - 0.25 * 300 = 225.
    EXPECT_EQ(pf.GetInputValue(), 0.0f);
    pf.SetInputValue(25);
    EXPECT_EQ(pf.GetValue(), 225.0f);
}

TEST(ParameterInt, SetInputValueRoundsHalfAwayFromZero)
{
    int it = 0;
    ParameterInt p(&it, 1, "T::I", 0, 0, 2);
    // Four widget units cover two values, so a position is halved: 1 gives 0.5 and rounds to 1, 3
    // gives 1.5 and rounds to 2, 0.9 gives 0.45 and rounds to 0, and 8 gives 4, which is clamped
    // to 2.
    p.SetWidgetRange(0, 4);
    const std::vector<std::pair<float, int>> table = {{1, 1}, {3, 2}, {0.9f, 0}, {8, 2}};
    for (auto const& row : table) {
        p.SetInputValue(row.first);
        EXPECT_EQ(p.GetValue(), row.second) << row.first;
    }
    ParameterInt negative(&it, 2, "T::N", 0, -2, 0);
    negative.SetWidgetRange(0, 4);
    negative.SetInputValue(1); // -1.5
    // Position 1 maps to -2 + 0.5 = -1.5. Away from zero means -2 here; adding 0.5 and rounding
    // down would give -1.
    EXPECT_EQ(negative.GetValue(), -2);
}

TEST(ParameterFloat, EqualWidgetBoundsNeverProduceNaN)
{
    float ft = 0;
    ParameterFloat p(&ft, 1, "T::F", 0.5f, 0, 1);
    // A range without width makes the plain mapping divide 0 by 0. Only the absence of NaN is
    // required, not a particular result, for both directions of the mapping.
    p.SetWidgetRange(5, 5);
    p.SetInputValue(5);
    EXPECT_FALSE(std::isnan(p.GetValue()));
    EXPECT_FALSE(std::isnan(p.GetInputValue()));
    // Here the value range has no width, which hits the inverse mapping from value to widget
    // position instead.
    ParameterFloat flatValues(&ft, 2, "T::G", 3, 3, 3);
    flatValues.SetWidgetRange(0, 100);
    EXPECT_FALSE(std::isnan(flatValues.GetInputValue()));
}

// --- Text forms ---------------------------------------------------------------------

// A process locale that writes "1.234,5": the text forms must not follow it.
struct CommaNumpunct : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Each character of the string is a group size and the last one repeats, so digits are grouped
    // by threes.
    std::string do_grouping() const override { return "\3"; }
};

class TextFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The locale object takes ownership of the new facet and deletes it with its last user.
        // global() returns the locale it replaces, which is kept for TearDown.
        mOldStd = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
        // Read before setDefault, because a default-constructed QLocale takes whatever default is
        // set at that moment.
        mOldQt = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // Both locales are process-wide; left in place, they would change number formatting in every
    // test that runs later.
    void TearDown() override
    {
        std::locale::global(mOldStd);
        QLocale::setDefault(mOldQt);
    }

    std::locale mOldStd;
    QLocale mOldQt;
};

TEST_F(TextFormTest, ValueToStringIsLocaleFree)
{
    float ft = 0;
    // Six significant digits are written: 123456.7 becomes 123457, and 1.2e6 needs seven digits
    // before the point, so it takes the exponent form. The wide range of the parameter keeps these
    // values from being clamped.
    const std::vector<std::pair<float, std::string>> floats = {
        {17, "17"},          {0.75f, "0.75"}, {4.1f, "4.1"},        {1e-5f, "1e-05"},
        {1.2e6f, "1.2e+06"}, {-2.5f, "-2.5"}, {123456.7f, "123457"}};
    for (auto const& row : floats) {
        ParameterFloat p(&ft, 1, "T::F", row.first, -1e7f, 1e7f);
        EXPECT_EQ(p.ValueToString(), row.second);
    }
    int it = 0;
    // The grouping of the process locale would turn this into "-12.345".
    EXPECT_EQ(ParameterInt(&it, 1, "T::I", -12345, -20000, 0).ValueToString(), "-12345");
    bool bt = false;
    EXPECT_EQ(ParameterBool(&bt, 1, "T::B", true).ValueToString(), "1");
    EXPECT_EQ(ParameterBool(&bt, 1, "T::B", false).ValueToString(), "0");
}

// A scoped enumeration without a stated type is based on int, so it can also hold numbers that
// have no enumerator, such as the 7 in the text table.
enum class Mode
{
    A = 0,
    B = 1,
    C = 2
};

struct FromStringCase
{
    // Selects the parameter class, range and starting value in the test body; a kind that is not
    // listed there ends up as a string parameter.
    char const* kind;
    std::string text;
    bool ok;
    double value; // the value afterwards
    bool announced;
};

TEST_F(TextFormTest, ValueFromStringTable)
{
    // Unreadable or overflowing text is refused and the old value stays, as with "99999999999" for
    // an int. Readable text outside the range is accepted and clamped, so "15" gives 10. Leading
    // blanks and trailing characters are ignored. "0" for the bool is accepted but changes
    // nothing, so it is silent.
    const std::vector<FromStringCase> table = {
        {"float01", "abc", false, 0.5, false},
        {"float01", "", false, 0.5, false},
        {"float01", "  0.75xyz", true, 0.75, true},
        {"float01", "1e-05", true, 1e-5, true},
        {"float010", "15", true, 10, true},
        {"float010", "-3", true, 0, true},
        {"int010", "2.9", true, 2, true},
        {"int010", "99999999999", false, 5, false},
        {"int300_0", "350", true, 300, true},
        {"int300_0", "-5", true, 0, true},
        {"bool", "2", false, 0, false},
        {"bool", "true", false, 0, false},
        {"bool", "1", true, 1, true},
        {"bool", "0", true, 0, false},
        {"enum", "7", true, 7, true},
        {"enum", "B", false, 0, false},
        {"string", "any text", true, 0, true},
    };
    for (FromStringCase const& c : table) {
        SCOPED_TRACE(std::string(c.kind) + " '" + c.text + "'");
        float ft = 0;
        int it = 0;
        bool bt = false;
        Mode mt = Mode::A;
        std::string st;
        std::unique_ptr<Parameter> p;
        const std::string kind = c.kind;
        if (kind == "float01")
            p.reset(new ParameterFloat(&ft, 1, "T::F", 0.5f, 0, 1));
        else if (kind == "float010")
            p.reset(new ParameterFloat(&ft, 1, "T::F", 5, 0, 10));
        else if (kind == "int010")
            p.reset(new ParameterInt(&it, 1, "T::I", 5, 0, 10));
        else if (kind == "int300_0")
            p.reset(new ParameterInt(&it, 1, "T::I", 100, 300, 0));
        else if (kind == "bool")
            p.reset(new ParameterBool(&bt, 1, "T::B", false));
        else if (kind == "enum")
            p.reset(new ParameterEnumTarget<Mode>(&mt, 1, "T::E", Mode::A));
        else
            p.reset(new ParameterString(&st, 1, "T::S", "old"));
        int heard = 0;
        // A fine widget grid, so that every change in the table exceeds the tolerance.
        if (auto* f = dynamic_cast<ParameterFloat*>(p.get()))
            f->SetWidgetRange(0, 1000);
        p->GetOnChangeCallbacks().Add([&](Parameter*) { ++heard; });

        EXPECT_EQ(p->ValueFromString(c.text), c.ok);
        EXPECT_EQ(heard, c.announced ? 1 : 0);
        // The class found at run time picks the comparison. For a string the whole text is
        // compared and c.value is not used.
        if (auto* f = dynamic_cast<ParameterFloat*>(p.get()))
            EXPECT_FLOAT_EQ(f->GetValue(), static_cast<float>(c.value));
        else if (auto* i = dynamic_cast<ParameterInt*>(p.get()))
            EXPECT_EQ(i->GetValue(), static_cast<int>(c.value));
        else if (auto* b = dynamic_cast<ParameterBool*>(p.get()))
            EXPECT_EQ(b->GetValue(), c.value != 0);
        else if (auto* e = dynamic_cast<ParameterEnum*>(p.get()))
            EXPECT_EQ(e->GetValue(), static_cast<int>(c.value));
        else
            EXPECT_EQ(static_cast<ParameterString*>(p.get())->GetValue(), c.text);
    }
}

TEST_F(TextFormTest, FloatTextRoundTripKeepsSixSignificantDigits)
{
    float ft = 0;
    ParameterFloat source(&ft, 1, "T::F", 0.123456789f, 0, 1);
    ParameterFloat target(&ft, 1, "T::F", 0, 0, 1);
    ASSERT_TRUE(target.ValueFromString(source.ValueToString()));
    EXPECT_EQ(source.ValueToString(), "0.123457");
    // Digits beyond the sixth are lost in the text, so the target is compared with the rounded
    // number and not with the source's own value.
    EXPECT_FLOAT_EQ(target.GetValue(), 0.123457f);
}

// --- Values, targets, clones ------------------------------------------------------

TEST(Parameter, TargetChangesOnlyInUpdateTargetVar)
{
    float ft = 0;
    ParameterFloat p(&ft, 1, "T::F", 0.25f, 0, 1);
    EXPECT_EQ(ft, 0.25f); // written at construction
    p.SetOutputValue(0.75f);
    EXPECT_EQ(ft, 0.25f);
    EXPECT_TRUE(p.Changed());
    EXPECT_TRUE(p.UpdateTargetVar());
    EXPECT_EQ(ft, 0.75f);
    EXPECT_FALSE(p.Changed());
    EXPECT_FALSE(p.UpdateTargetVar());

    // ResetOnChange takes the target: setting the target's value again is silent.
    ft = 0.1f;
    // ft was written directly, without the parameter knowing. The call makes that 0.1 the
    // reference for the next announcement in place of the former value.
    p.ResetOnChange();
    EXPECT_EQ(p.GetValueOnChange(), 0.1f);
    int heard = 0;
    p.GetOnChangeCallbacks().Add([&](Parameter*) { ++heard; });
    p.SetOutputValue(0.1f);
    EXPECT_EQ(heard, 0);
}

TEST(Parameter, CloneWritesLiveTargetAndKeepsListenersUntilCleared)
{
    float ft = 0;
    ParameterFloat p(&ft, 4, "T::F", 0.5f, 0, 1);
    p.SetWidgetRange(0, 100);
    int heard = 0;
    p.AddOnChangeCallback([&](ParameterFloat*) { ++heard; });
    EXPECT_EQ(heard, 1); // called at once

    // The caller owns the clone. It has its own value but the same bound variable, so the original
    // and the clone both write to ft.
    std::unique_ptr<ParameterFloat> clone(p.Clone());
    EXPECT_EQ(clone->GetId(), 4);
    EXPECT_EQ(clone->GetName(), "T::F");
    EXPECT_EQ(clone->GetTarget(), &ft);
    clone->SetOutputValue(0.9f);
    EXPECT_EQ(heard, 2); // the copied listener
    EXPECT_TRUE(clone->UpdateTargetVar());
    EXPECT_EQ(ft, 0.9f);
    // The clone's update changed ft to 0.9 while the original still holds 0.5, so the original no
    // longer agrees with its target.
    EXPECT_EQ(p.GetValue(), 0.5f);

    // Needed before a copy is changed privately: its copied listeners still reach the same
    // captured objects as those of the original.
    clone->ClearOnChangeCallbacks();
    clone->SetOutputValue(0.1f);
    EXPECT_EQ(heard, 2);
    p.SetOutputValue(0.2f);
    EXPECT_EQ(heard, 3); // the original keeps its own
}

TEST(Parameter, HasSameValueAsComparesTruncatedWidgetPositions)
{
    float a = 0, b = 0;
    ParameterFloat p(&a, 1, "T::A", 0.501f, 0, 1);
    ParameterFloat q(&b, 1, "T::A", 0.509f, 0, 1);
    p.SetWidgetRange(0, 100);
    q.SetWidgetRange(0, 100);
    // 0.501 and 0.509 lie at 50.1 and 50.9 on the widget, both cut to 50. 0.511 lies at 51.1 and
    // differs, although the step of 0.002 is below the announcement tolerance: the current value
    // counts, not the last announced one.
    EXPECT_TRUE(p.HasSameValueAs(&q));
    q.SetOutputValue(0.511f);
    EXPECT_FALSE(p.HasSameValueAs(&q));

    int i = 0;
    // Name, id and value 50 match the cut position of p, but the class differs, and that alone
    // makes them unequal in either direction.
    ParameterInt other(&i, 1, "T::A", 50, 0, 100);
    EXPECT_FALSE(p.HasSameValueAs(&other));
    EXPECT_FALSE(other.HasSameValueAs(&p));
}

TEST(Parameter, OperationsOnAnotherClassAreIgnored)
{
    float ft = 0;
    int it = 0;
    bool bt = false;
    Mode mt = Mode::A;
    int nt = 0;
    ParameterFloat f(&ft, 1, "T::F", 0.5f, 0, 1);
    ParameterInt i(&it, 1, "T::I", 7, 0, 10);
    ParameterBool b(&bt, 1, "T::B", true);
    ParameterEnumTarget<Mode> e(&mt, 1, "T::E", Mode::C);
    // Also an enumeration parameter, but for another target type, so e must treat it like a
    // foreign class.
    ParameterEnumTarget<int> otherEnum(&nt, 1, "T::N", 1);
    int heard = 0;
    for (Parameter* p : std::vector<Parameter*>{&f, &i, &b, &e})
        p->GetOnChangeCallbacks().Add([&](Parameter*) { ++heard; });

    // Each source holds a value that differs from its destination or could be converted to one, so
    // a conversion instead of a skip would show in the values or in the count below.
    f.CopyValueFrom(&i);
    f.SetValueFrom(&b);
    i.CopyValueFrom(&f);
    i.SetValueFrom(&e);
    b.CopyValueFrom(&i);
    b.SetValueFrom(&f);
    e.CopyValueFrom(&otherEnum);
    e.SetValueFrom(&b);

    EXPECT_EQ(heard, 0);
    EXPECT_EQ(f.GetValue(), 0.5f);
    EXPECT_EQ(i.GetValue(), 7);
    EXPECT_TRUE(b.GetValue());
    EXPECT_EQ(e.GetValue(), 2);
    EXPECT_FALSE(e.HasSameValueAs(&otherEnum));
}

TEST(Parameter, SetValueFromTakesRangesWhenTheyDiffer)
{
    float a = 0, b = 0;
    ParameterFloat dst(&a, 1, "T::F", 0.5f, 0, 1);
    ParameterFloat src(&b, 1, "T::F", 7, 0, 10);
    src.SetWidgetRange(0, 200);
    int heard = 0;
    dst.GetOnChangeCallbacks().Add([&](Parameter*) { ++heard; });

    // The ranges have to be taken before the value; otherwise 7 would be clamped to the old
    // maximum of 1. Value, value range and widget range together cause a single announcement.
    dst.SetValueFrom(&src);
    EXPECT_EQ(dst.GetValue(), 7.0f);
    EXPECT_EQ(dst.GetValueMax(), 10.0f);
    EXPECT_EQ(dst.GetWidgetMax(), 200.0f);
    EXPECT_EQ(heard, 1);

    // CopyValueFrom keeps this parameter's range.
    ParameterFloat narrow(&a, 1, "T::F", 0.5f, 0, 1);
    // Here 7 is clamped to the maximum of 1, which stays in force.
    narrow.CopyValueFrom(&src);
    EXPECT_EQ(narrow.GetValue(), 1.0f);
    EXPECT_EQ(narrow.GetValueMax(), 1.0f);
}

TEST(Parameter, ListenerExceptionLeavesValueOnChangeUpdated)
{
    bool bt = false;
    ParameterBool p(&bt, 1, "T::B", false);
    int typedRuns = 0;
    p.GetOnChangeCallbacks().Add([](Parameter*) { throw std::runtime_error("listener"); });
    p.GetOnChangeCallbacksTyped().Add([&](ParameterBool*) { ++typedRuns; });
    // The general list runs first and its exception reaches the caller, so the typed list is never
    // started. The value for the next comparison is stored before the listeners run, and the
    // processing mark of the list is cleared even when a listener throws.
    EXPECT_THROW(p.SetValue(true), std::runtime_error);
    EXPECT_TRUE(p.GetValueOnChange());
    EXPECT_EQ(typedRuns, 0);
    EXPECT_FALSE(p.GetOnChangeCallbacks().IsProcessing());
}

TEST(ParameterEnum, EnumTargetKnowsItsEnumeration)
{
    Mode mt = Mode::A;
    ParameterEnumTarget<Mode> p(&mt, 3, "T::E", Mode::B);
    EXPECT_EQ(mt, Mode::B);
    EXPECT_TRUE(p.IsEnum(typeid(Mode)));
    EXPECT_FALSE(p.IsEnum(typeid(int)));
    p.SetValue(2);
    EXPECT_TRUE(p.UpdateTargetVar());
    EXPECT_EQ(mt, Mode::C);
    // Cloned through the base class pointer: the copy must still know its enumeration, which a
    // plain copy of the base part would lose.
    std::unique_ptr<ParameterEnum> clone(p.Clone());
    EXPECT_TRUE(clone->IsEnum(typeid(Mode)));
    EXPECT_EQ(clone->GetValue(), 2);
}

TEST(ParameterEnum, BaseOperationsMustBeOverridden)
{
    // The base class can be constructed but has no target, so operations that need one throw. The
    // messages are compared letter by letter, and the one for ResetOnChange carries the prefix of
    // Parameter itself.
    ParameterEnum p(1, "T::E", 0);
    const std::vector<std::pair<std::function<void()>, std::string>> table = {
        {[&] { delete p.Clone(); }, "ParameterEnum::Clone() should be overriden by a derived class!"},
        {[&] { p.Changed(); }, "ParameterEnum::Changed() should be overriden by a derived class!"},
        {[&] { p.UpdateTargetVar(); },
         "ParameterEnum::UpdateTargetVar() should be overriden by a derived class!"},
        {[&] { p.IsEnum(typeid(int)); }, "ParameterEnum::IsEnum(e) should be overriden by a derived class!"},
        {[&] { p.ResetOnChange(); }, "Parameter::ResetOnChange() should be overriden by a derived class!"},
    };
    for (auto const& row : table) {
        try {
            row.first();
            // Reached only when the call returns normally. An exception of a type not derived from
            // std::runtime_error leaves the test body, which also fails the test.
            ADD_FAILURE() << "no exception, expected " << row.second;
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()), row.second);
        }
    }
}

TEST(Parameter, DebugPrint)
{
    int it = 0;
    ParameterInt pi(&it, 3, "T::I", 150, 0, 300);
    pi.SetWidgetRange(0, 100);
    float ft = 0;
    ParameterFloat pf(&ft, 4, "T::F", 0.257f, 0, 1);
    pf.SetWidgetRange(0, 100);
    bool bt = false;
    ParameterBool pb(&bt, 5, "T::B", true);
    Mode mt = Mode::A;
    ParameterEnumTarget<Mode> pe(&mt, 6, "T::E", Mode::C);

    // val_in is the widget position: 150 of 0..300 is 50 of 0..100, and 0.257 is 25.7. Bool and
    // enum print neither a range map nor an announced value, and the enum also leaves out its
    // target.
    const std::vector<std::pair<Parameter const*, std::string>> table = {
        {&pi, "id:3 name:T::I type:INT val_in:50 val_out:150 RangeMap:in[0..100]->out[0..300] target_var:150 "
              "mValueOnChange:150"},
        {&pf, "id:4 name:T::F type:FLOAT val_in:25.7 val_out:0.257 RangeMap:in[0..100]->out[0..1] "
              "target_var:0.257 mValueOnChange:0.257"},
        {&pb, "id:5 name:T::B type:BOOL val:1 target_var:1"},
        {&pe, "id:6 name:T::E type:ENUM val:2"},
    };
    for (auto const& row : table) {
        std::ostringstream os;
        os << *row.first;
        EXPECT_EQ(os.str(), row.second);
    }
}

// --- Enumeration values from outside ------------------------------------------------

// Shaped like the program's mode enumerations (unscoped, inside a struct).
struct BlendLike
{
    // The fixed underlying type is what allows any int to be stored, with or without an enumerator
    // for it.
    enum Enum : int
    {
        NORMAL = 0,
        MULTIPLY = 1,
        LAST = 2
    };
};
// Without a fixed type the enumeration is only guaranteed the values its enumerators need, here 0
// and 1; converting 99 to it is undefined behaviour.
enum Unfixed
{
    UNFIXED_A = 0,
    UNFIXED_B = 1
};
// The type is fixed but too narrow: -1 would be read back as 255.
enum SmallFixed : unsigned char
{
    SMALL_A = 0
};

// Only targets that can hold any int may be bound; an enumeration without a fixed
// underlying type is refused at compile time.
static_assert(ParameterEnumHoldsAnyInt<int>::value, "");
static_assert(ParameterEnumHoldsAnyInt<BlendLike::Enum>::value, "");
static_assert(ParameterEnumHoldsAnyInt<Mode>::value, "");
static_assert(!ParameterEnumHoldsAnyInt<Unfixed>::value, "");
static_assert(!ParameterEnumHoldsAnyInt<SmallFixed>::value, "");
// Refused although long covers the range of int; the types accepted above are int and enumerations
// based on it.
static_assert(!ParameterEnumHoldsAnyInt<long>::value, "");

// A file or preset may name a mode that does not exist (a blend mode 99). The value is
// kept unchanged, announced, written to the target and read back exactly; the sanitizer
// build checks that holding and reading such a target is defined.
TEST(Parameter, OutOfRangeEnumValueIsKeptAndReadBack)
{
    // Beyond a plain unknown mode the list holds a negative number and both limits of a 32-bit
    // int, so a narrower or unsigned step on the way would change the value.
    const std::vector<std::string> texts = {"99", "-1", "2147483647", "-2147483648"};
    for (bool viaText : {true, false}) {
        for (std::string const& text : texts) {
            SCOPED_TRACE(text + (viaText ? " as text" : " through SetValue"));
            // The same number goes in by either route, so text and SetValue must end in the same
            // state.
            int const v = std::stoi(text);
            BlendLike::Enum target = BlendLike::MULTIPLY;
            ParameterEnumTarget<BlendLike::Enum> p(&target, 2, "T::BLEND", BlendLike::MULTIPLY);
            int heard = 0;
            p.GetOnChangeCallbacksTyped().Add([&](ParameterEnum*) { ++heard; });

            if (viaText)
                ASSERT_TRUE(p.ValueFromString(text));
            else
                p.SetValue(v);
            EXPECT_EQ(1, heard);
            EXPECT_EQ(v, p.GetValue());
            EXPECT_EQ(text, p.ValueToString());
            EXPECT_EQ(BlendLike::MULTIPLY, p.GetTargetValue()); // not before the owner's safe point
            EXPECT_TRUE(p.Changed());

            ASSERT_TRUE(p.UpdateTargetVar());
            // The target now holds a number that may have no enumerator; the casts to int compare
            // it exactly.
            EXPECT_EQ(v, static_cast<int>(target));
            EXPECT_EQ(v, static_cast<int>(p.GetTargetValue()));
            EXPECT_FALSE(p.Changed());
            EXPECT_FALSE(p.UpdateTargetVar());

            // Back to a valid mode: behaves as any other change.
            p.SetValue(BlendLike::NORMAL);
            EXPECT_EQ(2, heard);
            ASSERT_TRUE(p.UpdateTargetVar());
            EXPECT_EQ(BlendLike::NORMAL, target);
        }
    }
}

// --- Behaviour every kind shares ------------------------------------------------------

// Per kind: a parameter on a target, two distinct values and the kind's own setter.
template <class P>
struct Kind;

// 25 and 75 are exact in binary, so the shared tests can compare with EXPECT_EQ. The parameter
// returned by Make points at target, so the Kind object must outlive it.
template <>
struct Kind<ParameterFloat>
{
    float target = 0;
    static float First() { return 25.0f; }
    static float Second() { return 75.0f; }
    std::unique_ptr<ParameterFloat> Make(float v)
    {
        return std::make_unique<ParameterFloat>(&target, 1, "T::F", v, 0, 100);
    }
    static void Set(ParameterFloat& p, float v) { p.SetOutputValue(v); }
};

template <>
struct Kind<ParameterInt>
{
    int target = 0;
    static int First() { return 3; }
    static int Second() { return 8; }
    std::unique_ptr<ParameterInt> Make(int v)
    {
        return std::make_unique<ParameterInt>(&target, 1, "T::I", v, 0, 10);
    }
    // The integer setter takes a float; 3 and 8 pass through it unchanged.
    static void Set(ParameterInt& p, int v) { p.SetOutputValue(static_cast<float>(v)); }
};

template <>
struct Kind<ParameterBool>
{
    bool target = false;
    static bool First() { return false; }
    static bool Second() { return true; }
    std::unique_ptr<ParameterBool> Make(bool v)
    {
        return std::make_unique<ParameterBool>(&target, 1, "T::B", v);
    }
    static void Set(ParameterBool& p, bool v) { p.SetValue(v); }
};

template <>
struct Kind<ParameterString>
{
    std::string target;
    static std::string First() { return "first"; }
    static std::string Second() { return "second"; }
    std::unique_ptr<ParameterString> Make(std::string v)
    {
        return std::make_unique<ParameterString>(&target, 1, "T::S", std::move(v));
    }
    static void Set(ParameterString& p, std::string v) { p.SetValue(std::move(v)); }
};

template <>
struct Kind<ParameterEnumTarget<Mode>>
{
    Mode target = Mode::A;
    // Returned as int because GetValue() of an enumeration parameter yields an int; Make casts to
    // Mode for the constructor.
    static int First() { return 1; }
    static int Second() { return 2; }
    std::unique_ptr<ParameterEnumTarget<Mode>> Make(int v)
    {
        return std::make_unique<ParameterEnumTarget<Mode>>(&target, 1, "T::E", static_cast<Mode>(v));
    }
    static void Set(ParameterEnumTarget<Mode>& p, int v) { p.SetValue(v); }
};

template <class P>
class EveryKindTest : public ::testing::Test
{
protected:
    // Two objects give source and destination separate targets, so a write by one cannot hide a
    // missing write by the other. As fixture members they outlive the parameters made in the test
    // bodies.
    Kind<P> mSource;
    Kind<P> mDestination;
};

using Kinds =
    ::testing::Types<ParameterFloat, ParameterInt, ParameterBool, ParameterString, ParameterEnumTarget<Mode>>;
TYPED_TEST_SUITE(EveryKindTest, Kinds);

TYPED_TEST(EveryKindTest, TakesAValueOfItsKindAnnouncingItOnceAndWritingTheTargetLater)
{
    using K = Kind<TypeParam>;
    auto source = this->mSource.Make(K::Second());
    for (bool viaSetValueFrom : {false, true}) {
        SCOPED_TRACE(viaSetValueFrom ? "SetValueFrom" : "CopyValueFrom");
        // Made anew in each pass so that it starts at First() again; a destination kept from the
        // first pass would already hold Second() and stay silent.
        auto destination = this->mDestination.Make(K::First());
        int general = 0;
        int typed = 0;
        bool generalFirst = true;
        destination->GetOnChangeCallbacks().Add([&](Parameter*) { ++general; });
        // The parameter type is left open because the typed list of an enumeration parameter
        // passes a ParameterEnum* and not the derived class.
        destination->GetOnChangeCallbacksTyped().Add([&](auto*) {
            ++typed;
            generalFirst = generalFirst && general == typed;
        });
        // Makes sure there is a difference to announce before the value is taken over.
        EXPECT_FALSE(destination->HasSameValueAs(source.get()));

        if (viaSetValueFrom)
            destination->SetValueFrom(source.get());
        else
            destination->CopyValueFrom(source.get());
        EXPECT_EQ(destination->GetValue(), K::Second());
        EXPECT_EQ(destination->GetValueOnChange(), K::Second());
        EXPECT_EQ(general, 1);
        EXPECT_EQ(typed, 1);
        EXPECT_TRUE(generalFirst);
        EXPECT_TRUE(destination->HasSameValueAs(source.get()));
        EXPECT_TRUE(source->HasSameValueAs(destination.get()));

        // The target follows only at the owner's safe point.
        EXPECT_TRUE(destination->Changed());
        EXPECT_TRUE(destination->UpdateTargetVar());
        EXPECT_FALSE(destination->Changed());

        // The same value again is silent.
        destination->CopyValueFrom(source.get());
        EXPECT_EQ(general, 1);
        EXPECT_EQ(typed, 1);
    }
}

TYPED_TEST(EveryKindTest, CloneKeepsBothListenerListsUntilCleared)
{
    using K = Kind<TypeParam>;
    auto original = this->mSource.Make(K::First());
    int general = 0;
    int typed = 0;
    original->GetOnChangeCallbacks().Add([&](Parameter*) { ++general; });
    // The immediate call concerns only the newly added typed listener; the general count is still
    // 0, which is why it reads 1 after the first change.
    original->AddOnChangeCallback([&](auto*) { ++typed; });
    EXPECT_EQ(typed, 1); // called at once

    std::unique_ptr<TypeParam> clone(original->Clone());
    EXPECT_EQ(clone->GetTarget(), original->GetTarget());
    K::Set(*clone, K::Second());
    EXPECT_EQ(general, 1);
    EXPECT_EQ(typed, 2);
    EXPECT_EQ(original->GetValue(), K::First());

    clone->ClearOnChangeCallbacks();
    // The clone really changes here, from Second() back to First(), so the unchanged counts show
    // that both of its lists are empty.
    K::Set(*clone, K::First());
    EXPECT_EQ(general, 1);
    EXPECT_EQ(typed, 2);

    K::Set(*original, K::Second()); // the original keeps its own
    EXPECT_EQ(general, 2);
    EXPECT_EQ(typed, 3);
}

} // namespace
