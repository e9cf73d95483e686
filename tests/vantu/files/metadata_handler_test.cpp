// The text comment of PNG and JPEG files.
#include "files_test_support.h"

#include "vantu/brushes/gradient.h"
#include "vantu/files/metadata_handler.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <random>

using namespace vz_files_test;

namespace {

// Each key becomes a text entry whose value is the key plus " text", so "Comment" carries "Comment
// text". With no keys the file has no comment of its own, which makes it the baseline for the size
// checks.
QByteArray Encode(QImage const& image, char const* format, QStringList const& keys = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    for (QString const& key : keys)
        writer.setText(key, key + " text");
    writer.write(image);
    return bytes;
}

// Colour and alpha differ from pixel to pixel, with alpha running from 100 to 220, so a damaged or
// shifted picture fails the comparisons below.
QImage Picture()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            image.setPixel(x, y, qRgba(x * 30, y * 50, 90, 100 + x * 20));
    return image;
}

enum class Op
{
    ReadPng,
    WritePng,
    HasPng,
    ReadJpeg,
    WriteJpeg
};

// Runs one operation on a file holding the bytes; returns the result and the file after.
bool Apply(QString const& path, QByteArray const& bytes, Op op, std::string const& text, QByteArray* after,
           std::string* comment = nullptr)
{
    // The file is rewritten from bytes on each call, so no case depends on what an earlier one
    // left at the path.
    WriteFile(path, bytes);
    // "r+b" allows reading and writing without truncating; a mode such as "w+b" would empty the
    // file before the handler saw it.
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "r+b");
    if (!file)
        return false;
    MetadataHandler handler;
    bool result = false;
    switch (op) {
        case Op::ReadPng:
            result = handler.ReadPngComment(file);
            break;
        case Op::WritePng:
            result = handler.WritePngComment(file, text.c_str());
            break;
        case Op::HasPng:
            result = handler.HasPngComment(file);
            break;
        case Op::ReadJpeg:
            result = handler.ReadJpegComment(file);
            break;
        case Op::WriteJpeg:
            result = handler.WriteJpegComment(file, text.c_str());
            break;
    }
    // Closing flushes what stdio still buffers, so it must come before ReadFile looks at the
    // result.
    std::fclose(file);
    // Filled after a refused operation too, which lets callers check that a failure changed
    // nothing.
    if (after)
        *after = ReadFile(path);
    // On failure the caller's string keeps its old value. Tests preset it to "unchanged" to tell
    // an empty comment that was read from one that was not delivered.
    if (comment && result)
        *comment = handler.GetComment();
    return result;
}

// Searches the raw bytes for the chunk type and keyword. The 12 counts the NUL that ends the
// keyword (4 + 7 + 1), so a "CommentX" chunk is not counted.
int CountComments(QByteArray const& png)
{
    return png.count(QByteArray("tEXtComment\0", 12));
}

} // namespace

TEST(MetadataHandler, CrcMatchesZlib)
{
    std::mt19937 random(3);
    // For length 0 the vector's data() may be null; zlib returns 0 for that, and Crc32 must agree.
    for (std::size_t length : {0u, 1u, 3u, 100u, 4097u}) {
        std::vector<unsigned char> data(length);
        for (auto& b : data)
            b = static_cast<unsigned char>(random());
        EXPECT_EQ(crc32(0, data.data(), static_cast<uInt>(length)),
                  MetadataHandler::Crc32(data.data(), length));
    }
    // A PNG checksum covers the chunk type and data but not the length field. This is the chunk
    // for the comment "abc", and the same four checksum bytes are expected in the written file in
    // the next test.
    unsigned char const abc[] = {'t', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'a', 'b', 'c'};
    EXPECT_EQ(0x4EEF5B1Eu, MetadataHandler::Crc32(abc, sizeof abc));
}

TEST(MetadataHandler, PngCommentsGoInAndComeBack)
{
    QString const path = NewFolder("png") + "/p.png";
    QByteArray const plain = Encode(Picture(), "png");
    // The closing IEND chunk takes 12 bytes: length, type and checksum of 4 each, and no data. A
    // new comment is expected right before it.
    int const iend = plain.size() - 12;

    QByteArray after;
    ASSERT_TRUE(Apply(path, plain, Op::WritePng, "", &after));
    // An empty comment still makes a 20-byte chunk: 4 for the length, 4 for the type, 8 for
    // "Comment" and its NUL, 4 for the checksum. The length field counts only those 8.
    EXPECT_EQ(plain.left(iend) + QByteArray("\0\0\0\x08tEXtComment\0\xF6\xCC\x96\xBF", 20) + plain.mid(iend),
              after);
    std::string comment = "unchanged";
    EXPECT_TRUE(Apply(path, after, Op::ReadPng, "", nullptr, &comment));
    EXPECT_EQ("", comment);

    ASSERT_TRUE(Apply(path, plain, Op::WritePng, "abc", &after));
    EXPECT_EQ(plain.size() + 23, after.size());
    EXPECT_EQ(QByteArray("\0\0\0\x0btEXtComment\0abc\x4E\xEF\x5B\x1E", 23), after.mid(iend, 23));
    WriteSeed("fuzz_picture_comment", "abc.png", after);

    // Longer, then shorter: exact lengths, one comment.
    QByteArray longer;
    ASSERT_TRUE(Apply(path, after, Op::WritePng, "abcdefgh", &longer));
    EXPECT_EQ(plain.size() + 28, longer.size());
    QByteArray shorter;
    ASSERT_TRUE(Apply(path, longer, Op::WritePng, "a", &shorter));
    EXPECT_EQ(plain.size() + 21, shorter.size());
    EXPECT_EQ(1, CountComments(shorter));

    std::string const big(4096, 'z');
    QByteArray bigFile;
    ASSERT_TRUE(Apply(path, plain, Op::WritePng, big, &bigFile));
    EXPECT_TRUE(Apply(path, bigFile, Op::ReadPng, "", nullptr, &comment));
    EXPECT_EQ(big, comment);
    // A PNG without a comment makes the read fail, unlike a JPEG, where it succeeds with an empty
    // text.
    EXPECT_FALSE(Apply(path, plain, Op::ReadPng, "", nullptr));
    EXPECT_FALSE(Apply(path, plain, Op::HasPng, "", nullptr));
    EXPECT_TRUE(Apply(path, bigFile, Op::HasPng, "", nullptr));
}

TEST(MetadataHandler, QtWrittenTextChunksKeepThePicture)
{
    QString const path = NewFolder("qtpng") + "/q.png";
    // The sets cover a comment to replace, a keyword that merely begins with "Comment" and must
    // survive, and a comment beside an unrelated entry.
    for (QStringList const& keys :
         {QStringList{"Comment"}, QStringList{"CommentX", "Description"}, QStringList{"Comment", "Title"}}) {
        SCOPED_TRACE(keys.join(",").toStdString());
        QByteArray const original = Encode(Picture(), "png", keys);
        WriteSeed("fuzz_picture_comment", "qt_" + keys.join("_") + ".png", original);
        QByteArray after;
        ASSERT_TRUE(Apply(path, original, Op::WritePng, "record", &after));
        // QImage equality also compares the format, so the decoded picture is converted to the one
        // Picture uses.
        EXPECT_EQ(Picture(), QImage::fromData(after).convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(1, CountComments(after));
        std::string comment;
        ASSERT_TRUE(Apply(path, after, Op::ReadPng, "", nullptr, &comment));
        EXPECT_EQ("record", comment);
        if (keys.contains("CommentX")) {
            EXPECT_EQ(1, after.count("tEXtCommentX"));
        }
    }
    // Two comment chunks: the first is replaced, the later one dropped.
    QByteArray twice;
    ASSERT_TRUE(Apply(path, Encode(Picture(), "png", {"Comment"}), Op::WritePng, "one", &twice));
    int const iend = twice.size() - 12;
    // The declared length 15 is "Comment", NUL, "second" and one more NUL: the count 23 takes in
    // the literal's own terminator (4 + 4 + 15). The checksum field is just filled with zeros.
    QByteArray const extra = QByteArray("\0\0\0\x0ftEXtComment\0second", 23) + QByteArray("\0\0\0\0", 4);
    QByteArray after;
    ASSERT_TRUE(Apply(path, twice.left(iend) + extra + twice.mid(iend), Op::WritePng, "three", &after));
    EXPECT_EQ(1, CountComments(after));
}

TEST(MetadataHandler, MalformedFilesStayUntouched)
{
    QString const path = NewFolder("bad") + "/b.png";
    QByteArray const plain = Encode(Picture(), "png");
    QByteArray hugeLength = plain;
    // Offset 8 follows the 8-byte PNG signature, so this overwrites the length of the first chunk.
    hugeLength.replace(8, 4, QByteArray("\xFF\xFF\xFF\xFF", 4));
    // The chunk declares 4096 data bytes, but only 11 follow its type.
    QByteArray pastEnd = plain.left(plain.size() - 12) + QByteArray("\0\0\x10\0tEXtComment\0abc", 19);
    std::vector<std::pair<char const*, QByteArray>> const cases = {
        {"length 0xFFFFFFFF", hugeLength}, {"no IEND", plain.left(plain.size() - 12)},
        {"text past the end", pastEnd},    {"not a PNG", QByteArray("GIF89a and more bytes than twenty")},
        {"empty", QByteArray()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.first);
        WriteSeed("fuzz_picture_comment", QString("bad_%1.png").arg(c.first).replace(' ', '_'), c.second);
        QByteArray after;
        EXPECT_FALSE(Apply(path, c.second, Op::WritePng, "text", &after));
        EXPECT_EQ(c.second, after);
        EXPECT_FALSE(Apply(path, c.second, Op::ReadPng, "", nullptr));
    }
}

TEST(MetadataHandler, JpegComments)
{
    QString const path = NewFolder("jpeg") + "/j.jpg";
    QByteArray const jpeg = Encode(Picture(), "jpg");
    // The offsets below rest on this start: a 2-byte start marker, then an APP0 segment of a
    // 2-byte marker and 16 bytes, which ends at offset 20.
    ASSERT_EQ(QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), jpeg.left(11));
    WriteSeed("fuzz_picture_comment", "plain.jpg", jpeg);

    std::string comment = "unchanged";
    // A JPEG without a comment reads successfully as an empty text, so the preset "unchanged" must
    // be overwritten.
    EXPECT_TRUE(Apply(path, jpeg, Op::ReadJpeg, "", nullptr, &comment));
    EXPECT_EQ("", comment);
    QByteArray once;
    ASSERT_TRUE(Apply(path, jpeg, Op::WriteJpeg, "hello", &once));
    EXPECT_EQ(jpeg.size() + 9, once.size());
    // The comment segment sits straight after APP0. Its length field counts itself but not the
    // marker: 2 + 5 for "hello" gives 7, and the file grows by 9.
    EXPECT_EQ(QByteArray("\xFF\xFE\x00\x07hello", 9), once.mid(20, 9));
    QByteArray twice;
    ASSERT_TRUE(Apply(path, once, Op::WriteJpeg, "hi", &twice));
    // Measured against the original jpeg, not once: 4 bytes of marker and length plus "hi" make 6,
    // so the old segment must be gone.
    EXPECT_EQ(jpeg.size() + 6, twice.size());
    EXPECT_TRUE(Apply(path, twice, Op::ReadJpeg, "", nullptr, &comment));
    EXPECT_EQ("hi", comment);
    EXPECT_FALSE(QImage::fromData(twice).isNull());
    WriteSeed("fuzz_picture_comment", "comment.jpg", twice);

    QByteArray after;
    // 255 characters is the longest text accepted. Its length field is 257, or 01 01, which needs
    // both bytes; one character more is refused and the file stays as it was.
    ASSERT_TRUE(Apply(path, jpeg, Op::WriteJpeg, std::string(255, 'x'), &after));
    EXPECT_EQ(QByteArray("\x01\x01", 2), after.mid(22, 2));
    EXPECT_FALSE(Apply(path, jpeg, Op::WriteJpeg, std::string(256, 'x'), &after));
    EXPECT_EQ(jpeg, after);

    QByteArray exif = jpeg;
    // Turns the APP0 marker into APP1, the segment Exif files begin with.
    exif.replace(2, 2, QByteArray("\xFF\xE1", 2));
    QByteArray shortLength = once;
    // A length of 1 is impossible, since the field's own two bytes already count as 2.
    shortLength.replace(22, 2, QByteArray("\x00\x01", 2));
    // Cuts inside the comment: the segment should end at offset 29, but only "hel" of its text is
    // left.
    QByteArray pastEnd = once.left(27);
    std::vector<std::pair<char const*, QByteArray>> const refused = {{"Exif start", exif},
                                                                     {"short segment length", shortLength},
                                                                     {"segment past the end", pastEnd},
                                                                     {"23 bytes", jpeg.left(23)}};
    for (auto const& c : refused) {
        SCOPED_TRACE(c.first);
        WriteSeed("fuzz_picture_comment", QString("bad_%1.jpg").arg(c.first).replace(' ', '_'), c.second);
        EXPECT_FALSE(Apply(path, c.second, Op::WriteJpeg, "x", &after));
        EXPECT_EQ(c.second, after);
    }
    EXPECT_FALSE(Apply(path, jpeg.left(23), Op::ReadJpeg, "", nullptr));
    EXPECT_FALSE(Apply(path, shortLength, Op::ReadJpeg, "", nullptr));
}

TEST(MetadataHandler, GradientRecordThroughTheRegisteredHandler)
{
    register_png_comment_handler();
    QString const path = NewFolder("gradient") + "/g.png";
    ASSERT_TRUE(WriteFile(path, Encode(Picture(), "png")));
    Gradient gradient(QColor(30, 120, 200));
    gradient.SetColorActive(4, false);
    ASSERT_TRUE(gradient.Save(path));
    // The second save must replace the first record, not add another; the count of one comment
    // below checks this.
    ASSERT_TRUE(gradient.Save(path));
    // Starts from a different colour, so matching ToString results have to come from the file.
    Gradient loaded(QColor(0, 0, 0, 0));
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(gradient.ToString(), loaded.ToString());
    EXPECT_EQ(1, CountComments(ReadFile(path)));
    EXPECT_EQ(Picture(), QImage(path).convertToFormat(QImage::Format_ARGB32));
}
