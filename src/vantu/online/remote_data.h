#pragma once

// The application's one HTTP client. Each owner keeps its own instance; every request that
// Get or Post started ends in exactly one of its two callbacks, on the GUI thread, from the
// event loop, and never after the client is destroyed.

#include <QByteArray>
#include <QHttpPart>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <unordered_map>

class QHttpMultiPart;
class QNetworkAccessManager;
class QTimer;

class RemoteData : public QObject
{
    Q_OBJECT

public:
    // The whole reply body.
    using DataCallback = std::function<void(QByteArray const& data)>;
    // The network layer's error code (QNetworkReply::NetworkError) and the HTTP status.
    using ErrorCallback = std::function<void(int code, int status)>;

    struct Request
    {
        DataCallback mDataCallback;
        ErrorCallback mErrorCallback;
        QNetworkAccessManager* mpManager = nullptr; // child of the client
        QTimer* mpTimer = nullptr;                  // child of the reply
        QString mUrl;                               // as the caller passed it
    };

    static constexpr int kDefaultTimeoutMs = 10000;
    // A reply larger than this (after the network layer has inflated it) is aborted.
    static constexpr qint64 kDefaultReplyCap = qint64(64) * 1024 * 1024;

    RemoteData();
    ~RemoteData() override;

    // False (and nothing else happens) when the URL is not valid. A time-out below 1 selects
    // the default; the time-out limits silence, not the whole transfer.
    bool Get(QString const& url, DataCallback const& onData, ErrorCallback const& onError, int timeoutMs);
    // Takes ownership of the form in every case.
    bool Post(QString const& url, QHttpMultiPart* form, DataCallback const& onData,
              ErrorCallback const& onError, int timeoutMs);

    // One text field of a multipart form, the value in UTF-8.
    static QHttpPart CreateTextPart(QString const& name, QString const& value);
    // Decodes "&amp;", "&quot;", "&lt;" and "&gt;" (in this order) and parses the result
    // as an encoded URL in tolerant mode.
    static QUrl MakeUrl(QString const& url);

    QTimer* SetupTimeout(QNetworkReply* pReply, int timeoutMs);

    void SetDefaultTimeout(int ms) { mDefaultTimeoutMs = ms; }
    int GetDefaultTimeout() const { return mDefaultTimeoutMs; }
    void SetReplyCap(qint64 bytes) { mReplyCap = bytes; }
    qint64 GetReplyCap() const { return mReplyCap; }
    std::size_t GetPendingCount() const { return mRequests.size(); }

protected slots:
    void OnReplyTimeout();
    void OnReplyFinished(QNetworkReply* pReply);
    void OnReplyProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void OnSslErrors(QList<QSslError> errors);
    void OnError(QNetworkReply::NetworkError code);

private slots:
    // Download progress: the size cap, then the time-out restart.
    void OnReplyDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);

private:
    QNetworkAccessManager* CreateManager();
    void Store(QNetworkReply* pReply, QNetworkAccessManager* pManager, QString const& url,
               DataCallback const& onData, ErrorCallback const& onError, int timeoutMs);

    std::unordered_map<QNetworkReply*, Request> mRequests;
    int mDefaultTimeoutMs = kDefaultTimeoutMs;
    qint64 mReplyCap = kDefaultReplyCap;
};
