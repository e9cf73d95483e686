#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

class JsonLexer;

// The table-driven LALR(1) parser of the JSON reader (tables in json_parser_tables.h, generated
// from json_grammar.txt). Builds the values while it reduces: objects and arrays grow in place
// on their own stacks. Used for one parse.
class JsonParser
{
public:
    // Objects and arrays may nest this deep; deeper input is an error, so that no tree is too
    // deep to destroy or write without running out of stack.
    static constexpr int MAX_DEPTH = 1024;

    // True on acceptance with GetResult set; false with the error message part, line and pos set.
    bool Parse(JsonLexer& lexer);

    QVariant const& GetResult() const { return mResult; }
    QString const& GetErrorMessage() const { return mErrorMessage; }
    int GetErrorLine() const { return mErrorLine; }
    int GetErrorPos() const { return mErrorPos; }

private:
    void Grow();
    void Reduce(int rule);
    void SetError(int state, JsonLexer const& lexer);

    int mTos = 0;
    std::vector<int> mStateStack;
    std::vector<QVariant> mValueStack;
    std::vector<QVariantMap> mMapStack;
    std::vector<QVariantList> mListStack;
    QString mErrorMessage;
    int mErrorLine = 0;
    int mErrorPos = 0;
    QVariant mResult;
};
