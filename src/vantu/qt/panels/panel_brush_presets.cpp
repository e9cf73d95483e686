/*
 * Connects the preset list to the brush, the canvas and the online library. A selection in the
 * view is copied from the model into one working preset, parsed into the brush under the repaint
 * thread's lock and then announced by signals, with the colour or gradient following when the user
 * asked for it. Saving takes two steps: the New button puts the canvas into icon mode, and a later
 * SaveNewBrush stores the settings with the drawn image and leaves that mode. Sharing is
 * asynchronous: the button stays disabled from the post until one of the two reply handlers runs.
 */
#include "vantu/qt/panels/panel_brush_presets.h"

#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "common/qt/if_alive.h"
#include "common/qt/message_box.h"
#include "common/qt/scoped_guard.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/panels/brush_presets/brush_preset.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"
#include "vantu/qt/panels/brush_presets/brush_share.h"
#include "vantu/qt/panels/brush_presets_view.h"
#include "vantu/qt/panels/panel_question.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include "ui_panel_brush_presets.h"

#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>

#include <exception>

namespace {

// Separate bits, so kYes | kNo (1 | 2 = 3) offers both buttons in one mask while the answer is
// compared with a single one.
constexpr int kYes = 1;
constexpr int kNo = 2;

} // namespace

// The colour query starts as a function that returns true, so SaveNewBrush can call it without a
// test before the palette panel supplies its own.
PanelBrushPresets::PanelBrushPresets(QWidget* parent)
    : QWidget(parent)
    , mpUi(std::make_unique<Ui_PanelBrushPresets>())
    , mpPreset(std::make_unique<BrushPreset>())
    , mIsBasicColorUsed([] { return true; })
{
    mpUi->setupUi(this);
    mpView = mpUi->tableView;

    // The folder is made before the model that is given it. A failure is only reported: the model
    // is still built, so the panel opens either way.
    QString const folder = GetDataLocation() + QStringLiteral("/Brushes");
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        show_critical_message(tr("Unable to create the Brushes directory '%1'").arg(folder));
    mpModel = new BrushPresetsModel(QDir(folder), this);
    mpView->SetModel(mpModel);
    connect(mpView, &BrushPresetsView::SelectionChanged, this, &PanelBrushPresets::ViewSelectionChanged);

    // Being a child, it is deleted with the panel; the handlers given to Post are wrapped in
    // if_alive for the same reason, as a reply may come after the panel is gone.
    mpRemoteData = new RemoteData;
    mpRemoteData->setParent(this);
}

// Defaulted here and not in the header, because the unique_ptr members need the complete types of
// the form and the preset to delete them.
PanelBrushPresets::~PanelBrushPresets() = default;

void PanelBrushPresets::SetPainter(PainterQtInterface* painter)
{
    mpPainter = painter;
}

void PanelBrushPresets::PainterInitializationFinished()
{
    mpModel->PainterInitializationFinished();
    mpView->PainterInitializationFinished();
}

void PanelBrushPresets::SetIsBasicColorUsed(std::function<bool()> isBasicColorUsed)
{
    // An empty function would throw when called, so it is replaced by the same default the
    // constructor sets.
    mIsBasicColorUsed = isBasicColorUsed ? std::move(isBasicColorUsed) : [] { return true; };
}

void PanelBrushPresets::ViewSelectionChanged(int idx)
{
    // An index without a preset gives null and leaves the brush and the last applied preset as
    // they were.
    BrushPreset const* preset = mpModel->GetPreset(idx);
    if (!preset)
        return;
    *mpPreset = *preset;
    ApplyPreset();
}

void PanelBrushPresets::ApplyPreset()
{
    // Also reached by a selection made before the painter or the gradient is set; then nothing is
    // applied and no signal is sent.
    BrushVantu* brush = mpPainter ? mpPainter->GetBrushVantu() : nullptr;
    if (!brush || !mpGradient)
        return;
    ColorAuc colour{0, 0, 0, 0};
    Gradient gradient(QColor(0, 0, 0, 0));
    bool usesBasic = true;
    // The record is parsed first; only a whole one reaches the brush, under the repaint
    // thread's lock, and only then the palette.
    bool const ok = mpPreset->FromString(*brush, mpUi->checkboxUseBlendingMode->isChecked(), &colour,
                                         &gradient, &usesBasic, mpPainter->GetStrokeRepaintThreadBase());
    if (!ok)
        show_critical_message(tr("Brush loading failed!"));
    // Sent after a failed load too. The colour signals below need both a successful load and the
    // ticked colour box.
    emit BrushParametersChanged();
    if (!ok || !mpUi->checkboxUseColor->isChecked())
        return;
    // Exactly one of the two is sent, so the palette switches to the kind of colour the preset was
    // saved with.
    if (usesBasic)
        emit ChangeBasicColor(colour);
    else
        emit ChangeGradient(gradient);
}

// Saves nothing yet: it selects the generative brush and starts icon drawing. The preset is
// written when SaveNewBrush gets the typed name.
void PanelBrushPresets::on_buttonNew_clicked()
{
    if (!mpPainter || !mpGradient)
        return;
    mpPainter->GetBrushManager()->SetCurrentBrush(BrushId::VANTU);
    mpPainter->SetIsDrawingBrushIcon(true);
}

void PanelBrushPresets::SaveNewBrush(QString name)
{
    if (!mpPainter || !mpGradient)
        return;
    // The canvas's own image serves as the icon, so the preview has to be copied out of it before
    // the guard below fills it.
    Image* icon = mpPainter->GetViewport()->GetCanvas()->GetImage();
    QString failure;
    {
        // The canvas leaves brush-icon mode and the icon is cleared whatever happens, so the
        // panels are enabled again after a failed save too.
        ScopedGuard leave([this, icon] {
            mpPainter->SetIsDrawingBrushIcon(false);
            icon->Fill(Image::Pixel{0, 0, 0, 255});
            // The box has inclusive corners: an icon 128 wide and 128 high gives 0, 0 to 127, 127.
            // Without it the fill would not be recorded as a modified area.
            BoundingBox<int> whole;
            whole.x0 = 0;
            whole.y0 = 0;
            whole.x1 = icon->GetWidth() - 1;
            whole.y1 = icon->GetHeight() - 1;
            icon->AddModifiedRect(whole);
        });
        // The exception becomes text here and is shown after the block, so the guard has already
        // left icon mode when the message box opens.
        try {
            BrushPreset preset;
            preset.ToString(*mpPainter->GetBrushVantu(), mpPainter->GetPalette()->GetBasicColorToDraw(),
                            *mpGradient, mIsBasicColorUsed(), mpPainter->GetStrokeRepaintThreadBase());
            preset.SetPreview(QPixmap::fromImage(qimage_from_image(*icon, BoundingBox<int>())));
            preset.SetName(name);
            mpModel->AddPreset(preset, true);
        } catch (std::exception const& e) {
            failure = exception_message(e);
        }
    }
    if (!failure.isEmpty())
        show_critical_message(failure);
}

void PanelBrushPresets::on_buttonDelete_clicked()
{
    // -1 means that no row is selected.
    int const row = mpView->GetSelectedRow();
    if (row == -1)
        return;
    QString const name = mpModel->data(mpModel->index(row, 0), Qt::DisplayRole).toString();
    int const answer =
        ask_panel_question(this, QStringLiteral("Vantu Zezuver"),
                           tr("Are you sure you want to delete the brush '%1'?").arg(name), kYes | kNo, kYes);
    if (answer != kYes)
        return;
    // Read before the removal, since afterwards the row no longer stands for this preset and the
    // message needs its path.
    QString const path = mpModel->GetPath(row);
    if (!mpModel->RemovePreset(row))
        show_critical_message(tr("Unable to delete the brush file '%1'.").arg(path));
}

void PanelBrushPresets::on_buttonShare_clicked()
{
    int const row = mpView->GetSelectedRow();
    BrushPreset const* preset = mpModel->GetPreset(row);
    if (!preset)
        return;
    QString const name = preset->GetName();
    int const answer = ask_panel_question(
        this, get_application_title(), tr("Share the brush \"%1\" in the online Brushes library?").arg(name),
        kYes | kNo, kYes);
    // Only a Yes sends: the request carries the author's name and website.
    if (answer != kYes)
        return;

    QByteArray bytes;
    {
        // A file of this process only; it is removed when this scope ends.
        QTemporaryFile file(GetTempLocation() + QStringLiteral("/vantu_share_XXXXXX.png"));
        // Opening comes first because it turns the template into a real, unique name; until then
        // fileName() is empty and Save would have no path to write to.
        if (!file.open() || !preset->Save(file.fileName())) {
            show_warning_message(tr("Unable to export the brush preset."));
            return;
        }
        QFile saved(file.fileName());
        if (!saved.open(QIODevice::ReadOnly)) {
            show_warning_message(tr("Unable to export the brush preset."));
            return;
        }
        // The bytes are taken inside the scope, as the file is gone once it ends.
        bytes = saved.readAll();
    }
    // Stops a second upload while this one runs. OnShareReply and OnShareError both enable the
    // button again, so each way out from here must reach one of them.
    mpUi->buttonShare->setEnabled(false);

    QHttpPart image;
    image.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/png"));
    image.setHeader(QNetworkRequest::ContentDispositionHeader,
                    QStringLiteral("form-data; name=\"image\"; filename=\"image.png\""));
    image.setBody(bytes);

    QSettings settings;
    QString const author = settings.value(QStringLiteral("gallery/author")).toString();
    QString const website = settings.value(QStringLiteral("gallery/website")).toString();

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(RemoteData::CreateTextPart(QStringLiteral("brushname"), name));
    form->append(RemoteData::CreateTextPart(QStringLiteral("username"), author));
    form->append(RemoteData::CreateTextPart(QStringLiteral("website"), website));
    form->append(RemoteData::CreateTextPart(QStringLiteral("hash"), brush_share_hash(name)));
    form->append(
        RemoteData::CreateTextPart(QStringLiteral("vpversion"), QString::number(get_version_number())));
    form->append(RemoteData::CreateTextPart(QStringLiteral("store"), get_store_name(get_store_id())));
    form->append(
        RemoteData::CreateTextPart(QStringLiteral("platform"), get_platform_name(get_platform_id())));
    form->append(image);

    // A false result is passed to OnShareError directly, which restores the button. The code used
    // there is not TimeoutError, so the message has no timeout line.
    bool const sent =
        mpRemoteData->Post(get_upload_brush_url(), form, if_alive(this, &PanelBrushPresets::OnShareReply),
                           if_alive(this, &PanelBrushPresets::OnShareError), mShareTimeoutMs);
    if (!sent)
        OnShareError(QNetworkReply::ProtocolUnknownError, 0);
}

// An empty text means success. Otherwise two to four leading asterisks give the severity: "***Name
// in use" has level 3 and shows "Name in use" as a warning, level 2 is critical, and level 4 or no
// mark is plain information. A single asterisk does not match and stays in the text.
void PanelBrushPresets::OnShareReply(QByteArray const& body)
{
    mpUi->buttonShare->setEnabled(true);
    // The text ends at the first zero byte; a body without one is used whole.
    int const end = body.indexOf('\0');
    QString const text = QString::fromUtf8(end < 0 ? body : body.left(end));
    if (text.isEmpty()) {
        show_information_message(tr("Your brush was succesfully shared."));
        return;
    }
    static QRegularExpression const lead(QStringLiteral("^(\\*{2,4})"));
    QRegularExpressionMatch const m = lead.match(text);
    int const level = m.hasMatch() ? m.capturedLength(1) : 0;
    QString const message = text.mid(level).trimmed();
    if (level == 2)
        show_critical_message(message);
    else if (level == 3)
        show_warning_message(message);
    else
        show_information_message(message);
}

// The status is unused; the code matters only for telling a timeout from other failures. Enabling
// the button comes before the message, so it is usable however long the box stays open.
void PanelBrushPresets::OnShareError(int code, int /*status*/)
{
    mpUi->buttonShare->setEnabled(true);
    QString message = tr("Unable to connect to the %1 Brush Library.").arg(get_product_name());
    if (code == QNetworkReply::TimeoutError)
        message += QStringLiteral("\n\n") + tr("Connection timed out.");
    show_critical_message(message);
}

// Publishing shares the button's enabled state with the upload above, so the two do not count each
// other: whichever ends first enables it.
void PanelBrushPresets::OnPublishBegin()
{
    mpUi->buttonShare->setEnabled(false);
}

void PanelBrushPresets::OnPublishEnd()
{
    mpUi->buttonShare->setEnabled(true);
}
