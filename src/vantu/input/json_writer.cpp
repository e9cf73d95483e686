/*
 * Walks a QVariant tree depth first and appends its JSON text to one output string. Write empties
 * output and error, then WriteValue picks the form by the value's type and recurses for list
 * items; maps go to WriteMap, which calls WriteValue back for each entry one level deeper.
 * Unsupported values only add to the error text, and Write derives its return value from that text
 * being empty.
 */
#include "vantu/input/json_writer.h"

#include <QStringList>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

void append_unicode_escape(QString& out, ushort unit)
{
    static char const digits[] = "0123456789abcdef";
    out += QLatin1String("\\u");
    out += QLatin1Char(digits[(unit >> 12) & 0xf]);
    out += QLatin1Char(digits[(unit >> 8) & 0xf]);
    out += QLatin1Char(digits[(unit >> 4) & 0xf]);
    out += QLatin1Char(digits[unit & 0xf]);
}

} // namespace

JsonWriter::JsonWriter()
    : mIndent(4, QLatin1Char(' '))
{}

void JsonWriter::SetAutoFormattingIndent(int n)
{
    // The magnitude of INT_MIN does not fit an int; nobody indents by two billion anyway.
    int const count = n == INT_MIN ? INT_MAX : std::abs(n);
    // The sign survives only in the choice of character: -2 gives two tabs. With 0 the unit is
    // empty, so maps still break lines but are not indented by level.
    mIndent = QString(count, n < 0 ? QLatin1Char('\t') : QLatin1Char(' '));
}

int JsonWriter::GetAutoFormattingIndent() const
{
    // The unit holds blanks or tabs, not both, so the difference gives back the signed number: two
    // tabs yield 0 - 2 = -2.
    return mIndent.count(QLatin1Char(' ')) - mIndent.count(QLatin1Char('\t'));
}

bool JsonWriter::Write(QVariant const& value)
{
    mOutput.clear();
    mError.clear();
    WriteValue(value, 0);
    return mError.isEmpty();
}

void JsonWriter::AddError(QString const& message)
{
    if (!mError.isEmpty())
        mError += QLatin1Char('\n');
    mError += message;
}

QString JsonWriter::QuoteString(QVariant const& value)
{
    QString const text = value.toString();
    QString out;
    out.reserve(text.size() + 2);
    for (QChar const ch : text) {
        ushort const unit = ch.unicode();
        switch (unit) {
            case 0x08:
                out += QLatin1String("\\b");
                break;
            case 0x09:
                out += QLatin1String("\\t");
                break;
            case 0x0a:
                out += QLatin1String("\\n");
                break;
            case 0x0c:
                out += QLatin1String("\\f");
                break;
            case 0x0d:
                out += QLatin1String("\\r");
                break;
            case '"':
                out += QLatin1String("\\\"");
                break;
            // JSON allows a slash bare or escaped; a parser reads the same character either way.
            case '/':
                out += QLatin1String("\\/");
                break;
            case '\\':
                out += QLatin1String("\\\\");
                break;
            default:
                // Raw control characters are not JSON.
                if (unit < 0x20 || unit > 0x7f)
                    append_unicode_escape(out, unit);
                else
                    out += ch;
                break;
        }
    }
    return out;
}

void JsonWriter::WriteMap(QVariantMap const& map, int level)
{
    QString const indent = mAutoFormatting ? mIndent.repeated(level) : QString();
    // Only a nested map opens on a line of its own; the outermost brace stays where the output
    // stands, with its first entry right after it.
    if (mAutoFormatting && level > 0)
        mOutput += QLatin1Char('\n') + indent + QLatin1String("{\n");
    else
        mOutput += QLatin1Char('{');
    bool first = true;
    // QVariantMap iterates in key order, so equal maps give equal text.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!first) {
            mOutput += QLatin1Char(',');
            if (mAutoFormatting)
                mOutput += QLatin1Char('\n');
        }
        first = false;
        if (mAutoFormatting)
            mOutput += indent + QLatin1Char(' ');
        mOutput += QLatin1Char('"') + QuoteString(it.key()) + QLatin1String("\":");
        WriteValue(it.value(), level + 1);
    }
    if (mAutoFormatting)
        mOutput += QLatin1Char('\n') + indent;
    mOutput += QLatin1Char('}');
}

void JsonWriter::WriteValue(QVariant const& value, int level)
{
    // The exact types come before the canConvert fallbacks: a string or a double also converts to
    // LongLong, and would otherwise be written as a bare integer.
    int const type = value.userType();
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        QVariantList const list = value.toList();
        mOutput += QLatin1Char('[');
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                mOutput += mAutoFormatting ? QLatin1String(", ") : QLatin1String(",");
            // A list breaks no lines itself but still counts as a level, so a map inside a
            // top-level list is indented by one unit.
            WriteValue(list.at(i), level + 1);
        }
        mOutput += QLatin1Char(']');
    } else if (type == QMetaType::QVariantMap) {
        WriteMap(value.toMap(), level);
    } else if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        mOutput += QLatin1Char('"') + QuoteString(value) + QLatin1Char('"');
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
        double const d = value.toDouble();
        // JSON has no NaN or infinity, so these become null without an error. Fifteen digits print
        // 0.1 as 0.1, but the last bits of a double can be lost.
        mOutput += std::isfinite(d) ? QString::number(d, 'g', 15) : QStringLiteral("null");
    } else if (type == QMetaType::Bool) {
        mOutput += value.toBool() ? QLatin1String("true") : QLatin1String("false");
    } else if (type == QMetaType::UnknownType) {
        mOutput += QLatin1String("null");
    } else if (type == QMetaType::ULongLong) {
        // Kept apart from the signed types, since a value above the qlonglong maximum would turn
        // negative there.
        mOutput += QString::number(value.toULongLong());
    } else if (type == QMetaType::LongLong || type == QMetaType::Int) {
        mOutput += QString::number(value.toLongLong());
    } else if (type == QMetaType::UInt) {
        mOutput += QString::number(value.toUInt());
    } else if (type == QMetaType::QChar) {
        // Through the string escapes: a raw quote or control character would not be JSON.
        mOutput += QLatin1Char('"') + QuoteString(QString(value.toChar())) + QLatin1Char('"');
    } else if (value.canConvert(QMetaType::LongLong)) {
        mOutput += QString::number(value.toLongLong());
    } else if (value.canConvert(QMetaType::QString)) {
        mOutput += QLatin1Char('"') + QuoteString(value) + QLatin1Char('"');
    } else {
        // The null keeps the surrounding JSON well formed; the error is what makes Write return
        // false.
        mOutput += QLatin1String("null");
        AddError(
            QStringLiteral("Unsupported type %1 (id: %2)").arg(QLatin1String(value.typeName())).arg(type));
    }
}
