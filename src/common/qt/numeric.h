#pragma once

#include <climits>
#include <cmath>

// Truncation toward zero that saturates instead of overflowing (a float cast beyond the int
// range is undefined); NaN gives 0. Stored files and presets may carry any value.
inline int to_int_truncated(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(v);
}
