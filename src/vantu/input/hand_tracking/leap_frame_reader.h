#pragma once

#include "vantu/input/hand_tracking/leap_frame.h"

#include <QByteArray>
#include <QVariant>

#include <optional>

// One tracking message (UTF-8 JSON) into a frame: nothing when it does not parse or is the JSON
// null. Missing or mistyped members read as zeros or empty lists; hands count their pointables;
// the cursor follows the pointable with the smallest stabilized tip z (the earliest on a tie).
std::optional<Leap::Frame> read_leap_frame(QByteArray const& message);

// A JSON number as the records hold it: 0 for anything that is not a finite number within the
// int range, so that no later conversion to int or float goes out of range.
double leap_number(QVariant const& value);

// x, y, z from the first three elements of a JSON array; missing ones (and null) read as 0.
Leap::Vector ToLeapVector(QVariant const& value);

// The position in the frame's interaction box, each axis from the box's low side (y from its
// top), so that the box maps onto [0, 1]³ with y growing downwards. Not clamped.
Leap::Vector NormalizeByInteractionBox(Leap::Frame const& frame, Leap::Vector const& position);
