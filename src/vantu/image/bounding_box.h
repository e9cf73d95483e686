#pragma once

#include <algorithm>
#include <limits>
#include <type_traits>

// An inclusive rectangle: a one-pixel box has x0 == x1 and y0 == y1. Empty when
// x1 < x0 or y1 < y0. A default-constructed box holds the canonical empty value
// (x0 = y0 = largest value, x1 = y1 = lowest value), so that the first Union
// takes the other box whole and no comparison overflows.
template <typename T>
struct BoundingBox
{
    T x0 = std::numeric_limits<T>::max();
    T y0 = std::numeric_limits<T>::max();
    T x1 = std::numeric_limits<T>::lowest();
    T y1 = std::numeric_limits<T>::lowest();

    bool IsEmpty() const { return x1 < x0 || y1 < y0; }

    // x1 - x0 + 1, or 0 for an empty box. Emptiness is tested first: the width of the
    // canonical empty box is not representable.
    T GetWidth() const { return IsEmpty() ? T(0) : Extent(x0, x1); }
    T GetHeight() const { return IsEmpty() ? T(0) : Extent(y0, y1); }

    // Grows this box to contain other; an empty this becomes other. An empty other
    // changes nothing.
    void Union(BoundingBox const& other)
    {
        if (other.IsEmpty())
            return;
        if (IsEmpty()) {
            *this = other;
            return;
        }
        x0 = std::min(x0, other.x0);
        y0 = std::min(y0, other.y0);
        x1 = std::max(x1, other.x1);
        y1 = std::max(y1, other.y1);
    }

    // Grows this box to contain the point (x, y); an empty box becomes that point.
    void Include(T x, T y)
    {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }

    // Limits the box to an image of width w and height h. A box wholly outside
    // becomes empty.
    void Clip(T w, T h)
    {
        x0 = std::max(x0, T(0));
        y0 = std::max(y0, T(0));
        x1 = std::min(x1, T(w - 1));
        y1 = std::min(y1, T(h - 1));
    }

    void Reset() { *this = BoundingBox(); }

    // Moves a non-empty box so that its middle lies on the origin (rotated stroke boxes).
    void CentreOnOrigin()
    {
        if (IsEmpty())
            return;
        T const mx = (x0 + x1) / T(2);
        T const my = (y0 + y1) / T(2);
        x0 -= mx;
        x1 -= mx;
        y0 -= my;
        y1 -= my;
    }

    friend bool operator==(BoundingBox const& a, BoundingBox const& b)
    {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    }
    friend bool operator!=(BoundingBox const& a, BoundingBox const& b) { return !(a == b); }

private:
    static T Extent(T lo, T hi)
    {
        if constexpr (std::is_integral<T>::value && sizeof(T) < sizeof(long long)) {
            // A box spanning more than the type's range saturates instead of overflowing.
            long long const e = static_cast<long long>(hi) - static_cast<long long>(lo) + 1;
            return e > static_cast<long long>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                             : static_cast<T>(e);
        } else {
            return hi - lo + 1;
        }
    }
};
