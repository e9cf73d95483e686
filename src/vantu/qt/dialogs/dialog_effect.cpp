/*
 * Computes every preview from a saved copy of the layer, so that successive value changes replace
 * one another instead of piling up. Showing the dialog queues the capture of that copy; the value,
 * preview and finish handlers queue jobs that use it. Each job looks up the current layer when it
 * runs and compares its size with the copy before writing the copy back. mPreviewShown carries the
 * outcome of the last computation to the finish job, which decides from it whether there is a
 * change to record.
 */
#include "vantu/qt/dialogs/dialog_effect.h"

#include "common/qt/if_alive.h"
#include "common/qt/parameters_ptr_map.h"
#include "common/qt/scoped_guard.h"
#include "vantu/image/blur.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"

#include <QCheckBox>

#include <boost/function.hpp>

#include <cstring>
#include <memory>

namespace {

// Counts 4 bytes a pixel: 800 by 600 gives 1,920,000. The sides are widened before multiplying, so
// a large image does not overflow int.
std::size_t ByteCount(Image const& image)
{
    return static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight()) * 4u;
}

bool SameSize(Image const& a, Image const& b)
{
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
}

} // namespace

DialogEffect::DialogEffect(QWidget* parent)
    : QDialog(parent)
{
    // QDialog emits finished for OK, Cancel and closing alike, so one handler covers all the ways
    // out.
    connect(this, &QDialog::finished, this, &DialogEffect::OnFinished);
}

// Frees a copy that is still held because the dialog went away before its finish job ran.
DialogEffect::~DialogEffect()
{
    delete mpImageCopy;
}

std::function<void()>& DialogEffect::CaptureHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& DialogEffect::EffectHook()
{
    static std::function<void()> hook;
    return hook;
}

void DialogEffect::LinkRange(QAbstractSlider* slider, QSpinBox* spinBox, ImageEffectsRange const& range,
                             float value)
{
    link_slider_spinbox(slider, spinBox, static_cast<int>(range.controlMin),
                        static_cast<int>(range.controlMax), static_cast<int>(range.ToControl(value)));
}

bool DialogEffect::IsReady() const
{
    return mpPainter && mpPainter->IsArtworkInitialized();
}

LayerBitmap* DialogEffect::CurrentBitmapLayer() const
{
    LayerManager* layers = mpPainter ? mpPainter->GetLayerManager() : nullptr;
    return layers ? dynamic_cast<LayerBitmap*>(layers->GetCurrentLayer()) : nullptr;
}

// Uses mpPainter unchecked, so callers test IsReady first.
void DialogEffect::Queue(void (DialogEffect::*job)())
{
    // The jobs outlive nothing: a dialog gone before its pass leaves them without work.
    mpPainter->AddQueuedEvent(if_alive(this, job), true);
}

void DialogEffect::showEvent(QShowEvent* /*event*/)
{
    if (IsReady()) {
        // The initial -1, -1 fails this test, so the first showing keeps the place Qt gives it.
        if (mPosition.x() >= 0 && mPosition.y() >= 0)
            move(mPosition);
        Queue(&DialogEffect::CaptureJob);
    } else {
        // Rejecting here would hide the dialog before exec() enters its loop, and exec()
        // would then wait for ever on an invisible window.
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
    }
}

// Lowers the flag to ask for a computation. Three changes before the next pass queue three jobs:
// the first computes with the newest values and raises the flag, the other two return at once.
void DialogEffect::Apply()
{
    AppliedFlag() = false;
    if (IsReady())
        Queue(&DialogEffect::ApplyJob);
}

void DialogEffect::ValueChanged()
{
    if (mpPreview && mpPreview->isChecked())
        Apply();
}

void DialogEffect::PreviewToggled(bool checked)
{
    if (!IsReady())
        return;
    if (checked)
        Apply();
    else
        Queue(&DialogEffect::RestoreJob);
}

void DialogEffect::OnFinished(int result)
{
    // Stored before the painter check, so the place is remembered in any case.
    mPosition = pos();
    if (!mpPainter)
        return;
    mpPainter->AddQueuedEvent(if_alive(this, [result](DialogEffect& dialog) { dialog.FinishJob(result); }),
                              true);
}

void DialogEffect::CaptureJob()
{
    LayerBitmap* layer = CurrentBitmapLayer();
    if (!layer)
        return;
    // Runs before anything can alter the layer, so the snapshot holds the unblurred pixels.
    if (BeginsSnapshot())
        mpPainter->ActionBitmapBegin();
    Image const& image = *layer->GetImage();
    if (CaptureHook())
        CaptureHook()();
    // Allocated before the old copy is deleted: if this throws, mpImageCopy still points to a
    // valid image or is null.
    auto copy = std::make_unique<Image>(image.GetWidth(), image.GetHeight());
    delete mpImageCopy;
    mpImageCopy = copy.release();
    std::memcpy(mpImageCopy->GetPixels(), image.GetPixels(), ByteCount(image));
    mPreviewShown = false;
    if (mpPreview && mpPreview->isChecked())
        Apply();
}

// Returns false and writes nothing without a copy of the layer's size. It does not recomposite,
// which lets ApplyJob do so once after the effect.
bool DialogEffect::CopyBack(LayerBitmap* layer)
{
    Image& image = *layer->GetImage();
    if (!mpImageCopy || !SameSize(image, *mpImageCopy))
        return false;
    std::memcpy(image.GetPixels(), mpImageCopy->GetPixels(), ByteCount(image));
    mPreviewShown = false;
    return true;
}

void DialogEffect::RestoreLayer(LayerBitmap* layer)
{
    if (CopyBack(layer))
        mpPainter->GetLayerManager()->RecompositeCurrentLayer();
}

void DialogEffect::ApplyJob()
{
    if (AppliedFlag())
        return;
    // Set also when the effect fails, so that the jobs queued behind do not retry it.
    ScopedGuard setFlag([this] { AppliedFlag() = true; });
    LayerBitmap* layer = CurrentBitmapLayer();
    if (!layer || !mpImageCopy || !SameSize(*layer->GetImage(), *mpImageCopy))
        return;
    // Recomposited once, after the effect.
    CopyBack(layer);
    // CopyBack has just cleared mPreviewShown, so an effect that throws leaves it false and
    // FinishJob does not take the layer for a finished preview.
    try {
        if (EffectHook())
            EffectHook()();
        RunEffect(layer->GetImage());
    } catch (...) {
        // No half-done effect stays on the layer.
        RestoreLayer(layer);
        // Passed on after the restore; the guard above still raises the flag as the exception
        // leaves.
        throw;
    }
    mpPainter->GetLayerManager()->RecompositeCurrentLayer();
    mPreviewShown = true;
}

// Leaves the applied flag alone: checking Preview again goes through Apply, which lowers it.
void DialogEffect::RestoreJob()
{
    if (LayerBitmap* layer = CurrentBitmapLayer())
        RestoreLayer(layer);
}

void DialogEffect::FinishJob(int result)
{
    // Nothing of the layer's size is kept while the dialog is closed, also after a failure.
    ScopedGuard release([this] {
        delete mpImageCopy;
        mpImageCopy = nullptr;
        mPreviewShown = false;
        ReleaseBuffers();
    });
    LayerBitmap* layer = CurrentBitmapLayer();
    if (!layer || !mpImageCopy)
        return;
    // Cancel and close both land here: the original pixels return and no undo step is recorded.
    if (result != QDialog::Accepted) {
        RestoreLayer(layer);
        return;
    }
    // Keep the last preview; compute once when there is none (Preview off, or it failed).
    if (!(mpPreview && mpPreview->isChecked()) || !mPreviewShown)
        Apply();
    // Apply, called from inside this job, runs at once, so the flag already shows its result. With
    // Preview off, OK computes the effect there and then records it; if nothing was computed, no
    // step is made.
    if (mPreviewShown)
        mpPainter->ActionBitmapEnd();
}
