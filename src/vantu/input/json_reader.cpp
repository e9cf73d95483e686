/*
 * Decodes JSON bytes to text and runs a lexer and a parser over it. Parse goes through Decode into
 * ParseString, which sets result and error together, so neither keeps anything from the parse
 * before.
 */
#include "vantu/input/json_reader.h"

#include "vantu/input/json_lexer.h"
#include "vantu/input/json_parser.h"

#include <QTextCodec>

namespace {

// MIB numbers of the encodings told apart by the zero bytes at the start.
constexpr int MIB_UTF8 = 106;
constexpr int MIB_UTF16BE = 1013;
constexpr int MIB_UTF16LE = 1014;
constexpr int MIB_UTF32BE = 1018;
constexpr int MIB_UTF32LE = 1019;

int detect_mib(QByteArray const& data)
{
    if (data.size() < 4)
        return MIB_UTF8;
    bool const z0 = data[0] == 0;
    bool const z1 = data[1] == 0;
    bool const z2 = data[2] == 0;
    if (!z0 && !z1)
        return MIB_UTF8;
    // For a leading brace, 7B 00 00 00 is UTF-32LE and 7B 00 22 00 is UTF-16LE; the big-endian
    // forms start with the zeros instead.
    if (!z0)
        return z2 ? MIB_UTF32LE : MIB_UTF16LE;
    return z1 ? MIB_UTF32BE : MIB_UTF16BE;
}

} // namespace

JsonReader::JsonReader() = default;

QString JsonReader::Decode(QByteArray const& data)
{
    // The null default makes codecForUtfText return null when there is no byte-order mark; only
    // then does detect_mib decide.
    QTextCodec* codec = QTextCodec::codecForUtfText(data, nullptr);
    if (!codec)
        codec = QTextCodec::codecForMib(detect_mib(data));
    return codec->toUnicode(data);
}

bool JsonReader::Parse(QByteArray const& data)
{
    return ParseString(Decode(data));
}

bool JsonReader::ParseString(QString const& text)
{
    JsonLexer lexer(text);
    JsonParser parser;
    if (parser.Parse(lexer)) {
        mResult = parser.GetResult();
        mError.clear();
        return true;
    }
    mResult = QVariant();
    mError = QStringLiteral("%1 at line %2 pos %3")
                 .arg(parser.GetErrorMessage())
                 .arg(parser.GetErrorLine())
                 .arg(parser.GetErrorPos());
    return false;
}
