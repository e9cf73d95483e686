#pragma once

#include <iosfwd>

// The kinds of undoable step. The enumerator names are what Action::Print writes.
struct ActionType
{
    enum Enum : int
    {
        ACTION_ADD_POINT = 0,
        ACTION_REMOVE_POINT = 1,
        ACTION_BRUSH_STROKE_BITMAP = 2,
        ACTION_BRUSH_STROKE_EDITABLE = 3,
        ACTION_CHANGE_LAYER_ORDER = 4,
        ACTION_CHANGE_POINT_TYPE = 5,
        ACTION_GROUP_CHANGE_POINT_TYPE = 6,
        ACTION_COLLAPSE_LAYER = 7,
        ACTION_DELETE_LAYER = 8,
        ACTION_DUPLICATE_LAYER = 9,
        ACTION_LAYER_PARAMETERS_CHANGE = 10,
        ACTION_MANIPULATE_BOUNDING_BOX = 11,
        ACTION_MOVE_POINTS = 12,
        ACTION_NEW_LAYER = 13,
        ACTION_REMOVE_LAYER = 14,
        ACTION_VECTOR_STROKE_PARAMETERS_CHANGE = 15,
        ACTION_CONVERT_LAYER_TO_BITMAP = 16,
    };

    // The enumerator's name, or "" for a value outside 0..16.
    static char const* Name(int value);
};

// One undoable step of the undo history (Actions), which owns it once added.
class Action
{
public:
    explicit Action(ActionType::Enum type)
        : mType(type)
    {}
    virtual ~Action() = default;

    Action(Action const&) = delete;
    Action& operator=(Action const&) = delete;

    // Revert and re-apply the step; either may throw a std::exception, which the history
    // reports, keeping its position.
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    // Diagnostic hook.
    virtual void PrintName() = 0;
    virtual ActionType::Enum GetType() const = 0;
    // The layer a vector-path or layer-parameter step edits; -1 for steps naming no single layer.
    virtual int WorksOnLayerWithId() const = 0;

    // Folds a later step of the same kind into this one; asked only after IsMergableWith.
    virtual void MergeWith(Action* /*later*/) {}
    virtual bool IsMergableWith(Action const* /*later*/) const { return false; }
    // The history refuses a step that records nothing.
    virtual bool IsValid() const { return true; }
    // Writes the enumerator name of mType, nothing around it.
    virtual std::ostream& Print(std::ostream& out) const;

    const ActionType::Enum mType;
};

// Base of the steps that edit a vector path; callers test for it with dynamic_cast and
// then ask WorksOnLayerWithId.
class ActionVector : public Action
{
public:
    using Action::Action;
};
