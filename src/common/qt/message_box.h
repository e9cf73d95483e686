#pragma once

// Modal message boxes captioned with the application title. The header pulls in no
// QtWidgets header; the boxes themselves live in message_box.cpp.

#include <QString>

#include <exception>
#include <functional>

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

// "Not enough memory" for std::bad_alloc, else what() read as UTF-8.
QString exception_message(std::exception const& e);

// "<text>\n\nError: <cause>", filled in one pass so that a "%1" inside the caller's text
// stays as it is.
QString error_message_text(std::exception const& e, QString const& text);
// The same with the cause as text; the text alone when the cause is empty.
QString error_message_text(QString const& cause, QString const& text);

// show_critical_message of error_message_text.
void show_error_message(std::exception const& e, QString const& text);
