#pragma once

// The gallery account: author, e-mail (the account's id), password and website. Stored in
// the settings group "gallery" only once the gallery server has confirmed the account.

#include <QDialog>

#include <memory>

class GalleryConfig;
class QAbstractButton;
class RemoteData;
class Ui_DialogPublishPreferences;

class DialogPublishPreferences : public QDialog
{
    Q_OBJECT

public:
    // Without a configuration the process-wide one gives the account address.
    explicit DialogPublishPreferences(QWidget* parent = nullptr, GalleryConfig* config = nullptr);
    ~DialogPublishPreferences() override;

    RemoteData& GetRemoteData() { return *mpRemoteData; }

public slots:
    int exec() override;

protected:
    void showEvent(QShowEvent* event) override;

protected slots:
    void on_buttonbox_clicked(QAbstractButton* button);

private:
    struct Account
    {
        QString author;
        QString email;
        QString password;
        QString website;
    };
    void OnAccountReply(QByteArray const& body, Account const& account);
    void OnAccountError(int code, int status);

    Ui_DialogPublishPreferences* mpUi;
    std::unique_ptr<RemoteData> mpRemoteData;
    GalleryConfig* mpConfig;
};
