/*
 * Generates a noisy RGB ramp as a PNG and decodes a PNG into RGBA rows, both through libpng's
 * row-by-row calls on a stdio file. Each function returns false when the file does not open. A
 * later libpng error jumps back to the setjmp point, where the PNG structs are destroyed before
 * false is returned.
 */
#include "big_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace vz_files_bench {

namespace {

// The file closes whichever way the library leaves.
struct File
{
    explicit File(std::string const& path, char const* mode)
        : f(std::fopen(path.c_str(), mode))
    {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    FILE* f;
};

unsigned char Clamp(int v)
{
    // The ramp plus noise leaves the byte range at both ends: 0 - 8 becomes 0 here, where a plain
    // cast would wrap it to 248.
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

bool WriteRampPng(std::string const& path, int width, int height)
{
    File file(path, "wb");
    if (!file.f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // One RGB row is reused for the whole picture. It is allocated ahead of setjmp, so an error's
    // jump skips no destructor.
    std::vector<unsigned char> row(std::size_t(3) * std::size_t(width));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // A fixed seed gives the same noise, and so the same picture, in each run.
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y) {
        int const green = y * 255 / height;
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Four bits of the generator's state, 0 to 15, shifted to -8 to 7.
            int const n = static_cast<int>((noise >> 16) & 15) - 8;
            unsigned char* p = row.data() + std::size_t(3) * std::size_t(x);
            p[0] = Clamp(x * 255 / width + n);
            p[1] = Clamp(green + n);
            p[2] = Clamp((x + y) * 255 / (width + height) - n);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool DecodeWithLibpng(std::string const& path)
{
    File file(path, "rb");
    if (!file.f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::unique_ptr<unsigned char[]> pixels;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file.f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque alpha only where the file has none, so RGB rows also come out as four bytes a
    // pixel.
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Must follow the transforms: the row size read below then counts their output, 56000 bytes
    // for 14000 RGBA pixels.
    png_read_update_info(png, info);
    std::size_t const height = png_get_image_height(png, info);
    std::size_t const rowBytes = png_get_rowbytes(png, info);
    // Left unset: the decode writes every byte once, as into a layer.
    pixels.reset(new unsigned char[rowBytes * height]);
    for (std::size_t y = 0; y < height; ++y)
        png_read_row(png, pixels.get() + y * rowBytes, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace vz_files_bench
