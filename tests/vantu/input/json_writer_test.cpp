/*
 * Checks the text JsonWriter produces, first against fixed expectations and then against Qt's own
 * JSON code. The table and the small tests pin down escaping, number forms, layout, indentation
 * and error reports. The differential test builds random trees with TreeGenerator, writes them,
 * reads the text back with JsonReader and with QJsonDocument, and also reads Qt's text with
 * JsonReader. Trees pass through numbers_as_doubles before they are compared, because the two
 * sides store numbers and null differently.
 */
#include "corpus_seed.h"

#include "vantu/input/json_reader.h"
#include "vantu/input/json_writer.h"

#include <QJsonDocument>
#include <QPoint>
#include <QRectF>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

QString write(QVariant const& value, bool autoFormatting = false)
{
    JsonWriter writer;
    writer.SetAutoFormatting(autoFormatting);
    writer.Write(value);
    return writer.GetResult();
}

struct WriterCase
{
    char const* name;
    QVariant value;
    bool autoFormatting;
    char const* expected;
};

TEST(JsonWriter, Table)
{
    // The keys go in as b, then a, but QVariantMap keeps them sorted, so the expected text starts
    // with a.
    QVariantMap ba;
    ba["b"] = qlonglong(1);
    ba["a"] = qlonglong(2);
    QVariantMap nested;
    nested["x"] = QVariantMap();
    nested["y"] = QVariantList{true, QVariant()};
    WriterCase const cases[] = {
        {"empty list", QVariantList(), false, "[]"},
        {"empty list, formatted", QVariantList(), true, "[]"},
        {"empty map", QVariantMap(), false, "{}"},
        {"empty map, formatted", QVariantMap(), true, "{\n}"},
        {"empty map in a list, formatted", QVariantList{QVariantMap()}, true, "[\n    {\n\n    }]"},
        {"key order", ba, false, "{\"a\":2,\"b\":1}"},
        {"key order, formatted", ba, true, "{ \"a\":2,\n \"b\":1\n}"},
        {"nested, formatted", nested, true, "{ \"x\":\n    {\n\n    },\n \"y\":[true, null]\n}"},
        {"0.1", 0.1, false, "0.1"},
        {"1e20", 1e20, false, "1e+20"},
        {"float", QVariant(0.5f), false, "0.5"},
        {"infinity", std::numeric_limits<double>::infinity(), false, "null"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false, "null"},
        {"e acute", QString::fromUtf8("\xc3\xa9"), false, "\"\\u00e9\""},
        {"solidus", QString("/"), false, "\"\\/\""},
        {"escapes", QString("\"\\\b\f\n\r\t"), false, "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"control characters", QString(QChar(1)) + QChar(0x1f) + QChar(0x7f), false,
         "\"\\u0001\\u001f\x7f\""},
        {"outside the BMP", QString::fromUtf8("\xf0\x9f\x8e\xa8"), false, "\"\\ud83c\\udfa8\""},
        {"byte array", QByteArray("ab"), false, "\"ab\""},
        {"string list", QStringList{"a", "b"}, true, "[\"a\", \"b\"]"},
        {"character 65", QChar(65), false, "\"A\""},
        {"character 233", QChar(233), false, "\"\\u00e9\""},
        {"character quote", QChar('"'), false, "\"\\\"\""},
        {"character 1", QChar(1), false, "\"\\u0001\""},
        {"booleans", QVariantList{true, false}, false, "[true,false]"},
        {"invalid", QVariant(), false, "null"},
        {"integers", QVariantList{-7, 7u, -(qlonglong(1) << 40), qulonglong(18446744073709551615ull)}, false,
         "[-7,7,-1099511627776,18446744073709551615]"},
        {"short", QVariant::fromValue<short>(-3), false, "-3"},
    };
    for (WriterCase const& c : cases) {
        JsonWriter writer;
        writer.SetAutoFormatting(c.autoFormatting);
        // Infinity and NaN come out as null yet still count as success with no error, unlike the
        // unsupported types in the next test.
        EXPECT_TRUE(writer.Write(c.value)) << c.name;
        EXPECT_EQ(writer.GetResult(), QString(c.expected)) << c.name;
        EXPECT_TRUE(writer.GetErrorString().isEmpty()) << c.name;
    }
}

TEST(JsonWriter, UnsupportedValuesAreNullAndEachIsReported)
{
    JsonWriter writer;
    // Write returns false but still finishes the text: a value it cannot express becomes null, and
    // its message is added on a line of its own.
    EXPECT_FALSE(writer.Write(QVariantList{QPoint(1, 2), QRectF(0, 0, 1, 1)}));
    EXPECT_EQ(writer.GetResult(), QString("[null,null]"));
    EXPECT_EQ(writer.GetErrorString(),
              QStringLiteral("Unsupported type QPoint (id: %1)\nUnsupported type QRectF (id: %2)")
                  .arg(int(QMetaType::QPoint))
                  .arg(int(QMetaType::QRectF)));
    // The next write starts clean.
    EXPECT_TRUE(writer.Write(1));
    EXPECT_TRUE(writer.GetErrorString().isEmpty());
}

TEST(JsonWriter, IndentUnit)
{
    JsonWriter writer;
    EXPECT_FALSE(writer.GetAutoFormatting());
    EXPECT_EQ(writer.GetAutoFormattingIndent(), 4);
    // A negative indent means tabs instead of spaces: -2 puts two tabs before the inner map, where
    // the default of 4 puts four spaces. The single space before a key is added on top of the
    // indent.
    writer.SetAutoFormattingIndent(-2);
    EXPECT_EQ(writer.GetAutoFormattingIndent(), -2);
    writer.SetAutoFormatting(true);
    QVariantMap inner;
    inner["k"] = 1;
    QVariantMap outer;
    outer["o"] = inner;
    writer.Write(outer);
    EXPECT_EQ(writer.GetResult(), QString("{ \"o\":\n\t\t{\n\t\t \"k\":1\n\t\t}\n}"));
    writer.SetAutoFormattingIndent(0);
    EXPECT_EQ(writer.GetAutoFormattingIndent(), 0);
}

// Random trees for the differential test; doubles stay within the writer's 15 digits.
class TreeGenerator
{
public:
    explicit TreeGenerator(unsigned seed)
        : mRandom(seed)
    {}

    QVariant Container(int depth)
    {
        // Between 0 and 5 children, so empty containers turn up as well.
        int const n = Pick(0, 5);
        if (Pick(0, 1) == 0) {
            QVariantList list;
            for (int i = 0; i < n; ++i)
                list.append(Value(depth + 1));
            return list;
        }
        QVariantMap map;
        // A key drawn twice replaces the earlier entry, so the map can hold fewer than n pairs.
        for (int i = 0; i < n; ++i)
            map.insert(String(), Value(depth + 1));
        return map;
    }

private:
    QVariant Value(int depth)
    {
        // Choices 6 and 7 fall to the default and open a new container. Below depth 4 they are no
        // longer drawn, which ends the recursion: containers sit at depths 0 to 4, five levels at
        // most.
        switch (Pick(0, depth > 4 ? 5 : 7)) {
            case 0:
                return QVariant();
            case 1:
                return Pick(0, 1) == 1;
            case 2:
                // The product stays within 10^12 either way, well under 2^53, so turning it into a
                // double for the comparison loses nothing.
                return qlonglong(Pick(-1000000, 1000000)) * Pick(1, 1000000);
            case 3: {
                // Up to 15 significant digits, any exponent a double holds comfortably.
                double const mantissa = Pick(-999999999, 999999999) / 1e9;
                // The trip through text cuts the value to 15 digits before 0.5 is added. A tiny
                // value such as 0.25e-20 then ends up as 0.5, while 0.25e30 does not change,
                // because 0.5 is below its precision.
                return QString::number(mantissa * std::pow(10.0, Pick(-30, 30)), 'g', 15).toDouble() + 0.5;
            }
            case 4:
            case 5:
                return String();
            default:
                return Container(depth);
        }
    }

    QString String()
    {
        // Holds characters with short escapes, control characters without one, and characters
        // beyond ASCII. The surrogate pair must stay last, since String() leaves out the final two
        // entries by position.
        static ushort const pool[] = {'a',  'Z',  '0',  ' ',  '"',  '\\', '/',    0x01,   0x08,  0x09,
                                      0x0a, 0x0c, 0x0d, 0x1f, 0x7f, 0xe9, 0x4e2d, 0xd83c, 0xdfa8};
        QString s;
        int const n = Pick(0, 8);
        for (int i = 0; i < n; ++i) {
            // The pool has 19 entries, so the highest index drawn is 16, which is 0x4e2d. Half a
            // surrogate pair is therefore never picked alone; it has no valid UTF-8 form. Pairs
            // are added whole below.
            ushort const unit = pool[Pick(0, int(std::size(pool)) - 3)];
            s += QChar(unit);
            if (Pick(0, 6) == 0)
                s += QChar(0xd83c), s += QChar(0xdfa8); // a whole surrogate pair
        }
        return s;
    }

    // Both bounds are included, so Pick(0, 1) is a coin toss and an index needs the size minus one
    // as its upper bound.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(mRandom); }

    // Every draw advances this one generator, so adding or removing a Pick changes the rest of the
    // tree for a given seed.
    std::mt19937 mRandom;
};

// Numbers compare as doubles: QJsonDocument keeps every number as one, and gives null as a
// null pointer rather than an invalid value.
QVariant numbers_as_doubles(QVariant const& v)
{
    switch (v.userType()) {
        case QMetaType::Nullptr:
            return QVariant();
        case QMetaType::QVariantList: {
            QVariantList out;
            for (QVariant const& e : v.toList())
                out.append(numbers_as_doubles(e));
            return out;
        }
        case QMetaType::QVariantMap: {
            QVariantMap out;
            // The copy gives both iterators one map to belong to; two calls to toMap() would
            // return separate temporaries.
            QVariantMap const in = v.toMap();
            for (auto it = in.constBegin(); it != in.constEnd(); ++it)
                out.insert(it.key(), numbers_as_doubles(it.value()));
            return out;
        }
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Double:
            return v.toDouble();
        default:
            return v;
    }
}

TEST(JsonWriter, DifferentialAgainstQtJson)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        TreeGenerator generator(seed);
        // The root is a container because QJsonDocument holds an array or an object at its top
        // level, not a bare value.
        QVariant const tree = generator.Container(0);
        for (bool formatted : {false, true}) {
            QString const ours = write(tree, formatted);
            // Line feeds only come from the formatting.
            for (QChar const ch : ours)
                ASSERT_TRUE(ch.unicode() >= 0x20 || (formatted && ch == QLatin1Char('\n')))
                    << "seed " << seed << ": unescaped control unit in " << ours.toStdString();
            // Ours read back by ours and by Qt.
            JsonReader reader;
            ASSERT_TRUE(reader.ParseString(ours)) << seed << " " << reader.GetErrorString().toStdString();
            EXPECT_EQ(numbers_as_doubles(reader.GetResult()), numbers_as_doubles(tree)) << "seed " << seed;
            QJsonParseError error;
            // A second, independent parser has to accept the text, so a mistake shared by the
            // writer and JsonReader does not go unnoticed.
            QJsonDocument const qt = QJsonDocument::fromJson(ours.toUtf8(), &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << seed << " " << ours.toStdString();
            EXPECT_EQ(numbers_as_doubles(qt.toVariant()), numbers_as_doubles(tree)) << "seed " << seed;
            // The first 20 seeds give 40 corpus entries, named writer_1_0 for compact text,
            // writer_1_1 for formatted text and so on.
            if (seed <= 20)
                write_corpus_seed("fuzz_json_reader", QStringLiteral("writer_%1_%2").arg(seed).arg(formatted),
                                  ours.toUtf8());
        }
        // Qt's text read back by ours.
        QByteArray const qtText = QJsonDocument::fromVariant(tree).toJson(QJsonDocument::Compact);
        JsonReader reader;
        // Qt's compact text follows its own choices of escapes and number forms, so this covers
        // input that JsonWriter itself might not produce.
        ASSERT_TRUE(reader.Parse(qtText)) << seed << " " << reader.GetErrorString().toStdString();
        EXPECT_EQ(numbers_as_doubles(reader.GetResult()), numbers_as_doubles(tree)) << "seed " << seed;
    }
}

} // namespace
