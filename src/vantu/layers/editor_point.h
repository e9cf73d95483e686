#pragma once

// One control point of an editable stroke, copied by value.
struct EditorPoint
{
    float x = 0.0f; // canvas pixels
    float y = 0.0f;
    float pressure = 0.0f;     // pen pressure at recording, fed back on replay
    float angle = 0.0f;        // degrees between the directions to both neighbours; 180 = straight
    float corner_angle = 0.0f; // the smaller of angle and the angle to the second neighbours
    bool is_snap = false;      // anchor where the soft drag of the point tools ends
    bool is_helper = false;    // kept and copied, read by nothing
    int mbut = 0;              // pointer button state at recording; 0 ends the replayed stroke
    int type = 0;              // 1 live pointer or inserted point, 0 taken from the pointer history
};

// One entry of a soft-drag list: a point and its distance along the path (screen
// pixels) from the grabbed point.
struct EditorPathDistPoint
{
    int index = 0;
    float distance = 0.0f;
};
