/*
 * Fills the about form with the version text and opens the product page in the user's browser.
 */
#include "vantu/qt/dialogs/dialog_about.h"

#include "common/qt/identity.h"
#include "ui_dialog_about.h"
#include "vantu/qt/dialogs/dialogs_resources.h"

#include <QDesktopServices>
#include <QUrl>

DialogAbout::DialogAbout(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui::DialogAbout)
{
    // Comes before setupUi, so that the pictures the form refers to can be found when it is built.
    init_dialogs_resources();
    mpUi->setupUi(this);
    mpUi->labelVersion->setText(QStringLiteral("v. %1").arg(get_version_string()));
    setGeometry(0, 0, 414, 548);
}

DialogAbout::~DialogAbout()
{
    delete mpUi;
}

void DialogAbout::on_buttonWebsite_clicked()
{
    QDesktopServices::openUrl(QUrl(get_product_page_url()));
}
