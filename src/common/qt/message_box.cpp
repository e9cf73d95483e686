/*
 * Routes a message either into the innermost living MessageHold or on to show_message_now, which
 * hands it to the installed sink or opens a modal box. Holds form a chain through mpOuter with
 * innermost_hold as its head, and a released message climbs that chain one hold at a time until it
 * is shown. The parent widget, the sink and the head of the chain are function-local statics, used
 * without locking.
 */
#include "common/qt/message_box.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <new>
#include <utility>

#include "common/qt/identity.h"

namespace {

QPointer<QWidget>& parent_holder()
{
    static QPointer<QWidget> parent;
    return parent;
}

MessageSink& sink_holder()
{
    static MessageSink sink;
    return sink;
}

MessageHold*& innermost_hold()
{
    static MessageHold* hold = nullptr;
    return hold;
}

} // namespace

MessageHold::MessageHold()
    : mpOuter(innermost_hold())
{
    // mpOuter has already saved the previous head in the initializer list; overwriting the head
    // first would lose the outer hold.
    innermost_hold() = this;
}

MessageHold::~MessageHold()
{
    Release();
    // Holds end in the reverse order of their start.
    innermost_hold() = mpOuter;
}

std::vector<HeldMessage> MessageHold::Take()
{
    std::vector<HeldMessage> taken;
    taken.swap(mMessages);
    return taken;
}

void MessageHold::Drop()
{
    mMessages.clear();
}

void MessageHold::Release()
{
    // Take empties mMessages before the first box opens. A modal box runs its own event loop, and
    // a message asked for meanwhile may be appended to mMessages, which this loop does not walk.
    for (HeldMessage const& message : Take()) {
        if (mpOuter)
            mpOuter->mMessages.push_back(message);
        else
            show_message_now(message);
    }
}

void show_message(MessageKind::Enum kind, QString const& text)
{
    if (MessageHold* hold = innermost_hold())
        hold->mMessages.push_back(HeldMessage{kind, text});
    else
        show_message_now(HeldMessage{kind, text});
}

MessageSink set_message_sink(MessageSink sink)
{
    // The moved-from holder is in an unspecified state until the next line assigns it.
    MessageSink previous = std::move(sink_holder());
    sink_holder() = std::move(sink);
    return previous;
}

QWidget* message_box_parent(QWidget* widget)
{
    if (widget != nullptr)
        parent_holder() = widget;
    return parent_holder().data();
}

QWidget* message_box_parent()
{
    return message_box_parent(nullptr);
}

void show_message_now(HeldMessage const& message)
{
    MessageSink const& sink = sink_holder();
    if (sink) {
        sink(message.kind, message.text);
        return;
    }
    QWidget* parent = message_box_parent();
    QString const title = get_application_title();
    // A box waits for the user: whatever work is still under way around it (an open that
    // failed, a resize refused), its pointer is the normal one while it shows.
    bool const overBusy = QApplication::overrideCursor() != nullptr;
    // Qt keeps override cursors on a stack: the arrow goes on top and the busy cursor returns when
    // it is popped.
    if (overBusy)
        QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    // Pops the arrow on leaving the function, also by an exception, and only if one was pushed, so
    // the stack stays balanced.
    struct Restore
    {
        bool active;
        ~Restore()
        {
            if (active)
                QApplication::restoreOverrideCursor();
        }
    } const restore{overBusy};
    switch (message.kind) {
        case MessageKind::CRITICAL:
            QMessageBox::critical(parent, title, message.text, QMessageBox::Ok, QMessageBox::NoButton);
            break;
        case MessageKind::INFORMATION:
            QMessageBox::information(parent, title, message.text, QMessageBox::Ok, QMessageBox::NoButton);
            break;
        case MessageKind::WARNING:
            QMessageBox::warning(parent, title, message.text, QMessageBox::Ok, QMessageBox::NoButton);
            break;
    }
}

void show_critical_message(QString const& text)
{
    show_message(MessageKind::CRITICAL, text);
}

void show_information_message(QString const& text)
{
    show_message(MessageKind::INFORMATION, text);
}

void show_warning_message(QString const& text)
{
    show_message(MessageKind::WARNING, text);
}

QString exception_message(std::exception const& e)
{
    // The pointer form of the cast gives null instead of throwing, and also matches classes
    // derived from std::bad_alloc.
    if (dynamic_cast<std::bad_alloc const*>(&e) != nullptr)
        return QStringLiteral("Not enough memory");
    return QString::fromUtf8(e.what());
}

QString error_message_text(std::exception const& e, QString const& text)
{
    return QStringLiteral("%1\n\nError: %2").arg(text, exception_message(e));
}

QString error_message_text(QString const& cause, QString const& text)
{
    return cause.isEmpty() ? text : QStringLiteral("%1\n\nError: %2").arg(text, cause);
}

void show_error_message(std::exception const& e, QString const& text)
{
    show_critical_message(error_message_text(e, text));
}
