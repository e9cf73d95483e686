#include "vantu/qt/file_commands.h"

#include "common/qt/data_location.h"
#include "common/qt/identity.h"
#include "common/qt/message_box.h"
#include "common/qt/qt_widget_helpers.h"
#include "common/qt/scoped_guard.h"
#include "vantu/files/artwork_document.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/document_file.h"
#include "vantu/files/psd_file.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/image.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/online/remote_data.h"
#include "vantu/qt/auto_saver.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/core/processing_box.h"
#include "vantu/qt/dialogs/dialog_question.h"
#include "vantu/view/canvas.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QRegExp>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

// The start-up timing lines keep the names they had when the window made the dialogs.
char const SOURCE[] = "../src/vantu/qt/main_window";

QString tr(char const* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// A straight-alpha picture premultiplied with the artwork file's rounding, which undoes the
// copy's conversion exactly.
QImage premultiplied_with_rounding(QImage const& picture)
{
    Image image(picture.width(), picture.height());
    artwork_format::argb32_to_image(picture, &image);
    return qimage_from_image(image, BoundingBox<int>());
}

// The first "image/..." form's bytes, empty when the data carries none.
QByteArray encoded_image(QMimeData const* data)
{
    for (QString const& format : data->formats())
        if (format.startsWith(QLatin1String("image/")))
            return data->data(format);
    return QByteArray();
}

// The address of the page the picture was dragged from, or empty.
QString source_page(QMimeData const* data)
{
    QString const form = QStringLiteral("application/x-qt-windows-mime;value=\"msSourceUrl\"");
    if (!data->hasFormat(form))
        return QString();
    QByteArray const bytes = data->data(form);
    auto const* text = reinterpret_cast<ushort const*>(bytes.constData());
    int length = 0;
    int const count = bytes.size() / 2;
    while (length < count && text[length] != 0)
        ++length;
    return QString::fromUtf16(text, length);
}

QUrl drop_address(QMimeData const* data)
{
    QString const page = source_page(data);
    if (data->hasHtml()) {
        QRegExp const pattern("<\\s*[iI][mM][gG]\\s[^>]*[sS][rR][cC]=['\"]([^'\"]*)");
        if (pattern.indexIn(data->html()) >= 0) {
            QString const value = pattern.cap(1);
            if (value.contains("://"))
                return QUrl(value, QUrl::TolerantMode);
            if (!page.isEmpty()) {
                // A rooted path keeps the page's scheme and host.
                if (value.startsWith('/'))
                    return QUrl(page, QUrl::TolerantMode).resolved(QUrl(value, QUrl::TolerantMode));
                return QUrl(page + "/" + value, QUrl::TolerantMode);
            }
        }
    }
    if (data->hasUrls() && !data->urls().isEmpty())
        return data->urls().first();
    return QUrl();
}

} // namespace

int FileCommands::sOpenBoxDelayMs = 1000;
qint64 FileCommands::sOpenBoxFileBytes = qint64(16) << 20;

FileCommands::FileCommands(WindowCommandContext context, FileCommandsLinks links)
    : mContext(std::move(context))
    , mLinks(std::move(links))
{
    mAutoSaveFoundAtStart = AutoSaver::GetInstance()->Exists();
    // Asked over the first frame, once the first pass has drawn it.
    CanvasCore& core = mContext.core;
    core.Painter().AddFixedEvent([this, &core] { core.RunAfterPass([this] { OfferAutoSaveRecovery(); }); },
                                 true);
}

FileCommands::~FileCommands() = default;

// ---- File dialogs ----

void FileCommands::CreateFileDialogs()
{
    SetupStepTimer timer("createDialogs", SOURCE);
    QString const pictures = GetPicturesLocation();
    timer.Line("7");
    QString const artwork = ArtworkFile::GetExtension();
    QString const psd = "*." + PsdFile::GetExtension() + " ";
    QWidget* parent = &mContext.window;
    auto make = [&](QString const& caption, QString const& filters, bool sheet, QString const& suffix,
                    QFileDialog::AcceptMode mode, QString const& selected) {
        auto* dialog = new QFileDialog(parent, caption, pictures, filters);
        if (sheet) {
            dialog->setWindowModality(Qt::WindowModal);
            dialog->setParent(parent, Qt::Sheet);
        }
        if (!suffix.isEmpty())
            dialog->setDefaultSuffix(suffix);
        dialog->setAcceptMode(mode);
        if (!selected.isEmpty())
            dialog->selectFile(selected);
        return dialog;
    };
    QString const images = tr("Image Files (*.png *.jpg *.bmp *.tif);;");
    mpExportCanvasFileDialog = make("Export", images, false, "png", QFileDialog::AcceptSave, QString());
    PostOnAccepted(mpExportCanvasFileDialog, &FileCommands::ExportCanvasToChosenFile);
    timer.Line("8");
    mpExportLayerFileDialog =
        make("Export selected layer", images, false, "png", QFileDialog::AcceptSave, QString());
    PostOnAccepted(mpExportLayerFileDialog, &FileCommands::ExportCurrentLayerToChosenFile);
    timer.Line("9");
    mpOpenFileDialog = make(
        "Open",
        tr("All supported formats (*.%1 %2*.png *.jpg *.bmp *.tif);;Vantu Zezuver Files (*.%1);;Image Files "
           "(%2*.png *.jpg *.bmp *.tif)")
            .arg(artwork, psd),
        true, artwork, QFileDialog::AcceptOpen, QString());
    QObject::connect(mpOpenFileDialog, &QFileDialog::accepted, mpOpenFileDialog,
                     [this] { OpenDialogAccepted(); });
    timer.Line("10");
    mpImportFileDialog = make("Import", tr("Image Files (*.png *.jpg *.bmp *.tif)"), true, "png",
                              QFileDialog::AcceptOpen, QString());
    PostOnAccepted(mpImportFileDialog, &FileCommands::ImportChosenFile);
    timer.Line("11");
    mpSaveAsFileDialog =
        make("Save as",
             tr("Vantu Zezuver Files (*.%1);;%2PNG Image (*.png);;JPEG Image (*.jpg);;BMP Image "
                "(*.bmp);;TIFF Image (*.tif)")
                 .arg(artwork, "Photoshop Image (*.psd);;"),
             true, QString(), QFileDialog::AcceptSave, "VantuArtwork." + artwork);
    QObject::connect(mpSaveAsFileDialog, &QFileDialog::accepted, mpSaveAsFileDialog,
                     [this] { SaveFileAsDialogAccepted(); });
    timer.Line("12");
    mpExportSvgFileDialog = make("Export Layer to SVG", tr("Scalable Vector Graphics (*.svg)"), true,
                                 QString(), QFileDialog::AcceptSave, "VantuArtwork.svg");
    QObject::connect(mpExportSvgFileDialog, &QFileDialog::accepted, mpExportSvgFileDialog,
                     [this] { mLinks.svgFileChosen(); });
    timer.Line("12a");
    RestoreFileDialogsDirectory();
    SelectProposedFileNames();
    timer.Line("13");
}

void FileCommands::PostOnAccepted(QFileDialog* dialog, void (FileCommands::*body)())
{
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [this, body] {
        mContext.core.Painter().AddFixedEvent([this, body] { (this->*body)(); }, true);
    });
}

void FileCommands::RestoreFileDialogsDirectory()
{
    QString const folder = QSettings().value("open_save_file_path", GetPicturesLocation()).toString();
    for (QFileDialog* dialog : {mpExportLayerFileDialog, mpExportCanvasFileDialog, mpImportFileDialog,
                                mpOpenFileDialog, mpSaveAsFileDialog, mpExportSvgFileDialog})
        if (dialog)
            dialog->setDirectory(folder);
}

void FileCommands::StoreFileDialogsDirectory(QString const& path)
{
    QSettings().setValue("open_save_file_path", QFileInfo(path).absolutePath());
    RestoreFileDialogsDirectory();
}

QString FileCommands::TakeChosenFile(QFileDialog* dialog)
{
    QStringList const files = dialog->selectedFiles();
    if (files.isEmpty())
        return QString();
    StoreFileDialogsDirectory(files.first());
    return files.first();
}

void FileCommands::SelectProposedFileNames()
{
    QString const& fileName = mContext.document.GetFileName();
    if (mpSaveAsFileDialog) {
        // A file the artwork holds less than is its source: the proposal is an artwork file
        // beside it, never the source itself.
        QString const name = fileName.isEmpty() ? "VantuArtwork." + ArtworkFile::GetExtension()
                             : mContext.document.GetSourceLoss() != SourceLoss::NONE
                                 ? QFileInfo(fileName).completeBaseName() + "." + ArtworkFile::GetExtension()
                                 : QFileInfo(fileName).fileName();
        // The filter first: selecting a filter in a save dialog rewrites the name's suffix to
        // the filter's, which would turn Shot.PNG into another file, Shot.png.
        QRegularExpression const match("\\(.*\\*\\." + QFileInfo(name).suffix().toLower() + ".*\\)");
        for (QString const& filter : mpSaveAsFileDialog->nameFilters())
            if (match.match(filter).hasMatch()) {
                mpSaveAsFileDialog->selectNameFilter(filter);
                break;
            }
        mpSaveAsFileDialog->selectFile(name);
    }
    // The artwork's name with the SVG suffix: accepting the proposal must never write over
    // the artwork file itself.
    if (mpExportSvgFileDialog)
        mpExportSvgFileDialog->selectFile(fileName.isEmpty()
                                              ? QString("VantuArtwork.svg")
                                              : QFileInfo(fileName).completeBaseName() + ".svg");
}

// ---- Saving ----

void FileCommands::SaveFile(std::function<void()> fOnSaved)
{
    if (mContext.document.CanSaveInPlace()) {
        PostSave(mContext.document.GetFileName(), fOnSaved, true);
        return;
    }
    SaveFileAs(fOnSaved);
}

void FileCommands::SaveFileAs(std::function<void()> fOnSaved)
{
    mfOnSaved = fOnSaved;
    GetSaveAsFileDialog()->show();
}

void FileCommands::SaveFileAsDialogAccepted()
{
    QStringList const files = GetSaveAsFileDialog()->selectedFiles();
    if (files.isEmpty())
        return;
    QString name = files.first();
    if (QFileInfo(name).suffix().isEmpty()) {
        QRegularExpressionMatch const match =
            QRegularExpression("\\(\\*\\.([^\\s\\)]+)").match(mpSaveAsFileDialog->selectedNameFilter());
        if (match.hasMatch())
            name += "." + match.captured(1);
    }
    StoreFileDialogsDirectory(name);
    SaveFile(name, mfOnSaved);
}

void FileCommands::SaveFile(QString filename, std::function<void()> fOnSaved)
{
    PostSave(filename, fOnSaved, false);
}

void FileCommands::PostSave(QString const& filename, std::function<void()> const& fOnSaved, bool inPlace)
{
    // After the pass, out of its paint event: the window is repainted before the save starts.
    CanvasCore& core = mContext.core;
    core.Painter().AddFixedEvent(
        [this, &core, filename, fOnSaved, inPlace] {
            core.RunAfterPass(
                [this, filename, fOnSaved, inPlace] { SaveFile_Process(filename, fOnSaved, inPlace); });
        },
        true);
}

void FileCommands::SaveFile_Process(QString const& filename, std::function<void()> const& fOnSaved,
                                    bool inPlace)
{
    SaveResult result;
    {
        // A large artwork takes a while: not under the picture of the Save dialog just closed.
        BusyScope busy(true);
        // Back into its own file only while that is still the document's.
        result = inPlace && filename == mContext.document.GetFileName() ? mContext.document.SaveInPlace()
                                                                        : mContext.document.Save(filename);
    }
    if (result.needsName) {
        // The file would have lost what the artwork holds: a name for another, as for any file
        // the artwork holds less than.
        SaveFileAs(fOnSaved);
        return;
    }
    if (!result.ok) {
        show_critical_message(result.message);
        return;
    }
    if (fOnSaved)
        fOnSaved();
}

// ---- Opening and closing ----

void FileCommands::OpenArtwork(QString filename)
{
    OpenArtworkFile(filename, true);
}

void FileCommands::OpenCommandLineFile(QString const& filename)
{
    OpenArtworkFile(filename, true, true);
}

void FileCommands::OpenArtworkFile(QString const& filename, bool storeFolder, bool toStandardError)
{
    // Busy from the request, unless the close question comes first: then from its answer.
    SharedBusy const busy =
        !filename.isEmpty() && mContext.document.Close().ok ? make_shared_busy() : SharedBusy();
    CloseArtwork([this, filename, storeFolder, toStandardError, busy] {
        if (filename.isEmpty()) {
            GetOpenFileDialog()->selectFile(QString());
            mpOpenFileDialog->show();
            return;
        }
        PostOpen(filename, storeFolder, toStandardError, busy ? busy : make_shared_busy());
    });
}

void FileCommands::PostOpen(QString const& filename, bool storeFolder, bool toStandardError,
                            SharedBusy const& busy)
{
    ++mOpensPending;
    mContext.core.RunAfterPass([this, filename, storeFolder, toStandardError, busy] {
        --mOpensPending;
        OpenArtwork_Process(filename, storeFolder, toStandardError, busy);
    });
}

void FileCommands::OpenDialogAccepted()
{
    QStringList const files = GetOpenFileDialog()->selectedFiles();
    if (files.isEmpty())
        return;
    QString const filename = files.first();
    SharedBusy const busy = make_shared_busy();
    // After a pass that draws the window without the dialog, out of its paint event.
    ++mOpensPending;
    mContext.core.Painter().AddFixedEvent(
        [this, filename, busy] {
            --mOpensPending;
            PostOpen(filename, true, false, busy);
        },
        true);
}

void FileCommands::OpenArtwork_Process(QString const& filename, bool storeFolder, bool toStandardError,
                                       SharedBusy const& busy)
{
    CanvasCore& core = mContext.core;
    // The cursor goes once a pass has drawn what the open left.
    ScopedGuard release([&core, busy] { core.RunAfterPass([busy] { busy->reset(); }); });
    // Its messages included: a drop under them would ask about what they tell of.
    ++mOpensPending;
    ScopedGuard ended([this] { --mOpensPending; });
    if (storeFolder)
        StoreFileDialogsDirectory(filename);
    OpenDocumentResult result;
    std::vector<HeldMessage> said;
    {
        // Over the read, the set-up and the layers put in.
        ProcessingBox box(core, tr("Opening the artwork..."));
        DocumentReader reader;
        // The user may stop the read (the box's Cancel), never what follows it: the artwork is
        // only replaced once the file has been read whole.
        DecodeStop stop;
        if (box.CanRunAside()) {
            // A large file takes a while, whatever it holds: its box comes before anything of
            // it is read (and the copy a PSD's read is preceded by). Else the box comes once
            // the read has taken a while.
            QFileInfo const file(filename);
            box.SetCancel([&stop] { stop.Request(); });
            if (file.exists() && (sOpenBoxDelayMs == 0 || file.size() >= sOpenBoxFileBytes))
                box.Show();
            reader = [&box](std::function<void(DecodeProgress const&)> const& read) {
                ScopedGuard const readEnded([&box] { box.SetCancel({}); });
                box.RunAside([&read](JobProgress const& progress) { read(progress); }, sOpenBoxDelayMs);
            };
        }
        // What the parts of the open say (a layer that could not be made) comes after its own
        // message, or not at all when the open failed: that message names the cause.
        MessageHold parts;
        result = mContext.document.Open(
            filename, [] { AutoSaver::GetInstance()->Save(); }, reader, &stop);
        said = parts.Take();
        if (result.outcome == OpenResult::REPLACED) {
            said.clear();
            // The half-built artwork goes before the message is shown.
            auto const size = get_default_canvas_size();
            mLinks.setupNewArtwork(size.first, size.second, 0, 0);
        }
    }
    // Refused: the artwork stays as it was. A loader failure leaves what was loaded, untitled
    // and unsaved. Cancelled: the user asked for it, and nothing changed.
    if (result.outcome == OpenResult::CANCELLED)
        return;
    if (!result.ok && toStandardError)
        std::cerr << result.message.toLocal8Bit().constData() << std::endl;
    if (!result.ok)
        show_critical_message(result.message);
    else if (!result.message.isEmpty())
        // Opened, with a word on what the file held that could not be kept as it was.
        show_information_message(result.message);
    for (HeldMessage const& message : said)
        show_message(message.kind, message.text);
}

void FileCommands::CloseArtwork(std::function<void()> fOnClosed)
{
    // Its question, and the dialog a continuation opens, come over the canvas as drawn.
    mContext.core.RunAfterPass([this, fOnClosed] { CloseArtwork_Process(fOnClosed); });
}

void FileCommands::CloseArtwork_Process(std::function<void()> const& fOnClosed)
{
    DocumentResult const result = mContext.document.Close();
    if (result.ok) {
        if (fOnClosed)
            fOnClosed();
        return;
    }
    int const answer = mContext.ask("Vantu Zezuver", result.message,
                                    DialogQuestion::Yes | DialogQuestion::No | DialogQuestion::Cancel);
    if (answer == DialogQuestion::Yes)
        SaveFile(fOnClosed);
    else if (answer == DialogQuestion::No && fOnClosed)
        fOnClosed();
}

// ---- Crash recovery ----

void FileCommands::OfferAutoSaveRecovery()
{
    if (mAutoSaveRecoveryOffered)
        return;
    mAutoSaveRecoveryOffered = true;
    AutoSaver* saver = AutoSaver::GetInstance();
    if (!mAutoSaveFoundAtStart || !saver->Exists())
        return;
    QString const question = tr("It seems that %1 crashed unexpectedly or another instance is running.\n\n"
                                "Would you like to open the last auto-saved artwork?")
                                 .arg(get_product_name());
    int const answer = mContext.ask(get_product_name(), question, DialogQuestion::Yes | DialogQuestion::No);
    // Whatever the answer, what the crashed run's copy left half-written is of no use.
    saver->RemoveLeftovers();
    if (answer != DialogQuestion::Yes)
        return;
    // The copy comes back untitled and unsaved, and the file dialogs stay out of its folder,
    // so the user's Save never lands on the copy that the next clean quit removes.
    QString const copy = saver->GetFileName();
    CloseArtwork_Process([this, copy] {
        OpenArtwork_Process(copy, false, false, make_shared_busy());
        mContext.document.ForgetFile();
    });
}

// ---- Clipboard ----

void FileCommands::CopyToClipboard()
{
    CanvasCore& core = mContext.core;
    if (!core.IsPainterCoreInitialized())
        return;
    auto* layer = dynamic_cast<LayerBitmap*>(core.Painter().GetLayerManager()->GetCurrentLayer());
    if (!layer)
        return;
    QImage const* picture = &artwork_area_picture(&core.Painter(), *layer->GetImage());
    auto* data = new QMimeData;
    data->setImageData(*picture);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture->save(&buffer, "PNG");
    data->setData("PNG", png);
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void FileCommands::PasteFromClipboard()
{
    QMimeData const* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return;
    QImage image;
    try {
        // Encoded forms are decoded here, their declared size checked first; the toolkit's
        // own conversion would decode any size a header claims.
        QString const windowsPng = QStringLiteral("application/x-qt-windows-mime;value=\"PNG\"");
        QStringList const encoded = {windowsPng, "image/png", "PNG"};
        auto const form = std::find_if(encoded.begin(), encoded.end(),
                                       [data](QString const& format) { return data->hasFormat(format); });
        if (form != encoded.end())
            image = ScalableImage::DecodePicture(data->data(*form));
        else if (data->hasImage())
            image = qvariant_cast<QImage>(data->imageData());
        // Our own copy comes back byte for byte; other programs' pictures take the
        // toolkit's premultiplication when placed.
        if (!image.isNull() && form != encoded.end() && *form == QLatin1String("PNG"))
            image = premultiplied_with_rounding(image);
    } catch (std::exception const&) {
        // Too large a picture: nothing to paste, as for one that does not decode.
        return;
    }
    if (!image.isNull())
        mContext.core.Placing().ImportPicture(image, "clipboard");
}

// ---- Import and export ----

void FileCommands::ImportChosenFile()
{
    QString const file = TakeChosenFile(GetImportFileDialog());
    if (!file.isEmpty())
        mContext.core.Placing().ImportPicture(file);
}

void FileCommands::ExportCanvasToChosenFile()
{
    QString const file = TakeChosenFile(GetExportCanvasFileDialog());
    if (!file.isEmpty())
        ExportImage(file, mContext.core.Painter().GetCanvas()->GetImage());
}

void FileCommands::ExportCurrentLayerToChosenFile()
{
    QString const file = TakeChosenFile(GetExportLayerFileDialog());
    if (file.isEmpty())
        return;
    auto* layer = dynamic_cast<LayerBitmap*>(mContext.core.Painter().GetLayerManager()->GetCurrentLayer());
    ExportImage(file, layer ? layer->GetImage() : nullptr);
}

void FileCommands::ExportImage(QString const& filename, Image const* image)
{
    try {
        if (!image)
            throw std::runtime_error("The selected layer can not be exported.");
        write_picture(artwork_area_picture(&mContext.core.Painter(), *image), filename);
    } catch (std::exception const& e) {
        show_critical_message(tr("Unable to export image to the file '%1'.\n\nError: %2")
                                  .arg(QFileInfo(filename).absoluteFilePath())
                                  .arg(exception_message(e)));
    }
}

// ---- Drops ----

void FileCommands::DragEnter(QDragEnterEvent* event)
{
    DragMove(event);
}

void FileCommands::DragMove(QDragMoveEvent* event)
{
    // While an open is pending a drop would land on, or ask about, the artwork it brings,
    // which the user has not seen yet: refused, as the open's box refuses it once shown.
    QMimeData const* data = event->mimeData();
    if ((data->hasUrls() || data->hasImage()) && event->source() != &mContext.window && mOpensPending == 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileCommands::Drop(QDropEvent* event)
{
    // Taken before the open was asked for and dropped since.
    if (mOpensPending > 0) {
        event->ignore();
        return;
    }
    QMimeData const* data = event->mimeData();
    CanvasCore& core = mContext.core;
    QUrl const url = drop_address(data);
    if (url.isEmpty()) {
        if (!data->hasImage()) {
            event->ignore();
            return;
        }
        QImage image;
        bool read = false;
        try {
            // Bytes are checked before decoding: corrupt data is no lack of memory and must
            // not cost the history.
            QVariant const variant = data->imageData();
            if (variant.type() == QVariant::Image) {
                image = variant.value<QImage>();
            } else {
                QByteArray bytes = variant.toByteArray();
                if (bytes.isEmpty())
                    bytes = encoded_image(data);
                image = ScalableImage::DecodePicture(bytes);
            }
            read = !image.isNull();
        } catch (std::exception const&) {
            read = false;
        }
        if (!read) {
            show_critical_message(tr("Not enough memory for loading the image."));
            return;
        }
        core.Placing().ImportPicture(image.copy(), QString());
        event->acceptProposedAction();
        return;
    }
    if (url.isLocalFile()) {
        QString const path = url.toLocalFile();
        QString const suffix = QFileInfo(url.path()).suffix().toLower();
        if (suffix == ArtworkFile::GetExtension() || suffix == PsdFile::GetExtension())
            OpenArtwork(path);
        else
            core.Placing().ImportPicture(path);
        event->acceptProposedAction();
        return;
    }
    QString const address = url.toString();
    QImage dropped;
    if (data->hasImage())
        dropped = qvariant_cast<QImage>(data->imageData());
    event->acceptProposedAction();
    mLinks.remoteData->Get(
        address,
        [this, address, dropped](QByteArray const& bytes) {
            if (mLinks.importPreset(address, bytes))
                return;
            if (!dropped.isNull()) {
                mContext.core.Placing().ImportPicture(dropped, QString());
                return;
            }
            QImage picture;
            try {
                picture = ScalableImage::DecodePicture(bytes);
            } catch (std::exception const&) {
                picture = QImage();
            }
            if (picture.isNull())
                show_critical_message(tr("Unable to open the image."));
            else
                mContext.core.Placing().ImportPicture(picture, QString());
        },
        [](int, int) { show_critical_message("Unable to download the image."); }, 0);
}
