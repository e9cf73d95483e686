/*
 * Runs the layer list: creating, copying, merging, converting and deleting layers, and editing
 * their blend mode, opacity and visibility as well as the background colour. Structural commands
 * are first posted to the painter's event queue; their _Process methods then run through Guarded,
 * change the model and select the current layer in the view. Parameter edits go straight to the
 * layers, and blend mode and opacity also record undo steps. In the other direction, callbacks of
 * the layer manager update the widgets. SetPainter must be called before
 * PainterInitializationFinished, which uses the painter unchecked.
 */
#include "vantu/qt/panels/panel_layers.h"

#include "common/qt/color_dialog.h"
#include "common/qt/if_alive.h"
#include "common/qt/painting_thread.h"
#include "common/qt/parameter.h"
#include "common/qt/parameters_ptr_map.h"
#include "common/qt/qt_helpers.h"
#include "common/qt/thread_guard.h"
#include "vantu/image/blend_modes.h"
#include "vantu/image/image.h"
#include "vantu/layers/action_layer.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/qt/panels/layers_view.h"
#include "vantu/qt/panels/panels_resources.h"

#include "ui_panel_layers.h"

#include <boost/function.hpp>

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace {

// The modes in the order the list shows them: darkening, lightening, contrast, inversion,
// colour. Each item shows its mode's label.
constexpr ColorMixMode::Enum BLEND_ITEMS[] = {
    ColorMixMode::NORMAL,      ColorMixMode::DARKEN,       ColorMixMode::MULTIPLY,
    ColorMixMode::COLOR_BURN,  ColorMixMode::LINEAR_BURN,  ColorMixMode::LIGHTEN,
    ColorMixMode::SCREEN,      ColorMixMode::COLOR_DODGE,  ColorMixMode::ADDITIVE,
    ColorMixMode::OVERLAY,     ColorMixMode::SOFT_LIGHT,   ColorMixMode::HARD_LIGHT,
    ColorMixMode::VIVID_LIGHT, ColorMixMode::LINEAR_LIGHT, ColorMixMode::PIN_LIGHT,
    ColorMixMode::HARD_MIX,    ColorMixMode::DIFFERENCE,   ColorMixMode::EXCLUSION,
    ColorMixMode::SUBTRACTIVE, ColorMixMode::HUE,          ColorMixMode::SATURATION,
    ColorMixMode::COLOR,       ColorMixMode::LUMINOSITY,
};

// Every mode has exactly one item.
constexpr bool lists_every_mode_once()
{
    // Together with the loop this makes the array a reordering of all modes: no gaps, no doubles.
    // ModeOfItem depends on it, as it checks its index against ColorMixMode::COUNT and not against
    // the array's size.
    if (std::size(BLEND_ITEMS) != static_cast<std::size_t>(ColorMixMode::COUNT))
        return false;
    for (int mode = 0; mode < ColorMixMode::COUNT; ++mode) {
        int found = 0;
        for (ColorMixMode::Enum item : BLEND_ITEMS)
            found += item == mode ? 1 : 0;
        if (found != 1)
            return false;
    }
    return true;
}
// Adding a mode without giving it an item stops the build here.
static_assert(lists_every_mode_once(), "one blend item per mode");

// Gives null when there is no manager or the layer is of another kind. A null layer passes through
// dynamic_cast as null, so callers need one test.
LayerBitmap* bitmap_at(LayerManager* layers, int row)
{
    return layers ? dynamic_cast<LayerBitmap*>(layers->GetLayerAt(row)) : nullptr;
}

// Takes the three colour channels from the QColor and ignores its own alpha, because the
// background's alpha serves as its on/off switch.
ColorAuc with_alpha(QColor const& color, unsigned char alpha)
{
    return ColorAuc{static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                    static_cast<unsigned char>(color.blue()), alpha};
}

} // namespace

// Filling the list makes the combo box report a current index while setupUi has already connected
// its slot. The slot returns because there is no painter yet, so no layer is changed.
PanelLayers::PanelLayers(QWidget* parent)
    : QWidget(parent)
    , mpUi(new Ui_PanelLayers)
{
    init_panels_resources();
    mpUi->setupUi(this);
    mpLayersView = mpUi->tableView;
    mpUi->comboboxBlending->clear();
    for (ColorMixMode::Enum mode : BLEND_ITEMS)
        mpUi->comboboxBlending->addItem(QString::fromUtf8(ColorMixMode::GetLabel(mode)));
    mpUi->frameBgColor->hide();
    mpUi->buttonImportImage->hide();
    mpUi->buttonBlendToLayerBelow->hide();
    setMinimumHeight(150);
}

PanelLayers::~PanelLayers()
{
    // Frees only the struct of pointers; the widgets are children of the panel and are deleted by
    // QWidget.
    delete mpUi;
}

QSize PanelLayers::sizeHint() const
{
    return QSize(200, 300);
}

// Turns a list position into a mode, and ItemOfMode does the reverse: item 2 is MULTIPLY, and
// MULTIPLY gives 2. An index outside the list, such as the -1 of an empty combo box, gives -1.
int PanelLayers::ModeOfItem(int item)
{
    return item >= 0 && item < ColorMixMode::COUNT ? BLEND_ITEMS[item] : -1;
}

int PanelLayers::ItemOfMode(int mode)
{
    // Searches the same table, so the two directions cannot disagree. -1 means that no item shows
    // the mode.
    auto const* found = std::find(std::begin(BLEND_ITEMS), std::end(BLEND_ITEMS), mode);
    return found == std::end(BLEND_ITEMS) ? -1 : static_cast<int>(found - std::begin(BLEND_ITEMS));
}

// The painter must not be null, as its model is fetched at once. The model is set before the
// selection model because a Qt view accepts only a selection model built on the model it shows.
void PanelLayers::SetPainter(PainterQtInterface* painter)
{
    mpPainter = painter;
    LayersModel* model = painter->GetLayersModel();
    mpLayersView->SetModel(model);
    delete mpSelectionModel;
    mpSelectionModel = new LayersSelectionModel(model);
    // A view does not take ownership of its selection model, so the layers model becomes the
    // parent and deletes it along with itself.
    mpSelectionModel->setParent(model);
    mpLayersView->setSelectionModel(mpSelectionModel);
    mpLayersView->SetPainter(painter);
    // Emitted on the worker: these arrive queued.
    if (auto* thread = dynamic_cast<PaintingThread*>(painter->GetStrokeRepaintThreadBase())) {
        connect(thread, &PaintingThread::RepaintStarted, this, &PanelLayers::OnStrokeRepaintThreadStarted);
        connect(thread, &PaintingThread::RepaintFinished, this, &PanelLayers::OnStrokeRepaintThreadFinished);
    }
}

void PanelLayers::PainterInitializationFinished()
{
    link_slider_spinbox(mpUi->sliderOpacity, mpUi->spinboxOpacity, 0, 100, 100);
    mpLayersView->PainterInitializationFinished();
    // The first artwork may have been announced before the panel had its painter.
    mpPainter->GetLayersModel()->SetupAllLayersParameters();
    LayerManager* layers = mpPainter->GetLayerManager();
    // The callbacks are wrapped in if_alive because the layer manager may outlive the panel.
    layers->AddCurrentLayerCallback(
        if_alive(this, [](PanelLayers& panel, int) { panel.mpLayersView->SelectCurrentLayer(); }), true);
    layers->AddParameterCallback(if_alive(this, &PanelLayers::OnLayerParameterChanged), true);
    // Alpha decides the check box, while the button shows the colour as opaque, so a background
    // that is switched off still shows which colour it has. The check box is blocked because its
    // slot would write the alpha back to the manager.
    auto showBackground = [](PanelLayers& panel, ColorAuc color) {
        QSignalBlocker blockCheck(panel.mpUi->checkboxBg);
        panel.mpUi->checkboxBg->setChecked(color.a != 0);
        panel.mpUi->colorBg->SetColor(QColor(color.r, color.g, color.b, 255));
    };
    layers->AddBackgroundColorCallback(if_alive(this, showBackground), true);
    LayersModel* model = mpPainter->GetLayersModel();
    connect(model, &QAbstractItemModel::rowsInserted, this, &PanelLayers::OnLayersCountChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &PanelLayers::OnLayersCountChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &PanelLayers::OnLayersCountChanged);
    // Connected last, so that a colour shown during the set-up above is not taken for an edit by
    // the user.
    connect(mpUi->colorBg, &ColorButton::ColorChanged, this, &PanelLayers::OnBgColorChanged);
}

void PanelLayers::PainterArtworkInitialized()
{
    if (!mpPainter)
        return;
    mpPainter->GetLayersModel()->SetupAllLayersParameters();
    // The layers were made inside the model's reset, which drops the selection made as each
    // became current: the row of the layer that ended current is selected again.
    mpLayersView->SelectCurrentLayer();
}

void PanelLayers::OnLayerParameterChanged(Parameter* parameter)
{
    // Showing the current layer is no edit: with the signals on, the edit slots would record
    // steps, write the opacity back at the widget's resolution and drop the redo tail.
    if (parameter->GetId() == LayerParameterIds::OPACITY) {
        auto* opacity = dynamic_cast<ParameterFloat*>(parameter);
        if (!opacity)
            return;
        // Rounded to the nearest whole step, so 49.6 shows as 50 where a plain cast would show 49.
        int const value = static_cast<int>(std::lround(opacity->GetInputValue()));
        QSignalBlocker blockSlider(mpUi->sliderOpacity);
        QSignalBlocker blockSpin(mpUi->spinboxOpacity);
        // With both widgets blocked, the link between them does not run either, so each is given
        // the value itself.
        mpUi->sliderOpacity->setValue(value);
        mpUi->spinboxOpacity->setValue(value);
    } else if (parameter->GetId() == LayerParameterIds::BLENDING_MODE) {
        auto* mode = dynamic_cast<ParameterEnum*>(parameter);
        int const item = mode ? ItemOfMode(mode->GetValue()) : -1;
        if (item < 0)
            return;
        QSignalBlocker block(mpUi->comboboxBlending);
        mpUi->comboboxBlending->setCurrentIndex(item);
    }
}

// Queues one of the panel's methods for the painter's event pass. if_alive drops the call if the
// panel has been destroyed by then. Without a painter the request is ignored.
void PanelLayers::Post(void (PanelLayers::*slot)())
{
    if (!mpPainter)
        return;
    mpPainter->AddQueuedEvent(if_alive(this, slot), true);
}

// Hands the body to run_while_thread_idle along with the repaint thread, and returns false without
// a painter. Bodies may therefore use mpPainter unchecked. The _Process methods ignore the result,
// so a body that was not run is not tried again.
bool PanelLayers::Guarded(std::function<void()> const& body)
{
    return mpPainter && run_while_thread_idle(mpPainter->GetStrokeRepaintThreadBase(), body);
}

// This and the following commands only post. The work is in the method of the same kind ending in
// _Process, which the event pass calls later, so the caller must not expect the layer to exist on
// return.
void PanelLayers::CreateNewBitmapLayer()
{
    Post(&PanelLayers::CreateNewBitmapLayer_Process);
}

void PanelLayers::CreateNewEditableLayer()
{
    Post(&PanelLayers::CreateNewEditableLayer_Process);
}

void PanelLayers::CreateNewCoronaLayer()
{
    Post(&PanelLayers::CreateNewCoronaLayer_Process);
}

void PanelLayers::DuplicateLayer()
{
    Post(&PanelLayers::DuplicateSelectedLayer_Process);
}

void PanelLayers::CollapseLayer()
{
    Post(&PanelLayers::CollapseSelectedLayers_Process);
}

void PanelLayers::DeleteLayer()
{
    Post(&PanelLayers::DeleteSelectedLayers_Process);
}

void PanelLayers::ConvertLayerToBitmap()
{
    Post(&PanelLayers::ConvertLayerToBitmap_Process);
}

void PanelLayers::on_buttonNew_clicked()
{
    CreateNewBitmapLayer();
}

void PanelLayers::on_buttonNewEditable_clicked()
{
    CreateNewEditableLayer();
}

void PanelLayers::on_buttonDuplicate_clicked()
{
    DuplicateLayer();
}

void PanelLayers::on_buttonCollapse_clicked()
{
    CollapseLayer();
}

void PanelLayers::on_buttonDelete_clicked()
{
    DeleteLayer();
}

// Common part of the three creating commands. The position is read when the body runs, so the new
// layer goes by the layer that is current then, not by the one current at the click.
void PanelLayers::CreateNewLayer_Process(int type)
{
    Guarded([this, type] {
        LayerManager* layers = mpPainter->GetLayerManager();
        mpPainter->GetLayersModel()->CreateNewLayer(static_cast<LayerType::Enum>(type),
                                                    layers->GetCurrentLayerPosition());
        mpLayersView->SelectCurrentLayer();
    });
}

void PanelLayers::CreateNewBitmapLayer_Process()
{
    CreateNewLayer_Process(LayerType::BITMAP);
}

void PanelLayers::CreateNewEditableLayer_Process()
{
    CreateNewLayer_Process(LayerType::VECTOR);
}

void PanelLayers::CreateNewCoronaLayer_Process()
{
    CreateNewLayer_Process(3);
}

void PanelLayers::DuplicateSelectedLayer_Process()
{
    Guarded([this] {
        // The selection, too, is read at this point and not when the button was pressed.
        mpPainter->GetLayersModel()->DuplicateLayers(mpLayersView->GetSelectedRows());
        mpLayersView->SelectCurrentLayer();
    });
}

// Merges the selected rows. With five rows and only row 2 selected, row 3 is added and the two are
// merged; with only row 4 selected there is nothing below it.
void PanelLayers::CollapseSelectedLayers_Process()
{
    Guarded([this] {
        LayersModel* model = mpPainter->GetLayersModel();
        std::vector<int> rows = mpLayersView->GetSelectedRows();
        // One row merges with the layer below it, the next row.
        if (rows.size() == 1 && rows[0] < model->rowCount() - 1)
            rows.push_back(rows[0] + 1);
        // Covers an empty selection and a single selected row at the bottom of the list.
        if (rows.size() < 2)
            return;
        model->CollapseLayers(rows);
        mpLayersView->SelectCurrentLayer();
    });
}

void PanelLayers::DeleteSelectedLayers_Process()
{
    Guarded([this] {
        LayersModel* model = mpPainter->GetLayersModel();
        std::vector<int> rows = mpLayersView->GetSelectedRows();
        // The model gets the rows in ascending order, whatever order the view returned them in.
        std::sort(rows.begin(), rows.end());
        // The model chooses the current layer afterwards, as its undo step records it.
        if (model->RemoveRows(rows).empty())
            return;
        mpLayersView->SelectCurrentLayer();
    });
}

void PanelLayers::ConvertLayerToBitmap_Process()
{
    Guarded([this] {
        // Brings the view's stored row list up to date before it is read below.
        mpLayersView->UpdateSelectedRows();
        LayerManager* layers = mpPainter->GetLayerManager();
        LayersModel* model = mpPainter->GetLayersModel();
        std::vector<int> rows;
        // Keeps only the rows that hold an editable layer; others in the selection are skipped.
        // The list is complete before the first conversion, so the test sees the layers as they
        // were.
        for (int row : mpLayersView->GetSelectedRows()) {
            if (dynamic_cast<LayerEditable*>(layers->GetLayerAt(row)))
                rows.push_back(row);
        }
        // The undo step is made and added before the conversion, while the rows still hold their
        // editable layers.
        mpPainter->GetActions()->Add(new ActionConvertLayerToBitmap(rows, layers, model, mpLayersView));
        for (int row : rows)
            model->ConvertLayersToBitmapLayers(row);
        mpLayersView->SelectCurrentLayer();
    });
}

void PanelLayers::on_buttonBlendToLayerBelow_clicked()
{
    Post(&PanelLayers::BlendToLayerBelow);
}

// Mixes the current layer into the one below it, which has the next higher row, using the current
// layer's own blend mode. Both must be bitmap layers; at the bottom of the list, or with another
// kind of layer, nothing happens.
void PanelLayers::BlendToLayerBelow()
{
    LayerManager* layers = mpPainter->GetLayerManager();
    int const p = layers->GetCurrentLayerPosition();
    LayerBitmap* source = bitmap_at(layers, p);
    LayerBitmap* target = bitmap_at(layers, p + 1);
    if (!source || !target)
        return;
    Image* image = target->GetImage();
    // The box includes its last column and row, hence the - 1: an image 100 pixels wide spans 0 to
    // 99.
    BoundingBox<int> const all{0, 0, image->GetWidth() - 1, image->GetHeight() - 1};
    ColorMixMode::Enum const mode = static_cast<ColorMixMode::Enum>(
        source->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->GetValue());
    Image const* from = source->GetImage();
    // Turns the mode known at run time into a template argument, so that the mixing code for that
    // mode is chosen once for the whole box. The result is written into the lower layer's image;
    // the source is only read.
    ColorMixMode::EnumToFunctionTemplateArg<Mix_Impl_BBox>(mode, image, from, all);
    image->AddModifiedRect(all);
}

void PanelLayers::on_comboboxBlending_currentIndexChanged(int index)
{
    // A negative index means that the combo box has no current item.
    if (!mpPainter || index < 0)
        return;
    auto* layer = dynamic_cast<LayerBitmap*>(mpPainter->GetLayerManager()->GetCurrentLayer());
    if (!layer)
        return;
    // The step is built from the parameters before the edit and receives the new ones afterwards
    // through SetParametersAfter. Changing the layer first would leave it without the old mode. It
    // names the layer by its id.
    auto* step = new ActionLayerParametersChange(layer->mParameters, mpPainter, layer->GetId());
    ParameterEnum* mode = layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE);
    mode->SetValue(ModeOfItem(index));
    mode->ProcessOnChange();
    step->SetParametersAfter(layer->mParameters);
    mpPainter->GetActions()->Add(step);
}

// Applies the opacity to all selected bitmap layers. mOpacitySteps and mOpacityLayerIds remember
// the last edit between calls, so that a drag can go on in the same undo steps. If two layers go
// from 100 to 80 one unit at a time and both steps are recorded, the first value adds two steps
// and the other nineteen rewrite them: 2 steps instead of 40.
void PanelLayers::on_spinboxOpacity_valueChanged(int val)
{
    if (!mpPainter)
        return;
    LayerManager* layers = mpPainter->GetLayerManager();
    Actions* history = mpPainter->GetActions();
    std::vector<LayerBitmap*> targets;
    std::vector<int> ids;
    for (int row : mpLayersView->GetSelectedRows()) {
        if (LayerBitmap* layer = bitmap_at(layers, row)) {
            targets.push_back(layer);
            ids.push_back(layer->GetId());
        }
    }
    // A drag over several layers would add one step per layer and slider step and push
    // everything older out of the history: while the newest steps are this edit's own, for
    // the same layers, they take the new values instead.
    int const n = static_cast<int>(mOpacitySteps.size());
    // The old steps can be reused only if the same layers are selected in the same order and the
    // history stands at its newest entry, with nothing undone. The last test keeps the indexes in
    // the loop below from going negative.
    bool sameEdit = n > 0 && ids == mOpacityLayerIds && history->GetCurrent() == history->GetCount() - 1 &&
                    history->GetCurrent() + 1 >= n;
    // With the current entry at 7 and three remembered steps, entries 5, 6 and 7 are compared with
    // steps 0, 1 and 2. Only addresses are compared, so a remembered step that the history has
    // since deleted is not accessed.
    for (int k = 0; sameEdit && k < n; ++k)
        sameEdit = history->GetAction(history->GetCurrent() - n + 1 + k) ==
                   mOpacitySteps[static_cast<std::size_t>(k)];
    if (!sameEdit) {
        mOpacitySteps.clear();
        mOpacityLayerIds = ids;
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
        LayerBitmap* layer = targets[k];
        ParameterFloat* opacity = layer->mParameters.GetFloat(LayerParameterIds::OPACITY);
        if (sameEdit) {
            opacity->SetInputValue(static_cast<float>(val));
            opacity->ProcessOnChange();
            // Only the state after the edit is replaced; the step keeps the state from before the
            // drag, so one undo returns there. Index k fits because the remembered list is either
            // empty or holds one step per target.
            if (auto* step = dynamic_cast<ActionLayerParametersChange*>(mOpacitySteps[k]))
                step->SetParametersAfter(layer->mParameters);
        } else {
            // Built before the new value is set, so that it starts from the old opacity.
            auto* step = new ActionLayerParametersChange(layer->mParameters, mpPainter, layer->GetId());
            opacity->SetInputValue(static_cast<float>(val));
            opacity->ProcessOnChange();
            step->SetParametersAfter(layer->mParameters);
            int const before = history->GetCount();
            history->Add(step);
            // Merged into an older step or not recorded: nothing of this edit to follow.
            if (history->GetCount() > before)
                mOpacitySteps.push_back(history->GetAction(history->GetCurrent()));
        }
        // The row is looked up by id, and only the cell showing the opacity is repainted.
        int const row = layers->GetLayerPosition(layer->GetId());
        mpLayersView->update(mpLayersView->model()->index(row, LayersModel::OPACITY_COLUMN));
    }
    // A partial list would pair step k with the wrong layer on the next call. Dropping it makes
    // that call start a new edit.
    if (!sameEdit && mOpacitySteps.size() != targets.size())
        mOpacitySteps.clear();
}

void PanelLayers::ChangeCurrentLayerVisibility()
{
    if (!mpPainter)
        return;
    LayerManager* layers = mpPainter->GetLayerManager();
    // Each selected bitmap layer is switched on its own, so a mixed selection stays mixed: visible
    // and hidden become hidden and visible.
    for (int row : mpLayersView->GetSelectedRows()) {
        if (LayerBitmap* layer = bitmap_at(layers, row)) {
            ParameterBool* visible = layer->mParameters.GetBool(LayerParameterIds::VISIBLE);
            visible->SetValue(!visible->GetValue());
            visible->ProcessOnChange();
        }
    }
}

void PanelLayers::on_colorBg_clicked()
{
    if (!mpPainter)
        return;
    QColor const color = get_color_from_dialog(mpUi->colorBg->GetColor(), this, QString(), 0);
    // Goes to the manager and not to the button, which follows through the background callback.
    // Alpha 255 means that choosing a colour here also switches the background on.
    if (color.isValid())
        mpPainter->GetLayerManager()->SetBackgroundColor(with_alpha(color, 255));
}

void PanelLayers::on_checkboxBg_toggled(bool checked)
{
    if (!mpPainter)
        return;
    LayerManager* layers = mpPainter->GetLayerManager();
    // Only alpha changes, so switching the background off and on again brings back the same
    // colour.
    ColorAuc color = layers->GetBackgroundColor();
    color.a = checked ? 255 : 0;
    layers->SetBackgroundColor(color);
}

void PanelLayers::OnBgColorChanged(QColor c)
{
    if (!mpPainter)
        return;
    LayerManager* layers = mpPainter->GetLayerManager();
    // Keeps the alpha the manager has now, so a new colour does not switch on a background that is
    // off.
    layers->SetBackgroundColor(with_alpha(c, layers->GetBackgroundColor().a));
}

// Locks the selection for the length of a repaint; the matching finish slot unlocks it. The
// selection model is missing until SetPainter has run, hence the test.
void PanelLayers::OnStrokeRepaintThreadStarted()
{
    if (mpSelectionModel)
        mpSelectionModel->SetLocked(true);
}

// Unlocks whatever the three flags say, since a repaint that ended in any way must give the
// selection back.
void PanelLayers::OnStrokeRepaintThreadFinished(bool, bool, bool)
{
    if (mpSelectionModel)
        mpSelectionModel->SetLocked(false);
}

// Finds the layer's current row by its id and repaints just the thumbnail cell. An id without a
// position, such as that of a layer no longer in the list, is ignored.
void PanelLayers::RepaintRowOfLayer(int layerId)
{
    if (!mpPainter)
        return;
    auto const& positions = mpPainter->GetLayerManager()->GetPositions();
    auto it = positions.find(layerId);
    if (it == positions.end())
        return;
    mpLayersView->viewport()->update(
        mpLayersView->visualRect(mpLayersView->model()->index(it->second, LayersModel::THUMBNAIL_COLUMN)));
}

void PanelLayers::LayerChanged(int layerId)
{
    RepaintRowOfLayer(layerId);
}

void PanelLayers::CreateProgressBar(int i, int iMax, int id, bool quality)
{
    if (!mpPainter)
        return;
    mpPainter->GetLayersModel()->CreateProgressBar(i, iMax, id, quality);
    // The model has the new progress by now, so the repainted cell can show it.
    RepaintRowOfLayer(id);
}

void PanelLayers::SelectCurrentLayer()
{
    mpLayersView->SelectCurrentLayer();
}

void PanelLayers::on_buttonClean_clicked()
{
    if (mpPainter)
        mpPainter->ClearCurrentLayer();
}

void PanelLayers::on_buttonImportImage_clicked()
{
    emit ImportPicture();
}

void PanelLayers::on_buttonExportToPhotoshop_clicked()
{
    emit ExportLayerToPhotoshop();
}

void PanelLayers::OnLayersCountChanged() {}
