#pragma once

#include "vantu/image/color.h"

#include <QColor>
#include <QModelIndex>
#include <QPointer>
#include <QWidget>

#include <vector>

class ColorButton;
class ColorsModel;
class ColorsView;
class Gradient;
class GradientsModel;
class GradientsView;
class PainterQtInterface;
class QButtonGroup;
class QPushButton;
class Ui_PanelGradients;

// The palette dock panel: the brushes paint with one basic colour or with a nine-stop
// gradient, chosen and edited here; it also keeps the foreground and background colours,
// the colour swatches and the saved gradients.
//
// It writes the painting core's palette through the painter interface it is given, and only
// once initialised. The repaint thread reads the palette while it renders, so parameter
// writes hold its mutex, and the colour table and the basic colour are handed to the
// palette's safe point (its delayed events, run under that mutex by both threads) instead of
// being written in place. GUI thread only.
class PanelGradients : public QWidget
{
    Q_OBJECT

public:
    explicit PanelGradients(QWidget* parent = nullptr);
    ~PanelGradients() override;

    void SetPainter(PainterQtInterface* painter);
    // Reads the palette, binds the length controls and pushes the gradient; once.
    void PainterInitializationFinished();
    bool IsGradientUsed() const;
    // The gradient under edit: one object for the panel's life, others keep its address.
    Gradient* GetGradient() const { return mpGradient; }
    Ui_PanelGradients* GetUi() const { return mpUi; }
    GradientsModel* GetGradientsModel() const { return mpGradientsModel; }
    ColorsModel* GetColorsModel() const { return mpColorsModel; }
    int GetSelectedStop() const { return mSelectedColor; }
    bool IsInitialized() const { return mIsInitialized; }
    QSize sizeHint() const override;
    // The palette's colour table for a gradient: the gradient drawn into a strip of that many
    // pixels, entry x holding pixel x's channels as QImage::pixel gives them.
    static std::vector<ColorAuc> MakeColorTable(Gradient const& gradient, int length);

public slots:
    void SetGradient(Gradient const& gradient);
    void SetBasicColor(QColor c);
    void SetBasicColor(ColorAuc const& c);
    void SetBgColor(QColor c);
    void SwitchOnGradient();

signals:
    void ParametersChanged();

private slots:
    void on_buttonUseGradient_toggled(bool checked);
    void on_buttonUseColor_toggled(bool checked);
    void on_color_clicked();
    void on_colorBg_clicked();
    void OnCColorChanged(QColor color);
    void on_spinboxHue_valueChanged(int value);
    void on_spinboxSat_valueChanged(int value);
    void on_spinboxLum_valueChanged(int value);
    void on_color0_pressed();
    void on_color1_pressed();
    void on_color2_pressed();
    void on_color3_pressed();
    void on_color4_pressed();
    void on_color5_pressed();
    void on_color6_pressed();
    void on_color7_pressed();
    void on_color8_pressed();
    void SetColorG(QColor color);
    void on_buttonFlip_clicked();
    void on_buttonRotate_clicked();
    void on_dialHue_valueChanged(int value);
    void on_dialSat_valueChanged(int value);
    void on_dialLum_valueChanged(int value);
    void on_spinboxTimeValue_valueChanged(int val);
    void on_checkboxUseGradientTiming_toggled(bool checked);
    void on_buttonSaveGradient_clicked();
    void on_buttonRemoveGradient_clicked();
    void on_buttonSaveColor_clicked();
    void on_buttonRemoveColor_clicked();
    void GradientsViewSelectionChanged(int idx);
    void GradientsViewItemClicked(QModelIndex index);
    void ColorsViewSelectionChanged(int idx);
    void ColorsViewItemClicked(QModelIndex index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Which dial a relative edit comes from.
    enum class Dial
    {
        Hue,
        Saturation,
        Lightness
    };

    void UpdateGradient();
    void UpdateMode();
    void UpdatePreview();
    void SelectStop(int index);
    void OnStopPressed(int index);
    void OnStopColorChanged(int index, QColor c);
    void OnStopDropped(int index, QColor cOld, QColor c, QObject* pSource);
    void UpdateBasicColorFromSpinBoxes();
    void UpdateSpinBoxes(QColor c);
    void OnDialChanged(Dial dial, int value);
    // Posts the rebuild of the palette's colour table into the canvas's pass.
    void PostColorTableUpdate();
    // Runs write holding the repaint thread's mutex (when there is a thread).
    template <class F>
    void WriteLocked(F&& write);
    bool HasCore() const;

    Ui_PanelGradients* mpUi = nullptr;
    std::vector<ColorButton*> mColorButtons;
    std::vector<QPushButton*> mCheckButtons;
    int mSelectedColor = 0;
    int mDialHueValue = 0;
    int mDialLumValue = 0;
    int mDialSatValue = 0;
    Gradient* mpGradient = nullptr;
    GradientsModel* mpGradientsModel = nullptr;
    GradientsView* mpGradientsView = nullptr;
    ColorsModel* mpColorsModel = nullptr;
    ColorsView* mpColorsView = nullptr;
    PainterQtInterface* mpPainter = nullptr;
    // The painter as a Qt object when it is one: tells whether it still exists.
    QPointer<QObject> mpPainterObject;
    bool mPainterIsObject = false;
    bool mIsInitialized = false;
    QButtonGroup* mpColorButtonGroup = nullptr;
};
