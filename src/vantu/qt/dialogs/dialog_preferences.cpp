/*
 * Edits the stored preferences for the safe boundary, hand tracking and pen pressure. SetPainter()
 * queues LoadSettings(), which fills the controls and learns the name of each brush parameter from
 * the painter; until that has run, exec() refuses to open. On Ok, WriteSettings() stores the
 * controls and the painter is then told that preferences changed. The ROWS table drives the
 * pressure page: loading, writing and resetting all walk it, and mParameterNames carries the names
 * from loading to writing. Settings keys for pressure are built from those names, so load and
 * write must use the same prefixes.
 */
#include "vantu/qt/dialogs/dialog_preferences.h"

#include "common/qt/if_alive.h"
#include "common/qt/message_box.h"
#include "common/qt/parameter.h"
#include "common/qt/parameters_ptr_map.h"
#include "common/qt/settings.h"
#include "common/qt/settings_defaults.h"
#include "ui_dialog_preferences.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/qt/dialogs/dialogs_resources.h"
#include "vantu/view/viewport.h"

#include <QPointer>
#include <QPushButton>

#include <boost/function.hpp>

#include <cmath>

namespace {

// Which parameter set a pressure row's parameter lives in.
enum class ParameterSet
{
    Vantu,
    // These parameters belong to the mStrings member of the Vantu brush, not to a brush of their
    // own.
    Strings,
    Simple,
    Eraser,
};

struct PressureRow
{
    ParameterSet set;
    // An id of the enum that goes with the set, kept as int because each set has its own enum. It
    // means nothing without the set, and FindParameter() casts it back.
    int id;
    QCheckBox* Ui_DialogPreferences::*check;
    QSliderClickNGo* Ui_DialogPreferences::*slider;
    QSpinBox* Ui_DialogPreferences::*spin;
};

// In the order in which they are loaded and written.
PressureRow const ROWS[] = {
    {ParameterSet::Vantu, BrushVantuParameterIds::OPACITY, &Ui_DialogPreferences::checkboxOpacity,
     &Ui_DialogPreferences::sliderOpacity, &Ui_DialogPreferences::spinboxOpacity},
    {ParameterSet::Strings, StringsParameterIds::VEL_INF, &Ui_DialogPreferences::checkboxSoft,
     &Ui_DialogPreferences::sliderSoft, &Ui_DialogPreferences::spinboxSoft},
    {ParameterSet::Strings, StringsParameterIds::SLOW_1, &Ui_DialogPreferences::checkboxSpeed,
     &Ui_DialogPreferences::sliderSpeed, &Ui_DialogPreferences::spinboxSpeed},
    {ParameterSet::Strings, StringsParameterIds::MASS_1, &Ui_DialogPreferences::checkboxCenter,
     &Ui_DialogPreferences::sliderCenter, &Ui_DialogPreferences::spinboxCenter},
    {ParameterSet::Strings, StringsParameterIds::MASS_2, &Ui_DialogPreferences::checkboxFocus,
     &Ui_DialogPreferences::sliderFocus, &Ui_DialogPreferences::spinboxFocus},
    {ParameterSet::Strings, StringsParameterIds::DIST_Z, &Ui_DialogPreferences::checkboxChaos,
     &Ui_DialogPreferences::sliderChaos, &Ui_DialogPreferences::spinboxChaos},
    {ParameterSet::Strings, StringsParameterIds::RANDD, &Ui_DialogPreferences::checkboxNoise,
     &Ui_DialogPreferences::sliderNoise, &Ui_DialogPreferences::spinboxNoise},
    {ParameterSet::Simple, BrushSimpleParameterIds::OPACITY, &Ui_DialogPreferences::checkboxPenOpacity,
     &Ui_DialogPreferences::sliderPenOpacity, &Ui_DialogPreferences::spinboxPenOpacity},
    {ParameterSet::Simple, BrushSimpleParameterIds::SIZE, &Ui_DialogPreferences::checkboxPenSize,
     &Ui_DialogPreferences::sliderPenSize, &Ui_DialogPreferences::spinboxPenSize},
    {ParameterSet::Simple, BrushSimpleParameterIds::HARDNESS, &Ui_DialogPreferences::checkboxPenHardness,
     &Ui_DialogPreferences::sliderPenHardness, &Ui_DialogPreferences::spinboxPenHardness},
    {ParameterSet::Simple, BrushSimpleParameterIds::STEP, &Ui_DialogPreferences::checkboxPenStep,
     &Ui_DialogPreferences::sliderPenStep, &Ui_DialogPreferences::spinboxPenStep},
    {ParameterSet::Eraser, BrushEraserParameterIds::OPACITY, &Ui_DialogPreferences::checkboxEraserOpacity,
     &Ui_DialogPreferences::sliderEraserOpacity, &Ui_DialogPreferences::spinboxEraserOpacity},
    {ParameterSet::Eraser, BrushEraserParameterIds::SIZE, &Ui_DialogPreferences::checkboxEraserSize,
     &Ui_DialogPreferences::sliderEraserSize, &Ui_DialogPreferences::spinboxEraserSize},
    {ParameterSet::Eraser, BrushEraserParameterIds::HARDNESS, &Ui_DialogPreferences::checkboxEraserHardness,
     &Ui_DialogPreferences::sliderEraserHardness, &Ui_DialogPreferences::spinboxEraserHardness},
    {ParameterSet::Eraser, BrushEraserParameterIds::STEP, &Ui_DialogPreferences::checkboxEraserStep,
     &Ui_DialogPreferences::sliderEraserStep, &Ui_DialogPreferences::spinboxEraserStep},
};

// Returns null when the painter does not have the brush in question; callers skip such a row.
Parameter* FindParameter(PainterQtInterface& painter, PressureRow const& row)
{
    switch (row.set) {
        case ParameterSet::Vantu:
            if (BrushVantu* brush = painter.GetBrushVantu())
                return brush->mParameters.Get(static_cast<BrushVantuParameterIds::Enum>(row.id));
            break;
        case ParameterSet::Strings:
            if (BrushVantu* brush = painter.GetBrushVantu())
                return brush->mStrings.mParameters.Get(static_cast<StringsParameterIds::Enum>(row.id));
            break;
        case ParameterSet::Simple:
            if (BrushSimple* brush = painter.GetBrushSimple())
                return brush->mParameters.Get(static_cast<BrushSimpleParameterIds::Enum>(row.id));
            break;
        case ParameterSet::Eraser:
            if (BrushEraser* brush = painter.GetBrushEraser())
                return brush->mParameters.Get(static_cast<BrushEraserParameterIds::Enum>(row.id));
            break;
    }
    return nullptr;
}

// The upper end of the parameter's widget range (as the controls panel bound it), truncated.
int WidgetMax(Parameter* parameter)
{
    // Stays 0 for a null parameter or one that is neither an int nor a float parameter.
    float max = 0.0f;
    if (auto* p = dynamic_cast<ParameterInt*>(parameter))
        max = p->GetWidgetMax();
    else if (auto* p = dynamic_cast<ParameterFloat*>(parameter))
        max = p->GetWidgetMax();
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0.
    if (!(max > 0.0f))
        return 0;
    // Capped before the cast, since converting a float beyond the int range is undefined. 99.9
    // gives 99 and 0.5 gives 0, which leaves the row only the value 0.
    return max >= 1e6f ? 1000000 : static_cast<int>(max);
}

// A stored number, read as text so that "20", "20.0" and "1e3" all count; anything else,
// or a value that is not finite, is the defaults table's. Limited to [lo, hi] before the
// conversion to int.
int ReadNumber(Settings const& settings, QString const& key, int lo, int hi)
{
    // With limits of -100 and 100, "1e3" gives 100 and "-7.9" gives -7, as the cast drops the
    // fraction. The settings object must already be inside the key's group, because the fallback
    // looks the default up by that group.
    bool ok = false;
    double value = settings.value(key, QVariant()).toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        value = SettingsDefaults::GetInstance()->Get(settings.group(), key).toDouble(&ok);
        // Last resort when the table has no usable number either. The limits below still apply, so
        // a range from 1 to 100 turns it into 1.
        if (!ok || !std::isfinite(value))
            value = 0.0;
    }
    value = std::min(std::max(value, static_cast<double>(lo)), static_cast<double>(hi));
    return static_cast<int>(value);
}

// Stored text counts as false when it is empty, "0" or "false" in any case, so both the "1" and
// "0" from Bit() and plain booleans read back correctly.
bool ReadBool(Settings const& settings, QString const& key)
{
    return settings.value(key, QVariant()).toBool();
}

// Gives text, not a boolean: LoadSettings() compares "mouse_press" with the string "1", and a
// stored true would read back as "true" and not match.
QString Bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// The controls hold only the form's own values after this; the user's values come with
// LoadSettings(). The list is fitted after setupUi(), which creates it.
DialogPreferences::DialogPreferences(QWidget* parent)
    : QDialog(parent)
    , mpUi(new Ui::DialogPreferences)
{
    init_dialogs_resources();
    mpUi->setupUi(this);
    mpUi->contents->FitWidthToItems();
}

DialogPreferences::~DialogPreferences()
{
    delete mpUi;
}

void DialogPreferences::SetPainter(PainterQtInterface* painter)
{
    // The load is queued only when the pointer goes from null to a painter. Replacing one painter
    // with another just swaps the pointer, so values already in the controls are not reloaded.
    bool const first = mpPainter == nullptr;
    mpPainter = painter;
    if (!first || !painter)
        return;
    painter->AddFixedEvent(if_alive(this, &DialogPreferences::LoadSettings), true);
}

// Needs a painter, since the pressure rows take their names and ranges from its brushes. Each
// group is closed before the next opens; otherwise the groups would nest and the keys would not be
// found.
void DialogPreferences::LoadSettings()
{
    Ui_DialogPreferences& ui = *mpUi;
    Settings settings;
    settings.beginGroup(QStringLiteral("safe_boundary"));
    // The spin box's own limits are passed on, so the form alone decides the permitted range.
    ui.spinboxSafeBoundarySize->setValue(ReadNumber(settings, QStringLiteral("size_percent"),
                                                    ui.spinboxSafeBoundarySize->minimum(),
                                                    ui.spinboxSafeBoundarySize->maximum()));
    ui.checkboxSafeBoundaryVisible->setChecked(ReadBool(settings, QStringLiteral("visible")));
    ui.spinboxSafeBoundaryOpacity->setValue(ReadNumber(settings, QStringLiteral("opacity"),
                                                       ui.spinboxSafeBoundaryOpacity->minimum(),
                                                       ui.spinboxSafeBoundaryOpacity->maximum()));
    settings.endGroup();

    settings.beginGroup(QStringLiteral("leap"));
    ui.checkboxLeapEnable->setChecked(ReadBool(settings, QStringLiteral("enabled")));
    // Only the exact text "1" selects two fingers; a missing or different value selects Shift.
    if (settings.value(QStringLiteral("mouse_press"), QVariant()).toString() == QLatin1String("1"))
        ui.radioLeapTwoFingers->setChecked(true);
    else
        ui.radioLeapShift->setChecked(true);
    settings.endGroup();

    settings.beginGroup(QStringLiteral("wacom"));
    ui.checkboxWacomUsePressure->setChecked(ReadBool(settings, QStringLiteral("use_pressure")));
    for (PressureRow const& row : ROWS) {
        QCheckBox* check = ui.*row.check;
        QSliderClickNGo* slider = ui.*row.slider;
        QSpinBox* spin = ui.*row.spin;
        Parameter* parameter = FindParameter(*mpPainter, row);
        // A skipped row gets no entry in mParameterNames, which makes WriteSettings() leave its
        // stored values alone.
        if (!parameter)
            continue;
        QString const name = QString::fromStdString(parameter->GetName());
        mParameterNames[check] = name;
        mParameterNames[spin] = name;
        mParameterNames[slider] = name;
        int const range = WidgetMax(parameter);
        // Weights run evenly to both sides of 0: a widget maximum of 50 gives -50 to 50, and 0 is
        // the neutral middle that reset and double-click return to.
        link_slider_spinbox(slider, spin, -range, range, 0);
        // Drops whatever connections lead from the slider to this dialog, so that loading again
        // would not make one double-click call the slot twice.
        disconnect(slider, nullptr, this, nullptr);
        connect(slider, &QSliderClickNGo::MouseDoubleClicked, this,
                &DialogPreferences::OnWacomSliderDoubleClicked);
        check->setChecked(ReadBool(settings, QStringLiteral("checked_") + name));
        // Held to the same limits the pair was linked with: with a range of 50, a stored "75"
        // shows as 50.
        spin->setValue(ReadNumber(settings, QStringLiteral("val_") + name, -range, range));
    }
    settings.endGroup();

    // The toggled() slots run only when a box changes state. A stored value equal to the form's
    // would leave the groups as the form has them, so both are set here explicitly.
    ui.groupLeapMousePress->setEnabled(ui.checkboxLeapEnable->isChecked());
    ui.tabwidgetWacom->setEnabled(ui.checkboxWacomUsePressure->isChecked());
    // Set last, once every control has its value; from here on exec() may open the dialog.
    mLoaded = true;
}

int DialogPreferences::exec()
{
    // Without the loader's values, OK would write the form's defaults over the user's.
    if (!mLoaded || !mpPainter)
        return 0;
    // The boundary can be shown or hidden in the viewport apart from this dialog, so the box takes
    // the viewport's present state rather than the one loaded earlier. Without a viewport it keeps
    // what it has.
    if (Viewport* viewport = mpPainter->GetViewport())
        mpUi->checkboxSafeBoundaryVisible->setChecked(viewport->GetShowSafeBoundary());
    return QDialog::exec();
}

// The counterpart of LoadSettings(), with the same groups and keys. Controls that are greyed out
// are written as well, so switching pressure or hand tracking off does not lose their details.
void DialogPreferences::WriteSettings()
{
    Ui_DialogPreferences& ui = *mpUi;
    Settings settings;
    settings.beginGroup(QStringLiteral("safe_boundary"));
    settings.setValue(QStringLiteral("size_percent"), ui.spinboxSafeBoundarySize->value());
    settings.setValue(QStringLiteral("visible"), ui.checkboxSafeBoundaryVisible->isChecked());
    settings.setValue(QStringLiteral("opacity"), static_cast<double>(ui.spinboxSafeBoundaryOpacity->value()));
    settings.endGroup();

    settings.beginGroup(QStringLiteral("leap"));
    settings.setValue(QStringLiteral("enabled"), Bit(ui.checkboxLeapEnable->isChecked()));
    // "1" stands for two fingers and "0" for Shift, matching the test in LoadSettings().
    settings.setValue(QStringLiteral("mouse_press"), Bit(!ui.radioLeapShift->isChecked()));
    settings.endGroup();

    settings.beginGroup(QStringLiteral("wacom"));
    settings.setValue(QStringLiteral("use_pressure"), Bit(ui.checkboxWacomUsePressure->isChecked()));
    for (PressureRow const& row : ROWS) {
        // The check box is the key for the whole row; its name was entered together with those of
        // the slider and the spin box. No entry means the parameter was not found at load time.
        auto const it = mParameterNames.find(ui.*row.check);
        if (it == mParameterNames.end())
            continue;
        settings.setValue(QStringLiteral("checked_") + it->second, (ui.*row.check)->isChecked());
        settings.setValue(QStringLiteral("val_") + it->second, (ui.*row.spin)->value());
    }
    settings.endGroup();

    // Forces the write now. QSettings otherwise delays it, and status() could not yet report a
    // file that cannot be written.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        show_warning_message(tr("The preferences could not be stored in \"%1\". They apply until the "
                                "application is closed.")
                                 .arg(settings.fileName()));
}

void DialogPreferences::on_buttonBox_clicked(QAbstractButton* button)
{
    if (button == mpUi->buttonBox->button(QDialogButtonBox::Ok)) {
        // Stored before the painter is notified, so anything that reads the settings in response
        // finds the new values. A failed write only warns; the notification and accept() still
        // follow.
        WriteSettings();
        if (mpPainter)
            mpPainter->PreferencesChanged();
        accept();
    } else if (button == mpUi->buttonBox->button(QDialogButtonBox::Cancel)) {
        // Leaves without storing anything or notifying the painter.
        reject();
    }
}

// Rows of the list and pages of the stack share one order, so row 2 shows the page with index 2;
// adding or moving one requires the same for the other.
void DialogPreferences::on_contents_currentRowChanged(int row)
{
    mpUi->pages->setCurrentIndex(row);
}

// Only enables or disables the choice of gesture; the selected radio button stays as it is.
void DialogPreferences::on_checkboxLeapEnable_toggled(bool checked)
{
    mpUi->groupLeapMousePress->setEnabled(checked);
}

void DialogPreferences::on_checkboxWacomUsePressure_toggled(bool checked)
{
    mpUi->tabwidgetWacom->setEnabled(checked);
}

// Sets the weights to 0, which lies inside every row's range, and leaves the check boxes alone.
// Nothing is stored until Ok.
void DialogPreferences::on_buttonWacomReset_clicked()
{
    for (PressureRow const& row : ROWS)
        ((*mpUi).*row.spin)->setValue(0);
}

// One slot serves the sliders of all rows and finds the one concerned through sender(), so it does
// nothing when called other than by a slider's signal.
void DialogPreferences::OnWacomSliderDoubleClicked()
{
    auto* slider = qobject_cast<QSliderClickNGo*>(sender());
    if (!slider)
        return;
    slider->setValue(0);
    // The slider treats the double-click as one more press after this signal and puts the
    // handle back under the pointer; zero it again once that press is handled.
    QPointer<QSliderClickNGo> target(slider);
    QMetaObject::invokeMethod(
        slider,
        [target] {
            // The call runs later from the event loop, and QPointer becomes null if the slider has
            // been destroyed by then.
            if (target)
                target->setValue(0);
        },
        Qt::QueuedConnection);
}
