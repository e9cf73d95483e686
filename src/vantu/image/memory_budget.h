#pragma once

// Whether a new artwork's buffers can be had before any of them is allocated.
//
// Linux overcommits: an allocation far beyond the free memory is granted, and the process
// is killed later while its pages are cleared, the artwork with it. So sizes are checked
// against what the process can still get, not against what malloc answers.

#include <cstdint>
#include <string>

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

// Whole megabytes, rounded up, as messages give them.
std::int64_t megabytes(std::int64_t bytes);

// What is left, for a message: ", 363 MB are available." or, where a limit of the process is
// what leaves no more, ", the process's address-space limit leaves 363 MB."
std::string memory_left(std::int64_t available, Limit bound);

// Why a canvas of width × height does not fit, whatever its layers: "The canvas is too large
// for this computer's memory: a canvas of 3000 x 2000 needs 900 MB" (" of address space"
// after the figure when it was weighed against the address space) and memory_left.
std::string canvas_refusal(std::int64_t width, std::int64_t height, std::int64_t bytes, bool addressSpace,
                           std::int64_t available, Limit bound);

// The refusal of a size no picture holds: "The canvas size 3000 x 2000 is not supported."
std::string size_refusal(std::int64_t width, std::int64_t height);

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
