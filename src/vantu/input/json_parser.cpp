#include "vantu/input/json_parser.h"

#include "vantu/input/json_lexer.h"
#include "vantu/input/json_parser_tables.h"

namespace {

// Rule numbers of json_grammar.txt whose actions do more than pass the value on.
struct JsonRule
{
    enum Enum : int
    {
        ROOT = 0,
        OBJECT = 1,
        MEMBERS_FIRST = 2,
        MEMBERS_NEXT = 3,
        MEMBERS_EMPTY = 4,
        VALUE_FALSE = 5,
        VALUE_TRUE = 6,
        ARRAY = 12,
        VALUES_FIRST = 13,
        VALUES_NEXT = 14,
        VALUES_EMPTY = 15
    };
};

bool state_shifts(int state)
{
    for (int token = 0; token < json_tables::TOKEN_COUNT; ++token) {
        if (json_tables::SHIFT[state][token] != 0)
            return true;
    }
    return false;
}

} // namespace

void JsonParser::Grow()
{
    std::size_t const size = mStateStack.empty() ? 128 : mStateStack.size() * 2;
    mStateStack.resize(size);
    mValueStack.resize(size);
    mMapStack.resize(size);
    mListStack.resize(size);
}

void JsonParser::Reduce(int rule)
{
    // The left side takes the position of the first symbol of the right side.
    int const p = mTos + 1;
    switch (rule) {
        case JsonRule::ROOT:
            mResult = mValueStack[p];
            break;
        case JsonRule::OBJECT:
            mValueStack[p] = QVariant(mMapStack[p + 1]);
            mMapStack[p + 1] = QVariantMap();
            break;
        case JsonRule::MEMBERS_FIRST:
            mMapStack[p] = QVariantMap();
            mMapStack[p].insert(mValueStack[p].toString(), mValueStack[p + 2]);
            break;
        case JsonRule::MEMBERS_NEXT:
            mMapStack[p].insert(mValueStack[p + 2].toString(), mValueStack[p + 4]);
            break;
        case JsonRule::MEMBERS_EMPTY:
            mMapStack[p] = QVariantMap();
            break;
        case JsonRule::VALUE_FALSE:
            mValueStack[p] = false;
            break;
        case JsonRule::VALUE_TRUE:
            mValueStack[p] = true;
            break;
        case JsonRule::ARRAY:
            mValueStack[p] = QVariant(mListStack[p + 1]);
            mListStack[p + 1] = QVariantList();
            break;
        case JsonRule::VALUES_FIRST:
            mListStack[p] = QVariantList();
            mListStack[p].append(mValueStack[p]);
            break;
        case JsonRule::VALUES_NEXT:
            mListStack[p].append(mValueStack[p + 2]);
            break;
        case JsonRule::VALUES_EMPTY:
            mListStack[p] = QVariantList();
            break;
        default:
            // null, object, array, number and string: the value stays where it is. An empty
            // alternative's position may hold an old value; the rules above overwrite it.
            break;
    }
}

void JsonParser::SetError(int state, JsonLexer const& lexer)
{
    QStringList expected;
    for (int token = 0; token < json_tables::TOKEN_COUNT; ++token) {
        if (json_tables::SHIFT[state][token] != 0)
            expected << QStringLiteral("'%1'").arg(QLatin1String(JsonToken::Name(token)));
    }
    if (!expected.isEmpty() && expected.size() <= 2)
        mErrorMessage = QStringLiteral("Expected ") + expected.join(QStringLiteral(", "));
    else
        mErrorMessage.clear();
    mErrorLine = lexer.GetLine();
    mErrorPos = lexer.GetPos();
}

bool JsonParser::Parse(JsonLexer& lexer)
{
    using namespace json_tables;
    if (mStateStack.empty())
        Grow();
    mTos = 1;
    mStateStack[mTos] = 0;
    int lookahead = -1;
    int depth = 0;
    for (;;) {
        int const state = mStateStack[mTos];
        int const defaultRule = DEFAULT_REDUCE[state];
        // States that only reduce take the reduction without reading a token.
        if (lookahead < 0 && state_shifts(state))
            lookahead = lexer.Lex();
        int const next = lookahead >= 0 ? SHIFT[state][lookahead] : 0;
        if (next != 0) {
            if (lookahead == JsonToken::LBRACE || lookahead == JsonToken::LBRACKET) {
                if (++depth > MAX_DEPTH) {
                    mErrorMessage = QStringLiteral("Nesting too deep");
                    mErrorLine = lexer.GetLine();
                    mErrorPos = lexer.GetPos();
                    return false;
                }
            }
            // Room for the shifted symbol and one more: an empty rule reduced next (as in "[]")
            // puts its value and state one place above the top.
            if (mTos + 2 >= static_cast<int>(mStateStack.size()))
                Grow();
            ++mTos;
            mStateStack[mTos] = next;
            mValueStack[mTos] = lexer.TakeValue();
            lookahead = -1;
            continue;
        }
        if (defaultRule < 0) {
            SetError(state, lexer);
            return false;
        }
        if (defaultRule == ACCEPT_RULE)
            return true;
        if (defaultRule == JsonRule::OBJECT || defaultRule == JsonRule::ARRAY)
            --depth;
        mTos -= RULE_LENGTH[defaultRule];
        Reduce(defaultRule);
        int const left = RULE_LHS[defaultRule];
        mStateStack[mTos + 1] = GOTO[mStateStack[mTos]][left];
        ++mTos;
    }
}
