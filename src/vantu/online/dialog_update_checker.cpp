/*
 * Asks the service for a newer version, keeps the answer in the settings and shows it as a popup
 * or through a menu item. The check takes two requests: SendCheckRequest fetches a notice of keys
 * and values, OnCheckReply then fetches the page it names, and StoreCheckReply saves both and
 * emits GotUpdate. The display side reads only the settings, so a notice from an earlier run works
 * without a connection. Failed requests are dropped silently, as the user did not necessarily ask
 * for the check.
 */
#include "vantu/online/dialog_update_checker.h"

#include "common/qt/identity.h"
#include "common/qt/key_value.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "vantu/online/server_reply.h"

#include "ui_dialog_update_checker.h"

#include <QDesktopServices>
#include <QHttpMultiPart>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The result serves as the settings group and also as the verb in the message of OnRejected, so
// changing it would alter both.
QString group_of(int /*mode*/)
{
    return QStringLiteral("update");
}

// Numbers are stored as text. A missing key or a text such as "12x" gives 0, which the callers
// treat as no version.
int stored_int(Settings const& settings, QString const& key)
{
    bool ok = false;
    int const value = settings.value(key, QString()).toString().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

DialogUpdateChecker::DialogUpdateChecker(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui_DialogUpdateChecker)
{
    mpUi->setupUi(this);
    mRemoteData.SetReplyCap(kMaxReplyBytes);
    // Escape and closing the window also end in rejected, so the hint appears for them as well as
    // for Cancel.
    connect(this, &QDialog::rejected, this, &DialogUpdateChecker::OnRejected);
}

DialogUpdateChecker::~DialogUpdateChecker()
{
    delete mpUi;
}

// Each missing key gets a default that the later steps understand: an empty html stops
// OnCheckReply, and version 0 stops StoreCheckReply. Here html is the name of a page on the
// server, whereas the settings key "html" later holds the text of that page.
UpdateNotice DialogUpdateChecker::ParseCheckReply(QString const& text)
{
    UpdateNotice n;
    n.version = read_key_int(text, "version", 0);
    n.dataVersion = read_key_int(text, "data_version", 0);
    n.html = read_key_string(text, "html", QString());
    n.urlOk = read_key_string(text, "url_ok", get_product_page_url());
    n.buttonOk =
        read_key_string(text, "button_ok", QCoreApplication::translate("DialogUpdateChecker", "Download"));
    n.buttonCancel =
        read_key_string(text, "button_cancel", QCoreApplication::translate("DialogUpdateChecker", "Not now"));
    n.menuItem =
        read_key_string(text, "menu_item", QCoreApplication::translate("DialogUpdateChecker", "Update"));
    n.showPopup = read_key_bool(text, "show_popup", true);
    n.addToMenu = read_key_bool(text, "add_to_menu", true);
    return n;
}

QUrl DialogUpdateChecker::SafeLink(QString const& link)
{
    // The link comes from the service: hand the desktop web pages only, never a local file
    // or another program's scheme.
    const QUrl url(link, QUrl::TolerantMode);
    // A link without a scheme has an empty one here, so it falls back to the product page just
    // like a file link.
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return url;
    return QUrl(get_product_page_url(), QUrl::TolerantMode);
}

// Reports a stored update at once and then asks the service anyway. With program version 105 and
// 110 stored, GotUpdate comes during this call and may come again after the reply, so receivers
// must be connected beforehand and cope with a repeat. Once the program itself is at 110, the
// stored notice is ignored.
void DialogUpdateChecker::Check()
{
    int cached = 0;
    {
        Settings settings;
        settings.beginGroup(group_of(DialogUpdateCheckerMode::UPDATE));
        cached = stored_int(settings, "version");
    }
    if (cached != 0 && get_version_number() < cached)
        emit GotUpdate(DialogUpdateCheckerMode::UPDATE);
    SendCheckRequest(DialogUpdateCheckerMode::UPDATE, get_update_check_url());
}

void DialogUpdateChecker::SendCheckRequest(DialogUpdateCheckerMode::Enum mode, QString const& address)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(RemoteData::CreateTextPart("version", QString::number(get_version_number())));
    mRemoteData.Post(
        address, form, [this, mode](QByteArray const& body) { OnCheckReply(mode, body); }, [](int, int) {},
        0);
}

void DialogUpdateChecker::OnCheckReply(DialogUpdateCheckerMode::Enum mode, QByteArray const& body)
{
    if (body.size() > kMaxReplyBytes)
        return;
    const QString text = reply_body_text(body);
    if (text.isEmpty())
        return;
    const UpdateNotice notice = ParseCheckReply(text);
    // Without a page there is nothing to show, so the stored notice stays as it is.
    if (notice.html.isEmpty())
        return;
    mRemoteData.Get(
        get_app_interface_url() + "/" + notice.html,
        [this, mode, notice](QByteArray const& page) { StoreCheckReply(mode, notice, page); },
        [](int, int) {}, 0);
}

void DialogUpdateChecker::StoreCheckReply(DialogUpdateCheckerMode::Enum mode, UpdateNotice const& notice,
                                          QByteArray const& page)
{
    if (page.size() > kMaxReplyBytes)
        return;
    const QString html = reply_body_text(page);
    // A notice for this version or an older one is not stored, even if its data version is higher.
    if (notice.version == 0 || get_version_number() >= notice.version)
        return;
    {
        Settings settings;
        settings.beginGroup(group_of(mode));
        // Has to be worked out before the values below overwrite the stored ones. With 110 and
        // data version 3 stored, a reply of 110 and 4 is news, while the same 110 and 3 is not and
        // leaves "seen" alone, so a popup already shown does not return. Switching the popup from
        // off to on counts as news too.
        bool const news = stored_int(settings, "version") < notice.version ||
                          stored_int(settings, "data_version") < notice.dataVersion ||
                          (notice.showPopup && !settings.value("show_popup", "1").toBool());
        if (news)
            settings.setValue("seen", "0");
        settings.setValue("version", QString::number(notice.version));
        settings.setValue("data_version", QString::number(notice.dataVersion));
        settings.setValue("html", html);
        settings.setValue("url_ok", notice.urlOk);
        settings.setValue("button_ok", notice.buttonOk);
        settings.setValue("button_cancel", notice.buttonCancel);
        settings.setValue("menu_item", notice.menuItem);
        settings.setValue("show_popup", notice.showPopup ? "1" : "0");
        settings.setValue("add_to_menu", notice.addToMenu ? "1" : "0");
    }
    // Emitted after the block has closed the settings, because receivers read the notice back
    // through their own Settings objects.
    emit GotUpdate(mode);
}

// With nothing stored the defaults give true, so the answer is meaningful only once GotUpdate has
// been emitted.
bool DialogUpdateChecker::ShouldShowPopup(DialogUpdateCheckerMode::Enum mode)
{
    Settings settings;
    settings.beginGroup(group_of(mode));
    return settings.value("show_popup", "1").toBool() && !settings.value("seen", "0").toBool();
}

// An empty text means that no menu item is wanted or that no notice has been stored.
QString DialogUpdateChecker::GetMenuItemText(DialogUpdateCheckerMode::Enum mode)
{
    Settings settings;
    settings.beginGroup(group_of(mode));
    if (!settings.value("add_to_menu", "1").toBool())
        return QString();
    return settings.value("menu_item", QString()).toString();
}

// Loads the stored notice into the widgets, and sets mMode for OnRejected and mLink for the Ok
// button. It must run before either is used.
void DialogUpdateChecker::FillFromReply(DialogUpdateCheckerMode::Enum mode)
{
    mMode = mode;
    Settings settings;
    settings.beginGroup(group_of(mode));
    mpUi->label->setText(settings.value("html", QString()).toString());
    mpUi->buttonBox->button(QDialogButtonBox::Ok)->setText(settings.value("button_ok", QString()).toString());
    mpUi->buttonBox->button(QDialogButtonBox::Cancel)
        ->setText(settings.value("button_cancel", QString()).toString());
    // The menu text may end in three dots, which a title should not show: "Update..." becomes
    // "Update".
    static const QRegularExpression dots(QStringLiteral("\\.\\.\\.$"));
    setWindowTitle(settings.value("menu_item", QString()).toString().remove(dots));
    mLink = settings.value("url_ok", get_product_page_url()).toString();
}

void DialogUpdateChecker::Exec(DialogUpdateCheckerMode::Enum mode)
{
    // exec() runs a nested event loop, so another call can arrive while the dialog is open; it is
    // ignored.
    if (isVisible())
        return;
    {
        Settings settings;
        settings.beginGroup(group_of(mode));
        // Written before the dialog opens, so ShouldShowPopup already answers false while it is on
        // screen.
        settings.setValue("seen", "1");
    }
    FillFromReply(mode);
    // Centred on the main window's size; without one there is nothing to centre on.
    if (QWidget* parent = message_box_parent()) {
        // For a parent 1000 wide and a dialog 400 wide this gives 499 - 199 = 300.
        int const x = (parent->width() - 1) / 2 - (width() - 1) / 2;
        int const y = (parent->height() - 1) / 2 - (height() - 1) / 2;
        move(x, y);
    }
    exec();
}

void DialogUpdateChecker::ExecUpdate()
{
    Exec(DialogUpdateCheckerMode::UPDATE);
}

// Fills the dialog without showing it, since that is how mLink gets the stored address.
void DialogUpdateChecker::OpenUrl(DialogUpdateCheckerMode::Enum mode)
{
    FillFromReply(mode);
    QDesktopServices::openUrl(SafeLink(mLink));
}

void DialogUpdateChecker::OpenUrlUpdate()
{
    OpenUrl(DialogUpdateCheckerMode::UPDATE);
}

// The link is checked when it is opened, not when it is stored. accept() does not emit rejected,
// so the hint about the menu is skipped after Ok.
void DialogUpdateChecker::on_buttonBox_clicked(QAbstractButton* button)
{
    const QDialogButtonBox::StandardButton which = mpUi->buttonBox->standardButton(button);
    if (which == QDialogButtonBox::Ok) {
        QDesktopServices::openUrl(SafeLink(mLink));
        accept();
    } else if (which == QDialogButtonBox::Cancel) {
        reject();
    }
}

void DialogUpdateChecker::OnRejected()
{
    show_information_message(tr("You can %1 later from the main menu:\nHelp -> %2.")
                                 .arg(group_of(mMode))
                                 .arg(GetMenuItemText(static_cast<DialogUpdateCheckerMode::Enum>(mMode))));
}
