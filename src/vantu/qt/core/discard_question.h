#pragma once

// The question asked when a new stroke starts on an editable layer that already holds one
// ("Only a single stroke can be painted on a vector layer. ..."). The dialogs implement it
// with the information dialog of id 0; tests script the answers.
class DiscardQuestion
{
public:
    // Answers as that dialog's exec does.
    enum Answer
    {
        CANCEL = 0,    // keep the stroke, paint nothing
        OK = 1,        // discard the stroke, paint nothing for this press
        NOT_SHOWN = 5, // the user asked not to be asked again: discard and paint
    };

    virtual ~DiscardQuestion() = default;

    // Called with the stroke-repaint thread's mutex held, inside a main-loop pass.
    virtual int Ask() = 0;
};
