#pragma once

#include <QDialog>
#include <QMap>
#include <QPixmap>
#include <QString>

namespace Ui {
class DialogQuestion;
}

// A modal question with up to three answers. The answer is read from mResult after exec():
// exec() itself always returns 0, because every answer closes the dialog.
class DialogQuestion : public QDialog
{
    Q_OBJECT

public:
    // Used as bit flags (the buttons shown) and as single values (default, answer).
    enum Button
    {
        Yes = 1,
        No = 2,
        Cancel = 4,
    };

    // labels replace the default label of a button unless missing or empty. A default
    // button that is not shown makes no button default.
    DialogQuestion(QString const& title, QString const& question, int buttons, int defaultButton,
                   QWidget* parent, QMap<Button, QString> const& labels = QMap<Button, QString>());
    ~DialogQuestion() override;

    // Asks under the application title; returns the answer (0 when closed without one).
    static int Ask(QWidget* parent, QString const& question, int buttons, int defaultButton);
    // The style's question icon at message-box size; empty when the style has none.
    static QPixmap GetQuestionIcon(QWidget* widget);

    Ui::DialogQuestion* mpUi;
    // A Button value; 0 while no answer was given.
    int mResult;
    QMap<Button, QString> mButtonTexts;

private slots:
    void handleYesClick();
    void handleNoClick();
    void handleCancelClick();
};
