/*
 * Turns an action's kind into its enumerator name by indexing a table with the enum value;
 * Action::Print streams that name.
 */
#include "vantu/layers/action.h"

#include <ostream>

char const* ActionType::Name(int value)
{
    static char const* const kNames[] = {
        "ACTION_ADD_POINT",
        "ACTION_REMOVE_POINT",
        "ACTION_BRUSH_STROKE_BITMAP",
        "ACTION_BRUSH_STROKE_EDITABLE",
        "ACTION_CHANGE_LAYER_ORDER",
        "ACTION_CHANGE_POINT_TYPE",
        "ACTION_GROUP_CHANGE_POINT_TYPE",
        "ACTION_COLLAPSE_LAYER",
        "ACTION_DELETE_LAYER",
        "ACTION_DUPLICATE_LAYER",
        "ACTION_LAYER_PARAMETERS_CHANGE",
        "ACTION_MANIPULATE_BOUNDING_BOX",
        "ACTION_MOVE_POINTS",
        "ACTION_NEW_LAYER",
        "ACTION_REMOVE_LAYER",
        "ACTION_VECTOR_STROKE_PARAMETERS_CHANGE",
        "ACTION_CONVERT_LAYER_TO_BITMAP",
    };
    // This compares only the counts: names in the wrong order still compile and print the wrong
    // kind, so the table must follow the enum's order.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == ACTION_CONVERT_LAYER_TO_BITMAP + 1,
                  "one name per kind");
    // Returns an empty string, not null, so Print can stream the result unchecked.
    if (value < 0 || value > ACTION_CONVERT_LAYER_TO_BITMAP)
        return "";
    return kNames[value];
}

std::ostream& Action::Print(std::ostream& out) const
{
    return out << ActionType::Name(mType);
}
