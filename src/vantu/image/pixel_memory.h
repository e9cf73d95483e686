#pragma once

// Memory for pixel buffers.
//
// A fresh anonymous mapping is zero already: clearing it again is a whole pass over memory
// that nobody asked for, and it makes every page fault in at once. Large blocks are therefore
// mapped directly, left as the kernel gives them, and marked for huge pages, so that their
// first touch costs one page fault per 2 MB instead of one per 4 kB; where faults are dear
// (virtual machines) those faults were most of the time a new canvas took.

#include <cstddef>
#include <memory>

namespace pixel_memory {

// bytes zero bytes, 64-byte aligned; nullptr for 0. Throws std::bad_alloc.
void* allocate_zeroed(std::size_t bytes);

// Frees a block of allocate_zeroed, given the same byte count.
void release(void* block, std::size_t bytes) noexcept;

// The bytes a block of that size is given in as its pages are first touched (written, or on
// some systems read): all of it at once below the mapping threshold (such a block is cleared
// when allocated), a huge page where the block is marked for them, else a page. What a block
// holds is therefore the granules its touched bytes fall in.
std::size_t resident_granule(std::size_t bytes);

struct Release
{
    std::size_t bytes = 0;
    void operator()(unsigned char* block) const noexcept { release(block, bytes); }
};

// An owned block of allocate_zeroed.
using Block = std::unique_ptr<unsigned char[], Release>;

inline Block allocate_block(std::size_t bytes)
{
    return Block(static_cast<unsigned char*>(allocate_zeroed(bytes)), Release{bytes});
}

// For a block of allocate_zeroed, of the same byte count, that will be written only here and
// there: its pages come one at a time rather than a huge page at a time, so a small picture
// on a large layer holds about its own size. Advice only; given before the first touch.
void advise_sparse(void* block, std::size_t bytes) noexcept;

} // namespace pixel_memory
