#pragma once

// The vector editor's modes; the controls panel's tool buttons pick them.
struct EditorMods
{
    enum Enum
    {
        PAINT = 0,            // the pointer goes to the brushes
        NONE = 1,             // no tool checked; the initial mode
        EDIT = 2,             // drag one point with a soft falloff, click to toggle its snap flag
        SOFT_SELECTION = 3,   // drag every point near the cursor
        ADD_REMOVE_POINT = 4, // click on the curve to insert a point, on a point to remove it
        SCALE_ROTATE = 5,     // the stroke's box editor
        DRAW_START = 6,       // the first-frame string's box editor
    };
};

// What the vector editor and its undo steps ask of the controls panel. The panel lives in
// a higher library and registers itself with Editor::SetControlsHook; until it does (and
// in the painting core on its own) there is none, and the editor's wrappers answer as if
// every tool applied and no button needed checking.
class EditorControlsHook
{
public:
    virtual ~EditorControlsHook() = default;

    // True when the checked tool does not apply to the current layer's kind.
    virtual bool IsCurrentToolDisabled() = 0;
    // Checks the tool button of the mode (none for EditorMods::NONE).
    virtual void SetEditorButtonsByMod(EditorMods::Enum mode) = 0;
};
