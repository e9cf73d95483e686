#include "vantu/image/pixel_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace pixel_memory {

namespace {

constexpr std::size_t kAlignment = 64;

// From 128 KiB up (where the C library would map them too), blocks are mapped, so that a
// layer nobody paints costs no memory; from one huge page up they are marked for huge pages.
// The address sanitizer sees only what the allocator hands out, so its builds keep every
// block there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kMappedFrom = static_cast<std::size_t>(-1);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kMappedFrom = static_cast<std::size_t>(-1);
#else
constexpr std::size_t kMappedFrom = std::size_t(128) << 10;
#endif
#else
constexpr std::size_t kMappedFrom = std::size_t(128) << 10;
#endif
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = std::size_t(4) << 10;

} // namespace

void* allocate_zeroed(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    if (bytes >= kMappedFrom) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        // Advice only: without huge pages the block is still zero and usable.
        if (bytes >= kHugePage)
            madvise(block, bytes, MADV_HUGEPAGE);
#endif
        return block;
    }
    void* block = nullptr;
    if (posix_memalign(&block, kAlignment, bytes) != 0 || block == nullptr)
        throw std::bad_alloc();
    std::memset(block, 0, bytes);
    return block;
}

std::size_t resident_granule(std::size_t bytes)
{
    if (bytes < kMappedFrom)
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

void advise_sparse(void* block, std::size_t bytes) noexcept
{
#ifdef MADV_NOHUGEPAGE
    if (block && bytes >= kMappedFrom && bytes >= kHugePage)
        madvise(block, bytes, MADV_NOHUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

} // namespace pixel_memory
