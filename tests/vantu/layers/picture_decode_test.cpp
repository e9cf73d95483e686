// Pictures handed to the toolkit's decoder (pasted, dropped, placed from a file): a PNG chunk
// whose length claims more than the picture holds is refused before the decoder, which would
// allocate what it claims, sees it.
#include "support/test_env.h"

#include "vantu/image/qt/png_chunk_walk.h"
#include "vantu/layers/scalable_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

QByteArray Be32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return out;
}

// A small picture as the toolkit writes it, with a text chunk.
QImage Picture()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(30 * x, 40 * y, 90, 255));
    image.setText("Comment", "kept as it is");
    return image;
}

QByteArray Encoded(QImage const& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The picture without its end chunk, then a chunk of that length holding `holds` bytes (and
// no checksum when it holds less than it claims).
QByteArray WithLastChunk(quint32 length, int holds)
{
    QByteArray png = Encoded(Picture());
    png.chop(12);
    png += Be32(length) + "zTXt" + QByteArray(holds, 'x');
    return png;
}

// Found by the picture fuzzer: 133 bytes whose text chunk claims 1.2 GB.
QByteArray const FOUND = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAUAAAADCAMAAABs6DXKAAAACVBMVEX/AAAAAP8AAAAUKeN6AAAAA3RSTlPfgAB/"
    "bUh4SAAAcHpUWHRaUElDSVssQAGoP6dpAAAAE3RSTlMImWNgYGRiYAQTTAxgAjVMYXllcpQlYgAAAABJRU5ErkJggg==");

struct WalkCase
{
    char const* name;
    QByteArray bytes;
    bool overrun;
    // Decodes to the picture (the others are not asked to).
    bool decodes = false;
};

std::vector<WalkCase> WalkCases()
{
    QByteArray const png = Encoded(Picture());
    return {
        {"a picture as written", png, false, true},
        {"bytes after its end chunk", png + Be32(0x7fffffffu) + "zTXt", false, true},
        {"a last chunk that holds what it claims", WithLastChunk(20, 24), false},
        {"a last chunk one byte short", WithLastChunk(21, 24), true},
        {"a text chunk claiming 2 GB after the pixels", WithLastChunk(0x7fffffffu, 16), true},
        {"a length beyond 31 bits", WithLastChunk(0xffffffffu, 16), true},
        {"the fuzzer's file", FOUND, true},
        {"cut short inside a chunk header", png.left(8 + 5), false},
        {"no PNG", QByteArray("BM") + Be32(0x7fffffffu) + "zTXt" + QByteArray(40, '\0'), false},
    };
}

} // namespace

// The walk reads the chunk headers up to the end chunk, the same for bytes, a buffer read from
// its position and a mapped file.
TEST(PngChunkWalk, FindsAChunkThatClaimsMoreThanFollowsIt)
{
    QString const folder = vz_test::ScratchDir() + "/png_chunk_walk";
    QDir().mkpath(folder);
    for (WalkCase const& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.overrun, png_chunks_overrun(reinterpret_cast<unsigned char const*>(c.bytes.constData()),
                                                static_cast<std::size_t>(c.bytes.size())));

        QByteArray const prefixed = QByteArray("skip") + c.bytes;
        QBuffer buffer;
        buffer.setData(prefixed);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ASSERT_TRUE(buffer.seek(4));
        EXPECT_EQ(c.overrun, png_chunks_overrun(buffer));
        EXPECT_EQ(4, buffer.pos());

        QFile file(folder + "/picture.png");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(c.bytes.size(), file.write(c.bytes));
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(c.overrun, png_chunks_overrun(file));
        EXPECT_EQ(0, file.pos());
    }
}

// Pasted or dropped bytes and a file placed: refused with the cause before they are decoded;
// pictures whose chunks hold what they claim decode as before.
TEST(PictureDecode, APngChunkClaimingMoreThanThePictureHoldsIsRefusedBeforeDecoding)
{
    QString const folder = vz_test::ScratchDir() + "/picture_decode";
    QDir().mkpath(folder);
    std::string const cause = "The PNG picture is damaged: a chunk claims more bytes than the picture holds.";
    for (WalkCase const& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        QString const path = folder + "/picture.png";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(c.bytes.size(), file.write(c.bytes));
        file.close();
        auto const decoders = {
            +[](QByteArray const& bytes, QString const&) { return ScalableImage::DecodePicture(bytes); },
            +[](QByteArray const&, QString const& at) { return ScalableImage::ReadPicture(at); },
            +[](QByteArray const&, QString const& at) {
                QFile opened(at);
                opened.open(QIODevice::ReadOnly);
                return ScalableImage::ReadPicture(&opened);
            },
        };
        for (auto decode : decoders) {
            if (c.overrun) {
                try {
                    decode(c.bytes, path);
                    ADD_FAILURE() << "decoded";
                } catch (std::runtime_error const& e) {
                    EXPECT_EQ(cause, e.what());
                }
            } else if (c.decodes) {
                EXPECT_EQ(Picture().convertToFormat(QImage::Format_ARGB32),
                          decode(c.bytes, path).convertToFormat(QImage::Format_ARGB32));
            }
        }
    }
}
