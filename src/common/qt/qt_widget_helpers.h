#pragma once

// Widget chores; kept apart so that engine headers pull in no QtWidgets header.

class QAbstractSlider;
class QSpinBox;
class QTableView;

// setMinimum, setMaximum, setValue, in this order.
void set_slider_range(QAbstractSlider* slider, int minimum, int maximum, int value);
void set_spinbox_range(QSpinBox* spinbox, int minimum, int maximum, int value);

// Resizes the column so that all columns fill the view's contents exactly.
void fit_table_column_width(QTableView* view, int column);
