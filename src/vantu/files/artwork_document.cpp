#include "vantu/files/artwork_document.h"

#include "common/qt/message_box.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/plugin_photoshop.h"
#include "vantu/files/psd_file.h"
#include "vantu/files/source_loss.h"
#include "vantu/layers/layer.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <boost/function.hpp>

#include <new>
#include <stdexcept>

namespace {

// The messages keep the main window's translation context, where they were first written.
QString tr(char const* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

ArtworkDocument::ArtworkDocument(PainterQtInterface* painter)
    : mpPainter(painter)
    , mpArtworkFile(std::make_unique<ArtworkFile>(painter))
    , mpPsdFile(std::make_unique<PsdFile>(painter))
{}

ArtworkDocument::~ArtworkDocument() = default;

void ArtworkDocument::StartExchange()
{
    if (mpExchange)
        return;
    mpExchange = std::make_unique<PluginPhotoshop>(mpPainter);
    // A picture imported into an untouched artwork replaces it: untitled from then on, so that
    // neither Save nor what a save carries of the opened file reaches the new picture.
    mpExchange->SetOnNewArtwork([this] { MarkNew(); });
}

SaveResult ArtworkDocument::Save(QString const& path)
{
    return Write(path, false);
}

SaveResult ArtworkDocument::SaveInPlace()
{
    return Write(mFileName, true);
}

SaveResult ArtworkDocument::Write(QString const& path, bool inPlace)
{
    QString const absolute = QFileInfo(path).absoluteFilePath();
    SaveResult result;
    SaveOutcome outcome;
    try {
        outcome = save_document(mpPainter, *mpArtworkFile, *mpPsdFile, path, mCarry, inPlace);
    } catch (std::bad_alloc const&) {
        result.message = tr("There is not enough memory for saving the file '%1'.").arg(absolute);
    } catch (std::exception const& e) {
        result.message = e.what()[0] == '\0'
                             ? tr("Unable to save the file into '%1'.").arg(absolute)
                             : error_message_text(e, tr("Unable to save the file into '%1'.").arg(absolute));
    }
    if (!result.message.isEmpty()) {
        result.ok = false;
        return result;
    }
    if (!outcome.written) {
        // The file would have lost the colour profile the artwork carries: from here on it is the
        // artwork's source, as for any other part of it a save leaves out, and its name is no
        // longer proposed.
        SetFile(mFileName, mSourceLoss | SourceLoss::RESOURCES);
        result.ok = false;
        result.needsName = true;
        return result;
    }
    mpPainter->SetIsSaved(true);
    // A file that keeps everything gives the artwork back as it is: nothing is left to lose,
    // whatever its format. A flat copy says nothing about whether any file holds the layers, nor
    // one without the artwork's colour profile about its colours.
    if (keeps_all_artwork_data(mpPainter, document_suffix(path)) && !outcome.profileLeftOut) {
        mpPainter->SetSavedInArtworkFormat(true);
        SetFileName(path);
    }
    return result;
}

OpenDocumentResult ArtworkDocument::Open(QString const& path, std::function<void()> const& beforePsdRead,
                                         DocumentReader const& reader, DecodeStop const* stop)
{
    OpenDocumentResult result;
    result.outcome = OpenDocument(path, beforePsdRead, reader, stop, &result);
    result.ok = result.outcome == OpenResult::OPENED;
    switch (result.outcome) {
        case OpenResult::OPENED:
            // Opening the file again gives back this very artwork, also when the file holds
            // more than it: until it changes, closing loses nothing.
            SetMarks(true, true);
            // A reopen of the same file replaces what the last open kept of it.
            mFileName.clear();
            SetFile(path, result.lost);
            break;
        case OpenResult::LOADER_FAILED:
            ForgetFile();
            break;
        case OpenResult::REFUSED:
        case OpenResult::REPLACED:
        case OpenResult::CANCELLED:
            break;
    }
    return result;
}

OpenResult::Enum ArtworkDocument::OpenDocument(QString const& path,
                                               std::function<void()> const& beforePsdRead,
                                               DocumentReader const& reader, DecodeStop const* stop,
                                               OpenDocumentResult* result)
{
    QString const absolute = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo::exists(path)) {
        result->message = tr("File does not exist: '%1'.").arg(absolute);
        return OpenResult::REFUSED;
    }
    // The image library reading a PSD is the risky part: the caller's copy comes first.
    if (beforePsdRead && document_kind(document_suffix(path)) == DocumentKind::PSD)
        beforePsdRead();
    // Everything that can fail on the file's account runs before the artwork is touched.
    PreparedDocument document;
    try {
        // What the reader needs of the painter is taken here, so that it may read anywhere.
        if (document_kind(document_suffix(path)) == DocumentKind::ARTWORK)
            mpArtworkFile->TakeStrokeDefaults();
        bool prepared = false;
        auto read = [&](DecodeProgress const& progress) {
            prepared = prepare_document(mpPainter, *mpArtworkFile, path, &document, progress, stop);
        };
        if (reader)
            reader(read);
        else
            read({});
        // A stop that came as the last layer was read still counts: the user asked for it.
        throw_if_stopped(stop);
        if (!prepared) {
            // The artwork reader says why; the other readers' refusals carry no reason.
            QString const cause =
                document.kind == DocumentKind::ARTWORK ? mpArtworkFile->GetLastError() : QString();
            result->message = error_message_text(cause, tr("Unable to open the file '%1'.").arg(absolute));
            return OpenResult::REFUSED;
        }
    } catch (DecodeCancelled const&) {
        return OpenResult::CANCELLED;
    } catch (std::bad_alloc const&) {
        result->message = error_message_text(tr("The artwork is too large for the memory available."),
                                             tr("Unable to open the file '%1'.").arg(absolute));
        return OpenResult::REFUSED;
    } catch (std::exception const& e) {
        result->message = error_message_text(e, tr("Unable to open the file '%1'.").arg(absolute));
        return OpenResult::REFUSED;
    }
    result->kind = document.kind;
    result->lost = document.lost;
    // What the file holds beside the layers goes with the artwork made of it, into its saves.
    mpPsdFile->SetSourceResources(document.psd ? document.psd->resources : nullptr);
    mCarry = DocumentCarry();
    mCarry.colour = document.colour;
    if (document.png) {
        mCarry.pngChunks = document.png->kept;
        mCarry.pngWidth = document.width;
        mCarry.pngHeight = document.height;
    }
    bool loaded = true;
    try {
        mpPainter->SetupNewArtwork(
            document.width, document.height,
            [&] { loaded = apply_document(mpPainter, *mpArtworkFile, *mpPsdFile, path, document); }, false);
    } catch (std::bad_alloc const&) {
        // One message for the failure, whichever buffer of the set-up it met.
        result->message =
            error_message_text(tr("The artwork of %1 x %2 pixels is too large for the memory available.")
                                   .arg(document.width - 2 * document.safeBoundary)
                                   .arg(document.height - 2 * document.safeBoundary),
                               tr("Unable to open the file '%1'.").arg(absolute));
        return OpenResult::REPLACED;
    } catch (std::exception const& e) {
        result->message = error_message_text(e, tr("Unable to open the file '%1'.").arg(absolute));
        return OpenResult::REPLACED;
    }
    if (!loaded) {
        result->message = QStringLiteral("Unable to load the artwork.");
        return OpenResult::LOADER_FAILED;
    }
    // Opened, with a word on what of the file could not be kept as it was.
    if (document.psd)
        result->message = psd_open_notes(*document.psd);
    return OpenResult::OPENED;
}

DocumentResult ArtworkDocument::Close() const
{
    LayerManager* layers = mpPainter->GetLayerManager();
    bool const oneBitmap = layers && layers->GetLayerCount() == 1 && layers->GetCurrentLayer() &&
                           layers->GetCurrentLayer()->GetType() == LayerType::BITMAP;
    bool const saved = mpPainter->IsSaved();
    // Saved, but only into a flat copy: the layers are nowhere else.
    bool const onlyHere = saved && !oneBitmap && !mpPainter->IsSavedInArtworkFormat();
    DocumentResult result;
    if (saved && !onlyHere)
        return result;
    if (mSourceLoss != SourceLoss::NONE)
        // Yes goes to Save As: the file the artwork came from stays as it is.
        result.message =
            tr("Do you want to save changes?\n\nNote: '%1' holds %2, which the artwork does not keep.\nSave "
               "leaves that file as it is: you should save it in .%3 format to keep all artwork data.")
                .arg(QFileInfo(mFileName).fileName(), source_loss_text(mSourceLoss),
                     ArtworkFile::GetExtension());
    else if (!saved)
        result.message = tr("Do you want to save changes?");
    else
        result.message =
            tr("Do you want to save changes?\n\nNote: You should save it in .%1 format to keep all "
               "artwork data.")
                .arg(ArtworkFile::GetExtension());
    result.ok = result.message.isEmpty();
    return result;
}

bool ArtworkDocument::CanSaveInPlace() const
{
    return !mFileName.isEmpty() && mSourceLoss == SourceLoss::NONE &&
           keeps_all_artwork_data(mpPainter, document_suffix(mFileName));
}

void ArtworkDocument::SetFileName(QString const& name)
{
    SetFile(name, SourceLoss::NONE);
}

void ArtworkDocument::SetFile(QString const& name, unsigned lost)
{
    // The loss first: the title's followers propose the next save's name from it.
    mSourceLoss = name.isEmpty() ? SourceLoss::NONE : lost;
    mFileName = name;
    TitleChanged();
}

void ArtworkDocument::MarkChanged()
{
    bool const wasSaved = mpPainter->IsSaved();
    SetMarks(false, false);
    if (wasSaved)
        TitleChanged();
}

void ArtworkDocument::MarkNew()
{
    mpPsdFile->SetSourceResources(nullptr);
    mCarry = DocumentCarry();
    SetMarks(true, true);
    SetFileName(QString());
}

void ArtworkDocument::ForgetFile()
{
    SetMarks(false, false);
    SetFileName(QString());
}

void ArtworkDocument::SetOnTitleChanged(std::function<void()> onTitleChanged)
{
    mOnTitleChanged = std::move(onTitleChanged);
}

void ArtworkDocument::SetMarks(bool saved, bool keptWhole)
{
    mpPainter->SetIsSaved(saved);
    mpPainter->SetSavedInArtworkFormat(keptWhole);
}

void ArtworkDocument::TitleChanged()
{
    if (mOnTitleChanged)
        mOnTitleChanged();
}
