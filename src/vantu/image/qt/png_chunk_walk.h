#pragma once

// The toolkit's PNG reader lifts the PNG library's chunk limits: a chunk's length is allocated
// as claimed before a byte of it is read, so that a file of a hundred bytes can ask for two
// gigabytes. Pictures handed to the toolkit's reader are walked here first.

#include <cstddef>

class QIODevice;

// Whether the bytes are a PNG whose chunks, up to its end chunk, claim more bytes than follow
// them. Only the chunk headers are read.
bool png_chunks_overrun(unsigned char const* data, std::size_t size);

// The same for what the device holds from its position on, without moving it: walked in place
// for a buffer and for a file that can be mapped. A stream is not walked (false): a reader of
// one reads it into a buffer first.
bool png_chunks_overrun(QIODevice& device);
