#include "common/qt/qt_widget_helpers.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QWidget>

void set_slider_range(QAbstractSlider* slider, int minimum, int maximum, int value)
{
    slider->setMinimum(minimum);
    slider->setMaximum(maximum);
    slider->setValue(value);
}

void set_spinbox_range(QSpinBox* spinbox, int minimum, int maximum, int value)
{
    spinbox->setMinimum(minimum);
    spinbox->setMaximum(maximum);
    spinbox->setValue(value);
}

void fit_table_column_width(QTableView* view, int column)
{
    QHeaderView* header = view->horizontalHeader();
    int others = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (i != column)
            others += header->sectionSize(i);
    }
    if (view->verticalScrollBar()->isVisible())
        others += view->verticalScrollBar()->width();
    header->resizeSection(column, view->contentsRect().width() - others);
}

void repaint_visible_windows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        window->repaint();
        // A child with a window of its own (the OpenGL canvas) is painted apart.
        for (QWidget* child : window->findChildren<QWidget*>())
            if (child->internalWinId() && child->isVisible())
                child->repaint();
    }
}

BusyScope::BusyScope(bool repaintFirst)
    : mActive(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
{
    if (!mActive)
        return;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (repaintFirst)
        repaint_visible_windows();
}

BusyScope::~BusyScope()
{
    if (mActive)
        QApplication::restoreOverrideCursor();
}

SharedBusy make_shared_busy()
{
    return std::make_shared<std::unique_ptr<BusyScope>>(new BusyScope(false));
}
