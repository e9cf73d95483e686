/*
 * Turns a service's reply body into text, shows such text in a box chosen by its leading
 * asterisks, and composes the text for a failed connection.
 */
#include "vantu/online/server_reply.h"

#include "common/qt/message_box.h"

#include <QNetworkReply>
#include <QRegularExpression>

QString reply_body_text(QByteArray const& body)
{
    int const zero = body.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? body : body.left(zero));
}

void show_server_message(QString const& text)
{
    // The run is cut at four: "***** x" is shown as information reading "* x". A single asterisk
    // is no mark and stays in the message.
    static const QRegularExpression mark(QStringLiteral("^(\\*{2,4})"));
    const QRegularExpressionMatch match = mark.match(text);
    const QString level = match.hasMatch() ? match.captured(1).trimmed() : QString();
    QString message = text;
    if (match.hasMatch())
        message.remove(0, match.capturedLength(0));
    message = message.trimmed();
    if (level.size() == 2)
        show_critical_message(message);
    else if (level.size() == 3)
        show_warning_message(message);
    else
        show_information_message(message);
}

QString connection_failure_text(QString const& failure, QString const& timedOut, int code)
{
    if (code == QNetworkReply::TimeoutError)
        return failure + "\n\n" + timedOut;
    return failure;
}
