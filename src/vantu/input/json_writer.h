#pragma once

#include <QString>
#include <QVariant>

// Writes a QVariant tree of maps, lists, strings, numbers and booleans as JSON text, compact
// or indented. A value it cannot represent is written as null and reported in the error, one
// message per line; writing goes on.
class JsonWriter
{
public:
    JsonWriter();

    // Empties output and error and writes the value; true when no value was unsupported.
    bool Write(QVariant const& value);
    QString GetResult() const { return mOutput; }
    QString GetErrorString() const { return mError; }

    void SetAutoFormatting(bool on) { mAutoFormatting = on; }
    bool GetAutoFormatting() const { return mAutoFormatting; }
    // n blanks per level, or -n tabs when n is negative.
    void SetAutoFormattingIndent(int n);
    // Blanks minus tabs of the indent unit.
    int GetAutoFormattingIndent() const;

    // Appends one value at the nesting level.
    void WriteValue(QVariant const& value, int level);
    // The value's text with the JSON escapes, without the enclosing quotes: every unit below
    // U+0020 and above U+007F as a backslash sequence, so the output is plain ASCII JSON.
    static QString QuoteString(QVariant const& value);

private:
    void WriteMap(QVariantMap const& map, int level);
    void AddError(QString const& message);

    QString mOutput;
    QString mError;
    bool mAutoFormatting = false;
    QString mIndent;
};
