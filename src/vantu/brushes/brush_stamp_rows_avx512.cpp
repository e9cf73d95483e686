// Stamp rows, AVX-512 level, chosen at run time when the processor has it.
// Only this file's own code is built for the instruction set: the headers it needs come
// first, above the pragma.
#include "vantu/brushes/brush_stamp_rows.h"
#include "vantu/brushes/stamp_noise.h"

#include <cstdint>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx512f")

#define VZ_STAMP_ROWS_LEVEL avx512
#include "vantu/brushes/brush_stamp_rows_lanes.h"
#undef VZ_STAMP_ROWS_LEVEL

#pragma GCC pop_options
