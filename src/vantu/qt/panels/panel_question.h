#pragma once

// The panels' yes-or-no questions behind a replaceable hook: the question dialog sits above
// the panels, so the main window installs it here and tests answer through it.

#include <QString>

#include <functional>

class QWidget;

// Answers as the question dialog does: 1 yes, 2 no, 4 cancel, 0 closed without an answer.
// buttons and defaultButton are those values as flags.
using PanelQuestionHook = std::function<int(QWidget* parent, QString const& title, QString const& text,
                                            int buttons, int defaultButton)>;

// Installs a hook (an empty one restores the standard message box) and returns the one it replaces.
PanelQuestionHook set_panel_question_hook(PanelQuestionHook hook);

int ask_panel_question(QWidget* parent, QString const& title, QString const& text, int buttons,
                       int defaultButton);
