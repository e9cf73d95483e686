/*
 * Accepts websocket clients on a loopback port and logs their messages and close codes, with
 * everything driven by the test's own event loop. A new connection becomes the current client, the
 * one that sending and dropping act on, while older ones stay connected and are still recorded.
 * Nothing arrives unless events are processed, which the two waiting functions at the end do.
 */
#include "loopback_server.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QWebSocket>

namespace vz_test {

LoopbackTrackingServer::LoopbackTrackingServer()
    : mServer(QStringLiteral("loopback tracking"), QWebSocketServer::NonSecureMode)
{
    mServer.listen(QHostAddress::LocalHost, 0);
    connect(&mServer, &QWebSocketServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QWebSocket* socket = mServer.nextPendingConnection()) {
            // The destructor finds the sockets through this parent.
            socket->setParent(this);
            ++mHandshakes;
            mpClient = socket;
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this](QString const& m) { mMessages << m; });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                mCloseCodes.push_back(static_cast<int>(socket->closeCode()));
                // An older client that leaves must not clear the pointer to a newer one.
                if (mpClient == socket)
                    mpClient = nullptr;
                // The socket is still emitting its signal here, so it cannot be deleted on the
                // spot.
                socket->deleteLater();
            });
        }
    });
}

LoopbackTrackingServer::~LoopbackTrackingServer()
{
    // The sockets report their end while they are destroyed; nothing here may hear it then.
    disconnect(&mServer, nullptr, this, nullptr);
    for (QWebSocket* socket : findChildren<QWebSocket*>()) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
    mServer.close();
}

QUrl LoopbackTrackingServer::Url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/v2.json").arg(mServer.serverPort()));
}

void LoopbackTrackingServer::Send(QString const& message)
{
    if (mpClient)
        mpClient->sendTextMessage(message);
}

void LoopbackTrackingServer::Drop()
{
    if (mpClient)
        mpClient->abort();
}

// The condition is tested before the clock, so one that already holds returns true without running
// any events.
bool wait_until(std::function<bool()> const& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > WAIT_CAP_MS)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace vz_test
