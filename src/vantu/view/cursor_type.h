#pragma once

// The mouse cursor kinds of the canvas. CursorManager turns one into a Qt cursor.
struct CursorType
{
    enum Enum
    {
        NONE = 0, // no cursor shows
        BRUSH = 1,
        BASIC = 2,
        BASIC_DISABLED = 3,
        BASIC_EDIT = 4,
        BASIC_EDIT_SOFT = 5,
        BASIC_ADD_REMOVE = 6,
        BASIC_TRANS_CURVE = 7,
        BASIC_TRANS_STRING = 8,
        BASIC_EDIT1 = 9,
        BASIC_EDIT2 = 10,
        MOVE = 11,
        ROTATE = 12,
        SCALE_VERT = 13,
        SCALE_HORIZ = 14,
        SCALE_CROSS1 = 15,
        SCALE_CROSS2 = 16,
        BASIC_PLUS = 17,
        BASIC_MINUS = 18,
        EYE_INVISIBLE = 19,
        EYE_INVISIBLE_VECTOR = 20,
        BUCKET = 21,
        DROPPER = 22,
        COUNT = 23
    };
};
