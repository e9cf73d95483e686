/*
 * Declares the blur variant of the effect dialog: one radius, a preview box, and the overrides the
 * base class's jobs call.
 */
#pragma once

#include "vantu/qt/dialogs/dialog_effect.h"

namespace Ui {
class DialogEffectBlur;
}

// Blurs the current bitmap layer (radius).
class DialogEffectBlur : public DialogEffect
{
    Q_OBJECT

public:
    explicit DialogEffectBlur(QWidget* parent);
    ~DialogEffectBlur() override;

    // Owned; deleted in the destructor.
    Ui::DialogEffectBlur* mpUi;

protected:
    bool BeginsSnapshot() const override { return true; }
    void RunEffect(Image* image) override;
    void ReleaseBuffers() override;
    bool& AppliedFlag() override;

private slots:
    void on_spinboxRadius_valueChanged(int val);
    void on_checkboxPreview_toggled(bool checked);
};
