#include "common/qt/message_box.h"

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

// True when a sink took the message.
bool to_sink(MessageKind::Enum kind, QString const& text)
{
    MessageSink const& sink = sink_holder();
    if (!sink)
        return false;
    sink(kind, text);
    return true;
}

} // namespace

MessageSink set_message_sink(MessageSink sink)
{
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

void show_critical_message(QString const& text)
{
    if (to_sink(MessageKind::CRITICAL, text))
        return;
    QMessageBox::critical(message_box_parent(), get_application_title(), text, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

void show_information_message(QString const& text)
{
    if (to_sink(MessageKind::INFORMATION, text))
        return;
    QMessageBox::information(message_box_parent(), get_application_title(), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
}

void show_warning_message(QString const& text)
{
    if (to_sink(MessageKind::WARNING, text))
        return;
    QMessageBox::warning(message_box_parent(), get_application_title(), text, QMessageBox::Ok,
                         QMessageBox::NoButton);
}

QString exception_message(std::exception const& e)
{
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
