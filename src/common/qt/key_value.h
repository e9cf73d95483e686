#pragma once

// Readers of loose "key = value" texts (service replies, the plug-in's data files).
// A value is looked up directly in the whole text: the key (a plain word), an optional
// blank, "=", an optional blank and the value; the first match wins. The key is not
// anchored, so it also matches the end of a longer key.

#include <QString>
#include <QStringList>

// Capture 1 of the value pattern, trimmed; a null string when the key is not found.
QString find_key_value(QString const& text, QString const& key, QString const& value_pattern);

// Digits with an optional fraction; no sign, no exponent.
float read_key_real(QString const& text, QString const& key, float def);
// An optionally signed integer, read exactly; the default when it does not fit an int.
int read_key_int(QString const& text, QString const& key, int def);
// The rest of the line, trimmed, with one leading and one trailing quote removed.
QString read_key_string(QString const& text, QString const& key, QString const& def);
// "1", "t", "true" are true and "0", "f", "false" false (letters in any case).
bool read_key_bool(QString const& text, QString const& key, bool def);
// Every "key[] = value" line, in order.
QStringList read_key_list(QString const& text, QString const& key);

// The whole file, line ends unchanged. Throws std::runtime_error
// "Can not open file '<path>'" when it cannot be opened.
QString read_text_file(QString const& path);
