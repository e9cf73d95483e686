#pragma once

// Asks the update service at start whether a newer build exists, caches the notice it
// describes in the settings group "update" and shows it once per news.

#include "vantu/online/remote_data.h"

#include <QDialog>
#include <QString>

class QAbstractButton;
class Ui_DialogUpdateChecker;

struct DialogUpdateCheckerMode
{
    enum Enum : int
    {
        UPDATE = 0,
    };
};

// The values of an update-check reply, defaults filled in.
struct UpdateNotice
{
    int version = 0;
    int dataVersion = 0;
    QString html;
    QString urlOk;
    QString buttonOk;
    QString buttonCancel;
    QString menuItem;
    bool showPopup = true;
    bool addToMenu = true;
};

class DialogUpdateChecker : public QDialog
{
    Q_OBJECT

public:
    // Replies and notice pages larger than this are not read.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

    explicit DialogUpdateChecker(QWidget* parent = nullptr);
    ~DialogUpdateChecker() override;

    void Check();
    bool ShouldShowPopup(DialogUpdateCheckerMode::Enum mode);
    QString GetMenuItemText(DialogUpdateCheckerMode::Enum mode);

    // The check reply's text read with the key = value readers.
    static UpdateNotice ParseCheckReply(QString const& text);
    // Links that the desktop may open: http and https; anything else is the product page.
    static QUrl SafeLink(QString const& link);

    RemoteData& GetRemoteData() { return mRemoteData; }
    QString const& GetLink() const { return mLink; }

signals:
    void GotUpdate(DialogUpdateCheckerMode::Enum mode);

public slots:
    void Exec(DialogUpdateCheckerMode::Enum mode);
    void ExecUpdate();
    void OpenUrl(DialogUpdateCheckerMode::Enum mode);
    void OpenUrlUpdate();

private slots:
    void on_buttonBox_clicked(QAbstractButton* button);
    void OnRejected();

private:
    void SendCheckRequest(DialogUpdateCheckerMode::Enum mode, QString const& address);
    void OnCheckReply(DialogUpdateCheckerMode::Enum mode, QByteArray const& body);
    void StoreCheckReply(DialogUpdateCheckerMode::Enum mode, UpdateNotice const& notice,
                         QByteArray const& page);
    void FillFromReply(DialogUpdateCheckerMode::Enum mode);

    Ui_DialogUpdateChecker* mpUi;
    RemoteData mRemoteData;
    QString mLink;
    int mMode = DialogUpdateCheckerMode::UPDATE;
};

Q_DECLARE_METATYPE(DialogUpdateCheckerMode::Enum)
