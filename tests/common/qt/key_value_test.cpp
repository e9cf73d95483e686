/*
 * Checks functions that look up typed values by key in "key = value" text, and the one that loads
 * such text from a file. The tests fix the matching rules for blanks, quotes, number ranges,
 * partial keys and repeated keys. Number and string defaults differ from the values in the text,
 * so a result shows whether it was read or fell back.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include "common/qt/key_value.h"
#include "support/test_env.h"

namespace {

TEST(KeyValueTest, NumbersAreFoundAnywhereInTheText)
{
    const QString text = "reply\nversion = 3.2\ntimeout=15\nspaced =  15\nneg = -1.5\n";
    EXPECT_FLOAT_EQ(read_key_real(text, "version", 0.0f), 3.2f);
    EXPECT_EQ(read_key_int(text, "timeout", 0), 15);
    EXPECT_FLOAT_EQ(read_key_real(text, "timeout", 0.0f), 15.0f);
    // At most one blank on each side of "=".
    EXPECT_EQ(read_key_int(text, "spaced", 7), 7);
    // No sign for reals; an int match stops at the point.
    EXPECT_FLOAT_EQ(read_key_real(text, "neg", 9.5f), 9.5f);
    EXPECT_EQ(read_key_int(text, "neg", 0), -1);
    EXPECT_EQ(read_key_int(text, "missing", 4), 4);
    EXPECT_FLOAT_EQ(read_key_real(text, "missing", 4.5f), 4.5f);
}

TEST(KeyValueTest, IntegersAreReadExactly)
{
    struct Case
    {
        char const* value;
        int expected;
    };
    // 16777217 is 2^24 + 1, which a float would round to 16777216. The lowest int is written as a
    // subtraction because 2147483648 alone does not fit an int.
    const Case cases[] = {
        {"16777217", 16777217}, // beyond float precision
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"+12", 12}, {"007", 7},
        {"2147483648", -5}, // out of range: the default
        {"-2147483649", -5},        {"99999999999999999999", -5},
    };
    for (Case const& c : cases)
        EXPECT_EQ(read_key_int(QString("n = %1\n").arg(c.value), "n", -5), c.expected) << c.value;
}

TEST(KeyValueTest, StringsLoseOneQuoteAtEachEnd)
{
    struct Case
    {
        char const* line;
        char const* expected;
    };
    // Blanks outside the quotes go, blanks inside stay. One quote of either kind is removed at
    // each end without looking for a pair: """x""" becomes ""x"", and a lone opening quote is
    // dropped too. Nothing left between the quotes gives the default.
    const Case cases[] = {
        {"s = plain text  ", "plain text"},
        {"s = \"quoted value\"", "quoted value"},
        {"s = 'mixed\"", "mixed"},
        {"s = \" inner blanks \"", " inner blanks "},
        {"s = \"\"", "DEFAULT"},
        {"s = 'open only", "open only"},
        {"s=\"\"\"x\"\"\"", "\"\"x\"\""},
        {"other = 1", "DEFAULT"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(read_key_string(QString(c.line) + "\nnext = 2\n", "s", "DEFAULT"), QString(c.expected))
            << c.line;
}

TEST(KeyValueTest, KeyAlsoMatchesTheEndOfALongerKey)
{
    // The search accepts "url" at the end of "no_url", and that first hit wins over the exact key
    // on the next line.
    EXPECT_EQ(read_key_string("no_url = 1\nurl = page\n", "url", ""), QString("1"));
    EXPECT_EQ(find_key_value("a = 1", "b", "(\\d+)"), QString());
    // A null QString compares equal to an empty one, so the null result needs its own check.
    EXPECT_TRUE(find_key_value("a = 1", "b", "(\\d+)").isNull());
}

TEST(KeyValueTest, Bools)
{
    struct Case
    {
        char const* value;
        int expected; // -1: the default
    };
    const Case cases[] = {{"True", 1},  {"T", 1}, {"1", 1},   {"'true'", 1}, {"0", 0},
                          {"false", 0}, {"F", 0}, {"No", -1}, {"yes", -1},   {"\"\"", -1}};
    for (Case const& c : cases) {
        // With both defaults tried, a value read as a fixed true or false cannot pass for the
        // default.
        for (bool def : {false, true}) {
            bool const expected = c.expected < 0 ? def : c.expected == 1;
            EXPECT_EQ(read_key_bool(QString("flag = %1\n").arg(c.value), "flag", def), expected) << c.value;
        }
    }
    EXPECT_TRUE(read_key_bool("other = 0", "flag", true));
}

TEST(KeyValueTest, Lists)
{
    // The line without brackets is not part of the list. Elements keep their quotes, unlike in
    // read_key_string, and lose the trailing blank.
    const QString text = "spot[] = a\nother[] = x\nspot[]=b\nspot = single\nspot[] = \"c d\" \n";
    EXPECT_EQ(read_key_list(text, "spot"), (QStringList{"a", "b", "\"c d\""}));
    EXPECT_EQ(read_key_list(text, "other"), QStringList{"x"});
    EXPECT_TRUE(read_key_list(text, "none").isEmpty());
}

TEST(KeyValueTest, ReadTextFile)
{
    QTemporaryDir dir(vz_test::ScratchDir() + "/kv-XXXXXX");
    const QString path = dir.path() + "/reply.dat";
    {
        // Closed at the end of this block, so the bytes are written out before they are read back.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a = 1\r\nname = caf\xc3\xa9\r\n");
    }
    const QString content = read_text_file(path);
    EXPECT_EQ(content, QString::fromWCharArray(L"a = 1\r\nname = caf\u00e9\r\n"));
    // The carriage return stays in the loaded text but is not part of the value.
    EXPECT_EQ(read_key_string(content, "name", ""), QString::fromWCharArray(L"caf\u00e9"));

    const QString missing = dir.path() + "/missing.dat";
    try {
        read_text_file(missing);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Can not open file '" + missing.toStdString() + "'");
    }
}

} // namespace
