/*
 * Runs JsonReader on text and bytes and checks the value it builds, its type, or the exact error
 * text. The parse() helper gives an input a fresh reader and packs the three results into an
 * Outcome, so cases cannot influence one another. Two tables pin down values, error positions and
 * the accepted departures from strict JSON; the other tests cover reuse of a reader, Unicode
 * encodings, surrogates, the nesting limit and very large input. Several tests also pass their
 * inputs to write_corpus_seed, so a changed table changes those seeds too.
 */
#include "corpus_seed.h"

#include "vantu/input/json_parser.h"
#include "vantu/input/json_reader.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The outcome of one parse: the value with success, or the exact error string.
struct Outcome
{
    bool ok;
    QVariant value;
    QString error;
};

// Reads the result and the error even after a failure, so callers can check that a failed parse
// leaves an invalid value.
Outcome parse(QByteArray const& text)
{
    JsonReader reader;
    bool const ok = reader.Parse(text);
    return {ok, reader.GetResult(), reader.GetErrorString()};
}

QVariant list(std::initializer_list<QVariant> items)
{
    return QVariantList(items);
}

// Compares the type as well as the value because QVariant's == treats numbers of different types
// as equal: qlonglong 1 equals double 1.0. Without the first check, a reader that turned "1" into
// a double would still pass.
void expect_same_value(QVariant const& a, QVariant const& b, char const* context)
{
    SCOPED_TRACE(context);
    EXPECT_EQ(a.userType(), b.userType());
    EXPECT_EQ(a, b);
}

struct GoldenCase
{
    char const* input;
    // Either a value (error empty) or the exact error string.
    QVariant value;
    // A null pointer, not an empty string, marks a case that must succeed. Several failures have
    // no "Expected" part, so their text starts with the space before "at".
    char const* error;
};

TEST(JsonReader, GoldenTable)
{
    // A repeated key is not an error, and the later value replaces the earlier one: 1 is stored
    // under "a" first, then 2.
    QVariantMap lastWins;
    lastWins["a"] = qlonglong(2);
    GoldenCase const cases[] = {
        {"", {}, " at line 1 pos 0"},
        {"   ", {}, " at line 1 pos 3"},
        {"1", qlonglong(1), nullptr},
        {"true", true, nullptr},
        {"false", false, nullptr},
        {"null", QVariant(), nullptr},
        {"{}", QVariantMap(), nullptr},
        {"[]", QVariantList(), nullptr},
        {"[,1]", list({qlonglong(1)}), nullptr},
        {"{,}", {}, "Expected 'string' at line 1 pos 3"},
        {"[1,]", {}, " at line 1 pos 4"},
        {"[1,,2]", {}, " at line 1 pos 4"},
        {"[,]", {}, " at line 1 pos 3"},
        {"[1 2]", {}, "Expected ']', ',' at line 1 pos 4"},
        {"1 2", {}, "Expected 'end of file' at line 1 pos 3"},
        {"{\"a\" 1}", {}, "Expected ':' at line 1 pos 6"},
        {"{\"a\":1,\"a\":2}", lastWins, nullptr},
        {"1e5", 100000.0, nullptr},
        {"1.2.3", 0.0, nullptr},
        {"1-2", qlonglong(12), nullptr},
        {"-", qlonglong(0), nullptr},
        {"--5", qlonglong(-5), nullptr},
        {"tru", {}, " at line 1 pos 3"},
        {"falsey", {}, " at line 1 pos 6"},
        {"True", {}, " at line 1 pos 0"},
        {";", {}, " at line 1 pos 0"},
        {"{;", {}, "Expected '}', ',' at line 1 pos 1"},
        {"\n\n  abc", {}, " at line 3 pos 7"},
        {"\"a\nb\" x", {}, "Expected 'end of file' at line 1 pos 7"},
        {"\"\\/\"", QString("/"), nullptr},
        {"\"\\q\"", QString("q"), nullptr},
        {"\"\\u00zzx\"", QString(QChar(0)) + "x", nullptr},
        {"\"\\u0041\"", QString("A"), nullptr},
        // Four characters follow the u, but nothing after them: the letter itself.
        {"\"\\u0041", {}, " at line 1 pos 7"},
        {"\"abc", {}, " at line 1 pos 4"},
        {"99999999999999999999", 1e20, nullptr},
        {"-9223372036854775808", std::numeric_limits<qlonglong>::min(), nullptr},
        {"9223372036854775807", std::numeric_limits<qlonglong>::max(), nullptr},
        {"9223372036854775808", 9223372036854775808.0, nullptr},
        {"99999999999999999999-", 0.0, nullptr},
    };
    // Seed names follow table order, golden_00, golden_01 and so on, so a case inserted in the
    // middle shifts the names of those after it.
    int index = 0;
    for (GoldenCase const& c : cases) {
        write_corpus_seed("fuzz_json_reader",
                          QStringLiteral("golden_%1").arg(index++, 2, 10, QLatin1Char('0')), c.input);
        Outcome const got = parse(c.input);
        SCOPED_TRACE(c.input);
        // A failing case must match the whole message, position included, and must leave no partly
        // built value behind.
        if (c.error) {
            EXPECT_FALSE(got.ok);
            EXPECT_EQ(got.error, QString(c.error));
            EXPECT_FALSE(got.value.isValid());
        } else {
            EXPECT_TRUE(got.ok) << got.error.toStdString();
            EXPECT_TRUE(got.error.isEmpty());
            expect_same_value(got.value, c.value, c.input);
        }
    }
}

TEST(JsonReader, ReaderIsReusableAndEachParseReplacesBoth)
{
    JsonReader reader;
    // Before the first parse the reader already answers both getters, with an invalid value and an
    // empty error.
    EXPECT_FALSE(reader.GetResult().isValid());
    EXPECT_TRUE(reader.GetErrorString().isEmpty());
    // The failure leaves an error and the success after it must clear that error. The last parse
    // checks the reverse: the list holding 3 must not survive the failure on "{".
    ASSERT_FALSE(reader.Parse("[1 2]"));
    ASSERT_TRUE(reader.Parse("[3]"));
    EXPECT_TRUE(reader.GetErrorString().isEmpty());
    EXPECT_EQ(reader.GetResult(), list({qlonglong(3)}));
    ASSERT_FALSE(reader.Parse("{"));
    EXPECT_FALSE(reader.GetResult().isValid());
}

// The text in one Unicode form, written out here (Qt's UTF-32 encoder mishandles characters
// outside the Basic Multilingual Plane), with or without the byte-order mark.
QByteArray encode(QString const& text, int unitBytes, bool bigEndian, bool mark)
{
    QByteArray out;
    // Writes one code unit byte by byte, and the shift picks which byte comes first. With two
    // bytes, big-endian shifts by 8 and then 0, so 0xfeff becomes fe ff; little-endian shifts by 0
    // and then 8 and gives ff fe.
    auto put = [&](uint unit) {
        for (int i = 0; i < unitBytes; ++i) {
            int const shift = 8 * (bigEndian ? unitBytes - 1 - i : i);
            out += char((unit >> shift) & 0xff);
        }
    };
    // UTF-8 cannot go through put(), which would cut the mark and any character above 0xff to one
    // byte. Here bigEndian has no effect.
    if (unitBytes == 1) {
        if (mark)
            out += "\xef\xbb\xbf";
        return out + text.toUtf8();
    }
    if (mark)
        put(0xfeff);
    // UTF-16 takes the string's units as they are, so U+1F3A8 goes out as d83c dfa8. UTF-32 needs
    // whole code points, so toUcs4() joins that pair into the single unit 0x1f3a8.
    if (unitBytes == 2) {
        for (QChar const ch : text)
            put(ch.unicode());
    } else {
        for (uint const codePoint : text.toUcs4())
            put(codePoint);
    }
    return out;
}

TEST(JsonReader, EveryUnicodeEncodingGivesTheSameTree)
{
    // The key has a character of two UTF-8 bytes and the string one outside the Basic Multilingual
    // Plane, so a wrong unit size, byte order or pair handling shows up in the tree.
    QString const text = QString::fromUtf8("{\"k\u00e9y\": [1, \"\xf0\x9f\x8e\xa8 ok\", true, null]}");
    JsonReader reference;
    // ParseString takes text that is already decoded, so the reference tree does not depend on how
    // Parse recognises an encoding.
    ASSERT_TRUE(reference.ParseString(text));
    struct Encoding
    {
        char const* name;
        int unitBytes;
        bool bigEndian;
    };
    Encoding const encodings[] = {
        {"utf8", 1, false},    {"utf16le", 2, false}, {"utf16be", 2, true},
        {"utf32le", 4, false}, {"utf32be", 4, true},
    };
    for (Encoding const& e : encodings) {
        // Without the mark, Parse has only the bytes of the text itself to tell the encoding from.
        for (bool const mark : {true, false}) {
            QByteArray const bytes = encode(text, e.unitBytes, e.bigEndian, mark);
            write_corpus_seed("fuzz_json_reader",
                              QStringLiteral("encoding_%1_%2").arg(e.name).arg(mark ? "mark" : "plain"),
                              bytes);
            JsonReader reader;
            ASSERT_TRUE(reader.Parse(bytes)) << e.name << " " << reader.GetErrorString().toStdString();
            EXPECT_EQ(reader.GetResult(), reference.GetResult()) << e.name << (mark ? " with mark" : "");
        }
    }
}

// Accept and reject cases in the style of public JSON test suites, grouped by what they test.
// lenient marks the cases where this reader deliberately departs from strict JSON.
struct ConformanceCase
{
    char const* group;
    char const* input;
    bool accepted;
    // Appears only in the failure message; accepted alone decides whether a case passes.
    bool lenient;
};

TEST(JsonReader, ConformanceTable)
{
    // Only acceptance is checked here, not the value. The pairs show where leniency ends: a
    // leading comma passes but a trailing one fails, "1." passes but ".5" fails, and a raw tab or
    // line feed is allowed inside a string while a form feed outside one is not.
    ConformanceCase const cases[] = {
        // structure
        {"structure", "[[[[[]]]]]", true, false},
        {"structure", "{\"a\":{\"b\":{\"c\":[]}}}", true, false},
        {"structure", "[1,[2,[3]],{\"x\":null}]", true, false},
        {"structure", "[", false, false},
        {"structure", "]", false, false},
        {"structure", "[1}", false, false},
        {"structure", "{\"a\":1]", false, false},
        {"structure", "{\"a\"}", false, false},
        {"structure", "{1:2}", false, false},
        {"structure", "{\"a\":1,}", false, false},
        {"structure", "[1,]", false, false},
        {"structure", "[1,,2]", false, false},
        {"structure", "[] []", false, false},
        {"structure", "[,1]", true, true},
        {"structure", "{,\"a\":1}", true, true},
        {"structure", "\"bare\"", true, false},
        {"structure", "42", true, false},
        // strings
        {"strings", "[\"\"]", true, false},
        {"strings", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", true, false},
        {"strings", "[\"\\ud83c\\udfa8\"]", true, false},
        {"strings", "[\"\\ud800\"]", true, false},
        {"strings", "[\"unterminated]", false, false},
        {"strings", "['single']", false, false},
        {"strings", "[\"\\x41\"]", true, true},
        {"strings", "[\"\\u12\"]", true, true},
        {"strings", "[\"tab\there\"]", true, true},
        {"strings", "[\"line\nfeed\"]", true, true},
        // numbers
        {"numbers", "[0]", true, false},
        {"numbers", "[-0]", true, false},
        {"numbers", "[1.5e-3]", true, false},
        {"numbers", "[1E+2]", true, false},
        {"numbers", "[-123456789012]", true, false},
        {"numbers", "[+1]", true, true},
        {"numbers", "[01]", true, true},
        {"numbers", "[1.]", true, true},
        {"numbers", "[.5]", false, false},
        {"numbers", "[1e]", true, true},
        {"numbers", "[1-2]", true, true},
        {"numbers", "[NaN]", false, false},
        {"numbers", "[Infinity]", false, false},
        {"numbers", "[0x10]", false, false},
        // keywords
        {"keywords", "[true,false,null]", true, false},
        {"keywords", "[TRUE]", false, false},
        {"keywords", "[nul]", false, false},
        {"keywords", "[nulll]", false, false},
        // white space
        {"white space", " \t\r\n[ 1 , 2 ]\r\n ", true, false},
        {"white space", "[1]\f", false, false},
        {"white space", "\xc2\xa0[1]", false, false},
        {"white space", "[1]/*c*/", false, false},
        // encodings
        {"encodings", "\xef\xbb\xbf[1]", true, false},
        {"encodings", "[\"\xff\xfe\"]", true, true},
        {"encodings", "[\xff]", false, false},
    };
    int index = 0;
    for (ConformanceCase const& c : cases) {
        write_corpus_seed("fuzz_json_reader",
                          QStringLiteral("conformance_%1").arg(index++, 2, 10, QLatin1Char('0')), c.input);
        JsonReader reader;
        EXPECT_EQ(reader.Parse(c.input), c.accepted)
            << c.group << ": " << c.input << (c.lenient ? " (lenient)" : "") << " "
            << reader.GetErrorString().toStdString();
    }
}

TEST(JsonReader, StringsKeepSurrogatesAndUnknownEscapes)
{
    // The two escapes must end up as neighbouring UTF-16 units, which QString treats as the one
    // character U+1F3A8.
    Outcome const pair = parse("\"\\ud83c\\udfa8\"");
    ASSERT_TRUE(pair.ok);
    EXPECT_EQ(pair.value.toString(), QString::fromUtf8("\xf0\x9f\x8e\xa8"));
    Outcome const lone = parse("\"a\\ud800b\"");
    ASSERT_TRUE(lone.ok);
    // The unpaired surrogate stays a unit of its own between a and b, giving three units. The size
    // is asserted first because at(1) needs that element to exist.
    ASSERT_EQ(lone.value.toString().size(), 3);
    EXPECT_EQ(lone.value.toString().at(1).unicode(), 0xd800);
    // Invalid UTF-8 decodes to U+FFFD inside a string and is an unexpected character outside.
    Outcome const bad = parse("[\"\xc3\x28\"]");
    // The byte c3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it.
    ASSERT_TRUE(bad.ok);
    EXPECT_TRUE(bad.value.toList().at(0).toString().contains(QChar(0xfffd)));
}

TEST(JsonReader, NestingIsLimitedTo1024Levels)
{
    QByteArray const deepest = QByteArray(1024, '[') + QByteArray(1024, ']');
    Outcome const ok = parse(deepest);
    ASSERT_TRUE(ok.ok) << ok.error.toStdString();
    QVariant v = ok.value;
    int depth = 0;
    // Steps into the first element until it meets an empty list. The innermost list is empty and
    // is not counted, so 1024 brackets give a depth of 1023.
    while (v.userType() == QMetaType::QVariantList && !v.toList().isEmpty()) {
        v = v.toList().at(0);
        ++depth;
    }
    EXPECT_EQ(depth, 1023);

    EXPECT_EQ(parse(QByteArray(1025, '[') + QByteArray(1025, ']')).error,
              QString("Nesting too deep at line 1 pos 1025"));
    // The brackets are never closed, yet the error is the one for depth at character 1025, so
    // parsing stops at the limit and does not run on to the end of the input.
    EXPECT_EQ(parse(QByteArray(1000000, '[')).error, QString("Nesting too deep at line 1 pos 1025"));
    QByteArray objects;
    for (int i = 0; i < 1100; ++i)
        objects += "{\"k\":";
    // These objects are left open as well; the prefix shows that the limit was hit before the
    // missing end was noticed.
    EXPECT_TRUE(parse(objects).error.startsWith("Nesting too deep at line 1 pos "));
    // 100,000 pairs side by side nest one level only.
    QByteArray wide = "[";
    for (int i = 0; i < 100000; ++i)
        wide += i ? ",[]" : "[]";
    wide += "]";
    Outcome const flat = parse(wide);
    ASSERT_TRUE(flat.ok);
    EXPECT_EQ(flat.value.toList().size(), 100000);
    // 100,000 balanced pairs nested fail cleanly.
    EXPECT_EQ(parse(QByteArray(100000, '[') + QByteArray(100000, ']')).error,
              QString("Nesting too deep at line 1 pos 1025"));
    write_corpus_seed("fuzz_json_reader", "deep_1025", QByteArray(1025, '[') + QByteArray(1025, ']'));
}

// Every depth, so that an empty array or object lands on each position where the parser's
// stacks grow (the address build catches a write past their end).
TEST(JsonReader, EveryNestingDepthBuildsItsTree)
{
    // The upper bound is included, so the deepest permitted tree is built too.
    for (int n = 1; n <= JsonParser::MAX_DEPTH; ++n) {
        SCOPED_TRACE(n);
        Outcome const arrays = parse(QByteArray(n, '[') + QByteArray(n, ']'));
        ASSERT_TRUE(arrays.ok) << arrays.error.toStdString();
        QVariant v = arrays.value;
        int depth = 0;
        while (v.userType() == QMetaType::QVariantList && !v.toList().isEmpty()) {
            v = v.toList().at(0);
            ++depth;
        }
        EXPECT_EQ(depth, n - 1);

        QByteArray objects;
        for (int i = 1; i < n; ++i)
            objects += "{\"k\":";
        // The innermost object is empty and the n - 1 around it each hold one key. For n = 3 the
        // text is {"k":{"k":{}}}, and the walk below takes two steps.
        objects += "{}" + QByteArray(n - 1, '}');
        Outcome const maps = parse(objects);
        ASSERT_TRUE(maps.ok) << maps.error.toStdString();
        v = maps.value;
        depth = 0;
        while (v.userType() == QMetaType::QVariantMap && v.toMap().contains("k")) {
            v = v.toMap().value("k");
            ++depth;
        }
        EXPECT_EQ(depth, n - 1);
        EXPECT_TRUE(v.toMap().isEmpty());
    }
    write_corpus_seed("fuzz_json_reader", "deep_126", QByteArray(126, '[') + QByteArray(126, ']'));
}

TEST(JsonReader, HostileInputFailsOrParsesWithoutHarm)
{
    // Ten thousand nines lie far beyond the largest double, about 1.8e308, so only the type is
    // checked: too many digits must not make the parse fail.
    Outcome const nines = parse(QByteArray(10000, '9'));
    ASSERT_TRUE(nines.ok);
    EXPECT_EQ(nines.value.userType(), QMetaType::Double);

    // A string of 50 MiB, 52,428,800 bytes with its quotes, so the value has 52,428,798
    // characters.
    QByteArray big(50 * 1024 * 1024, 'x');
    big[0] = '"';
    big[big.size() - 1] = '"';
    Outcome const longString = parse(big);
    ASSERT_TRUE(longString.ok);
    EXPECT_EQ(longString.value.toString().size(), big.size() - 2);

    // Overwriting the closing quote leaves the string open, and the error must point at the very
    // end of the input.
    big[big.size() - 1] = 'x';
    EXPECT_EQ(parse(big).error, QStringLiteral(" at line 1 pos %1").arg(big.size()));

    // Lone surrogates in UTF-16 data and truncated UTF-8 sequences.
    QByteArray const loneSurrogate("[\0\"\0\x00\xd8\"\0]\0", 10);
    // The bytes are little-endian UTF-16 without a mark: a bracket, a quote, the lone unit d800, a
    // quote and a bracket. The length 10 is given explicitly because the zero bytes would
    // otherwise end the array early.
    EXPECT_TRUE(parse(loneSurrogate).ok);
    // Two bytes of a three-byte sequence, placed outside a string, where a badly decoded character
    // is not tolerated.
    EXPECT_FALSE(parse("[\xe2\x82]").ok);
}

} // namespace
