/*
 * Supplies the blur for the shared preview dialog. The form's slots pass on to the base class,
 * whose jobs call back RunEffect with the radius shown at that moment.
 */
#include "vantu/qt/dialogs/dialog_effect_blur.h"

#include "ui_dialog_effect_blur.h"
#include "vantu/image/blur.h"

namespace {

constexpr int DEFAULT_RADIUS = 6;

} // namespace

DialogEffectBlur::DialogEffectBlur(QWidget* parent)
    : DialogEffect(parent)
    , mpUi(new Ui::DialogEffectBlur)
{
    mpUi->setupUi(this);
    SetPreviewBox(mpUi->checkboxPreview);
    // May already emit toggled, but mpPainter is still null in the constructor, so no job is
    // queued.
    mpUi->checkboxPreview->setChecked(true);
    LinkRange(mpUi->sliderRadius, mpUi->spinboxRadius, ImageEffects::GetInstance()->GetRadiusRange(),
              DEFAULT_RADIUS);
}

DialogEffectBlur::~DialogEffectBlur()
{
    delete mpUi;
}

void DialogEffectBlur::RunEffect(Image* image)
{
    // The spin box holds control units, which ToValue turns back into a radius, the reverse of
    // what LinkRange did with the default.
    int const radius =
        static_cast<int>(ImageEffects::GetInstance()->GetRadiusRange().ToValue(mpUi->spinboxRadius->value()));
    ImageEffects::FastBlur(image, radius);
    // The second run blurs the result of the first, which spreads and smooths it further than one
    // run.
    ImageEffects::FastBlur(image, radius);
}

void DialogEffectBlur::ReleaseBuffers()
{
    ImageEffects::ReleaseFastBlurBuffers();
}

bool& DialogEffectBlur::AppliedFlag()
{
    // One flag for all dialogs of this class, separate from the glow's, so neither effect marks
    // the other as done.
    static bool applied = false;
    return applied;
}

void DialogEffectBlur::on_spinboxRadius_valueChanged(int /*val*/)
{
    ValueChanged();
}

void DialogEffectBlur::on_checkboxPreview_toggled(bool checked)
{
    PreviewToggled(checked);
}
