#include "vantu/image/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace memory_budget {

namespace {

constexpr std::int64_t MAX_IMAGE_BYTES = (std::int64_t(1) << 31) - 1;
// Left for the toolkit, the window system, the history and everything else that grows.
constexpr std::int64_t SAFETY_MARGIN = std::int64_t(256) << 20;
constexpr std::int64_t UNLIMITED = std::numeric_limits<std::int64_t>::max() / 4;

std::atomic<std::int64_t> gTestBudget{-1};

// A "Key:   value kB" line of a /proc file, in bytes; -1 when missing.
std::int64_t proc_kb_field(char const* path, char const* key)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return -1;
    char line[256];
    std::int64_t result = -1;
    std::size_t const keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != ':')
            continue;
        long long kb = 0;
        if (std::sscanf(line + keyLength + 1, "%lld", &kb) == 1 && kb >= 0)
            result = static_cast<std::int64_t>(kb) * 1024;
        break;
    }
    std::fclose(file);
    return result;
}

// The limit less what is in use, or UNLIMITED.
std::int64_t limit_headroom(int resource, char const* usedKey)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UNLIMITED;
    std::int64_t const cap = static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, UNLIMITED));
    std::int64_t const used = std::max<std::int64_t>(0, proc_kb_field("/proc/self/status", usedKey));
    return cap - used;
}

} // namespace

bool image_bytes_fit(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width <= MAX_IMAGE_BYTES && height <= MAX_IMAGE_BYTES &&
           4 * width <= MAX_IMAGE_BYTES / height;
}

std::int64_t available_bytes()
{
    std::int64_t const test = gTestBudget.load();
    if (test >= 0)
        return test;
    std::int64_t memory = proc_kb_field("/proc/meminfo", "MemAvailable");
    if (memory < 0) {
        long const pages = sysconf(_SC_AVPHYS_PAGES);
        long const pageSize = sysconf(_SC_PAGESIZE);
        memory = pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : UNLIMITED;
    }
    memory -= SAFETY_MARGIN;
    memory = std::min(memory, limit_headroom(RLIMIT_AS, "VmSize"));
    memory = std::min(memory, limit_headroom(RLIMIT_DATA, "VmData"));
    return std::max<std::int64_t>(0, memory);
}

void check(std::int64_t bytes)
{
    if (bytes < 0 || bytes > available_bytes())
        throw std::bad_alloc();
}

void set_budget_for_tests(std::int64_t bytes)
{
    gTestBudget.store(bytes < 0 ? -1 : bytes);
}

} // namespace memory_budget
