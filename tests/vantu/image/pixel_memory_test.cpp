// Pixel memory: blocks small and large are zero, aligned and the caller's to write; the
// QImages over it behave as the toolkit's own.
#include "vantu/image/image.h"
#include "vantu/image/pixel_memory.h"
#include "vantu/image/qt/image_qimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

long resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

TEST(PixelMemory, BlocksAreZeroAlignedAndWritable)
{
    // Below and above the size that is mapped from the kernel.
    for (std::size_t const bytes :
         {std::size_t(64), std::size_t(4096) + 12, std::size_t(2) << 20, (std::size_t(9) << 20) + 4}) {
        SCOPED_TRACE(bytes);
        pixel_memory::Block block = pixel_memory::allocate_block(bytes);
        ASSERT_NE(block.get(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % 64, 0u);
        EXPECT_TRUE(std::all_of(block.get(), block.get() + bytes, [](unsigned char b) { return b == 0; }));
        std::memset(block.get(), 0xab, bytes);
        EXPECT_EQ(block[bytes - 1], 0xab);
    }
    EXPECT_EQ(pixel_memory::allocate_zeroed(0), nullptr);
}

TEST(PixelMemory, LargeBlocksHoldOnlyThePagesThatAreWritten)
{
    // 48 layers of 2048 x 2048: blank, they must cost next to nothing in every build (else
    // opening an artwork of many blank layers fills the machine's memory).
    std::size_t const bytes = std::size_t(16) << 20;
    long const before = resident_kb();
    ASSERT_GT(before, 0);
    std::vector<pixel_memory::Block> blocks;
    for (int i = 0; i < 48; ++i)
        blocks.push_back(pixel_memory::allocate_block(bytes));
    long const blank = resident_kb() - before;
    EXPECT_LT(blank, 64 * 1024) << "kB held by 768 MB of unwritten blocks";
    // A byte written in each brings in one granule each.
    for (pixel_memory::Block& block : blocks)
        block[bytes / 2] = 1;
    long const granules = static_cast<long>(blocks.size() * pixel_memory::resident_granule(bytes) / 1024);
    EXPECT_LE(resident_kb() - before, granules + 64 * 1024) << "kB held after one byte in each";
}

TEST(PixelMemory, AResizedImageIsZeroAgainWhateverItHeldBefore)
{
    Image image(1200, 900); // 4.3 MB: mapped
    image.Fill(Image::Pixel{9, 8, 7, 200});
    image.Resize(1300, 1000);
    Image::Pixel const* p = image.GetPixels();
    EXPECT_TRUE(
        std::all_of(p, p + image.GetCount(), [](Image::Pixel const& c) { return c.a == 0 && c.r == 0; }));
    Image other(10, 10);
    other.SwapPixels(image);
    EXPECT_EQ(other.GetCount(), 1300 * 1000);
    EXPECT_EQ(image.GetCount(), 100);
}

TEST(PixelMemory, QImagesOverItAreZeroAndDetachLikeAnyOther)
{
    for (QImage::Format const format :
         {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        SCOPED_TRACE(format);
        QImage image = allocate_qimage(1100, 700, format);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), format);
        EXPECT_EQ(image.size(), QSize(1100, 700));
        EXPECT_EQ(image.pixel(1099, 699) & 0xffffff, 0u);
        image.fill(qRgba(1, 2, 3, 255));
        QImage copy = image;
        copy.setPixel(0, 0, qRgba(200, 100, 50, 255));
        EXPECT_EQ(image.pixel(0, 0), qRgba(1, 2, 3, 255)) << "a written copy detaches";
        image.setDotsPerMeterX(5000);
        EXPECT_EQ(image.pixel(5, 5), qRgba(1, 2, 3, 255));
    }
    EXPECT_TRUE(allocate_qimage(0, 10, QImage::Format_ARGB32).isNull());
    EXPECT_TRUE(allocate_qimage(50000, 50000, QImage::Format_ARGB32).isNull());
    QImage const other = allocate_qimage(30, 20, QImage::Format_Grayscale8);
    EXPECT_EQ(other.format(), QImage::Format_Grayscale8);
}
