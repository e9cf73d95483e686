#pragma once

// Whether a new artwork's buffers can be had before any of them is allocated.
//
// Linux overcommits: an allocation far beyond the free memory is granted, and the process
// is killed later while its pages are cleared, the artwork with it. So sizes are checked
// against what the process can still get, not against what malloc answers.

#include <cstdint>

namespace memory_budget {

// One 8-bit RGBA buffer of w × h: both sides at least 1 and 4 · w · h below 2^31, the
// largest buffer a QImage holds.
bool image_bytes_fit(std::int64_t width, std::int64_t height);

// What the process can still allocate: MemAvailable less a safety margin, and no more than
// the address-space and data-segment limits and the memory control group leave.
std::int64_t available_bytes();

// What the address-space and data-segment limits leave, where one is set: a mapping counts
// against them whether or not its pages are ever touched. A very large figure without limits.
std::int64_t address_space_bytes();

// What bounds the figures above, for messages that say why memory is short.
enum class Limit
{
    // The machine's free memory (or a budget set for tests).
    MEMORY,
    // The process's address-space limit (RLIMIT_AS).
    ADDRESS_SPACE,
    // The process's data-segment limit (RLIMIT_DATA).
    DATA_SEGMENT,
    // The memory limit of the process's control group (a container's).
    CONTROL_GROUP,
};

// As available_bytes() and address_space_bytes(), with the limit that gave the figure.
std::int64_t available_bytes(Limit* bound);
std::int64_t address_space_bytes(Limit* bound);

// The limit in words for a message ("the process's address-space limit"); empty for MEMORY.
char const* limit_words(Limit limit);

// Bytes an artwork of canvasWidth × canvasHeight (safe boundary included) allocates: the
// canvas, the per-frame buffer and its pixel list, the stroke snapshot, both save images,
// and layerImages layer images with their thumbnails.
std::int64_t artwork_bytes(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t safeBoundary,
                           std::int64_t layerImages);

// Throws std::bad_alloc when bytes exceed available_bytes().
void check(std::int64_t bytes);

// Tests only: a budget below the machine's (a negative value restores the machine's).
void set_budget_for_tests(std::int64_t bytes);

} // namespace memory_budget
