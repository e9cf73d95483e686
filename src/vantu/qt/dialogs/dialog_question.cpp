/*
 * Shows a modal question whose buttons come from a bit mask and turns a click or a single key into
 * an answer. The constructor walks one table, making a button and a shortcut for each requested
 * answer and pointing both at the same slot. That slot writes mResult before it closes the dialog,
 * so the answer is ready once exec() returns. Closing the box in another way leaves mResult at 0.
 */
#include "vantu/qt/dialogs/dialog_question.h"

#include "common/qt/identity.h"
#include "ui_dialog_question.h"

#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

DialogQuestion::DialogQuestion(QString const& title, QString const& question, int buttons, int defaultButton,
                               QWidget* parent, QMap<Button, QString> const& labels)
    : QDialog(parent)
    , mpUi(new Ui::DialogQuestion)
    , mResult(0)
{
    mButtonTexts.insert(Yes, tr("Yes"));
    mButtonTexts.insert(No, tr("No"));
    mButtonTexts.insert(Cancel, tr("Cancel"));
    mpUi->setupUi(this);
    setWindowTitle(title);
    mpUi->lblQuestion->setText(question);
    mpUi->lblImage->setPixmap(GetQuestionIcon(this));
    // The dialog takes the size its contents ask for; the question does not wrap.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    struct Row
    {
        Button button;
        QDialogButtonBox::ButtonRole role;
        Qt::Key key;
        void (DialogQuestion::*slot)();
    };
    Row const rows[] = {
        {Yes, QDialogButtonBox::YesRole, Qt::Key_Y, &DialogQuestion::handleYesClick},
        {No, QDialogButtonBox::NoRole, Qt::Key_N, &DialogQuestion::handleNoClick},
        {Cancel, QDialogButtonBox::RejectRole, Qt::Key_C, &DialogQuestion::handleCancelClick},
    };
    for (Row const& row : rows) {
        // For Yes | Cancel the mask is 5, so No gives 5 & 2 = 0 and gets neither a button nor a
        // shortcut.
        if ((buttons & row.button) == 0)
            continue;
        // value() gives an empty string for a missing key, so one test covers both a missing and
        // an empty label.
        QString label = labels.value(row.button);
        if (label.isEmpty())
            label = mButtonTexts.value(row.button);
        auto* button = new QPushButton(label, this);
        connect(button, &QPushButton::clicked, this, row.slot);
        button->setAutoDefault(true);
        button->setDefault(false);
        mpUi->buttonBox->addButton(button, row.role);
        // The plain key works wherever the focus is in the dialog, and stays Y, N or C even when
        // the label is replaced or translated.
        auto* shortcut = new QShortcut(QKeySequence(row.key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, row.slot);
        if (row.button == defaultButton) {
            button->setDefault(true);
            button->setFocus(Qt::OtherFocusReason);
        }
    }
}

DialogQuestion::~DialogQuestion()
{
    // Frees only the struct of pointers; the widgets are children of the dialog, which deletes
    // them itself.
    delete mpUi;
}

int DialogQuestion::Ask(QWidget* parent, QString const& question, int buttons, int defaultButton)
{
    DialogQuestion dialog(get_application_title(), question, buttons, defaultButton, parent);
    dialog.exec();
    return dialog.mResult;
}

QPixmap DialogQuestion::GetQuestionIcon(QWidget* widget)
{
    QStyle* style = widget ? widget->style() : QApplication::style();
    int const size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, widget);
    QIcon const icon = style->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, widget);
    if (icon.isNull())
        return QPixmap();
    return icon.pixmap(size, size, QIcon::Normal, QIcon::Off);
}

void DialogQuestion::handleYesClick()
{
    mResult = Yes;
    close();
}

void DialogQuestion::handleNoClick()
{
    mResult = No;
    close();
}

void DialogQuestion::handleCancelClick()
{
    mResult = Cancel;
    close();
}
