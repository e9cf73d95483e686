/*
 * Builds a new notice for each question and returns its exec() result.
 */
#include "vantu/qt/dialogs/discard_question_dialog.h"

#include "common/qt/message_box.h"
#include "vantu/qt/dialogs/dialog_info.h"

int DiscardQuestionDialog::Ask()
{
    DialogInfo dialog(0, message_box_parent());
    return dialog.exec();
}
