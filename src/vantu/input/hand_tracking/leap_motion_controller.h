#pragma once

#include "vantu/input/hand_tracking/leap_frame.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QKeyEvent;
class QWebSocket;
class QWidget;

// The hand-tracking service's address: the environment variable VZ_HAND_TRACKING_URL when set,
// else the service's local websocket.
QUrl hand_tracking_url();

// Client of the local hand-tracking service. For every tracking message it keeps the frame,
// moves the cursor to the frontmost finger or tool and, by the settings, presses and releases
// the left button on the widget under the cursor: from the number of pointables in view
// (gesture mode, "leap/mouse_press" "1") or from the Shift key (key mode, "0").
//
// Everything runs on the GUI thread. Messages larger than MAX_MESSAGE_BYTES end the connection
// (close code 1009). A failed or lost connection is not retried until "leap/enabled" is switched
// off and on. The heartbeat timer exists but is never started: the service needs no heartbeat.
class LeapMotionController : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MAX_MESSAGE_BYTES = 1024 * 1024;

    // The owner (not owned) is the Qt parent too; its screen is the cursor's screen. Reads the
    // settings, and so connects at once when hand tracking is on.
    explicit LeapMotionController(QWidget* owner);
    ~LeapMotionController() override;

    // Reads the "leap" settings; connects or disconnects when "enabled" changed.
    void LoadSettings();
    void Connect();
    // Closes with code 1000 and removes the wiring; a held gesture press is released.
    void Disconnect();
    // The main window's key hooks: true when the key made (or tried) a synthesised press or
    // release, and the window then skips its own handling of the key.
    bool OnKeyPress(QKeyEvent* event);
    bool OnKeyRelease(QKeyEvent* event);

    Leap::Frame const& GetFrame() const { return mFrame; }
    bool IsEnabled() const { return mEnabled; }
    bool IsPressed() const { return mPressed; }
    int GetMousePressMode() const { return mMousePressMode; }
    QWebSocket* GetSocket() const { return mpSocket; }

signals:
    void FrameReceived(Leap::Frame const& frame);

public slots:
    void SimulateMousePress(EventOrigin::Enum origin);
    void SimulateMouseRelease(EventOrigin::Enum origin);
    void SimulateMouseMove(int x, int y);
    void SimulateMouseMove(Leap::Vector pos);

private slots:
    void OnConnected();
    void OnDisconnected();
    void Heartbeat();
    void OnFrame(QString const& s, bool isLastFrame);
    void OnMessage(QString const& s);
    void OnStateChanged(QAbstractSocket::SocketState state);
    void OnError(QAbstractSocket::SocketError error);

private:
    bool KeyHookApplies(QKeyEvent* event) const;

    QWidget* mpOwner;
    QWebSocket* mpSocket; // Qt child
    QTimer mHeartbeatTimer;
    bool mPressed = false;
    // Guarded: the widget may be destroyed (a closed dialog) before the release.
    QPointer<QWidget> mpPressTarget;
    Leap::Frame mFrame;
    EventOrigin::Enum mPressOrigin = EventOrigin::GESTURE;
    int mMousePressMode = 0;
    bool mEnabled = false;
};
