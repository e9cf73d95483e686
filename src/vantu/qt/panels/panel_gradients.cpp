/*
 * Lets the user choose what the brushes paint with, one basic colour or a gradient of several
 * stops, and passes the choice to the painting core's palette. Widget signals change either the
 * basic colour button or mpGradient; UpdateGradient then brings the widgets in line with the
 * gradient, writes its time parameters and posts a rebuild of the colour table. Setting a widget
 * can fire its slot again, and such a loop ends once the value no longer differs. Palette writes
 * pass through WriteLocked after HasCore has confirmed painter and palette. SetPainter has to come
 * before PainterInitializationFinished, and until that has run no edit reaches the palette.
 */
#include "vantu/qt/panels/panel_gradients.h"

#include "common/qt/color_dialog.h"
#include "common/qt/data_location.h"
#include "common/qt/if_alive.h"
#include "common/qt/message_box.h"
#include "common/qt/numeric.h"
#include "common/qt/parameters_ptr_map.h"
#include "common/qt/qt_helpers.h"
#include "common/qt/thread_base.h"
#include "ui_panel_gradients.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/qt/panels/colors_model.h"
#include "vantu/qt/panels/colors_view.h"
#include "vantu/qt/panels/gradients_model.h"
#include "vantu/qt/panels/gradients_view.h"
#include "vantu/qt/panels/panel_question.h"
#include "vantu/qt/panels/panels_resources.h"

#include <QButtonGroup>
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <memory>

// Builds the whole panel without a painter. The order matters, because setupUi connects the on_...
// slots by name and the setters below can already fire them while some members are still null or
// empty.
PanelGradients::PanelGradients(QWidget* parent)
    : QWidget(parent)
{
    init_panels_resources();
    mpUi = new Ui_PanelGradients;
    mpUi->setupUi(this);

    mpUi->dialHue->mLabel = QStringLiteral("H");
    mpUi->dialSat->mLabel = QStringLiteral("S");
    mpUi->dialLum->mLabel = QStringLiteral("L");
    // These calls can reach OnDialChanged while mpGradient is still null; its test of
    // mIsInitialized turns them away.
    mpUi->dialHue->setValue(50);
    mpUi->dialSat->setValue(50);
    mpUi->dialLum->setValue(50);

    mpUi->colorBg->SetColor(QColor(0, 0, 0));

    mpGradient = new Gradient(QColor(0, 0, 0, 0));
    // Keeps the gradient's colour selector on the selected stop when the gradient reports a new
    // colour for it. Changes to other stops leave the selector alone.
    mpGradient->AddOnColorChangeCallback(
        [this](int index, QColor color) {
            if (index == mSelectedColor)
                mpUi->colorSelectorG->SetColor(color);
        },
        true);
    mpGradient->AddOnActiveChangeCallback([](int, bool) {}, true);
    mpUi->colorSelectorG->SetColor(mpGradient->mColors[0]);

    auto* modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    modeGroup->addButton(mpUi->buttonUseColor);
    modeGroup->addButton(mpUi->buttonUseGradient);
    mpUi->buttonUseColor->setChecked(true);

    // Connected before the selector gets its first colour, so that a change signalled by that call
    // already reaches the colour button.
    connect(mpUi->colorSelectorC, &ColorSelector::ColorChanged, mpUi->color, &ColorButton::SetColor);
    mpUi->colorSelectorC->SetValueSlider(mpUi->sliderColorValueC);
    mpUi->colorSelectorC->SetColor(QColor(0, 255, 0));

    // Connected after the selector took the colour of stop 0, so that first setting is not taken
    // for an edit. A signal arriving before mColorButtons is filled is dropped by SetColorG.
    connect(mpUi->colorSelectorG, &ColorSelector::ColorChanged, this, &PanelGradients::SetColorG);
    mpUi->colorSelectorG->SetValueSlider(mpUi->sliderColorValueG);

    mpGradientsView = mpUi->gradientsView;
    mpColorsView = mpUi->colorsView;
    // The dials work by difference: OnDialChanged compares each new value with the one remembered
    // here, so these must match what the dials show now.
    mDialHueValue = mpUi->dialHue->value();
    mDialSatValue = mpUi->dialSat->value();
    mDialLumValue = mpUi->dialLum->value();

    // Position i in both vectors belongs to stop i of the gradient. The loops run to
    // Gradient::NUM_COLORS without checking the vectors' size, so a change in the number of stops
    // needs a matching change here.
    mColorButtons = {mpUi->color0, mpUi->color1, mpUi->color2, mpUi->color3, mpUi->color4,
                     mpUi->color5, mpUi->color6, mpUi->color7, mpUi->color8};
    mCheckButtons = {mpUi->check0, mpUi->check1, mpUi->check2, mpUi->check3, mpUi->check4,
                     mpUi->check5, mpUi->check6, mpUi->check7, mpUi->check8};
    // A double click goes through the same handler as a press, with the stop's index captured by
    // value.
    for (int i = 0; i < Gradient::NUM_COLORS; ++i)
        connect(mColorButtons[i], &ColorButton::MouseDoubleClicked, this, [this, i] { OnStopPressed(i); });
    for (int i = 0; i < Gradient::NUM_COLORS; ++i)
        connect(mColorButtons[i], &ColorButton::ColorChanged, this,
                [this, i](QColor c) { OnStopColorChanged(i, c); });
    for (int i = 0; i < Gradient::NUM_COLORS; ++i)
        connect(mColorButtons[i], &ColorButton::ColorDropped, this,
                [this, i](QColor cOld, QColor c, QObject* source) { OnStopDropped(i, cOld, c, source); });

    // The exclusive group makes the checked button the selected stop. OnStopPressed relies on this
    // to tell a press on the selected stop from a press on another one.
    mpColorButtonGroup = new QButtonGroup(this);
    mpColorButtonGroup->setExclusive(true);
    for (ColorButton* b : mColorButtons)
        mpColorButtonGroup->addButton(b);
    // Matches the initial mSelectedColor of 0.
    mpUi->color0->setChecked(true);

    QString const gradientsPath = GetDataLocation() + QStringLiteral("/Gradients");
    // mkpath also creates missing parent folders. A failure is reported, but the panel is still
    // built and the model still gets the path.
    if (!QDir(gradientsPath).exists() && !QDir().mkpath(gradientsPath))
        show_critical_message(tr("Unable to create the Gradients directory '%1'").arg(gradientsPath));
    QDir gradientsFolder(gradientsPath);
    gradientsFolder.setSorting(QDir::Name | QDir::IgnoreCase);
    mpGradientsModel = new GradientsModel(gradientsFolder, this);
    mpGradientsView->SetModel(mpGradientsModel);
    connect(mpGradientsView, &GradientsView::SelectionChanged, this,
            &PanelGradients::GradientsViewSelectionChanged);
    // Clicking the row that is already selected changes no selection, so clicked is connected too
    // and loads the saved gradient again. When a click also moves the selection, the second load
    // copies the same gradient. The swatches below follow the same scheme.
    connect(mpGradientsView, &QAbstractItemView::clicked, this, &PanelGradients::GradientsViewItemClicked);

    QString const colorsPath = GetDataLocation() + QStringLiteral("/Colors");
    if (!QDir(colorsPath).exists() && !QDir().mkpath(colorsPath))
        show_critical_message(tr("Unable to create the Colors directory '%1'").arg(colorsPath));
    mpColorsModel =
        new ColorsModel(QDir(colorsPath).absoluteFilePath(QStringLiteral("default.colors")), this);
    mpColorsView->SetModel(mpColorsModel);
    connect(mpColorsView, &ColorsView::SelectionChanged, this, &PanelGradients::ColorsViewSelectionChanged);
    connect(mpColorsView, &QAbstractItemView::clicked, this, &PanelGradients::ColorsViewItemClicked);

    UpdatePreview();
}

// Deletes the models before the gradient. mpUi holds only the pointers to the widgets; the widgets
// themselves are children of the panel and go later, in the QWidget destructor. With mpUi null,
// UpdatePreview returns at once.
PanelGradients::~PanelGradients()
{
    delete mpUi;
    mpUi = nullptr;
    // Deleting the swatches writes the swatch file.
    delete mpColorsModel;
    delete mpGradientsModel;
    delete mpGradient;
}

QSize PanelGradients::sizeHint() const
{
    return QSize(200, 300);
}

void PanelGradients::resizeEvent(QResizeEvent* /*event*/)
{
    // The preview is a pixmap drawn for one exact size, so it has to be drawn again for the new
    // one.
    UpdatePreview();
}

// Keeps the painter twice: as the interface to call and, if it is also a QObject, as a guarded
// pointer that turns null when the painter is destroyed. mPainterIsObject remembers which case
// holds, since a null mpPainterObject alone could mean either "not a QObject" or "already
// destroyed".
void PanelGradients::SetPainter(PainterQtInterface* painter)
{
    mpPainter = painter;
    mpPainterObject = dynamic_cast<QObject*>(painter);
    mPainterIsObject = mpPainterObject != nullptr;
}

bool PanelGradients::HasCore() const
{
    // The order protects the last call: after a QObject painter is destroyed, mpPainter still
    // holds the old address, but mpPainterObject is null and the test stops before GetPalette is
    // called through it.
    return mpPainter && (!mPainterIsObject || mpPainterObject) && mpPainter->GetPalette();
}

// Callers check HasCore first, as only a null mpPainter is caught here. They also note what
// changed and emit ParametersChanged after this returns, so that connected slots do not run while
// the mutex is held.
template <class F>
void PanelGradients::WriteLocked(F&& write)
{
    // The repaint thread reads the palette under its mutex.
    ThreadBase* thread = mpPainter ? mpPainter->GetStrokeRepaintThreadBase() : nullptr;
    // The lock lives in a unique_ptr because it exists only when there is a thread. It is released
    // on leaving the function, also when write throws.
    std::unique_ptr<ThreadBase::Locker> lock(thread ? new ThreadBase::Locker(thread) : nullptr);
    write();
}

bool PanelGradients::IsGradientUsed() const
{
    return mpUi->buttonUseGradient->isChecked();
}

// --- Initialisation -------------------------------------------------------------------------

void PanelGradients::PainterInitializationFinished()
{
    // Returning without setting mIsInitialized leaves the way open for a later call, once the
    // painter has a palette. After a successful call the flag keeps the connection below from
    // being made twice.
    if (mIsInitialized || !HasCore())
        return;
    connect(mpUi->color, &ColorButton::ColorChanged, this, &PanelGradients::OnCColorChanged);
    Palette* palette = mpPainter->GetPalette();
    ColorAuc basic;
    bool useGradient = false;
    bool useTiming = true;
    ParameterFloat* speed = palette->mParameters.GetFloat(PaletteParameterIds::GRADIENT_SPEED);
    // The values are copied out under the mutex and shown after it is released, because setting
    // the widgets runs slots.
    WriteLocked([&] {
        basic = palette->mBasicColor;
        useGradient = palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue();
        useTiming = palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT_TIMING)->GetValue();
    });
    QColor const c(basic.r, basic.g, basic.b, 255);
    // setValue clamps to the range in force, so each maximum is raised first. Pure green, for
    // instance, has hue 120, saturation 255 and value 255.
    mpUi->spinboxHue->setMaximum(359);
    mpUi->spinboxHue->setValue(c.hsvHue());
    mpUi->spinboxSat->setMaximum(255);
    mpUi->spinboxSat->setValue(c.hsvSaturation());
    mpUi->spinboxLum->setMaximum(255);
    mpUi->spinboxLum->setValue(c.value());

    mpGradientsModel->PainterInitializationFinished();
    mpGradientsView->PainterInitializationFinished();
    mpColorsModel->PainterInitializationFinished();
    mpColorsView->PainterInitializationFinished();

    // Checking a button runs UpdateMode, which shows the right panels but stops before the palette
    // because mIsInitialized is still false.
    if (useGradient)
        mpUi->buttonUseGradient->setChecked(true);
    else
        mpUi->buttonUseColor->setChecked(true);
    mpUi->checkboxUseGradientTiming->setChecked(useTiming);

    int widgetValue = 1;
    WriteLocked([&] {
        speed->SetWidgetRange(1.0f, 10.0f);
        // Truncated first, then clamped: 3.7 gives 3, 0.4 gives 0 and then 1, and 25 gives 10.
        widgetValue = std::clamp(to_int_truncated(speed->GetInputValue()), 1, 10);
    });
    link_slider_spinbox(mpUi->sliderTimeValue, mpUi->spinboxTimeValue, 1, 10, widgetValue);
    // The link sets the value without a change when it already stands there.
    mpGradient->mTime = static_cast<float>(mpUi->spinboxTimeValue->value());

    // Set before the call below, since UpdateGradient returns ahead of its palette writes while
    // this is false.
    mIsInitialized = true;
    UpdateGradient();
}

// --- Mode -----------------------------------------------------------------------------------

void PanelGradients::on_buttonUseGradient_toggled(bool /*checked*/)
{
    // Switching modes toggles both buttons of the exclusive group, so UpdateMode runs twice. The
    // second run finds the palette already holding the new value and emits nothing.
    UpdateMode();
}

void PanelGradients::on_buttonUseColor_toggled(bool /*checked*/)
{
    UpdateMode();
}

void PanelGradients::SwitchOnGradient()
{
    mpUi->buttonUseGradient->setChecked(true);
    // setChecked emits nothing when the button is already checked, so the mode is applied directly
    // as well.
    UpdateMode();
}

// Shows the controls of the checked mode in any case, then copies the mode to the palette if the
// panel is initialised. ParametersChanged goes out only when the stored value really differed.
void PanelGradients::UpdateMode()
{
    bool const g = mpUi->buttonUseGradient->isChecked();
    if (g) {
        mpUi->panelBasicColor->hide();
        mpUi->panelGradient->show();
        mpUi->frameGradientsView->show();
        UpdatePreview();
    } else {
        mpUi->panelGradient->hide();
        mpUi->panelBasicColor->show();
        mpUi->frameGradientsView->hide();
    }
    if (!mIsInitialized || !HasCore())
        return;
    bool changed = false;
    WriteLocked([&] {
        ParameterBool* use = mpPainter->GetPalette()->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT);
        if (use->GetValue() != g) {
            use->SetValue(g);
            changed = true;
        }
    });
    if (changed)
        emit ParametersChanged();
}

// --- Basic colour ---------------------------------------------------------------------------

void PanelGradients::UpdateBasicColorFromSpinBoxes()
{
    // The button passes a changed colour to OnCColorChanged, which sets the spin boxes again.
    // QSpinBox::setValue emits only for a different value, so the circle closes once the boxes
    // already show that colour.
    mpUi->color->SetColor(QColor::fromHsv(mpUi->spinboxHue->value(), mpUi->spinboxSat->value(),
                                          mpUi->spinboxLum->value(), 255));
}

void PanelGradients::on_spinboxHue_valueChanged(int /*value*/)
{
    UpdateBasicColorFromSpinBoxes();
}

void PanelGradients::on_spinboxSat_valueChanged(int /*value*/)
{
    UpdateBasicColorFromSpinBoxes();
}

void PanelGradients::on_spinboxLum_valueChanged(int /*value*/)
{
    UpdateBasicColorFromSpinBoxes();
}

// Each setValue may run a slot that changes the colour button at once. The colour is taken by
// value, so the later calls still use the components of the colour asked for.
void PanelGradients::UpdateSpinBoxes(QColor c)
{
    mpUi->spinboxHue->setValue(c.hsvHue());
    mpUi->spinboxSat->setValue(c.hsvSaturation());
    mpUi->spinboxLum->setValue(c.value());
}

// The meeting point for every change of the basic colour button after initialisation: it brings
// selector and spin boxes in line, then hands the colour to the palette.
void PanelGradients::OnCColorChanged(QColor color)
{
    mpUi->colorSelectorC->SetColor(color);
    UpdateSpinBoxes(color);
    if (!mIsInitialized || !HasCore())
        return;
    Palette* palette = mpPainter->GetPalette();
    auto const r = static_cast<unsigned char>(color.red());
    auto const g = static_cast<unsigned char>(color.green());
    auto const b = static_cast<unsigned char>(color.blue());
    // The brushes read the basic colour while they render: it changes at the palette's safe point.
    WriteLocked([&] { palette->SetBasicColorAtSafePoint(r, g, b); });
    // In gradient mode the palette still takes the new basic colour, but the change is not
    // announced.
    if (mpUi->buttonUseColor->isChecked())
        emit ParametersChanged();
}

void PanelGradients::on_color_clicked()
{
    QColor const chosen = get_color_from_dialog(mpUi->color->GetColor(), this, QString(), 0);
    if (chosen.isValid())
        mpUi->color->SetColor(chosen);
}

void PanelGradients::on_colorBg_clicked()
{
    // Both colours are read before either button is set; otherwise the second button would get its
    // own colour back.
    QColor const fg = mpUi->color->GetColor();
    QColor const bg = mpUi->colorBg->GetColor();
    mpUi->color->SetColor(bg);
    mpUi->colorBg->SetColor(fg);
}

void PanelGradients::SetBasicColor(QColor c)
{
    // The mode is switched first, so that OnCColorChanged finds the colour button checked and
    // emits ParametersChanged.
    mpUi->buttonUseColor->setChecked(true);
    mpUi->color->SetColor(c);
}

void PanelGradients::SetBasicColor(ColorAuc const& c)
{
    // Packs the channels with red in the lowest byte: r 255, g 128, b 0, a 255 become 0xFF0080FF.
    // The casts come before the shifts so that alpha moved by 24 bits stays unsigned.
    SetBasicColor(
        color_from_rgba32(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24));
}

void PanelGradients::SetBgColor(QColor c)
{
    mpUi->colorBg->SetColor(c);
}

// --- Gradient -------------------------------------------------------------------------------

void PanelGradients::UpdatePreview()
{
    if (!mpUi || !mpGradient)
        return;
    QRect const r = mpUi->preview->contentsRect();
    // QRect::right() is left + width - 1, hence the + 1: a left of 1 and a right of 198 give 198
    // pixels.
    mpUi->preview->setPixmap(mpGradient->ToPixmap(QSize(r.right() - r.left() + 1, r.bottom() - r.top() + 1)));
}

// Every edit of the gradient ends here. The setters below may call back into the slots: a stop
// button's signal stops in OnStopColorChanged because the colour is already the gradient's, and a
// check box or spin box that changes runs this method once more from inside.
void PanelGradients::UpdateGradient()
{
    UpdatePreview();
    for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
        mColorButtons[i]->SetColor(mpGradient->mColors[i]);
        mCheckButtons[i]->setChecked(mpGradient->mActive[i]);
    }
    bool const t = mpGradient->mUseTime;
    mpUi->checkboxUseGradientTiming->setChecked(t);
    mpUi->sliderTimeValue->setEnabled(t);
    mpUi->spinboxTimeValue->setEnabled(t);
    mpUi->spinboxTimeValue->setValue(to_int_truncated(mpGradient->mTime));
    if (!mIsInitialized || !HasCore())
        return;
    // Read this late on purpose: the spin box set above may have run its slot and stored a whole
    // number in mTime.
    float const time = mpGradient->mTime;
    // Speed and timing flag change under one lock, so the repaint thread cannot see one without
    // the other.
    WriteLocked([&] {
        Palette* palette = mpPainter->GetPalette();
        palette->mParameters.GetFloat(PaletteParameterIds::GRADIENT_SPEED)->SetInputValue(time);
        palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT_TIMING)->SetValue(t);
    });
    PostColorTableUpdate();
}

// Works in two stages. The queued event builds the table from the gradient as it is at that
// moment, not as it was when posted, and then leaves a delayed event with the palette that puts
// the table in place. mpPainter must be usable here; UpdateGradient has checked that.
void PanelGradients::PostColorTableUpdate()
{
    auto update = [](PanelGradients& panel) {
        // Checked again because the painter or its palette may have gone between posting and
        // running.
        if (!panel.HasCore())
            return;
        Palette* palette = panel.mpPainter->GetPalette();
        // Drawn before the mutex is taken, so the repaint thread is not held up by it. The shared
        // pointer keeps the table alive until the delayed event has copied it, and that event
        // captures nothing of the panel.
        auto table =
            std::make_shared<std::vector<ColorAuc>>(MakeColorTable(*panel.mpGradient, Palette::RAMP_LENGTH));
        bool useGradient = false;
        panel.WriteLocked([&] {
            palette->mDelayedEvents.Add([palette, table] { palette->mRamp = *table; }, false);
            useGradient = palette->mParameters.GetBool(PaletteParameterIds::USE_GRADIENT)->GetValue();
        });
        if (useGradient)
            emit panel.ParametersChanged();
    };
    // The panel may be gone by the pass that runs this.
    mpPainter->AddQueuedEvent(if_alive(this, update), true);
}

std::vector<ColorAuc> PanelGradients::MakeColorTable(Gradient const& gradient, int length)
{
    // Starts transparent, as the strip the gradient is drawn into.
    std::vector<ColorAuc> table(static_cast<std::size_t>(std::max(length, 0)));
    // The size above is clamped as well, since a negative length cast to size_t would ask for a
    // huge table. Zero or less gives an empty one.
    if (length <= 0)
        return table;
    // The entries' bytes are red, green, blue, alpha: the table is itself a strip of that
    // format, so the gradient is drawn straight into it, with no copy or per-entry read.
    static_assert(sizeof(ColorAuc) == 4, "one entry, one pixel");
    // The image does not own its pixels but writes through to the table, which must neither be
    // resized nor destroyed while the strip is in use. One row takes length * 4 bytes, so 256
    // entries make 1024.
    QImage strip(reinterpret_cast<uchar*>(table.data()), length, 1, length * 4,
                 QImage::Format_RGBA8888_Premultiplied);
    gradient.Draw(&strip, false);
    return table;
}

void PanelGradients::SelectStop(int index)
{
    // Set before the selector gets its colour: if that fires ColorChanged, SetColorG writes the
    // colour back to this stop. In the other order it would overwrite the stop selected before.
    mSelectedColor = index;
    mpUi->colorSelectorG->SetColor(mpGradient->mColors[index]);
    mColorButtons[index]->setChecked(true);
    mColorButtons[index]->setFocus(Qt::OtherFocusReason);
}

// A press on a stop that is not selected selects it and makes it active; a press on the selected
// stop switches its active state. With stop 3 selected and active, pressing 3 asks for inactive,
// pressing it again for active, and pressing 5 selects and activates 5.
void PanelGradients::OnStopPressed(int index)
{
    // Read before setChecked below, which would make every press look like one on the selected
    // stop.
    bool const wasSelected = mColorButtons[index]->isChecked();
    mColorButtons[index]->setChecked(true);
    mpGradient->SetColorActive(index, wasSelected ? !mpGradient->mActive[index] : true);
    UpdateGradient();
    SelectStop(index);
}

// setupUi finds these slots by name, so each must keep the object name of its button. The number
// passed on is the stop's index in mColorButtons.
void PanelGradients::on_color0_pressed()
{
    OnStopPressed(0);
}
void PanelGradients::on_color1_pressed()
{
    OnStopPressed(1);
}
void PanelGradients::on_color2_pressed()
{
    OnStopPressed(2);
}
void PanelGradients::on_color3_pressed()
{
    OnStopPressed(3);
}
void PanelGradients::on_color4_pressed()
{
    OnStopPressed(4);
}
void PanelGradients::on_color5_pressed()
{
    OnStopPressed(5);
}
void PanelGradients::on_color6_pressed()
{
    OnStopPressed(6);
}
void PanelGradients::on_color7_pressed()
{
    OnStopPressed(7);
}
void PanelGradients::on_color8_pressed()
{
    OnStopPressed(8);
}

void PanelGradients::OnStopColorChanged(int index, QColor c)
{
    // Ends the loop with UpdateGradient, which sets the buttons from the gradient and so gets here
    // with an equal colour. As alpha is ignored, a colour that differs in alpha alone is not
    // stored.
    if (!c.isValid() || colors_equal_ignoring_alpha(mpGradient->mColors[index], c))
        return;
    mpGradient->SetColor(index, c);
    UpdateGradient();
}

void PanelGradients::SetColorG(QColor color)
{
    // The selector can signal during construction, before there are buttons for UpdateGradient to
    // set.
    if (mColorButtons.empty())
        return;
    mpGradient->SetColor(mSelectedColor, color);
    UpdateGradient();
}

void PanelGradients::OnStopDropped(int index, QColor cOld, QColor /*c*/, QObject* pSource)
{
    // Control alone swaps two stops; anything else copies.
    if (QGuiApplication::keyboardModifiers() == Qt::ControlModifier) {
        for (ColorButton* b : mColorButtons) {
            if (b == pSource)
                b->SetColor(cOld);
        }
    }
    mpGradient->SetColorActive(index, true);
    UpdateGradient();
    SelectStop(index);
}

void PanelGradients::on_buttonFlip_clicked()
{
    mpGradient->Flip();
    UpdateGradient();
}

void PanelGradients::on_buttonRotate_clicked()
{
    mpGradient->Rotate();
    UpdateGradient();
}

// Shifts all stops, active or not, by the distance the dial has moved since its last value. The
// three dials share the code and differ in the component they change.
void PanelGradients::OnDialChanged(Dial dial, int value)
{
    if (!mIsInitialized)
        return;
    int& remembered =
        dial == Dial::Hue ? mDialHueValue : (dial == Dial::Saturation ? mDialSatValue : mDialLumValue);
    QDial const* widget =
        dial == Dial::Hue ? mpUi->dialHue : (dial == Dial::Saturation ? mpUi->dialSat : mpUi->dialLum);
    // A jump of more than half the range is read as passing the dial's end and is turned into the
    // short way round. With a maximum of 101, m is 100 and h is 50: going from 98 to 3 gives -95,
    // which becomes 5.
    int d = value - remembered;
    int const m = widget->maximum() - 1;
    int const h = m / 2;
    if (d < -h)
        d += m;
    else if (d > h)
        d -= m;
    remembered = value;
    for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
        QColor const old = mpGradient->mColors[i];
        int hue = old.hslHue();
        int sat = old.hslSaturation();
        int lum = old.lightness();
        switch (dial) {
            case Dial::Hue:
                hue += d;
                if (hue < 0)
                    hue += 359;
                else if (hue >= 360)
                    hue -= 359;
                break;
            case Dial::Saturation:
                // One dial step counts as two units, held within 0 to 255: a saturation of 250
                // moved by 5 steps would be 260 and becomes 255.
                sat = std::clamp(sat + 2 * d, 0, 255);
                break;
            case Dial::Lightness:
                lum = std::clamp(lum + 2 * d, 0, 255);
                break;
        }
        QColor shifted;
        // A grey keeps its undefined hue under every dial.
        shifted.setHsl(old.hslHue() < 0 ? -1 : hue, sat, lum, 255);
        mpGradient->SetColor(i, shifted);
    }
    UpdateGradient();
}

void PanelGradients::on_dialHue_valueChanged(int value)
{
    OnDialChanged(Dial::Hue, value);
}

void PanelGradients::on_dialSat_valueChanged(int value)
{
    OnDialChanged(Dial::Saturation, value);
}

void PanelGradients::on_dialLum_valueChanged(int value)
{
    OnDialChanged(Dial::Lightness, value);
}

void PanelGradients::on_spinboxTimeValue_valueChanged(int val)
{
    // UpdateGradient passes the new time on to the palette as its gradient speed.
    mpGradient->mTime = static_cast<float>(val);
    UpdateGradient();
}

void PanelGradients::on_checkboxUseGradientTiming_toggled(bool checked)
{
    mpGradient->mUseTime = checked;
    UpdateGradient();
}

// --- Saved gradients and swatches -----------------------------------------------------------

void PanelGradients::on_buttonSaveGradient_clicked()
{
    // No application object carries the exception out of the event loop: report it here.
    try {
        mpGradientsModel->AddGradient(*mpGradient, true);
    } catch (std::bad_alloc const&) {
        // bad_alloc derives from std::exception, so without this earlier handler the one below
        // would catch it and report it as a failed save.
        throw;
    } catch (std::exception const& e) {
        show_critical_message(exception_message(e));
    }
}

void PanelGradients::on_buttonRemoveGradient_clicked()
{
    int const row = mpGradientsView->GetSelectedRow();
    if (row < 0)
        return;
    int const answer = ask_panel_question(this, QStringLiteral("Vantu Zezuver"),
                                          tr("Are you sure you want to delete the gradient?"), 1 | 2, 2);
    // Any answer other than 1 keeps the gradient.
    if (answer == 1)
        mpGradientsModel->RemoveGradient(row);
}

void PanelGradients::GradientsViewSelectionChanged(int idx)
{
    Gradient const* saved = mpGradientsModel->GetGradient(idx);
    if (!saved)
        return;
    mpUi->buttonUseGradient->setChecked(true);
    // Copies into the existing object instead of replacing it, so the callbacks registered in the
    // constructor stay attached. The saved gradient is not touched by later edits.
    mpGradient->CopyFrom(*saved);
    UpdateGradient();
}

void PanelGradients::GradientsViewItemClicked(QModelIndex index)
{
    GradientsViewSelectionChanged(index.row());
}

void PanelGradients::SetGradient(Gradient const& gradient)
{
    mpUi->buttonUseGradient->setChecked(true);
    mpGradient->CopyFrom(gradient);
    UpdateGradient();
}

void PanelGradients::on_buttonSaveColor_clicked()
{
    QColor const colour =
        IsGradientUsed() ? mColorButtons[mSelectedColor]->GetColor() : mpUi->color->GetColor();
    int const row = mpColorsModel->AddColor(colour);
    // Making the new row current can select it and so apply its colour, which is the one already
    // in use. A negative row means there is nothing to select.
    if (row >= 0)
        mpColorsView->setCurrentIndex(mpColorsModel->index(row, 0));
}

void PanelGradients::on_buttonRemoveColor_clicked()
{
    int const row = mpColorsView->GetSelectedRow();
    if (row >= 0)
        mpColorsModel->RemoveColor(row);
}

void PanelGradients::ColorsViewSelectionChanged(int idx)
{
    QColor const colour = mpColorsModel->GetColor(idx);
    if (!colour.isValid())
        return;
    // The colour goes to the button, not straight to gradient or palette; the button's
    // ColorChanged then carries it through OnStopColorChanged or OnCColorChanged.
    if (IsGradientUsed())
        mColorButtons[mSelectedColor]->SetColor(colour);
    else
        mpUi->color->SetColor(colour);
}

void PanelGradients::ColorsViewItemClicked(QModelIndex index)
{
    ColorsViewSelectionChanged(index.row());
}
