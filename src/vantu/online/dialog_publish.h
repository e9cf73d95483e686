#pragma once

// Publishes the current artwork to the online gallery: the artwork without its safe
// boundary, scaled into the gallery's limits, as JPEG with its name, description, tags and
// an authenticity hash, in one multipart form.

#include <QDialog>
#include <QString>

#include <memory>

class GalleryConfig;
class PainterQtInterface;
class QMovie;
class RemoteData;
class Ui_DialogPublish;

class DialogPublish : public QDialog
{
    Q_OBJECT

public:
    // Without a configuration the process-wide one serves (built here on first use).
    DialogPublish(PainterQtInterface* painter, QWidget* parent, GalleryConfig* config = nullptr);
    ~DialogPublish() override;

    // True when "author", "email" and "password" of the group "gallery" are all set.
    static bool HasGalleryAccount();
    // The "hash" part for an artwork name: 128 lower-case hexadecimal digits.
    static QString PublishHash(QString const& name);

    RemoteData& GetRemoteData() { return *mpRemoteData; }

public slots:
    int exec() override;

private slots:
    void on_buttonGallery_clicked();
    void on_buttonHowToPublish_clicked();
    void on_buttonTermsOfUse_clicked();
    void on_buttonPublish_clicked();
    void Publish();
    void Publish_Process();
    void OnPublishBegin();
    void OnPublishEnd();
    void on_checkboxAccept_toggled(bool checked);

private:
    // The account form when the account is incomplete; false when it was not accepted.
    bool CheckAccount();
    GalleryConfig& Config();
    void OnPublishReply(QByteArray const& body);
    void OnPublishError(int code, int status);

    Ui_DialogPublish* mpUi;
    PainterQtInterface* mpPainter;
    std::unique_ptr<RemoteData> mpRemoteData;
    QMovie* mpMovie = nullptr;
    GalleryConfig* mpConfig;
};
