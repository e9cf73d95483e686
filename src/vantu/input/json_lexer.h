#pragma once

#include <QString>
#include <QVariant>

// The JSON reader's tokens, in the order of the parser's tables.
struct JsonToken
{
    enum Enum : int
    {
        END_OF_FILE = 0,
        STRING = 1,
        NUMBER = 2,
        LBRACE = 3,
        RBRACE = 4,
        LBRACKET = 5,
        RBRACKET = 6,
        COLON = 7,
        COMMA = 8,
        KEYWORD_FALSE = 9,
        KEYWORD_TRUE = 10,
        KEYWORD_NULL = 11,
        ERROR = 12,
        COUNT = 13
    };

    // The name error messages show ("end of file", "string", "{" ...).
    static char const* Name(int token);
};

// Cuts decoded JSON text into tokens for one parse. Lenient in fixed ways: loose number syntax
// (any run of digits, signs, ".", "e", "E"), unknown backslash sequences keep their character,
// raw control characters and line feeds are allowed inside strings.
class JsonLexer
{
public:
    // The text is shared, not copied; it must not change during the parse.
    explicit JsonLexer(QString const& text);

    // Reads the next token, returns its code and leaves its value in GetValue.
    int Lex();

    int GetLine() const { return mLine; }
    // Index of the next character, in UTF-16 code units.
    int GetPos() const { return mPos; }
    QVariant const& GetValue() const { return mValue; }
    QVariant TakeValue() { return std::move(mValue); }

private:
    int ScanString();
    int ScanNumber();
    int ScanKeyword();

    QString mText;
    QChar const* mData;
    int mSize;
    int mLine = 1;
    int mPos = 0;
    QVariant mValue;
};
