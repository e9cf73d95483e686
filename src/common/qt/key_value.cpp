/*
 * Reads settings written as "key = value" lines from a text already in memory. The single-value
 * readers search through find_key_value with a pattern for their type and fall back to the
 * caller's default, while the list reader collects every "key[]" line itself.
 */
#include "common/qt/key_value.h"

#include <QFile>
#include <QRegExp>
#include <QTextStream>

#include <stdexcept>

#include "common/qt/qt_helpers.h"

QString find_key_value(QString const& text, QString const& key, QString const& value_pattern)
{
    // The key becomes part of the expression, so special characters in it act as pattern syntax.
    // The first capture group must be the value's, and at most one blank is accepted on each side
    // of "=".
    QRegExp expression(key + " ?= ?" + value_pattern);
    if (expression.indexIn(text) < 0)
        return QString();
    return expression.cap(1).trimmed();
}

float read_key_real(QString const& text, QString const& key, float def)
{
    // Digits with an optional fraction, without a sign; the inner group only makes the fraction
    // optional, and group 1 holds the whole number.
    const QString value = find_key_value(text, key, QStringLiteral("(\\d+(\\.\\d+)?)"));
    if (value.isNull())
        return def;
    return string_to_float(value, def);
}

int read_key_int(QString const& text, QString const& key, int def)
{
    const QString value = find_key_value(text, key, QStringLiteral("([+-]?\\d+)"));
    if (value.isNull())
        return def;
    // Parsed as an integer, not through float: exact over the whole int range, and a
    // number beyond it gives the default.
    return string_to_int(value, def);
}

QString read_key_string(QString const& text, QString const& key, QString const& def)
{
    QString value = find_key_value(text, key, QStringLiteral("([^\n]+)"));
    // One quote of either kind is taken from each end independently, so "'a b'" gives "a b". A
    // value of just one quote ends up empty and yields def.
    if (value.startsWith('\'') || value.startsWith('"'))
        value.remove(0, 1);
    if (value.endsWith('\'') || value.endsWith('"'))
        value.chop(1);
    return value.isEmpty() ? def : value;
}

bool read_key_bool(QString const& text, QString const& key, bool def)
{
    return string_to_bool(read_key_string(text, key, QString()), def);
}

QStringList read_key_list(QString const& text, QString const& key)
{
    QStringList list;
    QRegExp expression(key + "\\[\\] ?= ?([^\n]+)");
    int position = 0;
    while ((position = expression.indexIn(text, position)) >= 0) {
        list.append(expression.cap(1).trimmed());
        // Resumes after the matched line; a match includes at least the "=", so the position
        // always advances and the loop ends.
        position += expression.matchedLength();
    }
    return list;
}

QString read_text_file(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Can not open file '" + path.toUtf8().toStdString() + "'");
    QTextStream stream(&file);
    // Set before reading, since the stream would otherwise decode by the system's locale.
    stream.setCodec("UTF-8");
    return stream.readAll();
}
