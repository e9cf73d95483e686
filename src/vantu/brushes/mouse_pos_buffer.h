#pragma once

#include "vantu/image/coord2d.h"

#include <deque>

// The latest pointer positions in canvas pixels, oldest first, at most mMaxSize of them.
// The stamp brushes keep 4 (a Catmull-Rom segment needs four points); the canvas keeps
// one of its own with 3.
class MousePosBuffer
{
public:
    // Holds `size` entries of (0, 0).
    explicit MousePosBuffer(int size)
        : mPositions(static_cast<std::size_t>(size > 0 ? size : 0), Coord2d<float>{0.0f, 0.0f})
        , mMaxSize(size)
    {}

    // Appends at the back, then drops the oldest while more than mMaxSize are held.
    void Push(Coord2d<float> position)
    {
        mPositions.push_back(position);
        while (static_cast<int>(mPositions.size()) > mMaxSize)
            mPositions.pop_front();
    }

    // Every held entry becomes the position; the count stays.
    void SetAll(Coord2d<float> position)
    {
        for (Coord2d<float>& p : mPositions)
            p = position;
    }

    // Entry i, counted from the oldest.
    Coord2d<float> const& operator[](int i) const { return mPositions[static_cast<std::size_t>(i)]; }
    int GetCount() const { return static_cast<int>(mPositions.size()); }

private:
    std::deque<Coord2d<float>> mPositions;

public:
    int mMaxSize;
};
