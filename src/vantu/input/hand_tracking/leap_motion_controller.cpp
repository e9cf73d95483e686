/*
 * Feeds hand-tracking frames from a websocket into the application as cursor moves and synthesised
 * left-button events. LoadSettings opens or closes the connection; after that, OnFrame parses
 * incoming text, moves the cursor and, in gesture mode, presses or releases. In key mode the Shift
 * hooks do the pressing instead, using the last frame only to see whether a pointable is in view.
 * Both routes share one press state, and the recorded origin keeps one route from ending the
 * other's press.
 */
#include "vantu/input/hand_tracking/leap_motion_controller.h"

#include "common/qt/numeric.h"
#include "common/qt/settings.h"
#include "vantu/input/hand_tracking/leap_frame_reader.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWebSocket>
#include <QWidget>

#include <cmath>

// A variable that is set but empty counts as unset and gives the default address.
QUrl hand_tracking_url()
{
    QString const overridden = qEnvironmentVariable("VZ_HAND_TRACKING_URL");
    return QUrl(overridden.isEmpty() ? QStringLiteral("ws://127.0.0.1:6437/v2.json") : overridden);
}

// The size limits have to be in place before LoadSettings, which may open the socket at once.
LeapMotionController::LeapMotionController(QWidget* owner)
    : QObject(owner)
    , mpOwner(owner)
    , mpSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    mpSocket->setMaxAllowedIncomingMessageSize(MAX_MESSAGE_BYTES);
    mpSocket->setMaxAllowedIncomingFrameSize(MAX_MESSAGE_BYTES);
    LoadSettings();
}

LeapMotionController::~LeapMotionController() = default;

// The press mode is refreshed on every call, even when the connection stays as it is. A missing
// "enabled" reads as false, and any "mouse_press" other than "1" selects key mode.
void LeapMotionController::LoadSettings()
{
    Settings settings;
    settings.beginGroup(QStringLiteral("leap"));
    bool const enabled = settings.value(QStringLiteral("enabled")).toBool();
    mMousePressMode = settings.value(QStringLiteral("mouse_press")) == QVariant(QStringLiteral("1")) ? 1 : 0;
    settings.endGroup();
    // Connecting again while already enabled would add a second set of signal connections, and
    // each frame would then be handled twice.
    if (enabled == mEnabled)
        return;
    mEnabled = enabled;
    if (enabled)
        Connect();
    else
        Disconnect();
}

// Signals are wired before open so that no state change or error from the attempt is missed. Calls
// must alternate with Disconnect, which removes this wiring.
void LeapMotionController::Connect()
{
    connect(mpSocket, &QWebSocket::connected, this, &LeapMotionController::OnConnected);
    connect(mpSocket, &QWebSocket::disconnected, this, &LeapMotionController::OnDisconnected);
    connect(mpSocket, &QWebSocket::textFrameReceived, this, &LeapMotionController::OnFrame);
    connect(mpSocket, &QWebSocket::textMessageReceived, this, &LeapMotionController::OnMessage);
    connect(mpSocket, &QWebSocket::stateChanged, this, &LeapMotionController::OnStateChanged);
    connect(mpSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &LeapMotionController::OnError);
    connect(&mHeartbeatTimer, &QTimer::timeout, this, &LeapMotionController::Heartbeat);
    mpSocket->open(hand_tracking_url());
}

// Once the wiring is removed, a later disconnected signal no longer reaches OnDisconnected, so the
// timer stop and the release are done here as well. A press held by Shift is left alone, because
// its origin differs; OnKeyRelease can still end it while hand tracking is off.
void LeapMotionController::Disconnect()
{
    mpSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    disconnect(&mHeartbeatTimer, nullptr, this, nullptr);
    disconnect(mpSocket, nullptr, this, nullptr);
    mHeartbeatTimer.stop();
    // Without frames nothing would ever release it, and every real mouse move would paint.
    SimulateMouseRelease(EventOrigin::GESTURE);
}

void LeapMotionController::OnConnected()
{
    mpSocket->sendTextMessage(QStringLiteral("{\"enableGestures\": true}"));
}

void LeapMotionController::OnDisconnected()
{
    mHeartbeatTimer.stop();
    SimulateMouseRelease(EventOrigin::GESTURE);
}

void LeapMotionController::Heartbeat()
{
    mpSocket->sendTextMessage(QStringLiteral("{\"heartbeat\": true}"));
}

void LeapMotionController::OnMessage(QString const& /*s*/) {}

void LeapMotionController::OnStateChanged(QAbstractSocket::SocketState /*state*/) {}

void LeapMotionController::OnError(QAbstractSocket::SocketError /*error*/) {}

void LeapMotionController::OnFrame(QString const& s, bool /*isLastFrame*/)
{
    // Clearing first means an unreadable message leaves an empty frame behind. The Shift hook then
    // starts no press, and the cursor, the press state and the listeners are untouched.
    mFrame.Clear();
    std::optional<Leap::Frame> frame = read_leap_frame(s.toUtf8());
    if (!frame)
        return;
    mFrame = std::move(*frame);
    if (!mFrame.pointables.empty()) {
        // The index is valid here: the reader sets cursorPointable as soon as it stores a first
        // pointable.
        Leap::Pointable const& cursor = mFrame.pointables[static_cast<std::size_t>(mFrame.cursorPointable)];
        SimulateMouseMove(NormalizeByInteractionBox(mFrame, cursor.stabilizedTipPosition));
    }
    // The cursor has already moved, so a press lands at the new position. Pointable counts of 2,
    // 2, 1 give a press, nothing (already pressed), then a release. While Shift is the only
    // modifier held, the release is put off to a later frame, so the drag continues with a single
    // pointable.
    if (mMousePressMode == 1) {
        if (mFrame.pointables.size() > 1)
            SimulateMousePress(EventOrigin::GESTURE);
        else if (mPressed && QGuiApplication::queryKeyboardModifiers() != Qt::ShiftModifier)
            SimulateMouseRelease(EventOrigin::GESTURE);
    }
    emit FrameReceived(mFrame);
}

void LeapMotionController::SimulateMouseMove(int x, int y)
{
    QCursor::setPos(x, y);
}

// Scales a box position to pixels: (0.75, 0.25) on a 1920 by 1080 screen gives (1440, 270). The z
// value is not used.
void LeapMotionController::SimulateMouseMove(Leap::Vector pos)
{
    QScreen* screen = mpOwner ? mpOwner->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect const geometry = screen->geometry();
    float const x = static_cast<float>(geometry.width()) * pos.x;
    float const y = static_cast<float>(geometry.height()) * pos.y;
    // A box of size 0 or absurd coordinates: no usable position.
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    SimulateMouseMove(to_int_truncated(x), to_int_truncated(y));
}

// At most one press is held at a time, whichever origin made it. When no widget of this
// application is under the cursor, mPressed stays false, so gesture mode tries again with the next
// frame.
void LeapMotionController::SimulateMousePress(EventOrigin::Enum origin)
{
    if (mPressed)
        return;
    QPoint const global = QCursor::pos();
    QWidget* target = QApplication::widgetAt(global);
    mpPressTarget = target;
    if (!target)
        return;
    QPointF const local = target->mapFromGlobal(global);
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(global), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    mPressed = true;
    mPressOrigin = origin;
}

// The release goes to the widget that got the press, even if the cursor has since left it; the
// local position may then lie outside that widget.
void LeapMotionController::SimulateMouseRelease(EventOrigin::Enum origin)
{
    if (!mPressed || origin != mPressOrigin)
        return;
    // State is cleared before the event is sent, so a handler that leads back here finds nothing
    // held and cannot cause a second release.
    mPressed = false;
    QPointer<QWidget> const target = mpPressTarget;
    mpPressTarget = nullptr;
    // A target that is gone only clears the state.
    if (!target)
        return;
    QPoint const global = QCursor::pos();
    QMouseEvent release(QEvent::MouseButtonRelease, target->mapFromGlobal(global), QPointF(global),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target.data(), &release);
}

// Autorepeat is excluded so that holding Shift counts as one press, and a left button already down
// on the real mouse keeps the hook out of the way.
bool LeapMotionController::KeyHookApplies(QKeyEvent* event) const
{
    return mEnabled && mMousePressMode == 0 && event->key() == Qt::Key_Shift && !mFrame.pointables.empty() &&
           !event->isAutoRepeat() && !(QGuiApplication::mouseButtons() & Qt::LeftButton);
}

bool LeapMotionController::OnKeyPress(QKeyEvent* event)
{
    if (!KeyHookApplies(event))
        return false;
    SimulateMousePress(EventOrigin::SHIFT_KEY);
    return true;
}

bool LeapMotionController::OnKeyRelease(QKeyEvent* event)
{
    // A held Shift press is always ended by the Shift release, whatever the last frame held:
    // the pointable condition guards only the press.
    bool const heldByShift = mPressed && mPressOrigin == EventOrigin::SHIFT_KEY &&
                             event->key() == Qt::Key_Shift && !event->isAutoRepeat();
    // With no Shift press held, the key is still consumed when the hook applies, matching a key
    // press that was consumed but found no widget. The release call then does nothing.
    if (!heldByShift && !KeyHookApplies(event))
        return false;
    SimulateMouseRelease(EventOrigin::SHIFT_KEY);
    return true;
}
