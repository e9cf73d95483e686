/*
 * Exercises a container that maps enum ids to parameters, owns them, and hands them out by id, by
 * type or by name. A typed lookup that finds nothing suitable returns a fresh placeholder instead
 * of null, so callers can use the result without a check. Copying values between sets behaves in
 * two ways: an empty destination receives clones bound to the source's variables, while a filled
 * one keeps its own parameters and announces real changes. Component supplies a filled set for
 * most tests, and CountedBool counts deletions to show who owns what.
 */
#include "common/qt/parameters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

namespace TestIds {
// The numbers matter to the tests: 0 to 3 are the keys expected when walking the set, and 7 is an
// id that Component does not insert and that reappears in the placeholder names.
enum Enum
{
    SPEED = 0,
    COUNT = 1,
    VISIBLE = 2,
    MODE = 3,
    MISSING = 7
};
}

// Its parameter is looked up through GetEnum, which gives plain integers, so B is compared as 1.
enum class Mode
{
    A = 0,
    B = 1,
    C = 2
};

// The engine variables of a component and its set, filled the way owners fill them.
struct Component
{
    // The variables are declared before params, so they are destroyed after the parameters that
    // hold their addresses.
    float speed = 0;
    int count = 0;
    bool visible = false;
    Mode mode = Mode::A;
    Parameters<TestIds::Enum> params;

    Component()
    {
        // The pointer is kept just long enough to set the widget range, then Insert takes
        // ownership. With 0..1 shown as 0..100, half a widget unit is 0.005, the threshold used in
        // the copy test.
        auto* s = new ParameterFloat(&speed, TestIds::SPEED, "TestIds::SPEED", 0.5f, 0, 1);
        s->SetWidgetRange(0, 100);
        params.Insert(TestIds::SPEED, s);
        params.Insert(TestIds::COUNT, new ParameterInt(&count, TestIds::COUNT, "TestIds::COUNT", 10, 1, 300));
        params.Insert(TestIds::VISIBLE,
                      new ParameterBool(&visible, TestIds::VISIBLE, "TestIds::VISIBLE", true));
        params.Insert(TestIds::MODE,
                      new ParameterEnumTarget<Mode>(&mode, TestIds::MODE, "TestIds::MODE", Mode::B));
    }
};

TEST(Parameters, TypedLookupsFindStoredParameters)
{
    Component c;
    EXPECT_EQ(c.params.GetFloat(TestIds::SPEED), c.params.Get(TestIds::SPEED));
    EXPECT_EQ(c.params.GetInt(TestIds::COUNT)->GetValue(), 10);
    EXPECT_TRUE(c.params.GetBool(TestIds::VISIBLE)->GetValue());
    EXPECT_EQ(c.params.GetEnum(TestIds::MODE)->GetValue(), 1);
    EXPECT_EQ(c.params.FindByName("TestIds::COUNT"), c.params.Get(TestIds::COUNT));
    // The whole name has to match: neither another prefix with the same ending nor a name one
    // letter short finds COUNT.
    EXPECT_EQ(c.params.FindByName("OtherIds::COUNT"), nullptr);
    EXPECT_EQ(c.params.FindByName("TestIds::COUN"), nullptr);
    EXPECT_EQ(c.params.Get(TestIds::MISSING), nullptr);

    std::set<int> walked;
    for (auto const& entry : c.params)
        walked.insert(entry.first);
    EXPECT_EQ(walked, (std::set<int>{0, 1, 2, 3}));
}

TEST(Parameters, MissingIdsGiveFreshPlaceholdersNeverEntered)
{
    Component c;
    // Id 1 holds an int: asking for another class counts as missing.
    struct Row
    {
        std::string expectedName;
        std::function<Parameter*()> lookup;
    };
    // The expected names are built from the requested type and the numeric id. The last row asks
    // for a bool under the id of an int, which must not return the int parameter under a wrong
    // type.
    const std::vector<Row> table = {
        {"UNKNOWN_SAFETY_INT::7", [&] { return c.params.GetInt(TestIds::MISSING); }},
        {"UNKNOWN_SAFETY_FLOAT::7", [&] { return c.params.GetFloat(TestIds::MISSING); }},
        {"UNKNOWN_SAFETY_BOOL::7", [&] { return c.params.GetBool(TestIds::MISSING); }},
        {"UNKNOWN_SAFETY_ENUM::7", [&] { return c.params.GetEnum(TestIds::MISSING); }},
        {"UNKNOWN_SAFETY_BOOL::1", [&] { return c.params.GetBool(TestIds::COUNT); }},
    };
    for (Row const& row : table) {
        SCOPED_TRACE(row.expectedName);
        Parameter* first = row.lookup();
        // Two lookups must give two objects. With a shared placeholder, a value set by one caller
        // would show up at the next.
        Parameter* second = row.lookup();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->GetName(), row.expectedName);
        EXPECT_EQ(first->ValueToString(), "0");
        EXPECT_EQ(first->GetOnChangeCallbacks().Size(), 0u);
        EXPECT_EQ(c.params.Size(), 4u);
    }
    EXPECT_EQ(c.params.Get(TestIds::MISSING), nullptr);

    // Setting a placeholder reaches no component variable.
    ParameterFloat* ghost = c.params.GetFloat(TestIds::MISSING);
    EXPECT_EQ(ghost->GetInputValue(), 0.0f);
    // The placeholder works like a normal parameter and keeps 0.7, but it writes to a variable of
    // its own: the component's speed stays at 0.5, and a later lookup starts from 0 again.
    ghost->SetOutputValue(0.7f);
    EXPECT_TRUE(ghost->UpdateTargetVar());
    EXPECT_EQ(ghost->GetValue(), 0.7f);
    EXPECT_EQ(c.speed, 0.5f);
    EXPECT_EQ(c.params.GetFloat(TestIds::MISSING)->GetValue(), 0.0f);
    EXPECT_NE(ghost->GetTarget(), &c.speed);
}

TEST(Parameters, StoredNullCountsAsMissing)
{
    Parameters<TestIds::Enum> params;
    // The id is present but holds null. The typed lookup must treat it like an absent id, and the
    // search by name has to step over it without dereferencing it.
    params.Insert(TestIds::VISIBLE, nullptr);
    EXPECT_EQ(params.GetBool(TestIds::VISIBLE)->GetName(), "UNKNOWN_SAFETY_BOOL::2");
    EXPECT_EQ(params.FindByName("UNKNOWN_SAFETY_BOOL::2"), nullptr);
}

TEST(Parameters, SetValuesFromIntoEmptySetGivesListenerFreeClones)
{
    Component live;
    int heard = 0;
    for (auto const& entry : live.params)
        entry.second->GetOnChangeCallbacks().Add([&](Parameter*) { ++heard; });

    // Declared after live and so destroyed first, which matters because its clones point at live's
    // variables.
    Parameters<TestIds::Enum> snapshot;
    snapshot.SetValuesFrom(live.params);
    ASSERT_EQ(snapshot.Size(), 4u);
    for (auto const& entry : snapshot) {
        EXPECT_NE(entry.second, live.params.Get(static_cast<TestIds::Enum>(entry.first)));
        EXPECT_EQ(entry.second->GetOnChangeCallbacks().Size(), 0u);
    }
    EXPECT_EQ(heard, 0);

    // The clones target the live variables and tell nobody.
    ParameterFloat* speed = snapshot.GetFloat(TestIds::SPEED);
    EXPECT_EQ(speed->GetTarget(), &live.speed);
    EXPECT_EQ(speed->GetOnChangeCallbacksTyped().Size(), 0u);
    // Setting the clone and then calling UpdateTargetVar() writes into live's variable. live's
    // listeners stay silent because they hang on the original parameters and were not cloned.
    speed->SetOutputValue(0.9f);
    speed->UpdateTargetVar();
    snapshot.GetInt(TestIds::COUNT)->SetOutputValue(42);
    snapshot.GetInt(TestIds::COUNT)->UpdateTargetVar();
    EXPECT_EQ(live.speed, 0.9f);
    EXPECT_EQ(live.count, 42);
    EXPECT_EQ(heard, 0);
}

TEST(Parameters, SetValuesFromIntoFullSetAnnouncesOnlyRealChanges)
{
    Component dst;
    Component src;
    std::map<std::string, int> heard;
    for (auto const& entry : dst.params)
        entry.second->GetOnChangeCallbacks().Add([&](Parameter* p) { ++heard[p->GetName()]; });

    // 0.003 of the range is 0.3 widget units, below the 0.5 that would be announced.
    src.params.GetFloat(TestIds::SPEED)->SetOutputValue(0.503f); // within half a widget unit
    src.params.GetInt(TestIds::COUNT)->SetOutputValue(11);
    src.params.GetBool(TestIds::VISIBLE)->SetValue(true); // unchanged
    src.params.GetEnum(TestIds::MODE)->SetValue(2);

    dst.params.SetValuesFrom(src.params);
    // Comparing the whole map also proves that SPEED and VISIBLE were not announced, since their
    // keys would otherwise exist.
    EXPECT_EQ(heard, (std::map<std::string, int>{{"TestIds::COUNT", 1}, {"TestIds::MODE", 1}}));
    // The small move is stored, only not announced.
    EXPECT_EQ(dst.params.GetFloat(TestIds::SPEED)->GetValue(), 0.503f);
    EXPECT_EQ(dst.params.Size(), 4u);
    // Destination parameters stay bound to their own variables.
    EXPECT_EQ(dst.params.GetFloat(TestIds::SPEED)->GetTarget(), &dst.speed);

    // The step from the stored 0.503 is again only 0.3 widget units, but 0.506 lies 0.6 units from
    // 0.5, the value before the quiet move. The announcement shows that small silent steps add up
    // instead of being lost. COUNT stays at one because its value is the same in both sets.
    src.params.GetFloat(TestIds::SPEED)->SetOutputValue(0.506f);
    dst.params.SetValuesFrom(src.params);
    EXPECT_EQ(heard["TestIds::SPEED"], 1);
    EXPECT_EQ(heard["TestIds::COUNT"], 1);
}

// Counts deletions to check ownership.
struct CountedBool : ParameterBool
{
    // Static, so that the count outlives the objects it counts.
    static int deleted;
    static bool target;
    explicit CountedBool(int id)
        : ParameterBool(&target, id, "TestIds::COUNTED", false)
    {}
    // Overriding a virtual destructor makes the count work when the container deletes through a
    // base pointer.
    ~CountedBool() override { ++deleted; }
};
int CountedBool::deleted = 0;
bool CountedBool::target = false;

TEST(Parameters, OwnsWhatItHolds)
{
    // The counter is static and keeps its value when the tests are repeated in one process.
    CountedBool::deleted = 0;
    {
        Parameters<TestIds::Enum> params;
        auto* a = new CountedBool(0);
        params.Insert(TestIds::SPEED, a);
        // Deleting the old entry before comparing pointers would leave the set holding a dead
        // object here.
        params.Insert(TestIds::SPEED, a); // the same again: kept
        EXPECT_EQ(CountedBool::deleted, 0);
        params.Insert(TestIds::SPEED, new CountedBool(0)); // replaces and deletes a
        EXPECT_EQ(CountedBool::deleted, 1);
        params.Insert(TestIds::COUNT, new CountedBool(1));
        // Clear deletes the replacement under SPEED and the entry under COUNT, taking the count
        // from 1 to 3.
        params.Clear();
        EXPECT_EQ(CountedBool::deleted, 3);
        EXPECT_EQ(params.Size(), 0u);
        // Left in the set on purpose: the closing brace destroys params, and that must bring the
        // count to 4.
        params.Insert(TestIds::COUNT, new CountedBool(1));
    }
    EXPECT_EQ(CountedBool::deleted, 4);
}

} // namespace
