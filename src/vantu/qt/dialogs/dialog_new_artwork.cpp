/*
 * Asks for the measurements and background of a new artwork and remembers the accepted answers.
 * exec() refills the controls from the settings, runs the modal loop, and the slots keep the size
 * labels and the background state in step with the user's edits. Ok goes through accept(), whose
 * signal makes OnAccepted() store the choices before exec() returns; the getters then read the
 * controls directly. mBackgroundIndex and mCustomBgColor together decide the colour, so a custom
 * colour outlives a switch to another choice. The free functions at the top read single settings
 * and place dialogs.
 */
#include "vantu/qt/dialogs/dialog_new_artwork.h"

#include "common/qt/color_dialog.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "ui_dialog_new_artwork.h"

#include <QPushButton>

QVariant stored_setting(QString const& group, QString const& key)
{
    Settings settings;
    settings.beginGroup(group);
    return settings.value(key);
}

// Works on zero-based pixel coordinates, each half rounded toward zero. A 400 x 300 dialog over a
// 1920 x 1080 parent gives 959 - 199 = 760 and 539 - 149 = 390. A dialog larger than its parent
// gets a negative position.
QPoint centred_dialog_position(QSize const& parent, QSize const& dialog)
{
    return QPoint((parent.width() - 1) / 2 - (dialog.width() - 1) / 2,
                  (parent.height() - 1) / 2 - (dialog.height() - 1) / 2);
}

void place_over_main_window(QDialog* dialog)
{
    QWidget* parent = message_box_parent();
    if (!parent)
        return;
    // Placed at the size it will show with, not the form's.
    dialog->ensurePolished();
    dialog->adjustSize();
    dialog->move(centred_dialog_position(parent->size(), dialog->size()));
}

// The background fields are read here already, so GetBackgroundColor() can answer before the first
// exec().
DialogNewArtwork::DialogNewArtwork(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui_DialogNewArtwork)
    , mBackgroundIndex(stored_setting("new", "background_index").toInt())
    , mCustomBgColor(stored_setting("new", "custom_bg_color").toString())
{
    mpUi->setupUi(this);
    // The order must match the Background enum, because the combo box index is used directly as
    // the background index.
    for (char const* text : {"Black", "White", "Custom...", "None"})
        mpUi->comboboxBgColor->addItem(QString::fromLatin1(text));
    // A stored 0, or text that is no number, reads as 0 in exec(); these minimums turn it into 1,
    // so the artwork never has an empty side.
    mpUi->spinboxWidth->setMinimum(1);
    mpUi->spinboxHeight->setMinimum(1);
    UpdateSizeInfo();
    connect(this, &QDialog::accepted, this, &DialogNewArtwork::OnAccepted);
}

DialogNewArtwork::~DialogNewArtwork()
{
    delete mpUi;
}

int DialogNewArtwork::GetWidth() const
{
    return mpUi->spinboxWidth->value();
}

int DialogNewArtwork::GetHeight() const
{
    return mpUi->spinboxHeight->value();
}

int DialogNewArtwork::GetSafeBoundaryPercent() const
{
    return mpUi->spinboxSafeBoundary->value();
}

int DialogNewArtwork::GetDpi() const
{
    return mpUi->spinboxDpi->value();
}

QColor DialogNewArtwork::GetBackgroundColor() const
{
    switch (mBackgroundIndex) {
        case WHITE:
            return QColor(255, 255, 255, 255);
        case CUSTOM:
            // Returned as it stands: the colour is invalid when the stored text named no colour
            // and none has been picked since.
            return mCustomBgColor;
        case NONE:
            return QColor(0, 0, 0, 0);
        default:
            return QColor(0, 0, 0, 255);
    }
}

// Pixels divided by dots per inch give inches, and 2.54 cm make an inch. 1920 x 1080 at 300 dpi
// shows as 6.40 x 3.60 inch and 16.26 x 9.14 cm.
void DialogNewArtwork::UpdateSizeInfo()
{
    int const dpi = mpUi->spinboxDpi->value();
    if (dpi <= 0) {
        // No resolution, no physical size.
        mpUi->labelSizeInfoCm->setText("- x - cm");
        mpUi->labelSizeInfoInch->setText("- x - inch");
        return;
    }
    float const wi = static_cast<float>(mpUi->spinboxWidth->value()) / static_cast<float>(dpi);
    float const hi = static_cast<float>(mpUi->spinboxHeight->value()) / static_cast<float>(dpi);
    mpUi->labelSizeInfoCm->setText(QString::asprintf("%.2f x %.2f cm", static_cast<double>(wi * 2.54f),
                                                     static_cast<double>(hi * 2.54f)));
    mpUi->labelSizeInfoInch->setText(
        QString::asprintf("%.2f x %.2f inch", static_cast<double>(wi), static_cast<double>(hi)));
}

int DialogNewArtwork::exec()
{
    mpUi->spinboxSafeBoundary->setValue(stored_setting("safe_boundary", "size_percent").toInt());
    Settings settings;
    settings.beginGroup("new");
    mpUi->spinboxWidth->setValue(static_cast<int>(settings.value("canvas_width").toUInt()));
    mpUi->spinboxHeight->setValue(static_cast<int>(settings.value("canvas_height").toUInt()));
    mpUi->spinboxDpi->setValue(static_cast<int>(settings.value("dpi").toUInt()));
    mCustomBgColor = QColor(settings.value("custom_bg_color").toString());
    mBackgroundIndex = static_cast<int>(settings.value("background_index").toUInt());
    // Setting the index from code does not emit activated(), so a stored "Custom..." opens no
    // colour picker here; the colour button has to be set by hand on the next line.
    mpUi->comboboxBgColor->setCurrentIndex(mBackgroundIndex);
    mpUi->buttonBgColor->SetColor(GetBackgroundColor());
    // The spin boxes signal only real changes, so the labels are refreshed once more whatever the
    // stored values were.
    UpdateSizeInfo();
    place_over_main_window(this);
    return QDialog::exec();
}

void DialogNewArtwork::on_comboboxBgColor_activated(int index)
{
    // activated() also comes when the user picks the entry already selected, so choosing
    // "Custom..." again reopens the picker. Cancelling the picker keeps "Custom..." with the
    // previous custom colour.
    mBackgroundIndex = index;
    if (index == CUSTOM) {
        QColor const color = get_color_from_dialog(mCustomBgColor, this);
        if (color.isValid())
            mCustomBgColor = color;
    }
    mpUi->buttonBgColor->SetColor(GetBackgroundColor());
}

void DialogNewArtwork::on_buttonBgColor_clicked()
{
    // The picker starts from the colour now shown, whichever choice it came from. Cancelling it
    // returns an invalid colour and changes nothing; a picked colour always switches the choice to
    // "Custom...".
    QColor const color = get_color_from_dialog(mpUi->buttonBgColor->GetColor(), this);
    if (!color.isValid())
        return;
    mCustomBgColor = color;
    mpUi->buttonBgColor->SetColor(color);
    mBackgroundIndex = CUSTOM;
    mpUi->comboboxBgColor->setCurrentIndex(CUSTOM);
}

void DialogNewArtwork::on_spinboxDpi_valueChanged(int /*val*/)
{
    UpdateSizeInfo();
}

void DialogNewArtwork::on_spinboxWidth_valueChanged(int /*val*/)
{
    UpdateSizeInfo();
}

void DialogNewArtwork::on_spinboxHeight_valueChanged(int /*val*/)
{
    UpdateSizeInfo();
}

void DialogNewArtwork::on_buttonBox_clicked(QAbstractButton* button)
{
    if (button == mpUi->buttonBox->button(QDialogButtonBox::Ok))
        accept();
    else if (button == mpUi->buttonBox->button(QDialogButtonBox::Cancel))
        reject();
}

void DialogNewArtwork::OnAccepted()
{
    QSettings settings;
    settings.beginGroup("new");
    settings.setValue("canvas_width", mpUi->spinboxWidth->value());
    settings.setValue("canvas_height", mpUi->spinboxHeight->value());
    settings.setValue("dpi", mpUi->spinboxDpi->value());
    // Stored whatever the background choice is, so the custom colour is still there after an
    // artwork with a white background. name() gives "#rrggbb", which carries no alpha.
    settings.setValue("custom_bg_color", mCustomBgColor.name());
    settings.setValue("background_index", mpUi->comboboxBgColor->currentIndex());
    // The next key holds its group in its path, so "new" must be closed first or it would land
    // under "new/safe_boundary".
    settings.endGroup();
    // The preference follows the last new artwork; nothing reads a separate copy.
    settings.setValue("safe_boundary/size_percent", mpUi->spinboxSafeBoundary->value());
}
