#pragma once

// The colour dialog behind a replaceable seam, like the message sink: panels and dialogs ask
// here, tests answer without a modal dialog. The header pulls in no QtWidgets header.

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

// Answers as QColorDialog::getColor does: an invalid colour means cancelled. options are
// QColorDialog::ColorDialogOptions as an int.
using ColorDialogHook =
    std::function<QColor(QColor const& initial, QWidget* parent, QString const& title, int options)>;

// Installs a hook (an empty one restores the modal dialog) and returns the one it replaces.
ColorDialogHook set_color_dialog_hook(ColorDialogHook hook);

QColor get_color_from_dialog(QColor const& initial, QWidget* parent, QString const& title = QString(),
                             int options = 0);
