#pragma once

#include <QDialog>
#include <QPoint>

#include <functional>

class Image;
class QAbstractSlider;
class QSpinBox;
struct ImageEffectsRange;
class LayerBitmap;
class PainterQtInterface;
class QCheckBox;
class QShowEvent;

// What the glow and blur dialogs share: a live preview on the current bitmap layer. The
// dialog's own handlers never touch pixels; every step that does is a job posted into the
// canvas's main loop (AddQueuedEvent, run at once inside a pass) and runs there between
// painting passes:
// - capture (on show): copies the layer, then previews when Preview is checked;
// - apply: restores the copy, runs the effect with the values the spin boxes hold now,
//   recomposites. An applied flag per class makes many value changes between two passes
//   cost one computation;
// - restore (Preview unchecked): puts the copy back;
// - finish: OK keeps the preview (computing it when there is none) as one undo step,
//   anything else puts the copy back; the copy and the effect's buffers are freed always.
// Without a copy (the capture failed) no job touches the layer.
class DialogEffect : public QDialog
{
    Q_OBJECT

public:
    ~DialogEffect() override;

    PainterQtInterface* mpPainter = nullptr; // not owned; set by the main window
    Image* mpImageCopy = nullptr;            // owned; only while the dialog is open
    QPoint mPosition{-1, -1};                // where it was when it last finished

    // Called before the copy is made and before each run of an effect (tests count the
    // runs and make them fail).
    static std::function<void()>& CaptureHook();
    static std::function<void()>& EffectHook();

protected:
    explicit DialogEffect(QWidget* parent);

    // Links a slider and spin box pair over the range's control interval, showing value.
    static void LinkRange(QAbstractSlider* slider, QSpinBox* spinBox, ImageEffectsRange const& range,
                          float value);
    // The subclass's form, after setupUi.
    void SetPreviewBox(QCheckBox* preview) { mpPreview = preview; }
    // Blur: refresh the canvas's pre-change snapshot before capturing.
    virtual bool BeginsSnapshot() const = 0;
    // Runs the effect on the layer image with the spin boxes' current values.
    virtual void RunEffect(Image* image) = 0;
    virtual void ReleaseBuffers() = 0;
    // The class's process-wide applied flag.
    virtual bool& AppliedFlag() = 0;

    void showEvent(QShowEvent* event) override;
    // The value and preview slots of the forms.
    void ValueChanged();
    void PreviewToggled(bool checked);

protected slots:
    void Apply();
    void OnFinished(int result);

private:
    bool IsReady() const;
    LayerBitmap* CurrentBitmapLayer() const;
    void Queue(void (DialogEffect::*job)());
    void CaptureJob();
    void ApplyJob();
    void RestoreJob();
    void FinishJob(int result);
    // Copies mpImageCopy back over the layer and recomposites.
    void RestoreLayer(LayerBitmap* layer);

    QCheckBox* mpPreview = nullptr;
    // The layer holds an effect computed from the copy (the last preview).
    bool mPreviewShown = false;
};
