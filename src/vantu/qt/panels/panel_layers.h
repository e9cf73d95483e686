#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

class Action;
class LayersSelectionModel;
class LayersView;
class PainterQtInterface;
class Parameter;
class Ui_PanelLayers;

// The layers dock panel: the layer list with the current layer's blend mode and opacity,
// the background colour and the layer commands. It reaches the painting core only through
// the painter interface it is given.
//
// The commands that change the stack (new, duplicate, merge, delete, rasterise) are posted
// into the canvas's main loop and refused there while the stroke re-render runs: that
// thread writes the layer it renders, and must not see the stack change under it. Blend
// mode and opacity edits are made at once and recorded as undo steps; only the user's
// edits record: the widgets that follow the current layer are set with their signals off.
class PanelLayers : public QWidget
{
    Q_OBJECT

public:
    explicit PanelLayers(QWidget* parent = nullptr);
    ~PanelLayers() override;

    QSize sizeHint() const override;

    void SetPainter(PainterQtInterface* painter);
    void PainterInitializationFinished();
    // After each new or loaded artwork.
    void PainterArtworkInitialized();

    Ui_PanelLayers* GetUi() const { return mpUi; }
    LayersView* GetLayersView() const { return mpLayersView; }
    LayersSelectionModel* GetSelectionModel() const { return mpSelectionModel; }
    // ColorMixMode value of a blend item, and back; -1 for none.
    static int ModeOfItem(int item);
    static int ItemOfMode(int mode);

signals:
    void LayersCountChanged();
    void ImportPicture();
    void ExportLayerToPhotoshop();

public slots:
    void LayerChanged(int layerId);
    void SelectCurrentLayer();
    void CreateNewBitmapLayer();
    void CreateNewBitmapLayer_Process();
    void CreateNewEditableLayer();
    void CreateNewEditableLayer_Process();
    void CreateNewCoronaLayer();
    void CreateNewCoronaLayer_Process();
    void DuplicateLayer();
    void CollapseLayer();
    void DeleteLayer();
    void ConvertLayerToBitmap();
    void ConvertLayerToBitmap_Process();
    void CreateProgressBar(int i, int iMax, int id, bool quality);
    void ChangeCurrentLayerVisibility();
    void OnLayersCountChanged();

private slots:
    void on_buttonNew_clicked();
    void on_buttonNewEditable_clicked();
    void on_buttonDuplicate_clicked();
    void DuplicateSelectedLayer_Process();
    void on_buttonCollapse_clicked();
    void CollapseSelectedLayers_Process();
    void on_buttonDelete_clicked();
    void DeleteSelectedLayers_Process();
    void on_comboboxBlending_currentIndexChanged(int index);
    void on_spinboxOpacity_valueChanged(int val);
    void OnStrokeRepaintThreadStarted();
    void OnStrokeRepaintThreadFinished(bool highQuality, bool doCreateActionAfterRepaint, bool doRestart);
    void on_buttonClean_clicked();
    void on_buttonImportImage_clicked();
    void on_buttonBlendToLayerBelow_clicked();
    void on_buttonExportToPhotoshop_clicked();
    void on_colorBg_clicked();
    void on_checkboxBg_toggled(bool checked);
    void OnBgColorChanged(QColor c);

private:
    // Runs the slot in the next main-loop pass (at once inside one) while the panel lives.
    void Post(void (PanelLayers::*slot)());
    // Holds the re-render's lock around the body; false (nothing done) while it runs.
    bool Guarded(std::function<void()> const& body);
    void CreateNewLayer_Process(int type);
    void OnLayerParameterChanged(Parameter* parameter);
    void RepaintRowOfLayer(int layerId);
    void BlendToLayerBelow();

    Ui_PanelLayers* mpUi = nullptr;
    LayersView* mpLayersView = nullptr;
    PainterQtInterface* mpPainter = nullptr;
    LayersSelectionModel* mpSelectionModel = nullptr;

    // The steps the running opacity edit added, newest last, and the layers they are for:
    // while they are the history's newest, a further slider step updates them.
    std::vector<Action*> mOpacitySteps;
    std::vector<int> mOpacityLayerIds;
};
