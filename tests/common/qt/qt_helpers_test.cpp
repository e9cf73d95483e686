/*
 * Checks a set of independent Qt helpers: thread detection, packed colours, lenient text and
 * number parsing, point clamping, folder copies, text files, event names, hex dumps and capped
 * reads. Many tests walk a table of cases that includes the edges, such as zero alpha, an empty
 * string or a size exactly at the cap. The file tests work in temporary folders under a scratch
 * directory and share write_file and file_content, which use QFile directly, so the helpers are
 * not checked against themselves. Drawing a text pixmap needs a running QGuiApplication.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <thread>

#include "common/qt/qt_helpers.h"
#include "support/test_env.h"

namespace {

TEST(QtHelpersTest, IsGuiThreadOnlyOnTheApplicationsThread)
{
    EXPECT_TRUE(is_gui_thread());
    // Starts as true, so the false expected below can only come from the worker.
    bool onWorker = true;
    std::thread worker([&] { onWorker = is_gui_thread(); });
    worker.join();
    EXPECT_FALSE(onWorker);
}

TEST(QtHelpersTest, PackedColours)
{
    // Alpha sits in the top byte, followed by blue, green and red in the lowest: 0x80ff0000 is
    // alpha 0x80 = 128 and blue 0xff = 255. This is not the order of QRgb, which has red above
    // blue.
    const QColor blue = color_from_rgba32(0x80ff0000u);
    EXPECT_EQ(blue.red(), 0);
    EXPECT_EQ(blue.green(), 0);
    EXPECT_EQ(blue.blue(), 255);
    EXPECT_EQ(blue.alpha(), 128);
    EXPECT_EQ(color_to_rgba32(QColor(255, 0, 0)), 0xff0000ffu);
    EXPECT_EQ(color_to_rgba32(QColor(1, 2, 3, 4)), 0x04030201u);
    // Four different bytes, so swapping two channels in just one direction would show.
    EXPECT_EQ(color_to_rgba32(color_from_rgba32(0x12345678u)), 0x12345678u);
}

TEST(QtHelpersTest, PremultipliedPackedColour)
{
    struct Case
    {
        uint32_t packed;
        int red, green, blue, alpha;
    };
    // Each channel is divided by alpha to undo the premultiplication. In the last row 1 * 255 / 1
    // gives full white at alpha 1, and with alpha 255 the channels stay as they are.
    const Case cases[] = {
        {0x80000040u, 127, 0, 0, 128}, // 64 * 255 / 128 = 127.5, truncated
        {0x80000064u, 199, 0, 0, 128}, // 100 * 255 / 128 = 199.2
        {0xff102030u, 0x30, 0x20, 0x10, 255},
        {0x01010101u, 255, 255, 255, 1},
    };
    for (Case const& c : cases) {
        const QColor color = color_from_premultiplied_rgba32(c.packed);
        EXPECT_EQ(color.red(), c.red) << std::hex << c.packed;
        EXPECT_EQ(color.green(), c.green) << std::hex << c.packed;
        EXPECT_EQ(color.blue(), c.blue) << std::hex << c.packed;
        EXPECT_EQ(color.alpha(), c.alpha) << std::hex << c.packed;
    }
    // With alpha 0 the division is impossible and the colour cannot be recovered, so the result is
    // an invalid QColor, even when the colour bytes are not zero.
    EXPECT_FALSE(color_from_premultiplied_rgba32(0x00ffffffu).isValid());
    EXPECT_FALSE(color_from_premultiplied_rgba32(0u).isValid());
}

TEST(QtHelpersTest, ColoursEqualIgnoringAlpha)
{
    EXPECT_TRUE(colors_equal_ignoring_alpha(QColor(10, 20, 30, 255), QColor(10, 20, 30, 0)));
    EXPECT_FALSE(colors_equal_ignoring_alpha(QColor(10, 20, 30), QColor(10, 20, 31)));
    // An HSL colour is compared in the HSL model, whatever the other one's model.
    const QColor hsl = QColor::fromHsl(120, 255, 128, 10);
    EXPECT_TRUE(colors_equal_ignoring_alpha(hsl, hsl.toRgb()));
    // Lightness 128 against 129 is the smallest step in this model and must still count as a
    // difference.
    EXPECT_FALSE(colors_equal_ignoring_alpha(hsl, QColor::fromHsl(120, 255, 129)));
    const QColor hsv = QColor::fromHsv(200, 100, 50);
    EXPECT_TRUE(colors_equal_ignoring_alpha(hsv, QColor::fromHsv(200, 100, 50, 7)));
    EXPECT_FALSE(colors_equal_ignoring_alpha(hsv, QColor::fromHsv(201, 100, 50)));

    // The variant with the _f suffix follows the same rule: alpha 1 and 200 do not matter, one
    // step of red does.
    EXPECT_TRUE(colors_equal_ignoring_alpha_f(QColor(10, 20, 30, 1), QColor(10, 20, 30, 200)));
    EXPECT_FALSE(colors_equal_ignoring_alpha_f(QColor(10, 20, 30), QColor(11, 20, 30)));
}

TEST(QtHelpersTest, StringToBool)
{
    struct Case
    {
        char const* text;
        int expected; // 1 true, 0 false, -1 the default
    };
    // Case is ignored, but the text has to match as a whole: surrounding spaces, a leading zero
    // and a shortened or lengthened word lead to the default, and so do yes and no.
    const Case cases[] = {
        {"1", 1},   {"t", 1},   {"T", 1},     {"true", 1},  {"TRUE", 1},   {"tRuE", 1}, {"0", 0},
        {"f", 0},   {"F", 0},   {"false", 0}, {"False", 0}, {"", -1},      {"yes", -1}, {" 1", -1},
        {"1 ", -1}, {"01", -1}, {"tr", -1},   {"no", -1},   {"truex", -1},
    };
    for (Case const& c : cases) {
        // Both defaults are tried. With one alone, an unrecognised text that always gave that
        // value would pass unnoticed.
        for (bool def : {false, true}) {
            bool const expected = c.expected < 0 ? def : c.expected == 1;
            EXPECT_EQ(string_to_bool(c.text, def), expected) << '"' << c.text << "\" default " << def;
        }
    }
}

TEST(QtHelpersTest, NumberReadersFallBackOnFailure)
{
    EXPECT_EQ(string_to_int("42", 7), 42);
    EXPECT_EQ(string_to_int("-42", 7), -42);
    EXPECT_EQ(string_to_int("4x", 7), 7);
    // One more than the largest 32-bit int, so the conversion fails and gives the default instead
    // of wrapping round. The next line shows that a hexadecimal prefix is not understood.
    EXPECT_EQ(string_to_int("2147483648", 7), 7);
    EXPECT_EQ(string_to_int("0x10", 7), 7);
    EXPECT_FLOAT_EQ(string_to_float("2.5", 1.0f), 2.5f);
    EXPECT_FLOAT_EQ(string_to_float("abc", 1.0f), 1.0f);
    EXPECT_EQ(variant_to_int(QVariant("12"), 3), 12);
    EXPECT_EQ(variant_to_int(QVariant("twelve"), 3), 3);
    // An invalid QVariant gives the default 3, not the 0 that QVariant::toInt() returns on
    // failure.
    EXPECT_EQ(variant_to_int(QVariant(), 3), 3);
    EXPECT_FLOAT_EQ(variant_to_float(QVariant(0.25), 3.0f), 0.25f);
    EXPECT_FLOAT_EQ(variant_to_float(QVariant("x"), 3.0f), 3.0f);
}

TEST(QtHelpersTest, ClampPointToRectUsesInclusiveEdges)
{
    // QRect::right() is left + width - 1, so this rectangle ends at 99 and not at 100. That is why
    // 99.5 is pulled back to 99 even though it lies inside the geometric width.
    const QRect rect(0, 0, 100, 100);
    EXPECT_EQ(clamp_point_to_rect(QPointF(-5.5, 200), rect), QPointF(0, 99));
    EXPECT_EQ(clamp_point_to_rect(QPointF(50.25, 99.5), rect), QPointF(50.25, 99));
    // The right edge is 10 + 5 - 1 = 14, so x goes from 100 to 14, and y rises from -1 to the top
    // edge 20.
    EXPECT_EQ(clamp_point_to_rect(QPoint(100, -1), QRect(10, 20, 5, 5)), QPoint(14, 20));
    EXPECT_EQ(clamp_point_to_rect(QPoint(12, 22), QRect(10, 20, 5, 5)), QPoint(12, 22));
}

// Replaces existing content. ASSERT_TRUE needs a function returning void and leaves only this
// helper on failure, so the calling test carries on with the failure recorded.
void write_file(QString const& path, QByteArray const& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray file_content(QString const& path)
{
    QFile file(path);
    // The marker text keeps a file that cannot be opened apart from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

TEST(QtHelpersTest, CopyDirectoryCopiesTheTreeAndCreatesParents)
{
    // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the folder when the
    // object goes out of scope.
    QTemporaryDir dir(vz_test::ScratchDir() + "/copy-XXXXXX");
    const QString source = dir.path() + "/source";
    ASSERT_TRUE(QDir().mkpath(source + "/sub/deeper"));
    write_file(source + "/a.txt", "alpha");
    write_file(source + "/sub/b.txt", "beta");
    write_file(source + "/sub/deeper/c.txt", "gamma");
    // QDir listings leave out hidden entries unless they are asked for, and on Unix-like systems
    // the leading dot makes this one hidden.
    write_file(source + "/.hidden", "skipped");

    // Neither new nor parents exists yet, so the copy has to create the whole path.
    const QString target = dir.path() + "/new/parents/target";
    EXPECT_TRUE(copy_directory(source, target));
    EXPECT_EQ(file_content(target + "/a.txt"), QByteArray("alpha"));
    EXPECT_EQ(file_content(target + "/sub/b.txt"), QByteArray("beta"));
    EXPECT_EQ(file_content(target + "/sub/deeper/c.txt"), QByteArray("gamma"));
    EXPECT_FALSE(QFile::exists(target + "/.hidden"));
}

TEST(QtHelpersTest, CopyDirectoryStopsAtAnExistingFileAndKeepsWhatItCopied)
{
    QTemporaryDir dir(vz_test::ScratchDir() + "/copy-XXXXXX");
    const QString source = dir.path() + "/source";
    const QString target = dir.path() + "/target";
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_TRUE(QDir().mkpath(target));
    for (int i = 0; i < 5; ++i)
        write_file(source + QString("/f%1.txt").arg(i), QByteArray("new ") + QByteArray::number(i));

    // The copy walks the folder in its listing order; the last entry collides.
    const QStringList order =
        QDir(source).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The test depends on this listing having the same order as the walk inside copy_directory. A
    // change of filter or sorting there has to be repeated here.
    ASSERT_EQ(order.size(), 5);
    write_file(target + "/" + order.last(), "old");

    // The collision comes last, so the four other files have been copied by then. They stay in
    // place, and the existing file is not overwritten.
    EXPECT_FALSE(copy_directory(source, target));
    EXPECT_EQ(file_content(target + "/" + order.last()), QByteArray("old"));
    for (int i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(file_content(target + "/" + order[i]), file_content(source + "/" + order[i]))
            << order[i].toStdString();
}

TEST(QtHelpersTest, CopyDirectoryFailsWhenTheTargetCannotBeCreated)
{
    QTemporaryDir dir(vz_test::ScratchDir() + "/copy-XXXXXX");
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/source"));
    // A folder cannot be created below a regular file, which makes the failure independent of
    // access rights.
    write_file(dir.path() + "/blocker", "a file, not a folder");
    EXPECT_FALSE(copy_directory(dir.path() + "/source", dir.path() + "/blocker/target"));
}

TEST(QtHelpersTest, TextPixmapIsTransparentWithColouredText)
{
    // Converted to plain ARGB32 so that pixels can be compared directly as QRgb values with colour
    // not premultiplied by alpha.
    const QImage image = make_text_pixmap(64, 32, Qt::AlignCenter, "W", QColor(255, 0, 0))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(64, 32));
    // A pixel of 0 is fully transparent. Two opposite corners, well away from the centred letter,
    // stand for the background.
    EXPECT_EQ(image.pixel(0, 0), 0u);
    EXPECT_EQ(image.pixel(63, 31), 0u);
    int opaqueRed = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Smoothed edges of the letter are partly transparent and are skipped, so the colour
            // is judged on solid pixels.
            if (qAlpha(p) == 255) {
                EXPECT_EQ(qRed(p), 255);
                EXPECT_EQ(qGreen(p), 0);
                ++opaqueRed;
            }
        }
    }
    // Without this the test would also pass on an empty pixmap, where the loop finds nothing to
    // check.
    EXPECT_GT(opaqueRed, 0);
}

TEST(QtHelpersTest, TextFilesRoundTripInUtf8)
{
    QTemporaryDir dir(vz_test::ScratchDir() + "/text-XXXXXX");
    const QString path = dir.path() + "/notes.txt";
    // Mixes characters that take one, two and three bytes in UTF-8. Comparing the raw bytes below
    // also rules out a byte order mark at the start.
    const QString text = QString::fromWCharArray(L"Gr\u00fc\u00dfe, \u65e5\u672c\nline two\n");
    EXPECT_TRUE(write_text_file(text, path));
    EXPECT_EQ(file_content(path), text.toUtf8());
    EXPECT_EQ(read_text_file_or_empty(path), text);

    EXPECT_TRUE(write_text_file("short", path)); // truncates
    EXPECT_EQ(read_text_file_or_empty(path), QString("short"));

    // A missing file reads as empty text, the same result as for an empty file, so callers cannot
    // tell the two apart.
    EXPECT_EQ(read_text_file_or_empty(dir.path() + "/missing.txt"), QString());
    // Writing does not create missing parent folders, unlike the folder copy above.
    EXPECT_FALSE(write_text_file("x", dir.path() + "/no/such/folder/file.txt"));
}

TEST(QtHelpersTest, EventTypeNames)
{
    struct Case
    {
        int type;
        char const* name;
    };
    // The numbers are QEvent::Type values. Values without a name, including a negative one, give
    // an empty string.
    const Case cases[] = {
        {0, "QEvent::None"},
        {116, "QEvent::FileOpen"},
        {12, "QEvent::Paint"},
        {51, "QEvent::ShortcutOverride"},
        {70, "QEvent::ChildInserted"},
        {94, "QEvent::OkRequest"},
        {202, "QEvent::GestureOverride"},
        {12345, ""},
        {-1, ""},
        {1000, ""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(event_type_name(c.type), std::string(c.name)) << c.type;
    // The answer is a reference into the table and stays valid.
    std::string const& fileOpen = event_type_name(116);
    // An unknown type is looked up in between, which must neither change nor move the entry
    // already referred to. Comparing addresses shows that both calls return the same string
    // object.
    event_type_name(54321);
    EXPECT_EQ(&fileOpen, &event_type_name(116));
    EXPECT_EQ(fileOpen, "QEvent::FileOpen");
}

TEST(QtHelpersTest, HexText)
{
    EXPECT_EQ(bytes_to_hex_text("abc"), "61 62 63 (3)");
    // With no bytes there is no separating space before the count.
    EXPECT_EQ(bytes_to_hex_text(""), "(0)");
    // The length is passed explicitly because a string built from the bare literal would end at
    // the leading zero byte.
    EXPECT_EQ(bytes_to_hex_text(std::string("\x00\xff\x0a", 3)), "00 FF 0A (3)");
    // The accented letter is one UTF-16 unit and gives the single value E9 and a count of 2, where
    // UTF-8 bytes would give C3 A9 and a count of 3.
    EXPECT_EQ(string_to_hex_text(QString::fromWCharArray(L"A\u00e9")), QString("41 E9 (2)"));
}

} // namespace

// A cap far above the content must cost nothing extra, and a device holding more than the cap
// is refused whole rather than cut.
TEST(QtHelpersTest, ReadAtMostKeepsToTheCapAndToWhatIsThere)
{
    // Just over 3 MiB and not a round size, so a read in large blocks also has to handle a short
    // remainder.
    QByteArray content(3 * (1 << 20) + 17, '\0');
    // i * 131 alone would repeat every 256 bytes. Adding i >> 11 shifts the pattern every 2048
    // bytes, so byte 2048 is 1 where byte 0 is 0, and a repeated or misplaced block shows up.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 131 + (i >> 11));
    struct Case
    {
        qint64 size;
        qint64 max;
        bool tooLarge;
    };
    // Content exactly as large as the cap is accepted, and one byte more is refused. The casts to
    // qint64 matter because 1 << 40 does not fit an int. In the last case 5000 bytes under a cap
    // of 1 GiB may use at most 4 MiB of capacity, so reserving the cap up front fails.
    for (Case const c :
         {Case{0, 0, false}, Case{0, 10, false}, Case{1, 0, true}, Case{10, 10, false}, Case{11, 10, true},
          Case{content.size(), content.size(), false}, Case{content.size(), content.size() - 1, true},
          Case{content.size(), qint64(1) << 40, false}, Case{5000, qint64(1) << 30, false}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes under a cap of " << c.max);
        // QBuffer works on this array without copying it, so source has to outlive buffer.
        QByteArray source = content.left(int(c.size));
        QBuffer buffer(&source);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Starts with the opposite of the expected answer, so read_at_most has to set the flag in
        // both outcomes.
        bool tooLarge = !c.tooLarge;
        QByteArray const read = read_at_most(buffer, c.max, &tooLarge);
        EXPECT_EQ(tooLarge, c.tooLarge);
        if (c.tooLarge) {
            // Null and not merely empty: a refused read returns no partial data.
            EXPECT_TRUE(read.isNull());
        } else {
            EXPECT_EQ(read, source);
            // The buffer follows what was read (a few growth steps past it at most), never the cap.
            EXPECT_LE(read.capacity(), 4 * std::max<qint64>(c.size, 1 << 20));
        }
    }
}
