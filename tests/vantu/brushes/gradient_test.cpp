/*
 * Checks Gradient, nine colour stops with an on/off flag per stop plus timing, through its
 * constructor, its edits, its text record, its painting and its storage as a PNG file's comment.
 * Edits are judged twice: by what they leave in mColors and mActive, and by the notifications a
 * Counter collects. The record tests use ToString and FromString, and the file tests exercise the
 * same record through Save and Load. Those two need a registered PngCommentHandler, which is state
 * shared by the whole process, so the GradientFiles fixture registers one before a test and clears
 * it afterwards.
 */
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/png_comment_handler.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Fields by index: version in 1, use-time in 3, time in 4, the nine active flags in 5 to 13, red,
// green and blue of stops 0 to 8 in 14 to 40, and a last flag in 41. Stop 4, for example, starts
// at 14 + 3 × 4 = 26 and reads 4, 167, 225. The closing separator makes split() return an empty
// field 42. Tests below edit fields by these numbers.
char const* const kDefaultRecord = "V|150|G|1|3|T|T|T|T|T|T|T|T|T|213|25|32|222|132|21|222|197|26|47|194|57|"
                                   "4|167|225|13|95|216|121|56|170|212|0|"
                                   "126|213|25|32|T|";

// Counts the notifications of a gradient's two listener lists.
struct Counter
{
    std::vector<int> colors;
    std::vector<int> actives;

    // The lambdas capture this, so a Counter must stay alive and in place for as long as the
    // gradient, or a plain copy of it, can still notify. Passing false leaves out the immediate
    // call per stop, so both lists start empty.
    void Attach(Gradient& g)
    {
        g.AddOnColorChangeCallback([this](int i, QColor) { colors.push_back(i); }, false);
        g.AddOnActiveChangeCallback([this](int i, bool) { actives.push_back(i); }, false);
    }
};

// Largest channel difference of two colours.
int Distance(QRgb a, QColor const& b)
{
    // Alpha takes no part, so opacity has to be checked separately.
    return std::max(
        {std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

std::string Record(Gradient const& g)
{
    return g.ToString().toStdString();
}

TEST(Gradient, DefaultRecordCharacterForCharacter)
{
    // Fully transparent black selects the built-in nine colours instead of a lightness ramp; later
    // tests use it as their known start.
    Gradient g(QColor(0, 0, 0, 0));
    EXPECT_EQ(Record(g), kDefaultRecord);
    EXPECT_EQ(g.GetActiveCount(), 9);
    EXPECT_TRUE(g.mTimingPresent);
    EXPECT_TRUE(g.mName.isEmpty());
    EXPECT_EQ(g.mTargetColorMode, 0);
}

TEST(Gradient, FromAColourIsItsLightnessRamp)
{
    Gradient g(QColor(255, 0, 0));
    // Lightness climbs from 0.1 to 1.0 in eight equal steps of 0.1125, so stop 4 has 0.1 + 4 ×
    // 0.1125 = 0.55.
    float const expected[9] = {0.1f, 0.2125f, 0.325f, 0.4375f, 0.55f, 0.6625f, 0.775f, 0.8875f, 1.0f};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(g.mColors[i].lightnessF(), expected[i], 1e-4);
        EXPECT_EQ(g.mColors[i].alpha(), 255);
        // Stop 8 is white and has no hue to compare, so it is left to the check after the loop.
        if (i < 8) {
            EXPECT_NEAR(g.mColors[i].hslHueF(), 0.0, 1e-4);
            EXPECT_NEAR(g.mColors[i].hslSaturationF(), 1.0, 1e-4);
        }
        EXPECT_EQ(g.mActive[i], i == 0 || i == 4 || i == 8);
    }
    // QColor's == also compares the colour model, so the stop goes through rgb() first: a white
    // held as HSL would not equal an RGB white.
    EXPECT_EQ(QColor(g.mColors[8].rgb()), QColor(255, 255, 255));
}

TEST(Gradient, SetColorAndActiveNotifyOnlyRealChanges)
{
    Gradient g(QColor(0, 0, 0, 0));
    Counter c;
    c.Attach(g);
    // SetColor compares red, green and blue alone, so a colour that differs only in alpha is
    // neither stored nor announced.
    QColor sameButAlpha = g.mColors[3];
    sameButAlpha.setAlpha(10);
    g.SetColor(3, sameButAlpha);
    EXPECT_TRUE(c.colors.empty());
    EXPECT_EQ(g.mColors[3].alpha(), 255); // nothing changed at all
    g.SetColor(3, QColor(1, 2, 3));
    g.SetColorActive(3, true); // already active
    g.SetColorActive(3, false);
    EXPECT_EQ(c.colors, (std::vector<int>{3}));
    EXPECT_EQ(c.actives, (std::vector<int>{3}));
    EXPECT_EQ(g.mColors[3], QColor(1, 2, 3));
}

TEST(Gradient, FlipAndRotate)
{
    Gradient g(QColor(0, 0, 0, 0));
    const std::vector<QColor> before = g.mColors;
    Counter c;
    c.Attach(g);
    // Flip works on pairs from the outside in, 1 with 7, then 2 with 6, and both ends of a pair
    // notify before the next pair. With all nine flags on there is no flag change to report.
    g.Flip();
    // Stops 0 and 8 hold the same colour: no notification for them; 4 stays.
    EXPECT_EQ(c.colors, (std::vector<int>{1, 7, 2, 6, 3, 5}));
    EXPECT_TRUE(c.actives.empty());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(g.mColors[i], before[8 - i]) << i;

    Gradient r(QColor(0, 0, 0, 0));
    r.SetColorActive(7, false);
    Counter rc;
    rc.Attach(r);
    // Colours and flags move up one stop, and stop 8 wraps round to stop 0. The off flag of stop 7
    // lands on 8 while 7 takes the on flag of 6, which makes exactly two flag changes. Both lists
    // show the stops being written from the top down.
    r.Rotate();
    EXPECT_EQ(r.mColors[0], before[8]);
    EXPECT_EQ(r.mColors[8], before[7]);
    EXPECT_EQ(r.mColors[1], before[0]);
    EXPECT_FALSE(r.mActive[8]);
    EXPECT_TRUE(r.mActive[7]);
    // Eight stops change colour; stop 0 gets the colour it had (stop 8's is the same).
    EXPECT_EQ(rc.colors, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(rc.actives, (std::vector<int>{8, 7}));
}

TEST(Gradient, CopyFromSendsEighteenNotificationsAndFollowsTheTimingRules)
{
    Gradient receiver(QColor(0, 0, 0, 0));
    // These differ from a new gradient's 3 and true, so the checks below can tell a value taken
    // over from one that was kept.
    receiver.mTime = 9.0f;
    receiver.mUseTime = false;
    Counter c;
    c.Attach(receiver);

    // From an identical gradient: nothing changes, all eighteen are still sent, in order.
    receiver.CopyFrom(Gradient(QColor(0, 0, 0, 0)));
    EXPECT_EQ(c.colors, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(c.actives, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The source carries its timing: taken over.
    EXPECT_EQ(receiver.mTime, 3.0f);
    EXPECT_TRUE(receiver.mUseTime);

    // From a gradient read from a record: colours and flags, but the receiver's timing.
    Gradient read(QColor(0, 0, 0, 0));
    // The record says use-time 0 and time 44, and FromString clears mTimingPresent. CopyFrom
    // therefore leaves the receiver's 5 and true alone, yet it still copies mTimingPresent itself,
    // along with the name.
    ASSERT_TRUE(read.FromString("V|150|G|0|44|F|T|T|T|T|T|T|T|F|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|"
                                "19|20|21|22|23|24|25|26|27|F|"));
    read.mName = "library";
    receiver.mTime = 5.0f;
    receiver.CopyFrom(read);
    EXPECT_EQ(receiver.mTime, 5.0f);
    EXPECT_TRUE(receiver.mUseTime);
    EXPECT_FALSE(receiver.mTimingPresent);
    EXPECT_EQ(receiver.mColors[8], QColor(25, 26, 27));
    EXPECT_FALSE(receiver.mActive[0]);
    EXPECT_EQ(receiver.mName, QString("library"));
    EXPECT_EQ(c.colors.size(), 18u);
    EXPECT_EQ(c.actives.size(), 18u);

    // A plain copy carries the listeners; CopyFrom does not.
    Gradient copy = receiver;
    // Stop 0 holds 1, 2, 3 by now, so both SetColor calls below are real changes. The copy's call
    // reaches c through the copied listener and makes the count 19. The last call has no listener
    // to reach, so the count stays there.
    copy.SetColor(0, QColor(9, 9, 9));
    EXPECT_EQ(c.colors.size(), 19u);
    Gradient other(QColor(0, 0, 0, 0));
    other.CopyFrom(receiver);
    other.SetColor(0, QColor(8, 8, 8));
    EXPECT_EQ(c.colors.size(), 19u);
}

TEST(Gradient, CallNowListenersSeeEveryStopAtOnce)
{
    Gradient g(QColor(0, 200, 0));
    std::vector<QColor> colors;
    std::vector<bool> actives;
    g.AddOnColorChangeCallback(
        [&](int i, QColor col) {
            // The size before the push is the index expected next, which pins the order to 0
            // through 8. The calls are made directly rather than as a run of the listener list, so
            // the list does not count as processing meanwhile.
            EXPECT_EQ(i, static_cast<int>(colors.size()));
            EXPECT_FALSE(g.mOnColorChange.IsProcessing());
            colors.push_back(col);
        },
        true);
    g.AddOnActiveChangeCallback([&](int, bool a) { actives.push_back(a); }, true);
    EXPECT_EQ(colors, g.mColors);
    EXPECT_EQ(actives, (std::vector<bool>{true, false, false, false, true, false, false, false, true}));
}

TEST(Gradient, RecordRoundTrip)
{
    struct Row
    {
        float time;
        int recorded;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The time is written as a whole number: the fraction is cut towards zero, values beyond int
    // stop at its limits, and NaN becomes 0. Casting such an out-of-range float to int is
    // undefined in C++, so the limiting has to come before any cast.
    const Row rows[] = {{3.7f, 3},
                        {-2.5f, -2},
                        {0.0f, 0},
                        {1e20f, 2147483647},
                        {-1e20f, -2147483647 - 1},
                        {nan, 0},
                        {std::numeric_limits<float>::infinity(), 2147483647}};
    for (Row const& row : rows) {
        SCOPED_TRACE(row.time);
        Gradient g(QColor(10, 20, 200));
        // Alpha 40 has no place in the record, so this stop comes back with the same red, green
        // and blue but with alpha 255.
        g.SetColor(2, QColor(7, 8, 9, 40));
        g.SetColorActive(1, true);
        g.mUseTime = false;
        g.mTime = row.time;
        const QString text = g.ToString();
        const QStringList fields = text.split('|');
        // Five leading fields, 9 flags, 27 colour numbers, the last flag and the empty field after
        // the closing separator make 43.
        ASSERT_EQ(fields.size(), 43);
        EXPECT_EQ(fields[4].toStdString(), std::to_string(row.recorded));
        EXPECT_EQ(fields[41], QString("F"));
        EXPECT_TRUE(fields[42].isEmpty());

        Gradient back(QColor(0, 0, 0, 0));
        ASSERT_TRUE(back.FromString(text));
        // 2147483647 has no exact float and rounds to 2147483648, hence the cast of the expected
        // value. Writing that float again is limited back to 2147483647, so the second text still
        // equals the first.
        EXPECT_EQ(back.mTime, static_cast<float>(row.recorded));
        EXPECT_FALSE(back.mUseTime);
        EXPECT_FALSE(back.mTimingPresent);
        EXPECT_EQ(back.mActive, g.mActive);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(back.mColors[i].rgb(), g.mColors[i].rgb()) << i;
            EXPECT_EQ(back.mColors[i].alpha(), 255) << i;
        }
        EXPECT_EQ(back.ToString(), text);
    }
}

TEST(Gradient, VersionRules)
{
    const QString body = QString(kDefaultRecord).mid(5); // after "V|150"
    // A refused version leaves the gradient exactly as it was and sends nothing, unlike a record
    // that breaks off later. The rows mark the edges: 149 and 151 fail on either side of 150, and
    // 1999 fails just below the accepted 2000.
    for (char const* version : {"149", "151", "1999", "0", "abc", ""}) {
        SCOPED_TRACE(version);
        Gradient g(QColor(255, 0, 0));
        Counter c;
        c.Attach(g);
        const std::string before = Record(g);
        EXPECT_FALSE(g.FromString(QString("V|") + version + body));
        EXPECT_EQ(Record(g), before);
        EXPECT_TRUE(g.mTimingPresent);
        EXPECT_TRUE(c.colors.empty());
    }
    for (char const* version : {"2000", "150", "99999"}) {
        SCOPED_TRACE(version);
        Gradient g(QColor(255, 0, 0));
        EXPECT_TRUE(g.FromString(QString("X|") + version + body)); // field 0 may hold anything
        // The version and first field that were read are not kept; ToString writes V and 150
        // again.
        EXPECT_EQ(Record(g), kDefaultRecord);
    }
}

TEST(Gradient, RecordCutShortKeepsWhatWasRead)
{
    // Fields 0..39: the blue of stop 8 is missing.
    QStringList fields = QString(kDefaultRecord).split('|');
    fields[3] = "0";
    fields[4] = "12";
    fields[5] = "F";
    fields[14] = "1";  // stop 0 red
    fields[37] = "77"; // stop 7 blue
    fields[38] = "5";  // stop 8 green (not taken: its blue is missing)
    // Stop 7 ends at field 14 + 3 × 7 + 2 = 37, and stop 8 needs 38, 39 and 40. Keeping 40 fields,
    // 0 to 39, leaves it one number short.
    const QString cut = QStringList(fields.mid(0, 40)).join('|');
    Gradient g(QColor(0, 255, 0));
    Counter c;
    c.Attach(g);
    const QColor stop8 = g.mColors[8];
    // False does not mean untouched here: the timing, the flags and stops 0 to 7 are already
    // applied. A stop is set only when all three of its numbers are present, so stop 8 keeps its
    // colour. Code that must not lose its old values has to read into a scratch gradient first.
    EXPECT_FALSE(g.FromString(cut));
    EXPECT_FALSE(g.mUseTime);
    EXPECT_EQ(g.mTime, 12.0f);
    EXPECT_FALSE(g.mTimingPresent);
    EXPECT_FALSE(g.mActive[0]);
    EXPECT_TRUE(g.mActive[1]);
    EXPECT_EQ(g.mColors[0], QColor(1, 25, 32));
    EXPECT_EQ(g.mColors[7], QColor(212, 0, 77));
    EXPECT_EQ(g.mColors[8], stop8);
    EXPECT_EQ(c.colors, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(c.actives.empty()); // flags are written without listeners
}

TEST(Gradient, HostileRecords)
{
    QString many = "V|150|G|1|3";
    for (int i = 0; i < 10000; ++i)
        many += "|T";
    QStringList colourFields = QString(kDefaultRecord).split('|');
    colourFields[14] = "300";                  // above 255: limited to 255
    colourFields[15] = "-5";                   // negative: 0
    colourFields[16] = "abc";                  // unreadable: 0
    colourFields[17] = "99999999999999999999"; // unreadable as a number: 0
    const QString colours = colourFields.join('|');
    struct Row
    {
        QString text;
        bool ok;
    };
    // A record is complete once field 40 is there. The last row stops at the blue of stop 8,
    // without the closing flag, and is still accepted, while surplus fields are ignored. Empty
    // fields count as present, so the row of separators after a good version passes.
    const Row rows[] = {
        {"", false},
        {"V", false},
        {"V|150", false},
        {"V|150|G", false},
        {"V|150|G|1", false},
        {"V|150|G|1|3", false},
        {"V|150|G|1|3|T|T|T|T|T|T|T|T|T", false},
        {QString("|").repeated(45), false},          // version 0
        {"V|150" + QString("|").repeated(45), true}, // every other field empty: flags off, black
        {many, true},                                // 10,000 "T" fields: colour fields unreadable, read as 0
        {colours, true},
        {"V|150|G|x|y|t|T|\xc3\xa9|T|T|T|T|T|T|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|"
         "24|25|26|27",
         true},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.text.left(60).toStdString());
        Gradient g(QColor(0, 0, 0, 0));
        EXPECT_EQ(g.FromString(row.text), row.ok);
        for (QColor const& c : g.mColors)
            EXPECT_TRUE(c.isValid());
    }
    Gradient g(QColor(0, 0, 0, 0));
    ASSERT_TRUE(g.FromString(colours));
    EXPECT_EQ(g.mColors[0], QColor(255, 0, 0));
    EXPECT_EQ(g.mColors[1].red(), 0);
    Gradient flags(QColor(0, 0, 0, 0));
    // Only a capital T turns a flag on; t, F, x and an empty field turn it off. All stops started
    // on, so the off values were really written. Use-time accepts 7 as on, not just 1, and a
    // negative time is kept.
    ASSERT_TRUE(flags.FromString(
        "V|150|G|7|-4|T|t|F|x||T|T|T|T|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1|1"));
    EXPECT_TRUE(flags.mUseTime);
    EXPECT_EQ(flags.mTime, -4.0f);
    EXPECT_EQ(flags.mActive, (std::vector<bool>{true, false, false, false, false, true, true, true, true}));
}

TEST(Gradient, DrawWithOneOrNoActiveStop)
{
    Gradient g(QColor(0, 0, 0, 0));
    for (int i = 0; i < 9; ++i)
        g.SetColorActive(i, i == 5);
    QImage image(50, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    g.Draw(&image, false);
    for (int x : {0, 25, 49})
        EXPECT_EQ(image.pixel(x, 3), QColor(13, 95, 216).rgba()) << x;

    g.SetColorActive(5, false);
    image.fill(Qt::transparent);
    // With no stop on, Draw does not leave the image transparent: it paints an opaque ramp whose
    // red rises from about 0 to about 255. The limits leave room for sampling at the middle of a
    // column.
    g.Draw(&image, false);
    EXPECT_LE(qRed(image.pixel(0, 0)), 5);
    EXPECT_GE(qRed(image.pixel(49, 0)), 245);
    EXPECT_EQ(qAlpha(image.pixel(25, 2)), 255);
}

TEST(Gradient, DrawWithTargetColours)
{
    Gradient g(QColor(0, 0, 0, 0));
    g.mTargetColorMode = 1; // darken towards the end
    QImage image(100, 3, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    g.Draw(&image, true);
    // The position for the target colour is x / (width - 1), so column 99 of 100 is exactly 1 and
    // fully black. Dividing by the width would give 0.99 and leave a trace of colour.
    EXPECT_EQ(image.pixel(99, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(10, 2), image.pixel(10, 0)); // whole columns
    EXPECT_GT(QColor(image.pixel(0, 1)).lightness(), 50);

    // Without applying them, the columns keep the gradient's own colours.
    QImage plain(100, 3, QImage::Format_ARGB32_Premultiplied);
    plain.fill(Qt::transparent);
    g.Draw(&plain, false);
    // Stops lie 12.5 columns apart, so half a column is 4 per cent of the way back to stop 7. Blue
    // differs most, 126 against 32, which shifts it by about 4.
    EXPECT_LE(Distance(plain.pixel(99, 1), QColor(213, 25, 32)), 8); // half a column from the end

    // One pixel wide: the column counts as the start for the target colour (no 0 / 0),
    // where darkening leaves the painted colour (the middle stop at the pixel's centre).
    QImage one(1, 5, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::transparent);
    g.Draw(&one, true);
    EXPECT_EQ(qAlpha(one.pixel(0, 4)), 255);
    EXPECT_LE(Distance(one.pixel(0, 4), QColor(4, 167, 225)), 3);
    g.mTargetColorMode = 2; // lighten: at the start it also keeps the colour
    g.Draw(&one, true);
    EXPECT_LE(Distance(one.pixel(0, 0), QColor(4, 167, 225)), 3);

    // Nothing to draw into: nothing happens.
    QImage empty;
    g.Draw(&empty, true);
    g.Draw(nullptr, true);
    QImage zero(0, 5, QImage::Format_ARGB32_Premultiplied);
    g.Draw(&zero, true);
}

TEST(Gradient, ToPixmap)
{
    Gradient g(QColor(0, 0, 0, 0));
    g.mTargetColorMode = 2;
    // ToPixmap applies the target colour without being asked: mode 2 makes the last column white
    // although stop 8 is red. Unlike QImage, QPixmap needs a QGuiApplication to exist.
    const QPixmap pixmap = g.ToPixmap(QSize(64, 16));
    ASSERT_EQ(pixmap.size(), QSize(64, 16));
    const QImage image = pixmap.toImage();
    EXPECT_EQ(QColor(image.pixel(63, 15)).rgb(), qRgb(255, 255, 255));
    EXPECT_LE(Distance(image.pixel(0, 0), QColor(213, 25, 32)), 10); // half a column from the start
}

// Keeps the comment as a trailer after the file's bytes, read and written through the
// stream it is given (as the real handler does with the PNG chunk).
class TrailerCommentHandler : public PngCommentHandler
{
public:
    static constexpr char const* kMarker = "#COMMENT#";

    // The counter goes up before anything can fail, so it counts calls, not successes. Searching
    // from the end finds the trailer even if the image bytes happen to contain the marker.
    bool ReadPngComment(FILE* file, std::string* text) override
    {
        ++reads;
        std::string all;
        if (!ReadAll(file, &all))
            return false;
        const std::size_t at = all.rfind(kMarker);
        if (at == std::string::npos)
            return false;
        *text = all.substr(at + std::strlen(kMarker));
        return true;
    }

    bool WritePngComment(FILE* file, std::string const& text) override
    {
        ++writes;
        std::string all;
        if (!ReadAll(file, &all))
            return false;
        // Cutting at the old marker keeps a second save from stacking one trailer behind another.
        const std::size_t at = all.rfind(kMarker);
        if (at != std::string::npos)
            all.resize(at);
        all += kMarker;
        all += text;
        // Reading left the stream at its end; going back to 0 makes the write replace the content
        // instead of appending to it.
        if (std::fseek(file, 0, SEEK_SET) != 0)
            return false;
        if (std::fwrite(all.data(), 1, all.size(), file) != all.size() || std::fflush(file) != 0)
            return false;
        // The flush above has to come first, because ftruncate works on the descriptor, below the
        // stdio buffer. Without the cut, a trailer shorter than the old one would leave the old
        // tail behind, to be read as part of the comment.
        return ::ftruncate(fileno(file), static_cast<off_t>(all.size())) == 0;
    }

    int reads = 0;
    int writes = 0;

private:
    static bool ReadAll(FILE* file, std::string* out)
    {
        if (std::fseek(file, 0, SEEK_SET) != 0)
            return false;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            out->append(buffer, n);
        // fread answers 0 both at the end of the file and on an error; ferror tells them apart.
        // Bytes are appended to out, so the caller passes an empty string.
        return !std::ferror(file);
    }
};

class GradientFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        mDir = vz_test::ScratchDir() + "/gradient_files";
        // Clears what an earlier run left, so that missing.png, for one, is really missing.
        QDir(mDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(mDir));
        mHandler = std::make_shared<TrailerCommentHandler>();
        PngCommentHandler::Register(mHandler);
    }
    void TearDown() override { PngCommentHandler::Register(nullptr); }

    // Save updates an existing file and does not create one, so a real PNG has to be there first.
    // The check is an EXPECT because gtest's ASSERT macros work only in functions that return
    // void.
    QString Preview(QString const& name, Gradient const& g)
    {
        const QString path = mDir + "/" + name;
        EXPECT_TRUE(g.ToPixmap(QSize(32, 8)).save(path, "PNG"));
        return path;
    }

    QString mDir;
    std::shared_ptr<TrailerCommentHandler> mHandler;
};

TEST_F(GradientFiles, SaveAndLoadRoundTrip)
{
    Gradient g(QColor(30, 140, 90));
    g.SetColorActive(2, true);
    g.mTime = 21.9f;
    g.mUseTime = false;
    const QString path = Preview("green.png", g);
    ASSERT_TRUE(g.Save(path));
    ASSERT_TRUE(g.Save(path)); // replaces the earlier record

    Gradient scratch(QColor(0, 0, 0, 0));
    ASSERT_TRUE(scratch.Load(path));
    // g still holds 21.9 but writes 21, so the two texts agree although the two times differ.
    EXPECT_EQ(scratch.ToString(), g.ToString());
    EXPECT_EQ(scratch.mTime, 21.0f);
    EXPECT_FALSE(scratch.mTimingPresent);
    EXPECT_EQ(mHandler->writes, 2);
    EXPECT_EQ(mHandler->reads, 1);
}

TEST_F(GradientFiles, FailuresAnswerFalse)
{
    Gradient g(QColor(0, 0, 0, 0));
    Gradient target(QColor(255, 0, 0));
    const std::string before = Record(target);

    // No comment in the file, and an empty one.
    const QString plain = Preview("plain.png", g);
    EXPECT_FALSE(target.Load(plain));
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // The marker alone is a comment of length zero. The handler answers true for it, so the
    // refusal that follows comes from Load itself.
    f.write(TrailerCommentHandler::kMarker);
    f.close();
    EXPECT_FALSE(target.Load(plain));
    EXPECT_EQ(Record(target), before);

    // A missing file: neither read nor created.
    const QString missing = mDir + "/missing.png";
    EXPECT_FALSE(target.Load(missing));
    EXPECT_FALSE(g.Save(missing));
    EXPECT_FALSE(QFile::exists(missing));

    // A file that cannot be opened for writing.
    const QString locked = Preview("locked.png", g);
    ASSERT_EQ(::chmod(locked.toLocal8Bit().constData(), 0444), 0);
    if (::access(locked.toLocal8Bit().constData(), W_OK) != 0) {
        EXPECT_FALSE(g.Save(locked)); // root may write anyway; the folder case below holds for all
    }
    EXPECT_FALSE(g.Save(mDir)); // a folder is no file to update
    // None of the failed saves got as far as the handler. As root the locked file is not tried at
    // all, so the count is 0 either way.
    EXPECT_EQ(mHandler->writes, 0);

    // No handler registered.
    const QString saved = Preview("saved.png", g);
    ASSERT_TRUE(g.Save(saved));
    // The file holds a good record, which leaves the missing handler as the only reason for both
    // failures.
    PngCommentHandler::Register(nullptr);
    EXPECT_FALSE(target.Load(saved));
    EXPECT_FALSE(g.Save(saved));
}

// Leaves the text in the stream's buffer: only closing the stream writes it out.
class BufferedCommentHandler : public PngCommentHandler
{
public:
    bool ReadPngComment(FILE*, std::string*) override { return false; }
    bool WritePngComment(FILE* file, std::string const& text) override
    {
        // fwrite reports the full size once the bytes are in the buffer, so a device error does
        // not show here for so short a text. Save can learn of it only from the result of closing
        // the stream.
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    }
};

TEST_F(GradientFiles, AFailedCloseFailsTheSave)
{
    PngCommentHandler::Register(std::make_shared<BufferedCommentHandler>());
    Gradient g(QColor(0, 0, 0, 0));
    const QString path = Preview("buffered.png", g);
    ASSERT_TRUE(g.Save(path));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The handler does not seek, so the text lands where Save's stream begins: at the start of the
    // file, over the first bytes of the PNG.
    EXPECT_TRUE(written.readAll().startsWith(kDefaultRecord));

    // Every write to this device fails for want of space, so the close cannot flush.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(g.Save("/dev/full"));
}

} // namespace
