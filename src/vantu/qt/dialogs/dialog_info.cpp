#include "vantu/qt/dialogs/dialog_info.h"

#include "common/qt/identity.h"
#include "common/qt/settings.h"
#include "ui_dialog_info.h"

#include <QPushButton>

namespace {

QString ShowKey(int dialogId)
{
    return QStringLiteral("show_dialog_id_%1").arg(dialogId);
}

// A stored boolean keeps its value; text is false when empty, "0" or "false" (any case);
// nothing stored is false.
bool ReadShow(QVariant const& value)
{
    if (!value.isValid())
        return false;
    if (value.type() == QVariant::Bool)
        return value.toBool();
    QString const text = value.toString();
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

} // namespace

DialogInfo::DialogInfo(int dialogId, QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui::DialogInfo)
    , mDialogId(dialogId)
{
    mpUi->setupUi(this);
    setWindowTitle(get_application_title());
    if (dialogId == 0) {
        mpUi->label->setText(
            tr("Only a single stroke can be painted on a vector layer. Painting another stroke discards the "
               "previous one.\n\nWould you like to discard the stroke and paint a new one?"));
        mpUi->buttonbox->addButton(QDialogButtonBox::Cancel);
    }
    // The stylesheet gives a button box's buttons a minimum width, which the layout takes as
    // a button's least width in place of the width its text needs: the dialog's bottom row
    // then fits by clipping "Cancel" to "Cance". Polished here, each button keeps its text.
    ensurePolished();
    for (QAbstractButton* button : mpUi->buttonbox->buttons())
        button->setMinimumWidth(button->sizeHint().width());
}

DialogInfo::~DialogInfo()
{
    delete mpUi;
}

void DialogInfo::SetText(QString const& text)
{
    mpUi->label->setText(text);
}

int DialogInfo::exec()
{
    bool show = false;
    {
        Settings settings;
        settings.beginGroup(QStringLiteral("dialog_info"));
        show = ReadShow(settings.value(ShowKey(mDialogId), QVariant()));
        settings.endGroup();
    }
    if (!show)
        return NOT_SHOWN;
    return QDialog::exec();
}

void DialogInfo::on_buttonbox_clicked(QAbstractButton* button)
{
    if (button == mpUi->buttonbox->button(QDialogButtonBox::Ok)) {
        if (mpUi->checkboxDontShowAgain->isChecked()) {
            Settings settings;
            settings.beginGroup(QStringLiteral("dialog_info"));
            settings.setValue(ShowKey(mDialogId), false);
            settings.endGroup();
        }
        accept();
    } else if (button == mpUi->buttonbox->button(QDialogButtonBox::Cancel)) {
        reject();
    }
}
