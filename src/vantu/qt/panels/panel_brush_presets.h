#pragma once

#include "vantu/image/color.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class BrushPreset;
class BrushPresetsModel;
class BrushPresetsView;
class Gradient;
class PainterQtInterface;
class RemoteData;
class Ui_PanelBrushPresets;

// The "Brushes" dock: the presets of the per-user "Brushes" folder. A click applies a preset to
// the generative brush (and, when asked, its colour or gradient to the palette panel); Add
// Brush lets the artist draw an icon on the canvas and saves the current settings under a
// typed name; Remove Brush deletes a preset and its file after a question; Share Brush posts
// the preset to the brush library service. GUI thread only.
//
// Before SetPainter, and before the palette's gradient is given, the commands do nothing.
class PanelBrushPresets : public QWidget
{
    Q_OBJECT

public:
    // Silence that ends a share upload.
    static constexpr int kShareTimeoutMs = 5000;

    explicit PanelBrushPresets(QWidget* parent = nullptr);
    ~PanelBrushPresets() override;

    void SetPainter(PainterQtInterface* painter);
    void PainterInitializationFinished();
    // The palette panel's gradient under edit, and whether it uses its basic colour instead.
    void SetGradient(Gradient* gradient) { mpGradient = gradient; }
    void SetIsBasicColorUsed(std::function<bool()> isBasicColorUsed);

    QSize sizeHint() const override { return QSize(200, 200); }

    BrushPresetsModel* GetModel() const { return mpModel; }
    BrushPresetsView* GetView() const { return mpView; }
    RemoteData* GetRemoteData() const { return mpRemoteData; }
    void SetShareTimeout(int ms) { mShareTimeoutMs = ms; }

signals:
    void BrushParametersChanged();
    void ChangeBasicColor(ColorAuc const& c);
    void ChangeGradient(Gradient const& g);

public slots:
    // The canvas's new-brush bar saved with a name: store the current settings with the drawn icon.
    void SaveNewBrush(QString name);

private slots:
    void ViewSelectionChanged(int idx);
    void OnPublishBegin();
    void OnPublishEnd();
    void on_buttonNew_clicked();
    void on_buttonDelete_clicked();
    void on_buttonShare_clicked();

private:
    void ApplyPreset();
    void OnShareReply(QByteArray const& body);
    void OnShareError(int code, int status);

    std::unique_ptr<Ui_PanelBrushPresets> mpUi;
    std::unique_ptr<BrushPreset> mpPreset;
    BrushPresetsModel* mpModel = nullptr; // child
    BrushPresetsView* mpView = nullptr;   // the form's
    PainterQtInterface* mpPainter = nullptr;
    Gradient* mpGradient = nullptr;
    std::function<bool()> mIsBasicColorUsed;
    RemoteData* mpRemoteData = nullptr; // child
    int mShareTimeoutMs = kShareTimeoutMs;
};
