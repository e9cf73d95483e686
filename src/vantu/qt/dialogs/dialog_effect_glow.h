#pragma once

#include "vantu/qt/dialogs/dialog_effect.h"

namespace Ui {
class DialogEffectGlow;
}

// Brightens the current bitmap layer by a blurred copy of itself (radius and strength).
class DialogEffectGlow : public DialogEffect
{
    Q_OBJECT

public:
    explicit DialogEffectGlow(QWidget* parent);
    ~DialogEffectGlow() override;

    Ui::DialogEffectGlow* mpUi;

protected:
    bool BeginsSnapshot() const override { return false; }
    void RunEffect(Image* image) override;
    void ReleaseBuffers() override;
    bool& AppliedFlag() override;

private slots:
    void on_spinboxRadius_valueChanged(int val);
    void on_spinboxStrength_valueChanged(int val);
    void on_checkboxPreview_toggled(bool checked);
};
