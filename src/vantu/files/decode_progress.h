#pragma once

#include <functional>

// What a reader tells while it decodes a file's layers: layers decoded of how many (total 0
// until it is known). Called from the decoding threads, in any order: it must be thread-safe.
using DecodeProgress = std::function<void(int decoded, int total)>;
