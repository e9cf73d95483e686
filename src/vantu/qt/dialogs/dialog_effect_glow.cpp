/*
 * Supplies the glow for the shared preview dialog, with a radius and a strength. A change of
 * either value goes to the base class, which has RunEffect read both spin boxes when its job runs,
 * so changing the two in quick succession can cost a single computation.
 */
#include "vantu/qt/dialogs/dialog_effect_glow.h"

#include "ui_dialog_effect_glow.h"
#include "vantu/image/blur.h"

namespace {

constexpr int DEFAULT_RADIUS = 6;
// In the effect's own units; LinkRange converts it to the slider's scale.
constexpr float DEFAULT_GAIN = 0.5f;

} // namespace

DialogEffectGlow::DialogEffectGlow(QWidget* parent)
    : DialogEffect(parent)
    , mpUi(new Ui::DialogEffectGlow)
{
    mpUi->setupUi(this);
    // Set before the values below, since the base class reads the preview box when a value
    // changes.
    SetPreviewBox(mpUi->checkboxPreview);
    mpUi->checkboxPreview->setChecked(true);
    ImageEffects const* effects = ImageEffects::GetInstance();
    LinkRange(mpUi->sliderRadius, mpUi->spinboxRadius, effects->GetRadiusRange(), DEFAULT_RADIUS);
    LinkRange(mpUi->sliderStrength, mpUi->spinboxStrength, effects->GetGlowStrengthRange(), DEFAULT_GAIN);
}

DialogEffectGlow::~DialogEffectGlow()
{
    delete mpUi;
}

void DialogEffectGlow::RunEffect(Image* image)
{
    ImageEffects const* effects = ImageEffects::GetInstance();
    int const radius = static_cast<int>(effects->GetRadiusRange().ToValue(mpUi->spinboxRadius->value()));
    // Stays a float, while the radius is cut to a whole number.
    float const gain = effects->GetGlowStrengthRange().ToValue(mpUi->spinboxStrength->value());
    ImageEffects::Glow(image, gain, radius);
}

void DialogEffectGlow::ReleaseBuffers()
{
    ImageEffects::ReleaseGlowBuffers();
}

bool& DialogEffectGlow::AppliedFlag()
{
    // Shared by all dialogs of this class and starts false, so the first job computes.
    static bool applied = false;
    return applied;
}

void DialogEffectGlow::on_spinboxRadius_valueChanged(int /*val*/)
{
    ValueChanged();
}

void DialogEffectGlow::on_spinboxStrength_valueChanged(int /*val*/)
{
    ValueChanged();
}

void DialogEffectGlow::on_checkboxPreview_toggled(bool checked)
{
    PreviewToggled(checked);
}
