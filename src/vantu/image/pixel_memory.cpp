#include "vantu/image/pixel_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pixel_memory {

namespace {

constexpr std::size_t kAlignment = 64;

#if defined(__SANITIZE_ADDRESS__)
#define VZ_PIXELS_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_PIXELS_FROM_SANITIZER 1
#endif
#endif

constexpr std::size_t kLarge = std::size_t(128) << 10;
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = std::size_t(4) << 10;

// From 128 KiB up (where the C library would map them too), blocks are mapped, so that a
// layer nobody paints costs no memory. They are not marked for huge pages when mapped: a
// huge page comes whole at the first touch of any byte in it (on some systems even a read),
// so a blank or sparsely painted block would fill 2 MB for every stroke or sample in it.
// Writers of wide areas mark them (advise_dense). The address sanitizer sees only what its allocator hands out, so its builds keep every
// block there; they take large blocks from its calloc, which gives them from a fresh mapping
// without clearing them, so that there too an unpainted layer costs no memory (clearing
// 5,000 blank layers of a megapixel each filled 20 GB).
#ifdef VZ_PIXELS_FROM_SANITIZER
constexpr std::size_t kMappedFrom = static_cast<std::size_t>(-1);
constexpr std::size_t kUnclearedFrom = kLarge;
#else
constexpr std::size_t kMappedFrom = kLarge;
constexpr std::size_t kUnclearedFrom = static_cast<std::size_t>(-1);
#endif

} // namespace

void* allocate_zeroed(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    if (bytes >= kMappedFrom) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        return block;
    }
    void* block = nullptr;
    if (bytes >= kUnclearedFrom) {
        block = std::calloc(1, bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        if (reinterpret_cast<std::uintptr_t>(block) % kAlignment == 0)
            return block;
        std::free(block);
        block = nullptr;
    }
    if (posix_memalign(&block, kAlignment, bytes) != 0 || block == nullptr)
        throw std::bad_alloc();
    std::memset(block, 0, bytes);
    return block;
}

std::size_t resident_granule(std::size_t bytes)
{
    // Both builds leave blocks from kLarge up unwritten until they are used; the huge page is
    // the granule of the parts marked dense.
    if (bytes < kLarge)
        return bytes == 0 ? 1 : bytes;
    return bytes >= kHugePage ? kHugePage : kPage;
}

void release(void* block, std::size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes >= kMappedFrom)
        munmap(block, bytes);
    else
        std::free(block);
}

void advise_dense(void* block, std::size_t bytes, std::size_t from, std::size_t to) noexcept
{
#ifdef MADV_HUGEPAGE
    // Mapped blocks only: a sanitizer's blocks are its allocator's, and their pages are few.
    if (!block || bytes < kMappedFrom || bytes < kHugePage)
        return;
    to = std::min(to, bytes);
    std::uintptr_t const start = reinterpret_cast<std::uintptr_t>(block);
    // The whole huge pages of the range: a part of one would bring in bytes nobody writes.
    std::uintptr_t const begin = (start + from + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t const end = (start + to) & ~(kHugePage - 1);
    if (from < to && end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
    (void)from;
    (void)to;
#endif
}

void advise_sparse(void* block, std::size_t bytes) noexcept
{
#ifdef MADV_NOHUGEPAGE
    if (!block || bytes < kHugePage)
        return;
    // Only the whole pages in the block: a sanitizer's block starts inside a page.
    std::uintptr_t const begin = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    std::uintptr_t const end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_NOHUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

} // namespace pixel_memory
