/*
 * Checks the undo history Actions from the outside, with fake actions that log each undo, redo,
 * merge and deletion instead of editing a layer. The tests pass heap-allocated fakes to Add and
 * never delete them, so the deletion log shows which steps the history dropped and in what order.
 * Errors that would open a message box are caught by a replaced message sink and compared as text.
 * The logs are reached through raw pointers and captured references, so a Journal has to be
 * created before the history that uses it and destroyed after it.
 */
#include <gtest/gtest.h>

#include "common/qt/memory_manager.h"
#include "common/qt/message_box.h"
#include "vantu/layers/action.h"
#include "vantu/layers/actions.h"

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What happened to the test actions, shared by all of them.
struct Journal
{
    std::vector<std::string> calls; // "undo 3", "redo 3", "merge 1<-2"
    std::vector<int> deleted;       // ids in deletion order
};

class FakeAction : public Action
{
public:
    // The default kind is the same for all fakes, so neighbours differ in kind only when a test
    // passes another one.
    FakeAction(Journal* journal, int id, ActionType::Enum type = ActionType::ACTION_MOVE_POINTS)
        : Action(type)
        , mJournal(journal)
        , mId(id)
    {}
    // The destructor writes to the journal, so the journal must still exist when a history deletes
    // its steps.
    ~FakeAction() override { mJournal->deleted.push_back(mId); }

    void Undo() override
    {
        // Throwing comes before logging, so a failed call leaves no entry in calls. With both
        // flags set the std exception wins, which is why a test clears mThrowStd before it relies
        // on mThrowOther.
        if (mThrowStd)
            throw std::runtime_error("boom");
        // An int is not a std::exception, so a handler for std::exception lets it pass.
        if (mThrowOther)
            throw 7;
        mJournal->calls.push_back("undo " + std::to_string(mId));
    }
    void Redo() override
    {
        if (mThrowStd)
            throw std::runtime_error("boom");
        if (mThrowOther)
            throw 7;
        mJournal->calls.push_back("redo " + std::to_string(mId));
    }
    void PrintName() override {}
    ActionType::Enum GetType() const override { return mType; }
    int WorksOnLayerWithId() const override { return -1; }
    // The entry names the surviving action first: "merge 1<-2" means 2 was folded into 1. The cast
    // holds because the tests fill a history with FakeAction objects only.
    void MergeWith(Action* later) override
    {
        mJournal->calls.push_back("merge " + std::to_string(mId) + "<-" +
                                  std::to_string(static_cast<FakeAction*>(later)->mId));
    }
    // Ignores its argument, so the answer depends only on the flag of the action that is asked.
    bool IsMergableWith(Action const*) const override { return mMergable; }
    bool IsValid() const override { return mValid; }

    // Not owned; several actions write to the same journal.
    Journal* mJournal;
    int mId;
    bool mMergable = false;
    bool mValid = true;
    bool mThrowStd = false;
    bool mThrowOther = false;
};

// Collects what would be shown in message boxes while it lives.
class MessageCatcher
{
public:
    MessageCatcher()
    {
        // The lambda keeps this, so a catcher must stay at one address while its sink is
        // installed. The sink that was active before is kept for the destructor to put back.
        mPrevious = set_message_sink([this](MessageKind::Enum kind, QString const& text) {
            kinds.push_back(kind);
            texts.push_back(text);
        });
    }
    ~MessageCatcher() { set_message_sink(mPrevious); }

    std::vector<MessageKind::Enum> kinds;
    std::vector<QString> texts;

private:
    MessageSink mPrevious;
};

// GoogleTest builds a new fixture for each test, so the journal and the caught messages start
// empty. A history local to the test body is destroyed before these members, which keeps the
// journal valid for late deletions.
class ActionsTest : public ::testing::Test
{
protected:
    FakeAction* Make(int id, ActionType::Enum type = ActionType::ACTION_MOVE_POINTS)
    {
        return new FakeAction(&journal, id, type);
    }
    // Adds ids first .. first + count - 1.
    void AddMany(Actions& actions, int first, int count)
    {
        for (int i = 0; i < count; ++i)
            actions.Add(Make(first + i));
    }
    // Returns the ids in list order, oldest step first, including steps that are undone but can
    // still be redone.
    std::vector<int> Ids(Actions const& actions)
    {
        std::vector<int> ids;
        for (int i = 0; i < actions.GetCount(); ++i)
            ids.push_back(static_cast<FakeAction*>(actions.GetAction(i))->mId);
        return ids;
    }

    Journal journal;
    MessageCatcher messages;
};

TEST_F(ActionsTest, EmptyHistoryHasNothingToUndoOrRedo)
{
    Actions actions;
    EXPECT_EQ(actions.Undo(), nullptr);
    EXPECT_EQ(actions.Redo(), nullptr);
    EXPECT_EQ(actions.GetCurrent(), -1);
    EXPECT_FALSE(actions.CanUndo());
    EXPECT_FALSE(actions.CanRedo());
    // A null action is ignored without a message or a change in the count.
    actions.Add(nullptr);
    EXPECT_EQ(actions.GetCount(), 0);
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(ActionsTest, UndoAndRedoWalkTheStepsInOrder)
{
    Actions actions;
    AddMany(actions, 0, 3);
    EXPECT_EQ(static_cast<FakeAction*>(actions.Undo())->mId, 2);
    EXPECT_EQ(static_cast<FakeAction*>(actions.Undo())->mId, 1);
    // The current index names the last step still done: 2 after three adds, 0 after two undos, and
    // -1 once nothing is left to undo.
    EXPECT_EQ(actions.GetCurrent(), 0);
    EXPECT_TRUE(actions.CanRedo());
    EXPECT_EQ(static_cast<FakeAction*>(actions.Redo())->mId, 1);
    EXPECT_EQ(static_cast<FakeAction*>(actions.Undo())->mId, 1);
    EXPECT_EQ(static_cast<FakeAction*>(actions.Undo())->mId, 0);
    EXPECT_EQ(actions.Undo(), nullptr);
    EXPECT_EQ(actions.GetCurrent(), -1);
    EXPECT_EQ(static_cast<FakeAction*>(actions.Redo())->mId, 0);
    EXPECT_EQ(static_cast<FakeAction*>(actions.Redo())->mId, 1);
    EXPECT_EQ(static_cast<FakeAction*>(actions.Redo())->mId, 2);
    EXPECT_EQ(actions.Redo(), nullptr);
    EXPECT_FALSE(actions.CanRedo());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"undo 2", "undo 1", "redo 1", "undo 1", "undo 0",
                                                       "redo 0", "redo 1", "redo 2"}));
    // Undone steps stay in the list for redo, so walking back and forth deletes nothing.
    EXPECT_TRUE(journal.deleted.empty());
}

TEST_F(ActionsTest, HundredAndFirstAddDropsTheOldest)
{
    Actions actions;
    int heard = 0;
    int sizeHeard = 0;
    actions.AddCallback([&](Action*) {
        ++heard;
        sizeHeard = actions.GetCount();
    });
    AddMany(actions, 0, 100);
    EXPECT_EQ(actions.GetCount(), 100);
    EXPECT_TRUE(journal.deleted.empty());

    actions.Add(Make(100));
    EXPECT_EQ(actions.GetCount(), 100);
    // Dropping step 0 shifts the rest down by one, so the newest step, id 100, sits at index 99.
    EXPECT_EQ(actions.GetCurrent(), 99);
    EXPECT_EQ(journal.deleted, std::vector<int>{0});
    EXPECT_EQ(Ids(actions).front(), 1);
    EXPECT_EQ(Ids(actions).back(), 100);
    EXPECT_EQ(heard, 101);
    // The listeners run before the cap.
    EXPECT_EQ(sizeHeard, 101);
}

TEST_F(ActionsTest, AddAfterTwoUndosDropsTheRedoTailNewestFirst)
{
    Actions actions;
    AddMany(actions, 0, 5);
    actions.Undo();
    actions.Undo();
    actions.Add(Make(5));
    // Two undos leave the current index at 2, so steps 3 and 4 can no longer be reached once 5 is
    // added. They are deleted from the end, 4 before 3, and 5 takes index 3.
    EXPECT_EQ(journal.deleted, (std::vector<int>{4, 3}));
    EXPECT_EQ(Ids(actions), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(actions.GetCurrent(), 3);
    EXPECT_FALSE(actions.CanRedo());
}

TEST_F(ActionsTest, MergeNeedsTheSameKindAndConsent)
{
    struct Case
    {
        ActionType::Enum laterType;
        bool mergable;
        bool merged;
    };
    const Case cases[] = {
        {ActionType::ACTION_MOVE_POINTS, true, true},
        {ActionType::ACTION_MOVE_POINTS, false, false},
        {ActionType::ACTION_ADD_POINT, true, false},
    };
    for (Case const& c : cases) {
        Journal j;
        Actions actions;
        actions.Add(new FakeAction(&j, 0));
        auto* older = new FakeAction(&j, 1);
        // Only the older action gets the flag; the later one keeps mMergable false, so the merge
        // rests on the consent of the older step.
        older->mMergable = c.mergable;
        actions.Add(older);
        std::vector<Action*> heard;
        actions.AddCallback([&](Action* a) { heard.push_back(a); });

        // In the third case the older action would agree, but the kinds differ, so the new action
        // becomes a step of its own.
        actions.Add(new FakeAction(&j, 2, c.laterType));
        ASSERT_EQ(heard.size(), 1u);
        if (c.merged) {
            EXPECT_EQ(actions.GetCount(), 2);
            EXPECT_EQ(actions.GetCurrent(), 1);
            // Listeners receive the action that stays in the list, not the merged one, which is
            // deleted.
            EXPECT_EQ(heard[0], older);
            EXPECT_EQ(j.calls, std::vector<std::string>{"merge 1<-2"});
            EXPECT_EQ(j.deleted, std::vector<int>{2});
        } else {
            EXPECT_EQ(actions.GetCount(), 3);
            EXPECT_NE(heard[0], older);
            EXPECT_TRUE(j.calls.empty());
            EXPECT_TRUE(j.deleted.empty());
        }
    }
}

TEST_F(ActionsTest, MergeAtTheCapNeverGrowsTheList)
{
    Actions actions;
    AddMany(actions, 0, 100);
    static_cast<FakeAction*>(actions.GetAction(99))->mMergable = true;
    actions.Add(Make(100));
    EXPECT_EQ(actions.GetCount(), 100);
    // The new action is absorbed by step 99 and is the only one deleted; the oldest step 0 stays
    // because the list never needed room.
    EXPECT_EQ(journal.deleted, std::vector<int>{100});
    EXPECT_EQ(Ids(actions).front(), 0);
}

TEST_F(ActionsTest, InvalidAndSuspendedActionsAreDeletedUnheard)
{
    Actions actions;
    int heard = 0;
    actions.AddCallback([&](Action*) { ++heard; });

    FakeAction* invalid = Make(0);
    invalid->mValid = false;
    actions.Add(invalid);

    // Suspensions are counted: two suspends and one resume leave 1, so action 2 is still dropped.
    actions.EnableRecording(false);
    actions.EnableRecording(false);
    actions.Add(Make(1));
    actions.EnableRecording(true);
    EXPECT_EQ(actions.GetRecordingSuspended(), 1);
    actions.Add(Make(2));
    actions.EnableRecording(true);
    actions.EnableRecording(true); // one resume too many
    EXPECT_EQ(actions.GetRecordingSuspended(), 0);
    EXPECT_EQ(journal.deleted, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(heard, 0);

    actions.Add(Make(3));
    EXPECT_EQ(Ids(actions), std::vector<int>{3});
    EXPECT_EQ(heard, 1);
    // One suspension after the extra resume suspends again.
    actions.EnableRecording(false);
    actions.Add(Make(4));
    EXPECT_EQ(actions.GetCount(), 1);
}

TEST_F(ActionsTest, FreeMemoryTrimsOnlyDoneStepsBeyondTheCurrentOne)
{
    struct Case
    {
        int count;
        int current;
        bool freed;
        int deleted;
    };
    // The number freed is a fifth of the count, rounded, but never more than the current index: 8
    // steps give 1.6, so 2, while 100 steps at index 5 give 20, cut to 5. With the current index
    // at 1 or lower nothing is freed.
    const Case cases[] = {
        {2, 1, false, 0}, {5, 4, true, 1},   {8, 2, true, 2},   {100, 99, true, 20},
        {10, 9, true, 2}, {3, 2, true, 1},   {10, 1, false, 0}, {100, 5, true, 5},
        {1, 0, false, 0}, {0, -1, false, 0}, {3, 1, false, 0},
    };
    for (Case const& c : cases) {
        Journal j;
        Actions actions;
        for (int i = 0; i < c.count; ++i)
            actions.Add(new FakeAction(&j, i));
        // Adding leaves the current index at the last step, so undoing walks it down to the wanted
        // start.
        while (actions.GetCurrent() > c.current)
            actions.Undo();
        ASSERT_EQ(actions.GetCurrent(), c.current);

        EXPECT_EQ(actions.FreeMemory(), c.freed) << c.count << "," << c.current;
        EXPECT_EQ(actions.GetCount(), c.count - c.deleted);
        EXPECT_EQ(actions.GetCurrent(), c.current - c.deleted);
        std::vector<int> expectDeleted;
        for (int i = 0; i < c.deleted; ++i)
            expectDeleted.push_back(i);
        EXPECT_EQ(j.deleted, expectDeleted) << c.count << "," << c.current;
        // The empty history has no step 0 to look at.
        if (c.count - c.deleted > 0) {
            EXPECT_EQ(static_cast<FakeAction*>(actions.GetAction(0))->mId, c.deleted);
        }
    }
}

TEST_F(ActionsTest, RetryOnBadAllocTrimsThroughTheRegisteredHistory)
{
    {
        // The inner scope ends the life of the history before the checks below, while the memory
        // manager lives on.
        Actions actions;
        MemoryManager::GetInstance().SetHistory(&actions);
        AddMany(actions, 0, 10);
        int runs = 0;
        EXPECT_TRUE(retry_on_bad_alloc([&] {
            // Runs 1 and 2 throw and each is followed by one trim; run 3 succeeds, so there are
            // exactly two trims.
            if (++runs < 3)
                throw std::bad_alloc();
        }));
        // 10 -> 8 -> 6 (0.2 × 8 = 1.6 rounds to 2).
        EXPECT_EQ(actions.GetCount(), 6);
        EXPECT_EQ(actions.GetCurrent(), 5);
    }
    // The destroyed history unregistered itself.
    EXPECT_EQ(MemoryManager::GetInstance().GetHistory(), nullptr);
    EXPECT_FALSE(MemoryManager::GetInstance().FreeMemory());
}

TEST_F(ActionsTest, FailedUndoOrRedoKeepsThePositionAndIsReported)
{
    Actions actions;
    AddMany(actions, 0, 2);
    actions.Undo();
    // Step 1 has just been undone, so it is the target of the next redo and, once redone, of the
    // next undo.
    auto* second = static_cast<FakeAction*>(actions.GetAction(1));
    second->mThrowStd = true;

    EXPECT_EQ(actions.Redo(), nullptr);
    EXPECT_EQ(actions.GetCurrent(), 0);
    EXPECT_TRUE(actions.CanRedo());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.kinds[0], MessageKind::CRITICAL);
    EXPECT_EQ(messages.texts[0], QString("Unable to redo your action.\n\nError: boom"));

    second->mThrowStd = false;
    // A failed redo leaves the step in place, so the same action can be tried again.
    EXPECT_EQ(actions.Redo(), second);
    EXPECT_EQ(actions.GetCurrent(), 1);

    second->mThrowStd = true;
    EXPECT_EQ(actions.Undo(), nullptr);
    EXPECT_EQ(actions.GetCurrent(), 1);
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(messages.texts[1], QString("Unable to undo your action.\n\nError: boom"));

    // Other exceptions reach the caller, the position unchanged.
    second->mThrowStd = false;
    second->mThrowOther = true;
    EXPECT_THROW(actions.Undo(), int);
    EXPECT_EQ(actions.GetCurrent(), 1);
    second->mThrowOther = false;
    EXPECT_EQ(actions.Undo(), second);
    second->mThrowOther = true;
    EXPECT_THROW(actions.Redo(), int);
    EXPECT_EQ(actions.GetCurrent(), 0);
    EXPECT_TRUE(actions.CanRedo());
    // The int exceptions add no message; the two texts come from the std failures above.
    EXPECT_EQ(messages.texts.size(), 2u);
}

TEST_F(ActionsTest, ClearDeletesTheStepsButKeepsSuspensionAndListeners)
{
    Actions actions;
    int heard = 0;
    actions.AddCallback([&](Action*) { ++heard; });
    AddMany(actions, 0, 3);
    actions.Undo();
    actions.EnableRecording(false);
    actions.Clear();
    // Clear deletes done and undone steps alike, from the oldest on, unlike the redo tail, which
    // goes newest first.
    EXPECT_EQ(journal.deleted, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(actions.GetCount(), 0);
    EXPECT_EQ(actions.GetCurrent(), -1);
    EXPECT_FALSE(actions.CanUndo());
    EXPECT_FALSE(actions.CanRedo());
    EXPECT_EQ(actions.GetRecordingSuspended(), 1);
    actions.EnableRecording(true);
    actions.Add(Make(3));
    // Three adds before Clear and one after it; the listener registered at the start still hears
    // the last one.
    EXPECT_EQ(heard, 4);
}

TEST(ActionTest, PrintWritesTheEnumeratorName)
{
    // Overrides only what it must to be instantiated, so the checks at the end of the loop reach
    // the base versions of IsValid and IsMergableWith.
    struct Named : Action
    {
        explicit Named(int type)
            : Action(static_cast<ActionType::Enum>(type))
        {}
        void Undo() override {}
        void Redo() override {}
        void PrintName() override {}
        ActionType::Enum GetType() const override { return mType; }
        int WorksOnLayerWithId() const override { return -1; }
    };
    // The kinds are plain ints so that values without an enumerator, 17 and -1, can be tried too;
    // for these Print writes nothing.
    const std::pair<int, char const*> cases[] = {
        {0, "ACTION_ADD_POINT"},
        {2, "ACTION_BRUSH_STROKE_BITMAP"},
        {12, "ACTION_MOVE_POINTS"},
        {14, "ACTION_REMOVE_LAYER"},
        {16, "ACTION_CONVERT_LAYER_TO_BITMAP"},
        {17, ""},
        {-1, ""},
    };
    for (auto const& c : cases) {
        Named action(c.first);
        std::ostringstream out;
        out << "[";
        // The brackets make an empty name visible, and the closing one is written through the
        // stream that Print returns.
        action.Print(out) << "]";
        EXPECT_EQ(out.str(), std::string("[") + c.second + "]");
        // Defaults of the base.
        EXPECT_TRUE(action.IsValid());
        EXPECT_FALSE(action.IsMergableWith(&action));
    }
}

} // namespace
