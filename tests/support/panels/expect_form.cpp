/*
 * Checks a panel's widgets against a table of expected values and counts Qt's warnings about slots
 * that found no signal. Differences are recorded as non-fatal failures, so one run shows them for
 * the whole table.
 */
#include "support/panels/expect_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <QtGlobal>

#include <string>

namespace vz_test {

void expect_form(QWidget const& panel, std::vector<FormRow> const& rows)
{
    for (FormRow const& r : rows) {
        SCOPED_TRACE(r.name);
        auto* w = panel.findChild<QWidget*>(r.name);
        if (!w) {
            ADD_FAILURE() << "no widget of that name";
            continue;
        }
        // The exact class: a subclass of the expected one fails.
        EXPECT_STREQ(w->metaObject()->className(), r.cls);
        if (r.parent) {
            QWidget const* parent = w->parentWidget();
            EXPECT_EQ(parent ? parent->objectName().toStdString() : std::string("(no parent)"), r.parent);
        }
        auto* button = qobject_cast<QAbstractButton*>(w);
        // A widget that is neither button nor label leaves the text empty, so a row giving it any
        // other text fails.
        if (r.text) {
            QString text;
            if (button)
                text = button->text();
            else if (auto* label = qobject_cast<QLabel*>(w))
                text = label->text();
            EXPECT_EQ(text.toStdString(), r.text);
        }
        // Compared in each row, so tip must be a string, empty for no tool tip, and not null.
        EXPECT_EQ(w->toolTip().toStdString(), r.tip);
        if (button && r.shortcut) {
            EXPECT_EQ(button->shortcut().toString().toStdString(), r.shortcut);
        }
        if (button && r.checked != FormRow::kAnyState) {
            EXPECT_EQ(button->isCheckable() ? (button->isChecked() ? 1 : 0) : -1, r.checked);
        }
        if (!r.fixed.isEmpty()) {
            EXPECT_EQ(w->minimumSize(), r.fixed);
            EXPECT_EQ(w->maximumSize(), r.fixed);
        }
    }
}

namespace {

// A message handler is a plain function without an object, so its state is global and only one
// UnmatchedSlotWarnings may be active at a time.
QtMessageHandler gFormerHandler = nullptr;
int gUnmatched = 0;
bool gCounting = false;

void count_unmatched(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (message.contains(QLatin1String("No matching signal")))
        ++gUnmatched;
    // Passed on, so counted warnings still reach the usual log.
    if (gFormerHandler)
        gFormerHandler(type, context, message);
}

} // namespace

UnmatchedSlotWarnings::UnmatchedSlotWarnings()
{
    gUnmatched = 0;
    gCounting = true;
    gFormerHandler = qInstallMessageHandler(count_unmatched);
}

UnmatchedSlotWarnings::~UnmatchedSlotWarnings()
{
    Stop();
}

// The former handler is put back once only; later calls, the destructor's included, just return
// the count.
int UnmatchedSlotWarnings::Stop()
{
    if (gCounting) {
        qInstallMessageHandler(gFormerHandler);
        gCounting = false;
    }
    return gUnmatched;
}

} // namespace vz_test
