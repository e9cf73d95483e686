/*
 * Splits JSON text into tokens on demand, one for each call of Lex. Lex skips whitespace, returns
 * punctuation directly and hands strings, numbers and words to a scanner chosen by the first
 * character. The scanners share the position mPos and move it past what they read, while strings
 * and numbers leave their decoded value in mValue. The caller must take that value before the next
 * call, which resets it. Malformed input yields an ERROR token, and stopping there is up to the
 * caller.
 */
#include "vantu/input/json_lexer.h"

#include <cstdint>
#include <limits>

namespace {

bool is_number_char(ushort c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

} // namespace

// The table is indexed by token code, so its order must follow JsonToken::Enum. Codes outside the
// range give an empty string.
char const* JsonToken::Name(int token)
{
    static char const* const names[COUNT] = {"end of file", "string", "number", "{",    "}",    "[",    "]",
                                             ":",           ",",      "false",  "true", "null", "error"};
    return token >= 0 && token < COUNT ? names[token] : "";
}

// mData points into the member mText, not into the argument, so the characters live as long as the
// lexer. This relies on mText being declared before mData and mSize.
JsonLexer::JsonLexer(QString const& text)
    : mText(text)
    , mData(mText.constData())
    , mSize(mText.size())
{}

int JsonLexer::Lex()
{
    // Tokens without a value leave an invalid QVariant. For the null keyword that is also the
    // parsed value, since the parser passes it on unchanged.
    mValue = QVariant();
    while (mPos < mSize) {
        ushort const c = mData[mPos].unicode();
        if (c == '\n')
            ++mLine;
        else if (c != ' ' && c != '\t' && c != '\r')
            break;
        ++mPos;
    }
    if (mPos >= mSize)
        return JsonToken::END_OF_FILE;
    ushort const c = mData[mPos].unicode();
    switch (c) {
        case '{':
            ++mPos;
            return JsonToken::LBRACE;
        case '}':
            ++mPos;
            return JsonToken::RBRACE;
        case '[':
            ++mPos;
            return JsonToken::LBRACKET;
        case ']':
            ++mPos;
            return JsonToken::RBRACKET;
        case ':':
            ++mPos;
            return JsonToken::COLON;
        case ',':
            ++mPos;
            return JsonToken::COMMA;
        case '"':
            return ScanString();
        default:
            break;
    }
    if (c == '+' || c == '-' || (c >= '0' && c <= '9'))
        return ScanNumber();
    if (c >= 'a' && c <= 'z')
        return ScanKeyword();
    // The position stays on the offending character, so the parser's error position points at it.
    return JsonToken::ERROR;
}

int JsonLexer::ScanString()
{
    int const start = ++mPos;
    // The common case, no backslash: one slice of the text.
    while (mPos < mSize) {
        ushort const c = mData[mPos].unicode();
        if (c == '"') {
            mValue = QString(mData + start, mPos - start);
            ++mPos;
            return JsonToken::STRING;
        }
        if (c == '\\')
            break;
        ++mPos;
    }
    if (mPos >= mSize)
        return JsonToken::ERROR;

    // The slow path starts with the text before the first backslash and resumes at that backslash.
    // For ab\nc, out begins as "ab", then gains a line feed and "c".
    QString out(mData + start, mPos - start);
    bool escaped = false;
    while (mPos < mSize) {
        QChar const ch = mData[mPos++];
        ushort const c = ch.unicode();
        // The flag carries a backslash over to the next character, so an escaped quote is appended
        // and does not end the string.
        if (!escaped) {
            if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                mValue = out;
                return JsonToken::STRING;
            } else {
                out += ch;
            }
            continue;
        }
        escaped = false;
        switch (c) {
            case 'b':
                out += QChar(0x08);
                break;
            case 'f':
                out += QChar(0x0c);
                break;
            case 'n':
                out += QChar(0x0a);
                break;
            case 'r':
                out += QChar(0x0d);
                break;
            case 't':
                out += QChar(0x09);
                break;
            case 'u':
                // Only with at least one character after the four digits; else the letter.
                if (mPos + 4 < mSize) {
                    // Each escape adds one UTF-16 unit: 0041 gives "A", and a surrogate pair is
                    // built from two escapes in a row. Four characters that are not hexadecimal
                    // are consumed too and add U+0000.
                    bool ok = false;
                    ushort const unit = QString::fromRawData(mData + mPos, 4).toUShort(&ok, 16);
                    out += QChar(ok ? unit : ushort(0));
                    mPos += 4;
                } else {
                    out += ch;
                }
                break;
            default:
                // The backslash, the double quote, the solidus and anything unknown.
                out += ch;
                break;
        }
    }
    mPos = mSize;
    return JsonToken::ERROR;
}

// Integers are accumulated exactly as 64-bit values; a ".", an exponent or an overflow switches to
// converting the whole text as a double. So 15 is stored as a qlonglong and 1e5 as the double
// 100000. A sign with no digits gives 0.
int JsonLexer::ScanNumber()
{
    int const start = mPos;
    bool negative = false;
    if (mData[mPos] == QLatin1Char('-')) {
        negative = true;
        ++mPos;
    } else if (mData[mPos] == QLatin1Char('+')) {
        ++mPos;
    }
    bool isDouble = false;
    bool overflow = false;
    // The magnitude, unsigned so that the qlonglong minimum still fits.
    std::uint64_t magnitude = 0;
    // This is 9223372036854775808, one more than the largest qlonglong, and the magnitude of the
    // smallest.
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<qint64>::max()) + 1;
    while (mPos < mSize) {
        ushort const c = mData[mPos].unicode();
        if (!is_number_char(c))
            break;
        ++mPos;
        if (c == '.' || c == 'e' || c == 'E') {
            isDouble = true;
        } else if (!isDouble && c >= '0' && c <= '9' && !overflow) {
            std::uint64_t const digit = c - '0';
            // Tests before multiplying, so the magnitude never passes the limit. At
            // 922337203685477580 a further 8 is accepted and lands exactly on the limit, while a 9
            // lowers the quotient to 922337203685477579 and sets overflow.
            if (magnitude > (limit - digit) / 10)
                overflow = true;
            else
                magnitude = magnitude * 10 + digit;
        }
    }
    // A magnitude equal to the limit fits only with a minus sign; the same digits without one
    // become a double.
    if (!isDouble && !overflow && (negative || magnitude < limit)) {
        // Negating in unsigned arithmetic wraps, so even the minimum is produced without signed
        // overflow.
        mValue = negative ? qlonglong(0 - magnitude) : qlonglong(magnitude);
        return JsonToken::NUMBER;
    }
    // A floating-point number, or digits beyond 64 bits: the double of the text, 0 when the
    // text is not a number.
    bool ok = false;
    // The raw-data string borrows the lexer's characters without copying them. Text such as 1.2.3
    // fails to convert and gives 0.
    double const d = QString::fromRawData(mData + start, mPos - start).toDouble(&ok);
    mValue = ok ? d : 0.0;
    return JsonToken::NUMBER;
}

// The whole run of lowercase letters is read before comparing, so "nullx" is an error and not null
// followed by something else. After an unknown word the position is behind it, not at its start.
int JsonLexer::ScanKeyword()
{
    int const start = mPos;
    while (mPos < mSize) {
        ushort const c = mData[mPos].unicode();
        if (c < 'a' || c > 'z')
            break;
        ++mPos;
    }
    QStringRef const word(&mText, start, mPos - start);
    if (word == QLatin1String("true"))
        return JsonToken::KEYWORD_TRUE;
    if (word == QLatin1String("false"))
        return JsonToken::KEYWORD_FALSE;
    if (word == QLatin1String("null"))
        return JsonToken::KEYWORD_NULL;
    return JsonToken::ERROR;
}
