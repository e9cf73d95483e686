/*
 * Keeps one process-wide hook in a function-local static: the setter swaps it, and the getter
 * calls it when set or opens Qt's modal colour dialog.
 */
#include "common/qt/color_dialog.h"

#include <QColorDialog>

#include <utility>

namespace {

ColorDialogHook& hook_holder()
{
    static ColorDialogHook hook;
    return hook;
}

} // namespace

ColorDialogHook set_color_dialog_hook(ColorDialogHook hook)
{
    // Moved out before the slot is overwritten, so the caller can reinstall it later.
    ColorDialogHook previous = std::move(hook_holder());
    hook_holder() = std::move(hook);
    return previous;
}

QColor get_color_from_dialog(QColor const& initial, QWidget* parent, QString const& title, int options)
{
    if (ColorDialogHook const& hook = hook_holder())
        return hook(initial, parent, title, options);
    return QColorDialog::getColor(initial, parent, title, QColorDialog::ColorDialogOptions(options));
}
