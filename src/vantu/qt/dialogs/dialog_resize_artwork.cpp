/*
 * Edits a width, a height and a boundary percentage, keeping the two sides in proportion while the
 * user types. SetValues() fills the fields and records the ratio before the dialog is shown; the
 * two valueChanged handlers then use that ratio, each setting a flag that stops the other from
 * answering back. The getters read the fields directly, so they still work after exec() returns.
 */
#include "vantu/qt/dialogs/dialog_resize_artwork.h"

#include "ui_dialog_resize_artwork.h"

#include "vantu/qt/dialogs/dialog_new_artwork.h"
#include <QSettings>

DialogResizeArtwork::DialogResizeArtwork(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui_DialogResizeArtwork)
{
    mpUi->setupUi(this);
    mpUi->spinboxSafeBoundary->setValue(stored_setting("safe_boundary", "size_percent").toInt());
    mpUi->spinboxWidth->setValue(stored_setting("new", "canvas_width").toInt());
    mpUi->spinboxHeight->setValue(stored_setting("new", "canvas_height").toInt());
    // A new minimum pulls the current value up with it, so a stored 0 becomes 1.
    mpUi->spinboxWidth->setMinimum(1);
    mpUi->spinboxHeight->setMinimum(1);
    setWindowTitle("Image Size");
    // Checked and then hidden, so the user cannot turn off what IsScaleFields() reports.
    mpUi->checkboxScaleMagnets->setChecked(true);
    mpUi->checkboxScaleMagnets->hide();
    connect(this, &QDialog::accepted, this, &DialogResizeArtwork::OnAccepted);
}

DialogResizeArtwork::~DialogResizeArtwork()
{
    delete mpUi;
}

void DialogResizeArtwork::SetValues(int width, int height, int safeBoundary)
{
    mAspectRatio = static_cast<float>(width) / static_cast<float>(height);
    mpUi->spinboxWidth->setValue(width);
    mpUi->spinboxHeight->setValue(height);
    // The margin as a percentage of the mean side: 128 pixels on 1024 × 1024 give 12.5, cut to 12.
    float const percent =
        static_cast<float>(safeBoundary) * 100.0f * (2.0f / static_cast<float>(width + height));
    // The field clamps what lies beyond its range.
    mpUi->spinboxSafeBoundary->setValue(percent >= 1000.0f ? 1000 : static_cast<int>(percent));
}

int DialogResizeArtwork::GetWidth() const
{
    return mpUi->spinboxWidth->value();
}

int DialogResizeArtwork::GetHeight() const
{
    return mpUi->spinboxHeight->value();
}

int DialogResizeArtwork::GetSafeBoundaryPercent() const
{
    return mpUi->spinboxSafeBoundary->value();
}

bool DialogResizeArtwork::IsScaleFields() const
{
    return mpUi->checkboxScaleMagnets->isChecked();
}

int DialogResizeArtwork::exec()
{
    place_over_main_window(this);
    return QDialog::exec();
}

void DialogResizeArtwork::OnAccepted()
{
    QSettings settings;
    settings.setValue("new/canvas_width", GetWidth());
    settings.setValue("new/canvas_height", GetHeight());
}

void DialogResizeArtwork::on_spinboxWidth_valueChanged(int val)
{
    mWidthChanging = true;
    // setValue() calls the height's handler at once. Without the flag, width 100 at ratio 1.5
    // would set height 66, which would set the width back to 99. The visibility test lets
    // SetValues() fill both sides independently before showing.
    if (!mHeightChanging && isVisible() && mpUi->checkboxKeepAspectRatio->isChecked())
        mpUi->spinboxHeight->setValue(static_cast<int>(static_cast<float>(val) / mAspectRatio));
    mWidthChanging = false;
}

void DialogResizeArtwork::on_spinboxHeight_valueChanged(int val)
{
    mHeightChanging = true;
    if (!mWidthChanging && isVisible() && mpUi->checkboxKeepAspectRatio->isChecked())
        mpUi->spinboxWidth->setValue(static_cast<int>(static_cast<float>(val) * mAspectRatio));
    mHeightChanging = false;
}
