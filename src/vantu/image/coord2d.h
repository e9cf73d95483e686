#pragma once

// A point (x, y). Plain aggregate: its users write their arithmetic out.
template <typename T>
struct Coord2d
{
    T x;
    T y;
};
