/*
 * Estimates how many bytes an artwork needs and how many the process can still get, and words the
 * refusal when the two do not meet. The figure for what is left is the smallest of several
 * headrooms: free memory from /proc/meminfo, the rlimits less the usage in /proc/self/status, and
 * the control group's limits less their usage. Each is read afresh at every call, and a source
 * that sets no limit yields a huge sentinel, so a plain minimum combines them. The limit that won
 * travels along as a Limit, which the message builders turn into words. The only shared state is
 * an atomic test budget that replaces the whole measurement.
 */
#include "vantu/image/memory_budget.h"

#include "vantu/image/image_one_frame.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace memory_budget {

namespace {

constexpr std::int64_t MAX_IMAGE_BYTES = (std::int64_t(1) << 31) - 1;
// Left for the toolkit, the window system, the history and everything else that grows.
constexpr std::int64_t SAFETY_MARGIN = std::int64_t(256) << 20;
// A quarter of the 64-bit range leaves room to subtract or round without overflow. It is also
// compared with ==, so "no limit" must be returned as exactly this value.
constexpr std::int64_t UNLIMITED = std::numeric_limits<std::int64_t>::max() / 4;

// Negative means no test budget; 0 is a real budget that leaves nothing.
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
        // The colon test rejects a longer key that merely starts with this one.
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
    // The minimum is taken while the value is still unsigned: a huge rlim_t cast first could turn
    // negative.
    std::int64_t const cap = static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, UNLIMITED));
    // A missing usage line gives -1 and counts as 0 used. The difference can be negative when
    // usage already exceeds the limit.
    std::int64_t const used = std::max<std::int64_t>(0, proc_kb_field("/proc/self/status", usedKey));
    return cap - used;
}

// One number from a control-group file; -1 when missing or "max".
std::int64_t cgroup_value(std::string const& path)
{
    std::ifstream file(path);
    long long value = -1;
    // The word "max" fails the extraction, so it ends up as -1 like a missing file.
    if (!(file >> value) || value < 0)
        return -1;
    return static_cast<std::int64_t>(value);
}

// The smallest limit less usage of the process's memory control group and its ancestors
// (version 2 or version 1), or UNLIMITED. A container's limit is there, not in MemAvailable.
std::int64_t cgroup_headroom()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::int64_t headroom = UNLIMITED;
    while (std::getline(groups, line)) {
        // "0::/path" (version 2) or "4:memory:/path" (version 1).
        std::size_t const first = line.find(':');
        // Without a first colon the search is skipped, since npos + 1 would wrap to 0 and start
        // over.
        std::size_t const second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        // For "4:memory:/a" the colons are at 1 and 8, which gives the six characters "memory".
        std::string const controllers = line.substr(first + 1, second - first - 1);
        bool const v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        bool const v1 = controllers.find("memory") != std::string::npos;
        if (!v2 && !v1)
            continue;
        std::string const root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        char const* limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        char const* usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
        // Walks up to the root, as an ancestor may be tighter: "/a/b", then "/a", then the empty
        // string, which is read once before the loop ends.
        for (std::string group = line.substr(second + 1);;) {
            if (group == "/")
                group.clear();
            std::int64_t const limit = cgroup_value(root + group + limitName);
            std::int64_t const usage = cgroup_value(root + group + usageName);
            // Version 1 shows an unset limit as a number near 2^63, which the upper comparison
            // discards.
            if (limit >= 0 && limit < UNLIMITED)
                headroom = std::min(headroom, limit - std::max<std::int64_t>(0, usage));
            std::size_t const slash = group.rfind('/');
            if (group.empty() || slash == std::string::npos)
                break;
            group.resize(slash);
        }
    }
    return headroom;
}

} // namespace

bool image_bytes_fit(std::int64_t width, std::int64_t height)
{
    // Bounding the sides first keeps 4 * width from overflowing, and dividing avoids the full
    // product. For 3000 x 2000 it compares 12000 with 1073741. A square fits up to a side of
    // 23170.
    return width >= 1 && height >= 1 && width <= MAX_IMAGE_BYTES && height <= MAX_IMAGE_BYTES &&
           4 * width <= MAX_IMAGE_BYTES / height;
}

std::int64_t available_bytes()
{
    Limit bound = Limit::MEMORY;
    return available_bytes(&bound);
}

std::int64_t available_bytes(Limit* bound)
{
    *bound = Limit::MEMORY;
    std::int64_t const test = gTestBudget.load();
    // Returned as it is: neither the margin nor the process's limits apply to a test budget.
    if (test >= 0)
        return test;
    std::int64_t memory = proc_kb_field("/proc/meminfo", "MemAvailable");
    if (memory < 0) {
        long const pages = sysconf(_SC_AVPHYS_PAGES);
        long const pageSize = sysconf(_SC_PAGESIZE);
        memory = pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : UNLIMITED;
    }
    // The margin comes off the machine's figure only; the limits below are compared without it.
    // Their strict comparisons let the earlier bound keep a tie.
    memory -= SAFETY_MARGIN;
    Limit addressBound = Limit::MEMORY;
    std::int64_t const address = address_space_bytes(&addressBound);
    if (address < memory) {
        memory = address;
        *bound = addressBound;
    }
    std::int64_t const group = cgroup_headroom();
    if (group < memory) {
        memory = group;
        *bound = Limit::CONTROL_GROUP;
    }
    // Any of the headrooms may be negative by now, and callers get 0 instead.
    return std::max<std::int64_t>(0, memory);
}

std::int64_t address_space_bytes()
{
    Limit bound = Limit::MEMORY;
    return address_space_bytes(&bound);
}

std::int64_t address_space_bytes(Limit* bound)
{
    std::int64_t const address = limit_headroom(RLIMIT_AS, "VmSize");
    std::int64_t const data = limit_headroom(RLIMIT_DATA, "VmData");
    *bound = address == UNLIMITED && data == UNLIMITED ? Limit::MEMORY
             : address <= data                         ? Limit::ADDRESS_SPACE
                                                       : Limit::DATA_SEGMENT;
    // Not clamped, unlike available_bytes(): a process already over its limit gets a negative
    // figure here.
    return std::min(address, data);
}

char const* limit_words(Limit limit)
{
    switch (limit) {
        case Limit::ADDRESS_SPACE:
            return "the process's address-space limit";
        case Limit::DATA_SEGMENT:
            return "the process's data-segment limit";
        case Limit::CONTROL_GROUP:
            return "the memory limit of the process's control group";
        case Limit::MEMORY:
            break;
    }
    return "";
}

std::int64_t megabytes(std::int64_t bytes)
{
    // Adding one byte less than a megabyte before the shift rounds up: 1048576 bytes give 1,
    // 1048577 give 2.
    return (bytes + (1 << 20) - 1) >> 20;
}

std::string memory_left(std::int64_t available, Limit bound)
{
    std::string const figure = std::to_string(megabytes(available)) + " MB";
    // limit_words() is empty for MEMORY, so that case needs a sentence without a subject from it.
    if (bound == Limit::MEMORY)
        return ", " + figure + " are available.";
    return std::string(", ") + limit_words(bound) + " leaves " + figure + ".";
}

std::string canvas_refusal(std::int64_t width, std::int64_t height, std::int64_t bytes, bool addressSpace,
                           std::int64_t available, Limit bound)
{
    return "The canvas is too large for this computer's memory: a canvas of " + std::to_string(width) +
           " x " + std::to_string(height) + " needs " + std::to_string(megabytes(bytes)) + " MB" +
           (addressSpace ? " of address space" : "") + memory_left(available, bound);
}

std::string size_refusal(std::int64_t width, std::int64_t height)
{
    return "The canvas size " + std::to_string(width) + " x " + std::to_string(height) + " is not supported.";
}

std::int64_t artwork_bytes(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t safeBoundary,
                           std::int64_t layerImages)
{
    // Nothing here guards the products, so the sides must already be bounded, as image_bytes_fit()
    // does.
    std::int64_t const pixels = canvasWidth * canvasHeight;
    // Each side is clamped by itself: with a boundary of 60 on a 100 x 100 canvas, -20 * -20 would
    // otherwise count as 400 pixels.
    std::int64_t const area = std::max<std::int64_t>(0, canvasWidth - 2 * safeBoundary) *
                              std::max<std::int64_t>(0, canvasHeight - 2 * safeBoundary);
    // Canvas 4, per-frame counts 4 and pixel list 4, snapshot 4, the save image with the
    // boundary 4 a pixel; the save image of the artwork area 4 an area pixel; the per-frame
    // records are fixed; a thumbnail is a few kilobytes.
    std::int64_t const fixed = static_cast<std::int64_t>(ImageOneFrame::MAX_PIXELS) * 16 + (1 << 20);
    // For 3000 x 2000, a boundary of 100 and one layer: 120000000 + 20160000 + 24004096 + 34648576
    // = 198812672 bytes, shown as 190 MB. The 16 in the fixed part matches the four 32-bit fields
    // of EntryRecord and must change with them.
    return 20 * pixels + 4 * area + layerImages * (4 * pixels + 4096) + fixed;
}

void check(std::int64_t bytes)
{
    // A negative size is refused too, and an exact fit passes. Nothing is reserved, so a later
    // allocation can still fail.
    if (bytes < 0 || bytes > available_bytes())
        throw std::bad_alloc();
}

void set_budget_for_tests(std::int64_t bytes)
{
    gTestBudget.store(bytes < 0 ? -1 : bytes);
}

} // namespace memory_budget
