#pragma once

#include "vantu/view/cursor_type.h"

#include <QPointer>

class QWidget;

// Turns a cursor kind into a Qt cursor on a widget: the canvas widget (the target, set by
// its constructor) unless another widget is given. The pictures are compiled-in resources
// under ":/cursors/" (and the hidden-layer icons), loaded anew on every call.
class CursorManager
{
public:
    static CursorManager& GetInstance();

    CursorManager(CursorManager const&) = delete;
    CursorManager& operator=(CursorManager const&) = delete;

    // A null widget means the target widget; with neither, nothing happens. NONE hides the
    // cursor; a value outside the kinds changes nothing.
    void SetCursor(CursorType::Enum type, QWidget* widget = nullptr);

    // The target is not owned; it reads as null once the widget is gone.
    void SetTargetWidget(QWidget* widget);
    QWidget* GetTargetWidget() const;

private:
    CursorManager();

    QPointer<QWidget> mpTargetWidget;
};
