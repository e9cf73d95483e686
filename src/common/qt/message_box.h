#pragma once

// Modal message boxes captioned with the application title. The header pulls in no
// QtWidgets header; the boxes themselves live in message_box.cpp.

#include <QString>

#include <exception>
#include <functional>
#include <vector>

class QWidget;

// A non-null widget becomes the parent of every later message box and is returned; null
// only returns the current parent. The parent is watched: once it is destroyed the boxes
// have no parent again.
QWidget* message_box_parent(QWidget* widget);
QWidget* message_box_parent();

// Every box of the show_* functions passes through the message sink. The default sink
// shows the modal box; tests install their own to read what would be shown instead.
struct MessageKind
{
    enum Enum
    {
        CRITICAL = 0,
        INFORMATION = 1,
        WARNING = 2,
    };
};
using MessageSink = std::function<void(MessageKind::Enum kind, QString const& text)>;

// Installs a sink (an empty one restores the modal boxes) and returns the one it replaces
// (empty for the modal boxes).
MessageSink set_message_sink(MessageSink sink);

void show_critical_message(QString const& text);
void show_information_message(QString const& text);
void show_warning_message(QString const& text);
void show_message(MessageKind::Enum kind, QString const& text);

// A box asked for while a hold lives.
struct HeldMessage
{
    MessageKind::Enum kind = MessageKind::CRITICAL;
    QString text;
};

// While a hold lives, the boxes asked for are kept in it, in order, instead of shown: a box
// opened at the wrong moment (inside a paint event, over a picture not yet drawn, or for a
// failure another box reports) waits, or is dropped. Holds nest; the innermost one takes the
// boxes. GUI thread only.
class MessageHold
{
public:
    MessageHold();
    // What it still holds goes on as at Release.
    ~MessageHold();
    MessageHold(MessageHold const&) = delete;
    MessageHold& operator=(MessageHold const&) = delete;

    // The boxes held so far, no longer held.
    std::vector<HeldMessage> Take();
    // Forgets them.
    void Drop();
    // Hands them to the hold around this one, or shows them when there is none.
    void Release();

private:
    friend void show_message(MessageKind::Enum kind, QString const& text);

    MessageHold* mpOuter;
    std::vector<HeldMessage> mMessages;
};

// Shows it now, past any hold: a held box whose moment has come.
void show_message_now(HeldMessage const& message);

// "Not enough memory" for std::bad_alloc, else what() read as UTF-8.
QString exception_message(std::exception const& e);

// "<text>\n\nError: <cause>", filled in one pass so that a "%1" inside the caller's text
// stays as it is.
QString error_message_text(std::exception const& e, QString const& text);
// The same with the cause as text; the text alone when the cause is empty.
QString error_message_text(QString const& cause, QString const& text);

// show_critical_message of error_message_text.
void show_error_message(std::exception const& e, QString const& text);
