/*
 * Binds the tool buttons, sliders and combo boxes to the brushes, the vector editor and the
 * viewport of a painter. PainterInitializationFinished makes the links after SetPainter; until it
 * ends, a flag keeps the spin boxes and combos from writing. Values then travel both ways: widget
 * slots store them under the stroke re-render's mutex, and parameter listeners show them again
 * with the widgets' signals blocked. SelectTool is the centre of the tool logic, a number from 0
 * to 5 from which brush, visible frames and editor mode follow. Callbacks kept by the core can
 * outlive the panel or come from another thread, so they check that it still exists and post to
 * the GUI thread where needed.
 */
#include "vantu/qt/panels/panel_controls.h"

#include "vantu/qt/panels/panels_resources.h"

#include "common/qt/if_alive.h"
#include "common/qt/parameter.h"
#include "common/qt/parameters.h"
#include "common/qt/qt_helpers.h"
#include "common/qt/thread_base.h"
#include "vantu/brushes/brush.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_fill.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/palette.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/viewport.h"

#include "ui_panel_controls.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QSignalBlocker>

#include <cmath>
#include <memory>

namespace {

char const* const kHighlight =
    "QSlider::groove { background-color:#625850; } QSlider::add-page { background-color:#1e1e1e; }";

// Gives null for a null layer as well as for one of another kind, so callers test the result once.
LayerEditable* as_editable(Layer* layer)
{
    return dynamic_cast<LayerEditable*>(layer);
}

bool is_vector(Layer const* layer)
{
    return layer && layer->GetType() == LayerType::VECTOR;
}

// The brushes' blend items: an item's index is the value its brush stores.
void fill_blend_items(QComboBox* box)
{
    // Cleared first, so filling the same box again does not double the items. Clearing and
    // inserting change the current index, which is why the callers rely on blocked signals or on
    // the slots being inactive before binding.
    box->clear();
    box->insertItem(0, PanelControls::tr("Normal"));
    box->insertItem(1, PanelControls::tr("Lighten"));
    box->insertItem(2, PanelControls::tr("Darken"));
}

} // namespace

// No painter is needed yet. The shared flag starts false, meaning that no highlight refresh is
// waiting in the event queue.
PanelControls::PanelControls(QWidget* parent)
    : QWidget(parent)
    , mpUi(new Ui_PanelControls)
    , mpDiffPosted(std::make_shared<std::atomic<bool>>(false))
{
    init_panels_resources();
    mpUi->setupUi(this);

    fill_blend_items(mpUi->comboboxBrushSimpleBlending);

    // The id -1 lets Qt number the buttons itself; the code here finds them by pointer and not by
    // id.
    auto group = [this](std::initializer_list<QAbstractButton*> buttons) {
        auto* g = new QButtonGroup(this);
        g->setExclusive(true);
        for (QAbstractButton* b : buttons)
            g->addButton(b, -1);
        return g;
    };
    group({mpUi->buttonBrush, mpUi->buttonEraser, mpUi->buttonBrushSimple, mpUi->buttonFillLayer,
           mpUi->buttonTransform, mpUi->buttonEditVector});
    group({mpUi->buttonVantu, mpUi->buttonFollow, mpUi->buttonRibbon});
    // This group is kept because SetEditorButtonsToNone must lift its exclusivity; the others are
    // reached through their buttons alone and are deleted as children of the panel.
    mpEditorButtonGroup =
        group({mpUi->buttonEditorPaint, mpUi->buttonEditorEdit, mpUi->buttonEditorSoftSelection,
               mpUi->buttonEditorAddRemovePoint, mpUi->buttonEditorScaleRotate, mpUi->buttonEditorDrawStart});
    group({mpUi->buttonFillVertical, mpUi->buttonFillHorizontal});

    mpUi->frameEraser->hide();
    mpUi->frameBrushSimple->hide();
    mpUi->frameFill->hide();
    mpUi->frameEditVector->show();
    mpUi->labelFps->hide();
    mpUi->labelVersion->hide();
}

PanelControls::~PanelControls()
{
    // The core may outlive the panel: it must not call a panel that is gone.
    if (HasCore()) {
        // The hook is cleared only if it is still this panel, so one set by somebody else since
        // then stays in place.
        if (Editor* editor = mpPainter->GetEditor()) {
            if (editor->GetControlsHook() == this)
                editor->SetControlsHook(nullptr);
        }
    }
    // Frees the struct of pointers; the widgets it points to are children of the panel and go with
    // it.
    delete mpUi;
}

void PanelControls::SetPainter(PainterQtInterface* painter)
{
    mpPainter = painter;
    // The painter need not be a QObject, so the cast may fail. The flag below records whether it
    // worked: only then does a null object pointer later mean that the painter is gone.
    mpPainterObject = dynamic_cast<QObject*>(painter);
    mPainterIsObject = mpPainterObject != nullptr;
}

bool PanelControls::HasCore() const
{
    // A painter that is a Qt object is checked for its existence; any other is trusted.
    return mpPainter && (!mPainterIsObject || mpPainterObject);
}

QString PanelControls::HighlightStyleSheet()
{
    return QString::fromLatin1(kHighlight);
}

// Widgets destroyed since the last refresh are left out, so the result can be shorter than the
// stored list.
QList<QWidget*> PanelControls::GetHighlighted() const
{
    QList<QWidget*> out;
    for (auto const& w : mHighlighted) {
        if (w)
            out.push_back(w.data());
    }
    return out;
}

template <class F>
void PanelControls::WriteLocked(F&& write)
{
    // The stroke re-render reads these values under its mutex.
    ThreadBase* thread = mpPainter ? mpPainter->GetStrokeRepaintThreadBase() : nullptr;
    // Held until the function returns, so the whole write is covered. Without a repaint thread
    // there is nobody to lock out and the write runs directly.
    std::unique_ptr<ThreadBase::Locker> lock(thread ? new ThreadBase::Locker(thread) : nullptr);
    write();
}

// --- Binding ---------------------------------------------------------------------------

void PanelControls::PainterInitializationFinished()
{
    if (!HasCore())
        return;
    // While this is false, WriteFromSpinBox and the combo slots return at once. Otherwise, setting
    // ranges and filling items below would send passing widget values into the brushes.
    mIsInitialized = false;
    // Drops the widget and parameter pairs of an earlier binding, which may point to parameters of
    // a former painter.
    mParametersPtrMap.Clear();
    // Captured by the listeners handed to the core: it turns null when the panel is deleted, where
    // a plain pointer would dangle.
    QPointer<PanelControls> self(this);
    PainterQtInterface* painter = mpPainter;
    BrushVantu* vantu = painter->GetBrushVantu();
    BrushSimple* simple = painter->GetBrushSimple();
    BrushEraser* eraser = painter->GetBrushEraser();

    painter->GetBrushManager()->AddOnBrushChangeCallback(if_alive(this, &PanelControls::OnBrushChanged),
                                                         true);
    painter->GetLayerManager()->AddCurrentLayerCallback(if_alive(this, &PanelControls::OnCurrentLayerChanged),
                                                        true);

    Viewport* viewport = painter->GetViewport();
    // The slider value is an index into the zoom levels, so with 20 levels it runs from 0 to 19.
    mpUi->sliderZoom->setMaximum(static_cast<int>(viewport->mZoomLevels.size()) - 1);
    mpUi->sliderZoom->setInvertedAppearance(true);
    mpUi->sliderZoom->setInvertedControls(true);
    auto showScale = [self](int index, float scale) {
        if (!self)
            return;
        // Showing the zoom requests nothing: the slot finds the index already current.
        Ui_PanelControls* ui = self->mpUi;
        if (index != ui->sliderZoom->value())
            ui->sliderZoom->setValue(index);
        // Rounded, not cut off: a scale of 0.667 shows 67% where truncation would give 66%.
        ui->buttonZoomReset->setText(QString("%1%").arg(static_cast<int>(std::round(scale * 100.0f))));
    };
    // The stroke re-render updates the view on its own thread, and with it the fit of a new
    // canvas: the field shows that zoom once this thread gets to it. The index is read where
    // the view announces it, under the view's lock.
    viewport->AddOnScaleChanged(
        [viewport, showScale](float scale) {
            int const index = viewport->mZoomIndex;
            if (is_gui_thread())
                showScale(index, scale);
            else
                post_queued(QCoreApplication::instance(),
                            [showScale, index, scale] { showScale(index, scale); });
        },
        true);

    // Every change of the generative brush's settings asks for a re-render of the edited
    // stroke, unless the re-render itself made it.
    std::shared_ptr<std::atomic<bool>> posted = mpDiffPosted;
    // Runs on whichever thread changed the parameter. On the GUI thread it acts at once; on
    // another it touches no widget and does not even test the panel's pointer, because the panel
    // may be deleted on the GUI thread between the test and the use.
    auto vantuListener = [self, posted](Parameter*) {
        if (is_gui_thread()) {
            if (self)
                self->OnVantuParameterChanged();
            return;
        }
        // Merges a burst: the first change sets the flag and posts a refresh, the rest find it set
        // and return. If the re-render writes twelve parameters before the GUI thread gets to run,
        // one refresh is posted, not twelve.
        if (posted->exchange(true))
            return;
        post_queued(QCoreApplication::instance(), [self, posted] {
            // Cleared before the comparison, so a change that arrives during it posts another
            // refresh and is not lost.
            posted->store(false);
            if (self)
                self->ShowVectorStrokeParametersDiff();
        });
    };
    for (auto const& entry : vantu->mParameters)
        entry.second->GetOnChangeCallbacks().Add(vantuListener);

    // One setting with its two widgets and the integer range that both of them offer.
    struct Row
    {
        QAbstractSlider* slider;
        QSpinBox* spinBox;
        Parameter* parameter;
        int min;
        int max;
    };
    // Each spin box writes its setting, connected ahead of the pair's own link: the value is
    // stored before the slider follows it.
    auto bind = [this](std::initializer_list<Row> rows) {
        for (Row const& r : rows) {
            QSpinBox* spinBox = r.spinBox;
            auto const valueChanged = QOverload<int>::of(&QSpinBox::valueChanged);
            // Removes the link of an earlier binding, so that one edit is not written twice.
            disconnect(spinBox, valueChanged, this, nullptr);
            connect(spinBox, valueChanged, this,
                    [this, spinBox](int val) { WriteFromSpinBox(spinBox, val); });
            // Also enters the pair in the map, which WriteFromSpinBox uses to get from widget to
            // parameter and the highlight uses to get from parameter to slider.
            setup_slider_spinbox_param(r.slider, r.spinBox, r.parameter, r.min, r.max, &mParametersPtrMap);
        }
    };
    Ui_PanelControls* ui = mpUi;
    auto& vp = vantu->mParameters;
    bind({{ui->sliderBrushOpacity, ui->spinboxBrushOpacity, vp.Get(BrushVantuParameterIds::OPACITY), 0, 100},
          {ui->sliderStep, ui->spinboxStep, vp.Get(BrushVantuParameterIds::STEP), 1, 20},
          {ui->sliderDetail, ui->spinboxDetail, vp.Get(BrushVantuParameterIds::DETAIL), 1, 4},
          {ui->sliderFade, ui->spinboxFade, vp.Get(BrushVantuParameterIds::FADE), 0, 10}});

    {
        QSignalBlocker block(ui->comboboxBlending);
        fill_blend_items(ui->comboboxBlending);
    }
    // Combo listeners: a value without an item shows none, and writes nothing back.
    auto showIndex = [this](QComboBox*(Ui_PanelControls::*combo)) {
        // The member pointer picks the combo, so both blend boxes share this code. With the three
        // items, value 2 shows "Darken", while 3 or a negative value gives index -1.
        return if_alive_on_gui_thread(this, [combo](PanelControls& panel, ParameterEnum* p) {
            QComboBox* box = panel.mpUi->*combo;
            QSignalBlocker block(box);
            box->setCurrentIndex(p->GetValue() >= 0 && p->GetValue() < box->count() ? p->GetValue() : -1);
        });
    };
    vp.GetEnum(BrushVantuParameterIds::BLENDING_MODE)
        ->AddOnChangeCallback(showIndex(&Ui_PanelControls::comboboxBlending));
    vp.GetBool(BrushVantuParameterIds::USE_ANTI_ALIASING)
        ->AddOnChangeCallback(if_alive_on_gui_thread(this, [](PanelControls& panel, ParameterBool* p) {
            // Without the blocker, showing the value would fire the toggled slot and store the
            // same value again.
            QSignalBlocker block(panel.mpUi->buttonAntiAliasing);
            panel.mpUi->buttonAntiAliasing->setChecked(p->GetValue());
        }));
    vp.GetBool(BrushVantuParameterIds::DO_FILL)
        ->AddOnChangeCallback(if_alive_on_gui_thread(this, [](PanelControls& panel, ParameterBool* p) {
            {
                QSignalBlocker block(panel.mpUi->buttonFill);
                panel.mpUi->buttonFill->setChecked(p->GetValue());
            }
            // Outside the blocker, and needed because the blocked button sends no signal of its
            // own from which the dependent widgets could follow.
            panel.ShowFillDependants(p->GetValue());
        }));
    // When a stroke begins on a vector layer while the editor is in no mode, the panel goes to
    // tool 0. On other layers, or in an editor mode, the tool stays as it is.
    auto startDrawing = [](PanelControls& panel) {
        if (!panel.HasCore())
            return;
        PainterQtInterface* painter = panel.mpPainter;
        Editor* editor = painter->GetEditor();
        if (!is_vector(painter->GetLayerManager()->GetCurrentLayer()) || !editor ||
            editor->GetMod() != EditorMods::NONE)
            return;
        panel.SelectTool(0);
        // Queued instead of called here, so the comparison runs as an event of its own after the
        // drawing callback has returned.
        painter->AddQueuedEvent(if_alive(&panel, &PanelControls::ShowVectorStrokeParametersDiff), false);
    };
    vantu->AddOnStartDrawingCallback(if_alive(this, startDrawing), true);

    auto& sp = vantu->mStrings.mParameters;
    // The stroke's own parameters get the same listener as the brush's above, so both sets share
    // one flag and one pending refresh.
    for (auto const& entry : sp)
        entry.second->GetOnChangeCallbacks().Add(vantuListener);
    bind({{ui->sliderBrushSize, ui->spinboxBrushSize, sp.Get(StringsParameterIds::PART_NUM), 1, 300},
          {ui->sliderWidth, ui->spinboxWidth, sp.Get(StringsParameterIds::NORM_LEN), 0, 10},
          {ui->sliderSoft, ui->spinboxSoft, sp.Get(StringsParameterIds::VEL_INF), 1, 100},
          {ui->sliderSpeed, ui->spinboxSpeed, sp.Get(StringsParameterIds::SLOW_1), 1, 100},
          {ui->sliderCenter, ui->spinboxCenter, sp.Get(StringsParameterIds::MASS_1), 0, 100},
          {ui->sliderFocus, ui->spinboxFocus, sp.Get(StringsParameterIds::MASS_2), 0, 100},
          {ui->sliderChaos, ui->spinboxChaos, sp.Get(StringsParameterIds::DIST_Z), 0, 100},
          {ui->sliderNoise, ui->spinboxNoise, sp.Get(StringsParameterIds::RANDD), 0, 100}});
    sp.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)
        ->AddOnChangeCallback(if_alive_on_gui_thread(
            this, [](PanelControls& panel, ParameterEnum* p) { panel.ShowStrokeMode(p->GetValue()); }));

    auto& ep = eraser->mParameters;
    auto& bp = simple->mParameters;
    bind({{ui->sliderEraserOpacity, ui->spinboxEraserOpacity, ep.Get(BrushEraserParameterIds::OPACITY), 0,
           100},
          {ui->sliderEraserSize, ui->spinboxEraserSize, ep.Get(BrushEraserParameterIds::SIZE), 1, 200},
          {ui->sliderEraserHardness, ui->spinboxEraserHardness, ep.Get(BrushEraserParameterIds::HARDNESS), 0,
           100},
          {ui->sliderEraserStep, ui->spinboxEraserStep, ep.Get(BrushEraserParameterIds::STEP), 1, 100},
          {ui->sliderBrushSimpleOpacity, ui->spinboxBrushSimpleOpacity,
           bp.Get(BrushSimpleParameterIds::OPACITY), 0, 100},
          {ui->sliderBrushSimpleSize, ui->spinboxBrushSimpleSize, bp.Get(BrushSimpleParameterIds::SIZE), 1,
           200},
          {ui->sliderBrushSimpleHardness, ui->spinboxBrushSimpleHardness,
           bp.Get(BrushSimpleParameterIds::HARDNESS), 0, 100},
          {ui->sliderBrushSimpleStep, ui->spinboxBrushSimpleStep, bp.Get(BrushSimpleParameterIds::STEP), 1,
           100}});
    bp.GetEnum(BrushSimpleParameterIds::BLENDING_MODE)
        ->AddOnChangeCallback(showIndex(&Ui_PanelControls::comboboxBrushSimpleBlending));

    {
        // The direction is a plain flag without a change callback, so the buttons are set from it
        // once here; a painter without a fill brush shows vertical. Both buttons are blocked,
        // since checking one unchecks the other and either would write the flag.
        bool const horizontal = painter->GetBrushFill() && painter->GetBrushFill()->mHorizontal;
        QSignalBlocker blockV(ui->buttonFillVertical);
        QSignalBlocker blockH(ui->buttonFillHorizontal);
        (horizontal ? ui->buttonFillHorizontal : ui->buttonFillVertical)->setChecked(true);
    }
    // The fill brush reads its direction only for a gradient fill.
    painter->GetPalette()
        ->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)
        ->AddOnChangeCallback(if_alive_on_gui_thread(this, [](PanelControls& panel, ParameterBool* p) {
            panel.mpUi->frameFill->setEnabled(p->GetValue());
        }));

    // Set once all links exist. The hook follows it, so the editor cannot call into a half-bound
    // panel.
    mIsInitialized = true;
    if (Editor* editor = painter->GetEditor())
        editor->SetControlsHook(this);
}

void PanelControls::OnVantuParameterChanged()
{
    // Listeners of the signal hear of the change first; the highlight is then worked out from the
    // live values.
    emit ParametersChanged();
    ShowVectorStrokeParametersDiff();
}

// Step applies to an unfilled stroke, detail and anti-aliasing to a filled one, so one set of
// widgets is enabled exactly when the other is disabled. The stored values are not touched.
void PanelControls::ShowFillDependants(bool doFill)
{
    mpUi->labelStep->setEnabled(!doFill);
    mpUi->sliderStep->setEnabled(!doFill);
    mpUi->spinboxStep->setEnabled(!doFill);
    mpUi->sliderDetail->setEnabled(doFill);
    mpUi->spinboxDetail->setEnabled(doFill);
    mpUi->buttonAntiAliasing->setEnabled(doFill);
}

// Modes 0, 1 and 2 are the values stored by the three pressed slots. An unknown mode, say 7, still
// checks the first button but leaves the label as it was, because the text stays empty.
void PanelControls::ShowStrokeMode(int mode)
{
    QPushButton* button = mpUi->buttonVantu;
    QString text;
    if (mode == 1) {
        button = mpUi->buttonFollow;
        text = tr("Follow");
    } else if (mode == 2) {
        button = mpUi->buttonRibbon;
        text = tr("Ribbon");
    } else if (mode == 0) {
        text = tr("Vantu");
    }
    QSignalBlocker block(button);
    button->setChecked(true);
    if (!text.isEmpty())
        mpUi->label_Brush_Type->setText(text);
}

// The spin box is the key into the map filled during binding, so this one method serves each pair
// that bind connects.
void PanelControls::WriteFromSpinBox(QObject* spinBox, int val)
{
    if (!mIsInitialized)
        return;
    WriteLocked([&] { mParametersPtrMap.SetFromWidget(spinBox, val); });
}

void PanelControls::on_comboboxBrushSimpleBlending_currentIndexChanged(int index)
{
    // Index -1 means that no item is shown, as showIndex sets for a value outside the list;
    // storing it would overwrite that value.
    if (!mIsInitialized || index < 0 || !HasCore())
        return;
    WriteLocked([&] {
        mpPainter->GetBrushSimple()
            ->mParameters.GetEnum(BrushSimpleParameterIds::BLENDING_MODE)
            ->SetValue(index);
    });
}

void PanelControls::on_comboboxBlending_currentIndexChanged(int index)
{
    if (!mIsInitialized || index < 0 || !HasCore())
        return;
    WriteLocked([&] {
        mpPainter->GetBrushVantu()
            ->mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)
            ->SetValue(index);
    });
}

void PanelControls::on_buttonAntiAliasing_toggled(bool checked)
{
    // There is no check of the initialized flag here, as the parameter's listener sets the button
    // with its signals blocked. The same holds for the fill button below.
    if (!HasCore())
        return;
    WriteLocked([&] {
        mpPainter->GetBrushVantu()
            ->mParameters.GetBool(BrushVantuParameterIds::USE_ANTI_ALIASING)
            ->SetValue(checked);
    });
}

void PanelControls::on_buttonFill_toggled(bool checked)
{
    if (!HasCore())
        return;
    WriteLocked([&] {
        mpPainter->GetBrushVantu()->mParameters.GetBool(BrushVantuParameterIds::DO_FILL)->SetValue(checked);
    });
}

// Both direction slots write the same flag, one of them inverted. Going from vertical to
// horizontal sends "off" here and "on" to the other; each stores true, so their order does not
// matter.
void PanelControls::on_buttonFillVertical_toggled(bool checked)
{
    if (HasCore() && mpPainter->GetBrushFill())
        WriteLocked([&] { mpPainter->GetBrushFill()->mHorizontal = !checked; });
}

void PanelControls::on_buttonFillHorizontal_toggled(bool checked)
{
    if (HasCore() && mpPainter->GetBrushFill())
        WriteLocked([&] { mpPainter->GetBrushFill()->mHorizontal = checked; });
}

void PanelControls::on_buttonVantu_pressed()
{
    if (!HasCore())
        return;
    // Only the value is stored; the label changes when the parameter's listener calls
    // ShowStrokeMode. The numbers in these three slots must match the ones read there.
    WriteLocked([&] {
        mpPainter->GetBrushVantu()
            ->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)
            ->SetValue(0);
    });
}

void PanelControls::on_buttonFollow_pressed()
{
    if (!HasCore())
        return;
    WriteLocked([&] {
        mpPainter->GetBrushVantu()
            ->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)
            ->SetValue(1);
    });
}

void PanelControls::on_buttonRibbon_pressed()
{
    if (!HasCore())
        return;
    WriteLocked([&] {
        mpPainter->GetBrushVantu()
            ->mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)
            ->SetValue(2);
    });
}

void PanelControls::ShowVectorStrokeParametersDiff()
{
    // Starts empty and stays so unless the current layer has a non-empty path with captured
    // parameters and the editor is in no mode. In all other cases the old highlights are therefore
    // removed at the end.
    QList<QPointer<QWidget>> now;
    if (HasCore() && mIsInitialized) {
        PainterQtInterface* painter = mpPainter;
        LayerEditable* layer = as_editable(painter->GetLayerManager()->GetCurrentLayer());
        Editor* editor = painter->GetEditor();
        EditorPath* path = layer ? layer->mpPath.get() : nullptr;
        if (path && !path->mPoints.empty() && path->mPaintParams.mCaptured && editor &&
            editor->GetMod() == EditorMods::NONE) {
            BrushVantu* vantu = painter->GetBrushVantu();
            // Differences are collected under the lock and the widgets are styled after it, so the
            // re-render is not held up by style sheet work.
            std::vector<Parameter*> differing;
            {
                // The re-render writes the live values under its mutex.
                ThreadBase* thread = painter->GetStrokeRepaintThreadBase();
                std::unique_ptr<ThreadBase::Locker> lock(thread ? new ThreadBase::Locker(thread) : nullptr);
                // Compares the values captured with the path to the brush's live ones. With 40
                // captured and 60 live for opacity, the opacity slider is highlighted. An id
                // without a live parameter is skipped.
                for (auto const& entry : path->mPaintParams.mBrushParameters) {
                    Parameter* live =
                        vantu->mParameters.Get(static_cast<BrushVantuParameterIds::Enum>(entry.first));
                    if (live && !entry.second->HasSameValueAs(live))
                        differing.push_back(live);
                }
                for (auto const& entry : path->mPaintParams.mStringsParameters) {
                    Parameter* live =
                        vantu->mStrings.mParameters.Get(static_cast<StringsParameterIds::Enum>(entry.first));
                    if (live && !entry.second->HasSameValueAs(live))
                        differing.push_back(live);
                }
            }
            for (Parameter* live : differing) {
                // The map returns the widgets tied to a parameter, and the cast keeps the sliders,
                // since the style sheet has rules for QSlider alone.
                for (QObject* w : mParametersPtrMap.GetWidgets(live)) {
                    if (auto* slider = qobject_cast<QSlider*>(w))
                        now.push_back(slider);
                }
            }
        }
    }
    // Style sheets only where the highlight changes: each one re-polishes its widget.
    for (auto const& w : mHighlighted) {
        if (w && !now.contains(w))
            w->setStyleSheet(QString());
    }
    for (auto const& w : now) {
        if (w && !mHighlighted.contains(w))
            w->setStyleSheet(HighlightStyleSheet());
    }
    // Kept for the next call, which compares against it to find the widgets whose style has to
    // change.
    mHighlighted = now;
}

void PanelControls::CopyCurrentVectorLayerParamsToPainter()
{
    if (!HasCore())
        return;
    // Runs later as a queued event, so it checks the core again and takes the layer that is
    // current by then, which may differ from the one at the time of the request.
    auto copy = [](PanelControls& panel) {
        if (!panel.HasCore())
            return;
        PainterQtInterface* painter = panel.mpPainter;
        LayerEditable* layer = as_editable(painter->GetLayerManager()->GetCurrentLayer());
        if (!layer || !layer->mpPath)
            return;
        EditorPath* path = layer->mpPath.get();
        if (!path->mPoints.empty()) {
            // The copy takes the repaint thread's mutex itself; the widgets follow with
            // signals blocked, so the stored values stay exact.
            painter->EnableParametersChanged(false);
            path->mPaintParams.CopyToPainter(painter);
            painter->EnableParametersChanged(true);
        }
        // Done for a path without points too, where nothing was copied to the painter.
        painter->SetPaintParamsOldSnap(path->mPaintParams);
    };
    mpPainter->AddQueuedEvent(if_alive(this, copy), true);
}

// --- Tools -----------------------------------------------------------------------------

void PanelControls::OnBrushChanged(int id)
{
    // Follows a brush change made elsewhere, such as by the presets panel, by choosing the tool
    // that belongs to it.
    switch (id) {
        case BrushId::ERASER:
            SelectTool(2);
            break;
        case BrushId::FILL:
            SelectTool(3);
            break;
        case BrushId::SIMPLE:
            SelectTool(1);
            break;
        case BrushId::VANTU:
            // Tool 5 draws with the same brush, so its arrival must not throw the user out of
            // vector editing.
            if (mTool != 5)
                SelectTool(0);
            break;
        default:
            break;
    }
    UpdateToolFrames();
}

void PanelControls::OnCurrentLayerChanged(int position)
{
    if (!HasCore())
        return;
    // is_vector treats a missing layer as not vector, so a position without a layer takes the
    // bitmap path and disables vector editing.
    Layer* layer = mpPainter->GetLayerManager()->GetLayerAt(position);
    bool const vector = is_vector(layer);
    if (vector) {
        DisableEraserAndFillButtons();
        // In vector editing, the painter takes over the parameters of the newly chosen layer's
        // path; in other tools the brush keeps its settings and only the differences are shown.
        if (mTool == 5)
            CopyCurrentVectorLayerParamsToPainter();
        ShowVectorStrokeParametersDiff();
    } else {
        EnableEraserAndFillButtons();
    }
    mpUi->buttonEditVector->setEnabled(vector);
    if (mTool == 5)
        mpPainter->GetBrushManager()->SetCurrentBrush(vector ? BrushId::VANTU
                                                             : static_cast<BrushId::Enum>(0));
    UpdateToolFrames();
    // Must follow each change of layer, as the editor would otherwise keep pointers into the
    // previous one.
    UpdateEditorPath();
}

// Tool numbers: 0 generative brush, 1 simple brush, 2 eraser, 3 fill, 4 transform, 5 vector
// editing. Choosing the current tool again does nothing, which also ends the loop between this
// method and OnBrushChanged.
void PanelControls::SelectTool(int tool)
{
    if (tool == mTool || !HasCore())
        return;
    PainterQtInterface* painter = mpPainter;
    // An image still being placed belongs to the transform tool, so leaving that tool cancels it.
    if (mTool == 4 && painter->GetScalableImage())
        painter->CancelScalableImage();
    // Stored before the brush is switched below: the brush callback can come back into SelectTool,
    // and it has to find the new number there. The previous tool is kept for the return from
    // transform, one step deep.
    mPreviousTool = mTool;
    mTool = tool;
    switch (tool) {
        case 0:
            painter->GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
            break;
        case 1:
            painter->GetBrushManager()->SetCurrentBrush(BrushId::SIMPLE);
            break;
        case 2:
            painter->GetBrushManager()->SetCurrentBrush(BrushId::ERASER);
            break;
        case 3:
            painter->GetBrushManager()->SetCurrentBrush(BrushId::FILL);
            break;
        case 4:
            // The tool may have been chosen because an image is already up, as
            // OnScalableImageStarted does; starting another move then would be wrong.
            if (!painter->GetScalableImage())
                painter->StartMovingLayer();
            break;
        case 5: {
            Editor* editor = painter->GetEditor();
            EditorPath* path = editor ? editor->GetPath() : nullptr;
            // A path with points opens in soft selection, ready to edit; without points there is
            // nothing to select, so painting comes first. The slots are called directly to set
            // button and mode together.
            if (path && !path->mPoints.empty())
                on_buttonEditorSoftSelection_clicked();
            else
                on_buttonEditorPaint_clicked();
            break;
        }
        default:
            break;
    }
    if (mTool == 0)
        mpUi->frameBrush->setEnabled(true);
    UpdateToolFrames();
    UpdateEditorPath();
}

void PanelControls::UpdateToolFrames()
{
    // Indexed by tool number, so the order must match the numbers in SelectTool. Checking a button
    // from code does not emit pressed, and therefore starts no new selection.
    QPushButton* const buttons[] = {mpUi->buttonBrush,     mpUi->buttonBrushSimple, mpUi->buttonEraser,
                                    mpUi->buttonFillLayer, mpUi->buttonTransform,   mpUi->buttonEditVector};
    if (mTool >= 0 && mTool <= 5)
        buttons[mTool]->setChecked(true);
    mpUi->frameEraser->setVisible(mTool == 2);
    mpUi->frameBrushSimple->setVisible(mTool == 1);
    mpUi->frameBrush->setVisible(mTool == 0 || mTool == 5);
    mpUi->frameFill->setVisible(mTool == 3);
    mpUi->frameEditVector->setVisible(mTool == 5);
    if (!HasCore())
        return;
    Layer* layer = mpPainter->GetLayerManager()->GetCurrentLayer();
    // Tool 5 can stay chosen on a layer that is not vector; its frames are then visible but
    // disabled.
    if (mTool == 5) {
        bool const v = is_vector(layer);
        mpUi->frameEditVector->setEnabled(v);
        mpUi->frameBrush->setEnabled(v);
    } else {
        mpUi->frameBrush->setEnabled(true);
    }
    Editor* editor = mpPainter->GetEditor();
    // The editor's modes belong to tool 5, so under any other tool an active mode is ended here.
    if (as_editable(layer) && mTool != 5 && editor && editor->GetMod() != EditorMods::NONE) {
        SetEditorMod(EditorMods::NONE);
        SetEditorButtonsByMod(EditorMods::NONE);
    }
}

void PanelControls::UpdateEditorPath()
{
    if (!HasCore())
        return;
    Editor* editor = mpPainter->GetEditor();
    if (!editor)
        return;
    // The editor gets raw pointers to objects the layer holds, valid as long as the layer keeps
    // them. A layer that cannot be edited clears all three, so no old path stays in use.
    if (LayerEditable* layer = as_editable(mpPainter->GetLayerManager()->GetCurrentLayer()))
        editor->SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(), layer->mpStringBoxEditor.get());
    else
        editor->SetPath(nullptr, nullptr, nullptr);
}

bool PanelControls::IsCurrentToolDisabled()
{
    if (!HasCore())
        return false;
    Layer* layer = mpPainter->GetLayerManager()->GetCurrentLayer();
    if (!layer)
        return false;
    if (layer->GetType() == LayerType::VECTOR) {
        // A button can remain checked after it was disabled by a change to a vector layer, and
        // that pair of states is what marks the tool as unusable.
        for (QPushButton* b :
             {mpUi->buttonEraser, mpUi->buttonBrushSimple, mpUi->buttonFillLayer, mpUi->buttonTransform}) {
            if (!b->isEnabled() && b->isChecked())
                return true;
        }
        return false;
    }
    // On a bitmap layer the one unsuitable tool is vector editing. Layers of other types report
    // nothing disabled.
    if (layer->GetType() == LayerType::BITMAP)
        return mpUi->buttonEditVector->isChecked();
    return false;
}

void PanelControls::SetEditorMod(EditorMods::Enum mod)
{
    if (!HasCore())
        return;
    Editor* editor = mpPainter->GetEditor();
    // Without a path there is nothing to edit, and setting the same mode again would copy the
    // parameters once more for no change.
    if (!editor || !editor->GetPath() || editor->GetMod() == mod)
        return;
    editor->SetMod(mod);
    editor->ModChanged();
    // The box modes grab no point; the editor's point tools refresh their hovered point on
    // the next move, so nothing stale is left to clear here.
    if (mod == EditorMods::NONE)
        SetEditorButtonsToNone();
    CopyCurrentVectorLayerParamsToPainter();
}

// Checks the button of a mode. NONE has no button and leaves the group alone; unchecking is the
// work of SetEditorButtonsToNone.
void PanelControls::SetEditorButtonsByMod(EditorMods::Enum mod)
{
    QPushButton* button = nullptr;
    switch (mod) {
        case EditorMods::PAINT:
            button = mpUi->buttonEditorPaint;
            break;
        case EditorMods::EDIT:
            button = mpUi->buttonEditorEdit;
            break;
        case EditorMods::SOFT_SELECTION:
            button = mpUi->buttonEditorSoftSelection;
            break;
        case EditorMods::ADD_REMOVE_POINT:
            button = mpUi->buttonEditorAddRemovePoint;
            break;
        case EditorMods::SCALE_ROTATE:
            button = mpUi->buttonEditorScaleRotate;
            break;
        case EditorMods::DRAW_START:
            button = mpUi->buttonEditorDrawStart;
            break;
        default:
            break;
    }
    if (button)
        button->setChecked(true);
}

void PanelControls::SetEditorButtonsToNone()
{
    // An exclusive group refuses to uncheck its checked button, so the rule is lifted for the loop
    // and restored afterwards.
    mpEditorButtonGroup->setExclusive(false);
    for (QAbstractButton* b : mpEditorButtonGroup->buttons())
        b->setChecked(false);
    mpEditorButtonGroup->setExclusive(true);
}

// The deselected state is cleared even if SetEditorMod returned early, so pressing the button of
// the mode already active still brings the selection back.
void PanelControls::EnterEditorModeFromButton(EditorMods::Enum mod)
{
    SetEditorButtonsByMod(mod);
    SetEditorMod(mod);
    if (HasCore()) {
        if (Editor* editor = mpPainter->GetEditor()) {
            if (editor->IsDeselected())
                editor->SetDeselected(false);
        }
    }
}

void PanelControls::on_buttonEditorPaint_clicked()
{
    EnterEditorModeFromButton(EditorMods::PAINT);
}
void PanelControls::on_buttonEditorEdit_clicked()
{
    EnterEditorModeFromButton(EditorMods::EDIT);
}
void PanelControls::on_buttonEditorSoftSelection_clicked()
{
    EnterEditorModeFromButton(EditorMods::SOFT_SELECTION);
}
void PanelControls::on_buttonEditorAddRemovePoint_clicked()
{
    EnterEditorModeFromButton(EditorMods::ADD_REMOVE_POINT);
}
void PanelControls::on_buttonEditorScaleRotate_clicked()
{
    EnterEditorModeFromButton(EditorMods::SCALE_ROTATE);
}
void PanelControls::on_buttonEditorDrawStart_clicked()
{
    EnterEditorModeFromButton(EditorMods::DRAW_START);
}

// The four tools that do not work on a vector layer; IsCurrentToolDisabled looks at the same four,
// so the lists must stay equal.
void PanelControls::DisableEraserAndFillButtons()
{
    for (QPushButton* b :
         {mpUi->buttonEraser, mpUi->buttonBrushSimple, mpUi->buttonFillLayer, mpUi->buttonTransform})
        b->setEnabled(false);
}

void PanelControls::EnableEraserAndFillButtons()
{
    for (QPushButton* b :
         {mpUi->buttonEraser, mpUi->buttonBrushSimple, mpUi->buttonFillLayer, mpUi->buttonTransform})
        b->setEnabled(true);
}

void PanelControls::SelectBrush()
{
    SelectTool(0);
}
void PanelControls::SelectEraser()
{
    SelectTool(2);
}
void PanelControls::SelectSimpleBrush()
{
    SelectTool(1);
}
void PanelControls::SelectFill()
{
    SelectTool(3);
}
void PanelControls::SelectTransform()
{
    // A disabled button sends no press, but this method can also be called without one, so the
    // check repeats the rule for vector layers.
    if (mpUi->buttonTransform->isEnabled())
        SelectTool(4);
}
void PanelControls::on_buttonEraser_pressed()
{
    SelectEraser();
}
void PanelControls::on_buttonBrushSimple_pressed()
{
    SelectSimpleBrush();
}
void PanelControls::on_buttonBrush_pressed()
{
    SelectBrush();
}
void PanelControls::on_buttonFillLayer_pressed()
{
    SelectFill();
}
void PanelControls::on_buttonTransform_pressed()
{
    SelectTransform();
}
void PanelControls::on_buttonEditVector_pressed()
{
    SelectTool(5);
}

void PanelControls::OnScalableImageStarted()
{
    // Goes to SelectTool directly and not through SelectTransform, because the image is already up
    // and the panel has to show it whether or not the button is enabled.
    SelectTool(4);
}

void PanelControls::OnScalableImagePlacedOrCanceled()
{
    // If the user has already moved to another tool, that choice stands; otherwise the tool used
    // before the transform returns.
    if (mTool == 4)
        SelectTool(mPreviousTool);
}

// Moves to a tool that uses the generative brush after its settings were replaced. On a bitmap
// layer the eraser (2) gives way to 0; on a vector layer 0 and 5 may stay and anything else
// becomes 5.
void PanelControls::BrushParametersChanged()
{
    if (!HasCore() || !mpPainter->IsArtworkInitialized())
        return;
    Layer* layer = mpPainter->GetLayerManager()->GetCurrentLayer();
    if (!layer)
        return;
    if (layer->GetType() == LayerType::BITMAP) {
        if (mTool != 0)
            SelectTool(0);
    } else if (layer->GetType() == LayerType::VECTOR) {
        if (mTool != 0 && mTool != 5)
            SelectTool(5);
    }
}

// --- View controls ---------------------------------------------------------------------

void PanelControls::PrintFrameRate(float fps)
{
    // One decimal: 59.94 shows as "FPS: 59.9".
    mpUi->labelFps->setText(QString("FPS: ") + QString::number(static_cast<double>(fps), 'f', 1));
}

void PanelControls::DrawingBrushIconModeChanged(bool isDrawingIcon)
{
    // Zoom and brush settings are held fixed while an icon is drawn. Leaving the mode enables them
    // all again.
    for (QWidget* w :
         std::initializer_list<QWidget*>{mpUi->buttonZoomIn, mpUi->buttonZoomOut, mpUi->buttonZoomReset,
                                         mpUi->sliderZoom, mpUi->frameBrush})
        w->setEnabled(!isDrawingIcon);
}

void PanelControls::on_buttonUndo_clicked()
{
    if (mIsInitialized && HasCore())
        mpPainter->Undo();
}

void PanelControls::on_buttonRedo_clicked()
{
    if (mIsInitialized && HasCore())
        mpPainter->Redo();
}

void PanelControls::on_buttonZoomIn_clicked()
{
    if (!mIsInitialized || !HasCore())
        return;
    // The viewport is fetched now and captured by itself, so the queued event does not depend on
    // the panel still being there.
    Viewport* viewport = mpPainter->GetViewport();
    mpPainter->AddFixedEvent([viewport] { viewport->ZoomIn(); }, true);
}

void PanelControls::on_buttonZoomOut_clicked()
{
    if (!mIsInitialized || !HasCore())
        return;
    Viewport* viewport = mpPainter->GetViewport();
    mpPainter->AddFixedEvent([viewport] { viewport->ZoomOut(); }, true);
}

void PanelControls::on_buttonZoomReset_clicked()
{
    if (!mIsInitialized || !HasCore())
        return;
    Viewport* viewport = mpPainter->GetViewport();
    // Scale 1.0 is what the button's label then shows as 100%.
    mpPainter->AddFixedEvent([viewport] { viewport->SetScale(1.0f); }, true);
}

void PanelControls::on_sliderZoom_valueChanged(int val)
{
    if (!mIsInitialized || !HasCore())
        return;
    Viewport* viewport = mpPainter->GetViewport();
    mpPainter->AddFixedEvent(
        [viewport, val] {
            // Compared when the event runs, not when it is queued, so a slider moved by showScale,
            // or a zoom reached in the meantime, asks for no further change.
            if (val != viewport->mZoomIndex)
                viewport->SetScaleVectorPos(val);
        },
        true);
}
