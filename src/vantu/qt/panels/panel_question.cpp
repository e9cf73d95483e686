/*
 * Routes each question to the installed hook, or to QMessageBox while none is set. Both paths
 * share one set of answer codes, so callers need not know which one replied.
 */
#include "vantu/qt/panels/panel_question.h"

#include <QMessageBox>

#include <utility>

namespace {

PanelQuestionHook& hook()
{
    static PanelQuestionHook h;
    return h;
}

// The standard message box as a stand-in until the question dialog is installed.
int ask_with_message_box(QWidget* parent, QString const& title, QString const& text, int buttons,
                         int defaultButton)
{
    // Each button is a single bit: 3 shows Yes and No, 7 adds Cancel.
    QMessageBox::StandardButtons shown;
    shown.setFlag(QMessageBox::Yes, (buttons & 1) != 0);
    shown.setFlag(QMessageBox::No, (buttons & 2) != 0);
    shown.setFlag(QMessageBox::Cancel, (buttons & 4) != 0);
    // Compared as a whole value, not bit by bit: a combination such as 3 presets no button.
    QMessageBox::StandardButton const preset =
        defaultButton == 1
            ? QMessageBox::Yes
            : (defaultButton == 2 ? QMessageBox::No
                                  : (defaultButton == 4 ? QMessageBox::Cancel : QMessageBox::NoButton));
    switch (QMessageBox::question(parent, title, text, shown, preset)) {
        case QMessageBox::Yes:
            return 1;
        case QMessageBox::No:
            return 2;
        case QMessageBox::Cancel:
            return 4;
        default:
            return 0;
    }
}

} // namespace

PanelQuestionHook set_panel_question_hook(PanelQuestionHook h)
{
    // After the swap the parameter holds the previous hook, which the caller can install again to
    // undo the change.
    std::swap(hook(), h);
    return h;
}

int ask_panel_question(QWidget* parent, QString const& title, QString const& text, int buttons,
                       int defaultButton)
{
    if (hook())
        return hook()(parent, title, text, buttons, defaultButton);
    return ask_with_message_box(parent, title, text, buttons, defaultButton);
}
