#pragma once

#include <vector>

// The hand-tracking service's records, as the client keeps them for one tracking message.
namespace Leap {

struct Vector
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// One finger or tool.
struct Pointable
{
    Vector stabilizedTipPosition;
    Vector tipPosition;
    Vector tipVelocity;
    Vector direction;
    float length = 0.0f;
    int id = 0;
    int handId = 0; // negative: the pointable belongs to no hand
};

struct Hand
{
    Vector direction;
    Vector palmNormal;
    Vector palmPosition;
    Vector stabilizedPalmPosition;
    Vector palmVelocity;
    Vector sphereCenter;
    float sphereRadius = 0.0f;
    int id = 0;
    int pointableCount = 0; // the frame's pointables whose handId is this hand's id
};

struct Frame
{
    Vector interactionBoxCenter;
    Vector interactionBoxSize; // width, height, depth
    std::vector<Pointable> pointables;
    int cursorPointable = -1; // the pointable the cursor follows; -1 for none
    std::vector<Hand> hands;
    int pointablePair = 0; // 1 when the frame holds exactly two pointables

    // Box centre (0, 0, 0), size (1, 1, 1), nothing else.
    void Clear()
    {
        interactionBoxCenter = Vector();
        interactionBoxSize = Vector{1.0f, 1.0f, 1.0f};
        pointables.clear();
        cursorPointable = -1;
        hands.clear();
        pointablePair = 0;
    }
};

} // namespace Leap

// Who made a synthesised press; a release is carried out only for the same origin.
struct EventOrigin
{
    enum Enum : int
    {
        GESTURE = 0,   // the pointable count in a frame
        SHIFT_KEY = 1, // the Shift key hooks
    };
};
