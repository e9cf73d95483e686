#pragma once

// Kind of a layer: a bitmap layer, or an editable layer holding one vector stroke.
namespace LayerType {
enum Enum : int
{
    BITMAP = 0,
    VECTOR = 1,
};
}
