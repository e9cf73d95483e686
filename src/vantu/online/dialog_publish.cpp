/*
 * Turns the canvas picture into a JPEG no larger than the gallery's limits and posts it with its
 * description and the stored author data. Control runs from exec, which first asks for an account,
 * through Publish, which checks the name, to Publish_Process, which the painter runs as an event.
 * OnPublishBegin and OnPublishEnd bracket that work: each way out after the begin, be it a failed
 * conversion, a reply or a connection error, has to call the end, or the Publish button stays
 * disabled and the movie keeps running.
 */
#include "vantu/online/dialog_publish.h"

#include "common/qt/digest.h"
#include "common/qt/identity.h"
#include "common/qt/memory_manager.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "vantu/image/qt/image_qimage.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/online/dialog_publish_preferences.h"
#include "vantu/online/gallery_config.h"
#include "vantu/online/online_cipher.h"
#include "vantu/online/online_resources.h"
#include "vantu/online/remote_data.h"
#include "vantu/online/server_reply.h"
#include "vantu/view/canvas.h"

#include "ui_dialog_publish.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QHttpMultiPart>
#include <QImageWriter>
#include <QMovie>
#include <QUrl>

#include <boost/function.hpp>

#include <new>
#include <string>

DialogPublish::DialogPublish(PainterQtInterface* painter, QWidget* parent, GalleryConfig* config)
    : QDialog(parent)
    , mpUi(new Ui_DialogPublish)
    , mpPainter(painter)
    , mpConfig(config)
{
    init_online_resources();
    mpUi->setupUi(this);
    mpRemoteData.reset(new RemoteData);
    mpUi->editName->setFocus(Qt::OtherFocusReason);
    mpUi->labelInstructions->setText(
        tr("Tags separate with commas, e.g.: abstract, portrait, blue, ...\nPicture "
           "will be resized to maximum %1x%2 pixels.\n* Required")
            .arg(Config().GetPicMaxWidth())
            .arg(Config().GetPicMaxHeight()));
    mpUi->labelMovieProcessing->hide();
    mpUi->checkboxAccept->setChecked(false);
    // Unchecking a box that is already unchecked emits no toggled signal, so the button is
    // disabled here as well; from then on on_checkboxAccept_toggled keeps it in step.
    mpUi->buttonPublish->setEnabled(false);
    mpMovie = new QMovie(QStringLiteral(":/icons/32x32/loading.gif"), QByteArray(), this);
}

DialogPublish::~DialogPublish()
{
    delete mpUi;
    mpRemoteData.reset();
}

GalleryConfig& DialogPublish::Config()
{
    return mpConfig != nullptr ? *mpConfig : GalleryConfig::GetInstance();
}

// The website is optional and so is not tested. DialogPublishPreferences writes the keys read
// here, in the same group, after the server has confirmed them.
bool DialogPublish::HasGalleryAccount()
{
    Settings settings;
    settings.beginGroup("gallery");
    return !settings.value("author", QString()).toString().isEmpty() &&
           !settings.value("email", QString()).toString().isEmpty() &&
           !settings.value("password", QString()).toString().isEmpty();
}

// Puts the version tag inside the name, after its first size / 2 + 1 UTF-16 units, and the literal
// in front of everything. For "abcd" h is 3, giving literal, "abc", tag, "d"; for "a" h is 1, so
// the tag follows the whole name. An empty name gives just the literal and the tag, since left and
// mid accept a position past the end.
QString DialogPublish::PublishHash(QString const& name)
{
    int const h = name.size() / 2 + 1;
    const QString joined = QString::fromLatin1(online_cipher::publish_request_literal().c_str()) +
                           name.left(h) + QString::fromLatin1(online_cipher::publish_version_tag().c_str()) +
                           name.mid(h);
    // Up to the first zero byte, which a typed name never holds.
    const std::string bytes(joined.toUtf8().constData());
    auto const digest = Crypto::Hash<CryptoPP::SHA512>::FromString(bytes);
    // The 64 bytes of SHA-512 become 128 digits; lowering them fixes the case of the result
    // whatever the encoder writes.
    const std::string hex = Crypto::Encoder<CryptoPP::HexEncoder>::ToString(
        digest.mDigest.data(), static_cast<int>(digest.mDigest.size()));
    return QString::fromLatin1(hex.c_str()).toLower();
}

// The account form ends as accepted only after OnAccountReply has stored the confirmed values, so
// true means that Publish_Process will find an author in the settings. It gets the same
// configuration as this dialog, so both talk to the same gallery.
bool DialogPublish::CheckAccount()
{
    if (HasGalleryAccount())
        return true;
    DialogPublishPreferences account(message_box_parent(), mpConfig);
    return account.exec() == QDialog::Accepted;
}

// Without an account the dialog is never shown and the caller gets the same result as for Cancel.
int DialogPublish::exec()
{
    if (!CheckAccount())
        return QDialog::Rejected;
    return QDialog::exec();
}

void DialogPublish::on_buttonGallery_clicked()
{
    QDesktopServices::openUrl(QUrl(get_website_url() + "/gallery/index.php"));
}

void DialogPublish::on_buttonHowToPublish_clicked()
{
    QDesktopServices::openUrl(QUrl(get_website_url() + "/gallery/how-to-publish-link.php"));
}

void DialogPublish::on_buttonTermsOfUse_clicked()
{
    QDesktopServices::openUrl(QUrl(get_website_url() + "/gallery/terms-of-use-link.php"));
}

void DialogPublish::on_checkboxAccept_toggled(bool checked)
{
    mpUi->buttonPublish->setEnabled(checked);
}

void DialogPublish::on_buttonPublish_clicked()
{
    Publish();
}

// Asks for the account again, because the settings may have changed while the dialog was open. The
// name is the one field tested here; description and tags may stay empty.
void DialogPublish::Publish()
{
    if (!CheckAccount())
        return;
    if (mpUi->editName->text().isEmpty()) {
        show_information_message(tr("Please fill out the artwork name."));
        mpUi->editName->setFocus();
        return;
    }
    // The work is handed to the painter as an event instead of being called directly.
    // Publish_Process reads the fields itself when it runs, so nothing typed is passed along.
    mpPainter->AddFixedEvent([this] { Publish_Process(); }, true);
}

void DialogPublish::Publish_Process()
{
    OnPublishBegin();
    std::unique_ptr<QHttpMultiPart> form(new QHttpMultiPart(QHttpMultiPart::FormDataType));
    QHttpPart imagePart;
    imagePart.setRawHeader("Content-Type", "image/jpeg");
    imagePart.setRawHeader("Content-Disposition", "form-data; name=\"image\"; filename=\"image.jpg\"");

    Canvas* canvas = mpPainter->GetCanvas();
    QImage* save = mpPainter->GetQImageSave();
    image_to_qimage(*canvas->GetImage(), save, canvas->GetBoundingBoxWithoutSafeBoundary());
    // Shares its pixels with the painter's image until one of them changes; scaling below produces
    // a new image and leaves the painter's untouched.
    QImage picture = *save;

    // A limit below 1 would scale into an empty box and count as lack of memory.
    int const maxWidth = usable_pic_limit(Config().GetPicMaxWidth());
    int const maxHeight = usable_pic_limit(Config().GetPicMaxHeight());
    // One side over its limit is enough. With limits of 1000 x 1000 a picture of 3000 x 1500
    // becomes 1000 x 500, while one of 800 x 600 is sent as it is, never enlarged.
    if (picture.width() > maxWidth || picture.height() > maxHeight) {
        QImage scaled;
        bool const done = retry_on_bad_alloc([&] {
            scaled = picture.scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // QImage reports a failed allocation by a null result, not by an exception; throwing
            // turns it into the failure that retry_on_bad_alloc handles.
            if (scaled.isNull())
                throw std::bad_alloc();
        });
        if (!done) {
            OnPublishEnd();
            show_critical_message(tr("Not enough memory for scaling your artwork."));
            return;
        }
        picture = scaled;
    }

    QByteArray jpeg;
    {
        // The block ends the writer and the buffer before the bytes are used, as both work on jpeg
        // by pointer.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPG");
        writer.setQuality(Config().GetPicCompression());
        if (!writer.write(picture)) {
            OnPublishEnd();
            show_critical_message(tr("Unable to publish to Gallery, picture conversion failed."));
            return;
        }
    }
    imagePart.setBody(jpeg);

    QString author;
    QString website;
    {
        Settings settings;
        settings.beginGroup("gallery");
        author = settings.value("author", QString()).toString();
        website = settings.value("website", QString()).toString();
    }
    const QString name = mpUi->editName->text();
    form->append(RemoteData::CreateTextPart("app", get_product_short_name()));
    form->append(RemoteData::CreateTextPart("fileName", name + ".jpg"));
    // Taken after scaling, so the size matches the JPEG that is sent and not the canvas.
    form->append(RemoteData::CreateTextPart("width", QString::number(picture.width())));
    form->append(RemoteData::CreateTextPart("height", QString::number(picture.height())));
    form->append(RemoteData::CreateTextPart("userName", author));
    form->append(RemoteData::CreateTextPart("web", website));
    form->append(RemoteData::CreateTextPart("description", mpUi->editDescription->toPlainText()));
    form->append(RemoteData::CreateTextPart("keyWords", mpUi->editTags->text()));
    // Computed from the bare name, without the ".jpg" that the fileName part adds.
    form->append(RemoteData::CreateTextPart("hash", PublishHash(name)));
    form->append(RemoteData::CreateTextPart("vpversion", QString::number(get_version_number())));
    form->append(RemoteData::CreateTextPart("store", get_store_name(get_store_id())));
    form->append(imagePart);

    // release() gives up the form at the moment of the call; before that the unique_ptr frees it
    // on the early returns above.
    mpRemoteData->Post(
        Config().GetPublishUrl(), form.release(), [this](QByteArray const& body) { OnPublishReply(body); },
        [this](int code, int status) { OnPublishError(code, status); }, 0);
}

void DialogPublish::OnPublishBegin()
{
    // Set before it starts, so that the label takes the movie's height (see DialogFeedback).
    mpUi->labelMovieProcessing->show();
    mpUi->labelMovieProcessing->setMovie(mpMovie);
    mpMovie->start();
    mpUi->buttonPublish->setEnabled(false);
}

void DialogPublish::OnPublishEnd()
{
    mpMovie->stop();
    mpUi->labelMovieProcessing->hide();
    mpUi->labelMovieProcessing->setMovie(nullptr);
    mpUi->labelMovieProcessing->setText(QString());
    mpUi->buttonPublish->setEnabled(true);
}

// An empty text is the success signal and closes the dialog. Any other text is shown as the
// server's message, and the dialog stays open so that the fields can be corrected and sent again.
void DialogPublish::OnPublishReply(QByteArray const& body)
{
    OnPublishEnd();
    const QString text = reply_body_text(body);
    if (text.isEmpty()) {
        show_information_message(tr("Your artwork was succesfully published."));
        accept();
        return;
    }
    show_server_message(text);
}

void DialogPublish::OnPublishError(int code, int /*status*/)
{
    OnPublishEnd();
    show_critical_message(
        connection_failure_text(tr("Unable to connect to the %1 Gallery.").arg(get_product_name()),
                                tr("Connection timed out."), code));
}
