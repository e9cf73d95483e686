#pragma once

// What the form services answer: an empty body or a fixed word for success, any other text
// a message whose leading run of two to four asterisks picks the box it is shown in.

#include <QByteArray>
#include <QString>

// The body as UTF-8 text, up to its first zero byte.
QString reply_body_text(QByteArray const& body);

// "** x" critical, "*** x" warning, "**** x" or no mark information; the mark goes and the
// rest is trimmed.
void show_server_message(QString const& text);

// The failure text, with the time-out note on a paragraph of its own for the client's
// time-out code.
QString connection_failure_text(QString const& failure, QString const& timedOut, int code);
