/*
 * Runs HTTP requests, each with its own network manager and timer, and keeps them in a table keyed
 * by the reply. Get and Post start a request and Store records it. Progress restarts the timer,
 * while completion, abort and time-out all lead to OnReplyFinished, which calls one callback and
 * removes the record. The record marks a request as live: a slot that finds none does nothing, so
 * late signals cannot cause a second callback.
 */
#include "vantu/online/remote_data.h"

#include "common/qt/identity.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QVariant>

#include <utility>

// The 10 is the table's initial bucket count, not a limit on requests.
RemoteData::RemoteData()
    : mRequests(10)
{}

RemoteData::~RemoteData()
{
    // Callbacks go first, uncalled; then the managers, whose replies abort as they go.
    // A reply finishing while its manager is deleted finds nothing in the table.
    mRequests.clear();
    QList<QNetworkAccessManager*> const managers =
        findChildren<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
    // Each reply is a child of its manager and each timer a child of its reply, so this deletes
    // them too.
    qDeleteAll(managers);
}

QHttpPart RemoteData::CreateTextPart(QString const& name, QString const& value)
{
    QHttpPart part;
    part.setRawHeader("Content-Type", "text/plain; charset=UTF-8");
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name.toUtf8() + "\"");
    part.setBody(value.toUtf8());
    return part;
}

QUrl RemoteData::MakeUrl(QString const& url)
{
    QString text = url;
    // Because this goes first, a doubly escaped mark is decoded fully: "&amp;lt;" becomes "&lt;"
    // here and "<" two lines on.
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    return QUrl::fromEncoded(text.toLatin1(), QUrl::TolerantMode);
}

QNetworkAccessManager* RemoteData::CreateManager()
{
    // One manager per request: requests share no connections, cookies or caches. Redirects
    // stay unfollowed (Qt's default).
    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &RemoteData::OnReplyFinished);
    return manager;
}

void RemoteData::Store(QNetworkReply* pReply, QNetworkAccessManager* pManager, QString const& url,
                       DataCallback const& onData, ErrorCallback const& onError, int timeoutMs)
{
    Request request;
    // Calling an empty std::function throws, so a missing callback is replaced by one that does
    // nothing and OnReplyFinished need not test for it.
    request.mDataCallback = onData ? onData : DataCallback([](QByteArray const&) {});
    request.mErrorCallback = onError ? onError : ErrorCallback([](int, int) {});
    request.mpManager = pManager;
    request.mpTimer = SetupTimeout(pReply, timeoutMs);
    request.mUrl = url;
    mRequests[pReply] = std::move(request);
}

bool RemoteData::Get(QString const& url, DataCallback const& onData, ErrorCallback const& onError,
                     int timeoutMs)
{
    const QUrl address = MakeUrl(url);
    if (!address.isValid())
        return false;
    QNetworkAccessManager* manager = CreateManager();
    QNetworkRequest request(address);
    request.setRawHeader("User-Agent", get_application_title().toUtf8());
    request.setRawHeader("Accept", "*/*");
    // Qt treats these empty values as absent and sends its own.
    request.setRawHeader("Accept-Encoding", "");
    request.setRawHeader("Accept-Language", "");
    request.setRawHeader("Connection", "");
    QNetworkReply* reply = manager->get(request);
    // Recording the request after starting it works because the reply signals from the event loop,
    // once Get has returned.
    Store(reply, manager, url, onData, onError, timeoutMs);
    return true;
}

bool RemoteData::Post(QString const& url, QHttpMultiPart* form, DataCallback const& onData,
                      ErrorCallback const& onError, int timeoutMs)
{
    const QUrl address = MakeUrl(url);
    if (!address.isValid()) {
        if (form != nullptr)
            form->deleteLater();
        return false;
    }
    QNetworkAccessManager* manager = CreateManager();
    QNetworkReply* reply = manager->post(QNetworkRequest(address), form);
    // The form is read while the request is being sent, so it must live as long as the reply; as
    // its child it is deleted with it.
    if (form != nullptr)
        form->setParent(reply);
    Store(reply, manager, url, onData, onError, timeoutMs);
    return true;
}

QTimer* RemoteData::SetupTimeout(QNetworkReply* pReply, int timeoutMs)
{
    auto* timer = new QTimer(pReply);
    timer->setObjectName(QStringLiteral("RemoteData::timeout"));
    timer->setInterval(timeoutMs < 1 ? mDefaultTimeoutMs : timeoutMs);
    // Once it has fired, a single-shot timer is inactive, which is how OnReplyFinished recognises
    // a time-out.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &RemoteData::OnReplyTimeout);
    // Progress in either direction restarts the timer. With 10000 ms, a transfer lasting a minute
    // survives as long as no gap between signals reaches ten seconds.
    connect(pReply, &QNetworkReply::downloadProgress, this, &RemoteData::OnReplyDownloadProgress);
    connect(pReply, &QNetworkReply::uploadProgress, this, &RemoteData::OnReplyProgress);
    connect(pReply, &QNetworkReply::errorOccurred, this, &RemoteData::OnError);
    connect(pReply, &QNetworkReply::sslErrors, this, &RemoteData::OnSslErrors);
    timer->start();
    return timer;
}

void RemoteData::OnReplyProgress(qlonglong /*bytesReceived*/, qlonglong /*bytesTotal*/)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    auto it = mRequests.find(reply);
    if (it != mRequests.end())
        it->second.mpTimer->start();
}

void RemoteData::OnReplyDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (mRequests.find(reply) == mRequests.end())
        return;
    // Counted after the network layer has inflated the body. Aborting finishes the reply
    // with the cancel code at once.
    if (bytesReceived > mReplyCap || bytesTotal > mReplyCap) {
        // An announced length above the cap ends the transfer early; when the length is unknown,
        // bytesTotal is -1 and only the bytes received count. The abort runs OnReplyFinished, so
        // the record is gone before the return.
        reply->abort();
        return;
    }
    // A plain call leaves sender() unchanged, so OnReplyProgress still finds the reply.
    OnReplyProgress(bytesReceived, bytesTotal);
}

void RemoteData::OnReplyTimeout()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    for (auto const& entry : mRequests) {
        if (entry.second.mpTimer == timer) {
            // OnReplyFinished erases this entry and its callback may rehash the table, so the key
            // is copied and the loop is left right after the call.
            QNetworkReply* reply = entry.first;
            OnReplyFinished(reply);
            return;
        }
    }
}

void RemoteData::OnReplyFinished(QNetworkReply* pReply)
{
    auto it = mRequests.find(pReply);
    if (it == mRequests.end())
        return;

    int code = pReply->error();
    int status = 0;
    if (code == QNetworkReply::NoError) {
        // Read only when Qt reports no error. An unfollowed 302 reaches the error callback as code
        // 0, status 302, whereas a 404 arrives as ContentNotFoundError with status 0.
        status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status <= 299)
            status = 0;
    } else {
        code = static_cast<int>(pReply->error());
    }
    QTimer* timer = it->second.mpTimer;
    // An inactive timer has fired, and the time-out code then replaces any other. An active one is
    // stopped before the callback, which might run an event loop of its own.
    if (!timer->isActive())
        code = QNetworkReply::TimeoutError;
    else
        timer->stop();

    QByteArray body;
    if (code == 0 && status == 0) {
        // Tested again because progress signals need not have reported the final size; the code
        // matches that of an aborted reply.
        if (pReply->bytesAvailable() > mReplyCap)
            code = QNetworkReply::OperationCanceledError;
        else
            body = pReply->readAll();
    }

    // The callbacks may start requests and rehash the table: call copies, then look the
    // record up again.
    if (code != 0 || status != 0) {
        const ErrorCallback onError = it->second.mErrorCallback;
        onError(code, status);
    } else {
        // The record stays in the table during the callback, so GetPendingCount still includes
        // this request.
        const DataCallback onData = it->second.mDataCallback;
        onData(body);
    }

    it = mRequests.find(pReply);
    if (it == mRequests.end())
        return;
    QNetworkAccessManager* manager = it->second.mpManager;
    mRequests.erase(it);
    // A timed-out reply still runs: stop it now (its own finished signal finds no record).
    if (pReply->isRunning())
        pReply->abort();
    // Deletion is deferred because this slot can be running inside a signal of the manager or of
    // the reply's timer.
    pReply->deleteLater();
    manager->deleteLater();
}

// Since ignoreSslErrors() is not called, Qt fails the request, which then ends in OnReplyFinished
// with an error code.
void RemoteData::OnSslErrors(QList<QSslError> /*errors*/) {}

// The finished signal follows an error, and OnReplyFinished takes the code from the reply;
// reporting here as well would call the error callback twice.
void RemoteData::OnError(QNetworkReply::NetworkError /*code*/) {}
