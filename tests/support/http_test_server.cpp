/*
 * Serves scripted HTTP answers over plain TCP sockets inside the caller's event loop. Bytes from a
 * connection are gathered until a whole request is there; it is then parsed, recorded and answered
 * according to the script for its path. Listening has to succeed before the port or base URL means
 * anything, and scripts must be set before the request comes in. The waiting functions at the end
 * run the loop that all of this depends on. Gzip bodies are made with zlib, and multipart forms
 * are split by hand.
 */
#include "support/http_test_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <memory>

namespace vz_test {

namespace {

QByteArray reason(int status)
{
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Builds the status line and headers up to the blank line. A negative length leaves Content-Length
// out, so the client can only tell the end of the body by the connection closing.
QByteArray head(int status, QList<QPair<QByteArray, QByteArray>> const& headers, qint64 length)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
    for (auto const& h : headers)
        text += h.first + ": " + h.second + "\r\n";
    if (length >= 0)
        text += "Content-Length: " + QByteArray::number(length) + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

// Returns the first quoted value that follows the key, or a null array when there is none.
// Unquoted values do not match.
QByteArray header_param(QByteArray const& value, QByteArray const& key)
{
    const QRegularExpression re(QString::fromLatin1(key) + "=\"([^\"]*)\"");
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(value));
    return m.hasMatch() ? m.captured(1).toUtf8() : QByteArray();
}

QByteArray bomb_body(qint64 bytes)
{
    // Zeros compress about a thousandfold; made once per size, before any client waits.
    static QMap<qint64, QByteArray> cache;
    if (!cache.contains(bytes)) {
        z_stream z{};
        // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of
        // its own.
        deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        const QByteArray zeros(1 << 20, '\0');
        QByteArray out;
        QByteArray chunk(1 << 16, '\0');
        // Feeds the same 1 MiB block of zeros again and again, so the full size is never held in
        // memory. For 2.5 MiB it makes two full rounds and a last one of 0.5 MiB, which alone
        // passes Z_FINISH.
        for (qint64 left = bytes; left > 0; left -= zeros.size()) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            z.avail_in = uInt(qMin<qint64>(left, zeros.size()));
            int const flush = left <= zeros.size() ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = reinterpret_cast<Bytef*>(chunk.data());
                z.avail_out = uInt(chunk.size());
                deflate(&z, flush);
                // Keeps only the bytes deflate wrote. A chunk filled to the end may mean more
                // output is waiting, so the loop calls again until some room is left over.
                out.append(chunk.constData(), chunk.size() - int(z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        cache[bytes] = out;
    }
    return cache[bytes];
}

} // namespace

// Names compare without regard to case, and the first of several equal headers wins.
QByteArray HttpRecord::Header(QByteArray const& name) const
{
    for (auto const& h : headers)
        if (h.first.toLower() == name.toLower())
            return h.second;
    return QByteArray();
}

// A part that is present but empty comes back as an empty, non-null array, so isNull() tells it
// from a missing part.
QByteArray HttpRecord::Part(QByteArray const& name) const
{
    for (FormPart const& p : parts)
        if (p.name == name)
            return p.body.isNull() ? QByteArray("") : p.body;
    return QByteArray();
}

HttpTestServer::HttpTestServer()
    : mpServer(new QTcpServer(this))
{
    connect(mpServer, &QTcpServer::newConnection, this, &HttpTestServer::OnNewConnection);
}

HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::Listen()
{
    return mpServer->listen(QHostAddress::LocalHost, 0);
}

int HttpTestServer::Port() const
{
    return mpServer->serverPort();
}

QString HttpTestServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(Port());
}

void HttpTestServer::SetScript(QByteArray const& path, HttpScript const& script)
{
    // Called only to fill the cache; the result is dropped here and looked up again when the
    // request is answered.
    if (script.mode == HttpScript::Mode::GzipBomb)
        bomb_body(script.bombBytes);
    mScripts[path] = script;
}

// Forgets scripts and records only. Open connections and the accepted and closed counts carry on,
// so compare those counts with values taken earlier.
void HttpTestServer::Clear()
{
    mScripts.clear();
    mRecords.clear();
}

int HttpTestServer::RecordCount(QByteArray const& path) const
{
    int n = 0;
    for (HttpRecord const& r : mRecords)
        n += r.path == path ? 1 : 0;
    return n;
}

// Counts entries that are added once a request has been read in full and removed when its socket
// disconnects.
int HttpTestServer::OpenCount(QByteArray const& path) const
{
    int n = 0;
    for (QByteArray const& open : mOpenPaths)
        n += open == path ? 1 : 0;
    return n;
}

void HttpTestServer::OnNewConnection()
{
    while (QTcpSocket* socket = mpServer->nextPendingConnection()) {
        ++mAccepted;
        socket->setParent(this);
        mPending[socket] = QByteArray();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // Runs whichever side ends the connection, so answers that close it themselves are counted
        // too.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++mClosed;
            mPending.remove(socket);
            mOpenPaths.remove(socket);
            socket->deleteLater();
        });
    }
}

// May run several times for one request, as TCP can split it anywhere. Each call adds to the
// socket's buffer and returns early until the headers and the announced body are complete.
void HttpTestServer::OnReadyRead(QTcpSocket* socket)
{
    if (!mPending.contains(socket))
        return;
    QByteArray& buffer = mPending[socket];
    buffer += socket->readAll();
    int const end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    HttpRecord record;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes off.
    QList<QByteArray> const lines = buffer.left(end).split('\n');
    QList<QByteArray> const first = lines.value(0).trimmed().split(' ');
    record.method = first.value(0);
    record.path = first.value(1);
    qint64 length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        int const colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        record.headers.append(qMakePair(name, value));
        if (name.toLower() == "content-length")
            length = value.toLongLong();
    }
    // The 4 is the blank line's CRLF CRLF. With headers ending at 100 and a Content-Length of 20,
    // it waits for 124 bytes. Without that header the length is 0 and the request ends at the
    // blank line.
    if (buffer.size() < end + 4 + length)
        return;
    record.raw = buffer.left(int(end + 4 + length));
    record.body = buffer.mid(end + 4, int(length));
    const QByteArray contentType = record.Header("Content-Type");
    if (contentType.startsWith("multipart/form-data"))
        record.parts = ParseMultipart(contentType, record.body);
    // Scripts and counts go by the bare path; the query survives only in the raw bytes.
    int const query = record.path.indexOf('?');
    if (query >= 0)
        record.path = record.path.left(query);
    mPending[socket] = QByteArray(); // one request per connection
    mRecords.append(record);
    // Entered before answering: if the answer's close ran the disconnect handler first, an entry
    // made afterwards would stay behind.
    mOpenPaths[socket] = record.path;
    Answer(socket, record);
}

void HttpTestServer::Answer(QTcpSocket* socket, HttpRecord const& record)
{
    if (!mScripts.contains(record.path)) {
        socket->write(head(404, {}, 9) + "not found");
        socket->disconnectFromHost();
        return;
    }
    // A copy, because timers and lambdas below use it after this call returns, when the script may
    // have been replaced or cleared.
    const HttpScript script = mScripts[record.path];
    // Becomes null once the socket is deleted, so a late callback can tell that the client has
    // gone.
    QPointer<QTcpSocket> guard(socket);
    switch (script.mode) {
        case HttpScript::Mode::Answer:
            socket->write(head(script.status, script.headers, script.body.size()) + script.body);
            socket->disconnectFromHost();
            break;
        case HttpScript::Mode::Stall:
            // With a negative delay nothing is ever sent, and the connection stays open until the
            // client ends it.
            if (script.stallMs >= 0) {
                QTimer::singleShot(script.stallMs, this, [guard, script] {
                    if (guard) {
                        guard->write(head(script.status, script.headers, script.body.size()) + script.body);
                        guard->disconnectFromHost();
                    }
                });
            }
            break;
        case HttpScript::Mode::Trickle: {
            // Announces the full total, by default 100 × 20 = 2000 bytes, which at 50 ms a chunk
            // takes about a second.
            socket->write(head(200, script.headers, qint64(script.trickleBytes) * script.trickleChunks));
            // As a child of the socket the timer dies with it, so no tick can reach a deleted
            // socket.
            auto* timer = new QTimer(socket);
            // Shared and on the heap, since the count must outlive this call and last from tick to
            // tick.
            auto sent = std::make_shared<int>(0);
            connect(timer, &QTimer::timeout, socket, [socket, timer, sent, script] {
                socket->write(QByteArray(script.trickleBytes, 't'));
                if (++*sent == script.trickleChunks) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(script.trickleIntervalMs);
            break;
        }
        case HttpScript::Mode::Truncate:
            // A body of 24 bytes is announced as 1024, so the connection closes 1000 bytes short.
            socket->write(head(200, script.headers, script.body.size() + 1000) + script.body);
            socket->flush();
            socket->disconnectFromHost();
            break;
        case HttpScript::Mode::Flood: {
            // Announces 1 TiB, or no length at all.
            socket->write(head(200, script.headers, script.announceLength ? qint64(1) << 40 : -1));
            // Adds 256 KiB only while less than 1 MiB is waiting to go out, which keeps the buffer
            // below 1.25 MiB however slowly the client reads.
            auto feed = [guard] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState &&
                    guard->bytesToWrite() < (1 << 20))
                    guard->write(QByteArray(256 * 1024, '\0'));
            };
            // Each write that goes out triggers the next; the direct call below starts the chain.
            connect(socket, &QTcpSocket::bytesWritten, socket, feed);
            feed();
            break;
        }
        case HttpScript::Mode::GzipBomb: {
            const QByteArray body = bomb_body(script.bombBytes);
            QList<QPair<QByteArray, QByteArray>> headers = script.headers;
            // Content-Length has to be the compressed size, as that is what travels.
            headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
            socket->write(head(200, headers, body.size()) + body);
            socket->disconnectFromHost();
            break;
        }
        case HttpScript::Mode::Garbage:
            socket->write("\x01\x02 no http here \xff\xfe\r\n\r\n" + script.body);
            socket->disconnectFromHost();
            break;
    }
}

QByteArray HttpTestServer::Gzip(QByteArray const& data)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single Z_FINISH call can write everything; the
    // array is then cut to what was written.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// Walks from delimiter to delimiter. With boundary B and one part holding "hi" under the 40-byte
// line Content-Disposition: form-data; name="a", the headers start at 5 and end at 45, the body
// starts at 49 and the next delimiter's CRLF is at 51, which leaves 51 - 45 - 4 = 2 bytes.
QList<FormPart> HttpTestServer::ParseMultipart(QByteArray const& contentType, QByteArray const& body)
{
    QList<FormPart> parts;
    QByteArray boundary;
    int const at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after the delimiter mark the end of the form.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        int const headEnd = body.indexOf("\r\n\r\n", pos);
        // The CRLF before a delimiter belongs to the delimiter, so searching for both keeps it out
        // of the part's body.
        int const next = body.indexOf("\r\n" + delimiter, pos);
        // A part without a blank line or a following delimiter is dropped, and the parts before it
        // are still returned.
        if (headEnd < 0 || next < 0)
            break;
        FormPart part;
        for (QByteArray const& line : body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            int const colon = l.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.disposition = value;
                part.name = header_param(value, "name");
                part.fileName = header_param(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Skips the CRLF so that pos is at the delimiter again, as the loop expects.
        pos = next + 2;
    }
    return parts;
}

bool wait_until(std::function<bool()> const& condition, int maxMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > maxMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents does not carry out deferred deletes, so sockets passed to deleteLater
        // would otherwise linger.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// Makes at least one pass, even for zero milliseconds.
void drain_events(int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    } while (clock.elapsed() < ms);
}

} // namespace vz_test
