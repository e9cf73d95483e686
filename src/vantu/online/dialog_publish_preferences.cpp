/*
 * Edits the gallery account and has the server confirm it before anything is saved. showEvent
 * fills fields from the settings, Ok checks and posts the input, and OnAccountReply writes the
 * settings and accepts the dialog if the server agrees. A refusal or a connection error leaves
 * both the settings and the open form as they were. Callers can therefore take an accepted result
 * as a sign that the account is stored.
 */
#include "vantu/online/dialog_publish_preferences.h"

#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "vantu/online/gallery_config.h"
#include "vantu/online/remote_data.h"
#include "vantu/online/server_reply.h"

#include "ui_dialog_publish_preferences.h"

#include <QHttpMultiPart>
#include <QPushButton>

DialogPublishPreferences::DialogPublishPreferences(QWidget* parent, GalleryConfig* config)
    : QDialog(parent)
    , mpUi(new Ui_DialogPublishPreferences)
    , mpConfig(config)
{
    mpUi->setupUi(this);
    mpRemoteData.reset(new RemoteData);
    setMinimumWidth(400);
    setMaximumWidth(400);
    // Computed after setupUi and the fixed width, because the minimum height depends on the
    // finished layout.
    setMaximumHeight(minimumSizeHint().height());
}

DialogPublishPreferences::~DialogPublishPreferences()
{
    delete mpUi;
    mpRemoteData.reset();
}

int DialogPublishPreferences::exec()
{
    return QDialog::exec();
}

// Reads the settings on showing, not in the constructor, so a dialog that is opened again starts
// from what is stored now and not from input that was given up.
void DialogPublishPreferences::showEvent(QShowEvent* event)
{
    Settings settings;
    settings.beginGroup("gallery");
    mpUi->editAuthor->setText(settings.value("author", QString()).toString());
    mpUi->editPassword->setText(settings.value("password", QString()).toString());
    mpUi->editWebsite->setText(settings.value("website", QString()).toString());
    settings.endGroup();
    QDialog::showEvent(event);
}

// Connected by setupUi through its name, which must match the object buttonbox, here with a small
// b. Ok only starts the request; closing is left to OnAccountReply.
void DialogPublishPreferences::on_buttonbox_clicked(QAbstractButton* button)
{
    const QDialogButtonBox::StandardButton which = mpUi->buttonbox->standardButton(button);
    if (which == QDialogButtonBox::Cancel) {
        reject();
        return;
    }
    if (which != QDialogButtonBox::Ok)
        return;

    // Trimmed before the tests, so a field of nothing but spaces counts as empty. The website is
    // sent and stored too but may be empty.
    Account account;
    account.author = mpUi->editAuthor->text().trimmed();
    account.email = mpUi->editEmail->text().trimmed();
    account.password = mpUi->editPassword->text().trimmed();
    account.website = mpUi->editWebsite->text().trimmed();
    if (account.author.isEmpty()) {
        show_information_message(tr("Please enter Author's name."));
        mpUi->editAuthor->setFocus();
        return;
    }
    if (account.email.isEmpty()) {
        show_information_message(tr("Please enter your Email (Your ID)."));
        mpUi->editEmail->setFocus();
        return;
    }
    if (account.password.isEmpty()) {
        show_information_message(tr("Please enter your Password."));
        mpUi->editPassword->setFocus();
        return;
    }

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(RemoteData::CreateTextPart("email", account.email));
    form->append(RemoteData::CreateTextPart("heslo", account.password));
    form->append(RemoteData::CreateTextPart("vpversion", QString::number(get_version_number())));
    form->append(RemoteData::CreateTextPart("store", get_store_name(get_store_id())));
    form->append(RemoteData::CreateTextPart("platform", get_platform_name(get_platform_id())));
    GalleryConfig& config = mpConfig != nullptr ? *mpConfig : GalleryConfig::GetInstance();
    // The lambda holds its own copy of the account. What gets stored is thus exactly what the
    // server was asked about, even if the user edits the fields before the reply comes.
    mpRemoteData->Post(
        config.GetListUrl(), form, [this, account](QByteArray const& body) { OnAccountReply(body, account); },
        [this](int code, int status) { OnAccountError(code, status); }, 0);
}

// Two exact texts mean success: "true" for a known account and "msgNewUser" for one just created,
// which adds a message. Anything else, an empty text included, goes to show_server_message and
// saves nothing.
void DialogPublishPreferences::OnAccountReply(QByteArray const& body, Account const& account)
{
    const QString text = reply_body_text(body);
    if (text == QLatin1String("true") || text == QLatin1String("msgNewUser")) {
        {
            // The block closes the settings before the message box and accept(), so the caller
            // that continues after exec() reads the new values through its own Settings object.
            Settings settings;
            settings.beginGroup("gallery");
            settings.setValue("author", account.author);
            settings.setValue("email", account.email);
            settings.setValue("website", account.website);
            settings.setValue("password", account.password);
            settings.endGroup();
        }
        if (text == QLatin1String("msgNewUser"))
            show_information_message(tr("Your account has been succesfully created."));
        accept();
        return;
    }
    show_server_message(text);
}

void DialogPublishPreferences::OnAccountError(int code, int /*status*/)
{
    show_critical_message(
        connection_failure_text(tr("Unable to connect to the %1 Gallery.").arg(get_product_name()),
                                tr("Connection timed out."), code));
}
