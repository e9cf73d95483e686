#pragma once

// Memory for pixel buffers.
//
// A fresh anonymous mapping is zero already: clearing it again is a whole pass over memory
// that nobody asked for, and it makes every page fault in at once. Large blocks are therefore
// mapped directly and left as the kernel gives them, so that memory nobody touches costs
// nothing. Where a wide area is about to be written, its writer marks it for huge pages, so
// that its first touch costs one page fault per 2 MB instead of one per 4 kB; where faults are
// dear (virtual machines) those faults were most of the time a new canvas took.

#include <cstddef>
#include <memory>

namespace pixel_memory {

// bytes zero bytes, 64-byte aligned; nullptr for 0. Throws std::bad_alloc.
void* allocate_zeroed(std::size_t bytes);

// Frees a block of allocate_zeroed, given the same byte count.
void release(void* block, std::size_t bytes) noexcept;

// The bytes a block of that size is given in as its pages are first touched (written, or on
// some systems read): all of it at once below the mapping threshold (such a block is cleared
// when allocated), a huge page where the block is marked dense (advise_dense), else a page.
// What a block holds is therefore the granules its touched bytes fall in.
std::size_t resident_granule(std::size_t bytes);

// For a block of allocate_zeroed, of the same byte count, whose bytes from `from` to `to` are
// about to be written whole: the huge pages wholly inside that range come a huge page at a
// time. Advice only; given before the first touch.
void advise_dense(void* block, std::size_t bytes, std::size_t from, std::size_t to) noexcept;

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
// there: its pages come one at a time even where the system would give huge pages unasked,
// so a small picture on a large layer holds about its own size. Advice only; given before the
// first touch.
void advise_sparse(void* block, std::size_t bytes) noexcept;

} // namespace pixel_memory
