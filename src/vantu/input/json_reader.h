#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Turns JSON text into one QVariant tree: objects QVariantMap, arrays QVariantList, strings
// QString, numbers qlonglong or double, true and false bool, null an invalid QVariant.
// Errors read "<message> at line L pos P". A reader serves any number of parses.
class JsonReader
{
public:
    JsonReader();

    // Decodes the bytes (UTF-8, UTF-16 or UTF-32, by byte-order mark or by the zero bytes at
    // the start), then ParseString.
    bool Parse(QByteArray const& data);
    // True when the whole text is one value: the result holds it and the error is emptied.
    // False otherwise: the result is invalid and the error holds the message.
    bool ParseString(QString const& text);

    QVariant GetResult() const { return mResult; }
    QString GetErrorString() const { return mError; }

    // The text of the bytes as Parse reads it.
    static QString Decode(QByteArray const& data);

private:
    QVariant mResult;
    QString mError;
};
