/*
 * Sets up real Qt widgets, calls the range and column helpers on them, and reads the outcome back
 * through the widgets' own getters. Qt needs an application object before a widget is created, so
 * the program that runs these tests has to provide one.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>

#include "common/qt/qt_widget_helpers.h"

namespace {

TEST(QtWidgetHelpersTest, RangeIsSetBeforeTheValue)
{
    // A value set before the new range would be clamped into the old one.
    QSlider slider;
    slider.setRange(0, 10);
    set_slider_range(&slider, 50, 200, 150);
    EXPECT_EQ(slider.minimum(), 50);
    EXPECT_EQ(slider.maximum(), 200);
    EXPECT_EQ(slider.value(), 150);

    QSpinBox spin;
    spin.setRange(0, 10);
    // Set first, -200 would be clamped to 0, and the new range would then move it to -100.
    set_spinbox_range(&spin, -300, -100, -200);
    EXPECT_EQ(spin.minimum(), -300);
    EXPECT_EQ(spin.maximum(), -100);
    EXPECT_EQ(spin.value(), -200);
}

TEST(QtWidgetHelpersTest, FittedColumnFillsTheView)
{
    QStandardItemModel model(3, 3);
    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.resize(300, 200);
    view.show();
    view.horizontalHeader()->resizeSection(0, 40);
    view.horizontalHeader()->resizeSection(2, 70);

    fit_table_column_width(&view, 1);

    // A visible scroll bar would take width from the viewport that the sum is compared with.
    ASSERT_FALSE(view.verticalScrollBar()->isVisible());
    QHeaderView* header = view.horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 40);
    EXPECT_EQ(header->sectionSize(2), 70);
    EXPECT_EQ(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2),
              view.viewport()->width());
}

} // namespace
