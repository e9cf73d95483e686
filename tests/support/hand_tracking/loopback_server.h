#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWebSocketServer>

#include <functional>
#include <vector>

class QWebSocket;

namespace vz_test {

// A stand-in for the hand-tracking service: a websocket server on a loopback port the system
// picks, recording what its clients send and how they close.
class LoopbackTrackingServer : public QObject
{
    Q_OBJECT

public:
    LoopbackTrackingServer();
    ~LoopbackTrackingServer() override;

    // The address a client is pointed at (through VZ_HAND_TRACKING_URL).
    QUrl Url() const;
    // Sends one text message to the newest client.
    void Send(QString const& message);
    // Ends the newest client's connection from the server side.
    void Drop();

    int Handshakes() const { return mHandshakes; }
    QStringList const& Messages() const { return mMessages; }
    // Close codes the clients sent, in order of their disconnection.
    std::vector<int> const& CloseCodes() const { return mCloseCodes; }
    QWebSocket* Client() const { return mpClient; }

private:
    QWebSocketServer mServer;
    QWebSocket* mpClient = nullptr;
    int mHandshakes = 0;
    QStringList mMessages;
    std::vector<int> mCloseCodes;
};

// Runs the event loop until the condition holds or the tests' cap (WAIT_CAP_MS) passed; returns the
// condition.
bool wait_until(std::function<bool()> const& condition);
// Runs the event loop for a while, for checks that something does not happen.
void settle(int milliseconds = 300);

} // namespace vz_test
