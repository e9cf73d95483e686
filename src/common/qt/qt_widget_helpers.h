#pragma once

// Widget chores; kept apart so that engine headers pull in no QtWidgets header.

#include <memory>

class QAbstractSlider;
class QSpinBox;
class QTableView;

// setMinimum, setMaximum, setValue, in this order.
void set_slider_range(QAbstractSlider* slider, int minimum, int maximum, int value);
void set_spinbox_range(QSpinBox* spinbox, int minimum, int maximum, int value);

// Resizes the column so that all columns fill the view's contents exactly.
void fit_table_column_width(QTableView* view, int column);

// Repaints the application's visible windows at once (not from inside a paint event: the
// toolkit refuses a recursive repaint). Does nothing without a widget application.
void repaint_visible_windows();

// For work that keeps the GUI thread busy (a save): a busy cursor shows until the scope
// ends, and with repaintFirst the application's visible windows are repainted at once, so
// that what a dialog closed just before covered does not stay on the screen meanwhile (not
// from inside a paint event: the toolkit refuses a recursive repaint). Nests. Does nothing
// without a widget application (headless callers).
class BusyScope
{
public:
    explicit BusyScope(bool repaintFirst);
    ~BusyScope();
    BusyScope(BusyScope const&) = delete;
    BusyScope& operator=(BusyScope const&) = delete;

private:
    bool mActive;
};

// A busy cursor held by the steps of a job queued one after another: it goes when the last of
// them lets go of it (resets it, or drops its share).
using SharedBusy = std::shared_ptr<std::unique_ptr<BusyScope>>;
SharedBusy make_shared_busy();
