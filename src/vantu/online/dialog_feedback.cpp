/*
 * Checks an e-mail address and a message, then posts them with a feedback type as one multipart
 * form. Send validates, OnSendBegin starts the loading movie and disables the Send button, and the
 * callbacks of the request end in OnSendReply or OnSendError, which both call OnSendEnd before
 * they show a message. An empty reply text means success and closes the dialog; other text is
 * shown as the server's message, and the dialog stays open with its input for another try.
 */
#include "vantu/online/dialog_feedback.h"

#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "vantu/online/online_resources.h"
#include "vantu/online/remote_data.h"
#include "vantu/online/server_reply.h"

#include "ui_dialog_feedback.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QHttpMultiPart>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

DialogFeedback::DialogFeedback(QWidget* parent)
    : QDialog(parent)
    , mpUi(nullptr)
{
    // Must come before the movie below opens its ":/" path, which is looked up in the registered
    // resources.
    init_online_resources();
    mpUi = new Ui_DialogFeedback;
    mpUi->setupUi(this);
    mpUi->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("&Send"));
    mpUi->editEmail->setText(Settings().value("email", QString()).toString());
    mpTypeGroup = new QButtonGroup(this);
    mpTypeGroup->setExclusive(true);
    mpTypeGroup->addButton(mpUi->buttonTypeBravo);
    mpTypeGroup->addButton(mpUi->buttonTypeBug);
    mpTypeGroup->addButton(mpUi->buttonTypeIdea);
    // One button is checked from the start and the group is exclusive, so Send finds a type
    // without having to ask for one.
    mpUi->buttonTypeBravo->setChecked(true);
    mpUi->editEmail->setFocus();
    mpRemoteData.reset(new RemoteData);
    mpMovie = new QMovie(QStringLiteral(":/icons/32x32/loading.gif"), QByteArray(), this);
}

DialogFeedback::~DialogFeedback()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete mpUi;
    mpRemoteData.reset();
}

void DialogFeedback::GoToReviewPage()
{
    const QString url =
        QStringLiteral("macappstore://store/review?id=%1&type=Purple+Software").arg(get_app_store_id());
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

// setupUi connects this slot by its name, so the name has to keep matching the object buttonBox.
// Ok does not close the dialog: Send may refuse the input, and only OnSendReply accepts.
void DialogFeedback::on_buttonBox_clicked(QAbstractButton* button)
{
    const QDialogButtonBox::StandardButton which = mpUi->buttonBox->standardButton(button);
    if (which == QDialogButtonBox::Ok)
        Send();
    else if (which == QDialogButtonBox::Cancel)
        reject();
}

void DialogFeedback::Send()
{
    const QString email = mpUi->editEmail->text().trimmed();
    {
        // Stored before the checks below, so even an address they refuse is filled in when the
        // dialog is next built.
        Settings settings;
        settings.setValue("email", email);
    }
    static const QRegularExpression emailPattern(QStringLiteral(".*@.*\\..*"));
    if (!emailPattern.match(email).hasMatch()) {
        show_information_message(tr("Please fill out your email address."));
        mpUi->editEmail->setFocus();
        return;
    }
    const QString message = mpUi->editMessage->toPlainText();
    if (message.trimmed().isEmpty()) {
        show_information_message(tr("Please fill out your message."));
        mpUi->editMessage->setFocus();
        return;
    }
    OnSendBegin();
    QString type;
    if (mpUi->buttonTypeBravo->isChecked())
        type = QStringLiteral("bravo");
    else if (mpUi->buttonTypeBug->isChecked())
        type = QStringLiteral("bug");
    else if (mpUi->buttonTypeIdea->isChecked())
        type = QStringLiteral("idea");

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(RemoteData::CreateTextPart("type", type));
    form->append(RemoteData::CreateTextPart("email", email));
    form->append(RemoteData::CreateTextPart("message", message));
    mpRemoteData->Post(
        get_feedback_url(), form, [this](QByteArray const& body) { OnSendReply(body); },
        [this](int code, int status) { OnSendError(code, status); }, 0);
}

void DialogFeedback::OnSendBegin()
{
    // A label takes its size from a movie only when the movie starts (or resizes) after it was
    // set; set on a running movie, the layout squeezes the label to nothing.
    mpUi->labelMovieProcessing->setMovie(mpMovie);
    mpMovie->start();
    mpUi->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void DialogFeedback::OnSendEnd()
{
    mpMovie->stop();
    mpUi->labelMovieProcessing->setMovie(nullptr);
    mpUi->labelMovieProcessing->setText(QString());
    mpUi->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void DialogFeedback::OnSendReply(QByteArray const& body)
{
    OnSendEnd();
    const QString text = reply_body_text(body);
    if (text.isEmpty()) {
        show_information_message(tr("Thank you, your feedback was succesfully sent."));
        accept();
        return;
    }
    show_server_message(text);
}

// Nothing typed is cleared, so the user can press Send again once OnSendEnd has enabled it.
void DialogFeedback::OnSendError(int code, int /*status*/)
{
    OnSendEnd();
    show_critical_message(
        connection_failure_text(tr("Unable to connect to the %1 server.").arg(get_product_name()),
                                tr("Connection timed out."), code));
}
