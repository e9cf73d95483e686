#pragma once

#include "common/qt/parameters_ptr_map.h"
#include "vantu/layers/editor_controls_hook.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

class Parameter;
class PainterQtInterface;
class QButtonGroup;
class Ui_PanelControls;

// The tools dock panel: the six tools, the vector editor's modes, zoom, undo and redo, and
// every setting of the four brushes bound both ways to their parameters. It reaches the
// painting core only through the painter interface it is given and the core objects'
// listeners; until SetPainter every slot that needs the core does nothing.
//
// Threads: the widgets are touched on the GUI thread only. A parameter changed on another
// thread (the stroke re-render applies pen pressure) is shown later on the GUI thread,
// newest value only, and is not announced as the user's change.
class PanelControls : public QWidget, public EditorControlsHook
{
    Q_OBJECT

public:
    explicit PanelControls(QWidget* parent = nullptr);
    ~PanelControls() override;

    void SetPainter(PainterQtInterface* painter);
    // Binds the settings and registers the listeners; once, after SetPainter.
    void PainterInitializationFinished();

    bool IsCurrentToolDisabled() override;
    Ui_PanelControls* GetUi() const { return mpUi; }
    int GetTool() const { return mTool; }
    // The sliders highlighted as differing from the edited stroke's settings.
    QList<QWidget*> GetHighlighted() const;
    static QString HighlightStyleSheet();
    // Highlights the sliders whose setting differs from the current editable layer's stroke.
    void ShowVectorStrokeParametersDiff();

public slots:
    void PrintFrameRate(float fps);
    void BrushParametersChanged();
    void DrawingBrushIconModeChanged(bool isDrawingIcon);
    void SetEditorButtonsToNone();
    void SetEditorButtonsByMod(EditorMods::Enum mod) override;
    void DisableEraserAndFillButtons();
    void EnableEraserAndFillButtons();
    void CopyCurrentVectorLayerParamsToPainter();
    void SelectBrush();
    void SelectEraser();
    void SelectSimpleBrush();
    void SelectFill();
    void SelectTransform();
    void on_buttonEditorPaint_clicked();
    void on_buttonEditorEdit_clicked();
    void on_buttonEditorSoftSelection_clicked();
    void on_buttonEditorAddRemovePoint_clicked();
    void on_buttonEditorScaleRotate_clicked();
    void on_buttonEditorDrawStart_clicked();
    void SetEditorMod(EditorMods::Enum mod);
    void OnScalableImageStarted();
    void OnScalableImagePlacedOrCanceled();

signals:
    void ParametersChanged();

private slots:
    void on_buttonEraser_pressed();
    void on_buttonBrushSimple_pressed();
    void on_buttonBrush_pressed();
    void on_buttonFillLayer_pressed();
    void on_buttonTransform_pressed();
    void on_buttonEditVector_pressed();
    void on_buttonVantu_pressed();
    void on_buttonFollow_pressed();
    void on_buttonRibbon_pressed();
    void on_comboboxBrushSimpleBlending_currentIndexChanged(int index);
    void on_comboboxBlending_currentIndexChanged(int index);
    void on_buttonAntiAliasing_toggled(bool checked);
    void on_buttonFill_toggled(bool checked);
    void on_buttonFillVertical_toggled(bool checked);
    void on_buttonFillHorizontal_toggled(bool checked);
    void on_buttonUndo_clicked();
    void on_buttonRedo_clicked();
    void on_buttonZoomIn_clicked();
    void on_buttonZoomOut_clicked();
    void on_buttonZoomReset_clicked();
    void on_sliderZoom_valueChanged(int val);

private:
    void SelectTool(int tool);
    void UpdateToolFrames();
    void UpdateEditorPath();
    void EnterEditorModeFromButton(EditorMods::Enum mod);
    // A spin box's value into its bound parameter, under the repaint thread's mutex.
    void WriteFromSpinBox(QObject* spinBox, int val);
    // Runs a write of brush, strings or palette values under the repaint thread's mutex.
    template <class F>
    void WriteLocked(F&& write);
    // The listener on every generative-brush and strings parameter.
    void OnVantuParameterChanged();
    void ShowFillDependants(bool doFill);
    void ShowStrokeMode(int mode);
    void OnCurrentLayerChanged(int position);
    void OnBrushChanged(int id);
    bool HasCore() const;

    Ui_PanelControls* mpUi = nullptr;
    QButtonGroup* mpEditorButtonGroup = nullptr;
    PainterQtInterface* mpPainter = nullptr;
    // The painter as a Qt object when it is one: tells whether it still exists.
    QPointer<QObject> mpPainterObject;
    bool mPainterIsObject = false;
    bool mIsInitialized = false;
    ParametersPtrMap mParametersPtrMap;
    int mTool = 0;
    int mPreviousTool = 0;
    QList<QPointer<QWidget>> mHighlighted;
    // One refresh of the highlights posted from another thread at a time.
    std::shared_ptr<std::atomic<bool>> mpDiffPosted;
};
