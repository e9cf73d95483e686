#pragma once

#include "vantu/qt/core/discard_question.h"

// The painting core's single-stroke question, asked with the information notice of id 0
// over the message-box parent. The canvas widget installs one with
// CanvasCore::SetDiscardQuestion.
class DiscardQuestionDialog : public DiscardQuestion
{
public:
    int Ask() override;
};
