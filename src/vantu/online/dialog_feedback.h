#pragma once

// Sends praise, an idea or a bug report with an e-mail address to the feedback service.

#include <QDialog>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QMovie;
class RemoteData;
class Ui_DialogFeedback;

class DialogFeedback : public QDialog
{
    Q_OBJECT

public:
    explicit DialogFeedback(QWidget* parent = nullptr);
    ~DialogFeedback() override;

    RemoteData& GetRemoteData() { return *mpRemoteData; }

public slots:
    // Opens the application's review page in the app store.
    void GoToReviewPage();

private slots:
    void Send();
    void OnSendBegin();
    void OnSendEnd();
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    void OnSendReply(QByteArray const& body);
    void OnSendError(int code, int status);

    Ui_DialogFeedback* mpUi;
    std::unique_ptr<RemoteData> mpRemoteData;
    QMovie* mpMovie = nullptr;
    QButtonGroup* mpTypeGroup = nullptr;
};
