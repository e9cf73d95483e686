#pragma once

#include <QDialog>

class PainterQtInterface;

namespace Ui {
class DialogPolygonFiller;
}

// Chooses the detail of a HiRes (filled-polygon) render of the current editable layer's
// stroke and shows how many polygons it will make. Renders nothing itself.
class DialogPolygonFiller : public QDialog
{
    Q_OBJECT

public:
    explicit DialogPolygonFiller(QWidget* parent);
    ~DialogPolygonFiller() override;

    // 1 to 5; kept from one opening to the next.
    int GetDetail() const;

    Ui::DialogPolygonFiller* mpUi;
    PainterQtInterface* mpPainter = nullptr; // not owned; set by the main window

public slots:
    // Refreshes the count, then runs modally; 1 for OK.
    int exec() override;

private slots:
    void UpdatePolygonsCount();
    void on_spinboxDetail_valueChanged(int value);
};
