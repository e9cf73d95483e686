#pragma once

// A layer picture read one row at a time, clipped to the canvas, so that reading it never
// holds more than a few rows whatever its size or depth: PNG through the PNG library itself
// (the image library's reader decodes a whole picture, at 8 bytes a pixel for 16-bit ones),
// and 8-bit RGBA, what the writer writes, from its chunks, so that the runs of transparent
// rows the writer wrote from its zero pieces are known without inflating them.

#include <QRgb>

#include <cstdint>

class QIODevice;

namespace artwork_format {

// What a row-by-row read hands its receiver. Both calls may throw; false stops the read.
class PictureRows
{
public:
    virtual ~PictureRows() = default;
    // The picture's size, and the bytes the read will hold while it runs (its row buffers).
    virtual bool Header(int width, int height, std::int64_t workingBytes) = 0;
    // Row y (top first) as straight ARGB32, its first `count` pixels (the canvas's width at
    // most); only rows above the canvas's bottom come.
    virtual bool Row(int y, QRgb const* row, int count) = 0;
    // Row y, its first `count` pixels, is all zero bytes (transparent, as writers leave it):
    // handed on without conversion, so that a picture without paint costs its inflating only.
    virtual bool EmptyRow(int y, int count) = 0;
};

enum class PictureRowsResult
{
    DONE,
    // Not a picture this reader takes row by row (not PNG, or interlaced): nothing was handed
    // on, the device was read from and must be opened again for another reader.
    NOT_TAKEN,
    // Damaged, or cut short: rows may have been handed on.
    DAMAGED,
    // Header or Row said false.
    STOPPED,
};

// Reads the PNG on the device; canvasWidth and canvasHeight clip what is handed on (the rest
// is read and checked, not kept). dotsPerMetre: the picture's horizontal resolution, 0 when
// it gives none.
PictureRowsResult read_png_rows(QIODevice& device, int canvasWidth, int canvasHeight, PictureRows& rows,
                                int* dotsPerMetre);

} // namespace artwork_format
