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

    // Called after a main-loop pass, outside every pass and without the repaint thread's
    // mutex: the canvas goes on drawing while it is up.
    virtual int Ask() = 0;
};
