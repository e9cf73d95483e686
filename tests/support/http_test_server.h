#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 (port 0) that runs in the test's own event loop.
// Each path answers as its script says: status and body, stall, trickle, truncate, flood,
// gzip bomb, garbage or a redirect. Every request is recorded raw and, for multipart forms,
// split into its parts.

#include "support/test_env.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace vz_test {

struct HttpScript
{
    enum class Mode
    {
        Answer,   // status, headers and body at once
        Stall,    // read the request, then stay silent (answer after stallMs when >= 0)
        Trickle,  // trickleChunks chunks of trickleBytes, one every trickleIntervalMs
        Truncate, // announce more than the body, send the body, close
        Flood,    // 200 without a length, endless zeros until the client goes
        GzipBomb, // gzip-encoded zeros that inflate to bombBytes
        Garbage,  // bytes that are no HTTP answer, then close
    };
    Mode mode = Mode::Answer;
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers (Location, Content-Type ...)
    int stallMs = -1;
    int trickleBytes = 100;
    int trickleIntervalMs = 50;
    int trickleChunks = 20;
    qint64 bombBytes = qint64(256) * 1024 * 1024;
    bool announceLength = true; // Flood: false sends no Content-Length
};

struct FormPart
{
    QByteArray disposition; // the whole Content-Disposition value
    QByteArray contentType;
    QByteArray name;
    QByteArray fileName;
    QByteArray body;
};

struct HttpRecord
{
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray raw;
    QList<FormPart> parts; // multipart/form-data bodies only

    QByteArray Header(QByteArray const& name) const;
    // The body of the named part (a null array when absent).
    QByteArray Part(QByteArray const& name) const;
};

class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    HttpTestServer();
    ~HttpTestServer() override;

    bool Listen();
    int Port() const;
    QString BaseUrl() const; // "http://127.0.0.1:<port>"

    // Scripts by path (without the query); unscripted paths answer 404.
    void SetScript(QByteArray const& path, HttpScript const& script);
    void Clear();

    QList<HttpRecord> const& Records() const { return mRecords; }
    int RecordCount(QByteArray const& path) const;
    // Connections accepted, and those the client has closed since.
    int Accepted() const { return mAccepted; }
    int Closed() const { return mClosed; }
    // Requests for the path whose connection the client has not closed yet.
    int OpenCount(QByteArray const& path) const;

    static QList<FormPart> ParseMultipart(QByteArray const& contentType, QByteArray const& body);
    static QByteArray Gzip(QByteArray const& data);

private:
    struct Connection;
    void OnNewConnection();
    void OnReadyRead(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, HttpRecord const& record);

    QTcpServer* mpServer;
    QMap<QByteArray, HttpScript> mScripts;
    QList<HttpRecord> mRecords;
    QMap<QTcpSocket*, QByteArray> mPending;
    QMap<QTcpSocket*, QByteArray> mOpenPaths; // the path each open connection asked for
    int mAccepted = 0;
    int mClosed = 0;
};

// Runs the event loop until the condition holds or maxMs passed (a watchdog, not a
// measurement); returns the condition.
bool wait_until(std::function<bool()> const& condition, int maxMs = WAIT_CAP_MS);
// Runs the event loop for ms (lets late callbacks surface), including deferred deletes.
void drain_events(int ms = 50);

} // namespace vz_test
