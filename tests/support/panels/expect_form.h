#pragma once

// A panel's form as the form file gives it, walked row by row: each named widget's class,
// parent, texts, size and check state.

#include <QSize>

#include <vector>

class QWidget;

namespace vz_test {

struct FormRow
{
    // A check state that is not looked at.
    static constexpr int kAnyState = -2;

    char const* name;
    char const* cls;    // the class name the meta-object gives
    char const* parent; // the parent widget's object name; null: not looked at
    char const* text;   // a button's or label's text (empty for any other widget); null: not looked at
    char const* tip;    // the tool tip
    QSize fixed = {};   // both minimum and maximum size; empty: not looked at
    char const* shortcut = nullptr; // a button's shortcut; null: not looked at
    int checked = kAnyState;        // a button's: -1 not checkable, 0 unchecked, 1 checked
};

// One failure per differing field, traced by the row's name; a missing widget fails its row.
void expect_form(QWidget const& panel, std::vector<FormRow> const& rows);

// Counts the "No matching signal" warnings of the slots a form connects by name (a slot
// whose widget or signal is missing) from construction until Stop.
class UnmatchedSlotWarnings
{
public:
    UnmatchedSlotWarnings();
    ~UnmatchedSlotWarnings();
    UnmatchedSlotWarnings(UnmatchedSlotWarnings const&) = delete;
    UnmatchedSlotWarnings& operator=(UnmatchedSlotWarnings const&) = delete;

    // Puts the former message handler back; the count so far.
    int Stop();
};

} // namespace vz_test
