#pragma once

#include <QDialog>

#include <memory>

class PainterInterface;

namespace Ui {
class DialogExportSvg;
}

// Asks for the level of detail of an editable layer's SVG export and shows how many
// polygons it will produce. Created once by the main window and reused.
class DialogExportSvg : public QDialog
{
    Q_OBJECT

public:
    explicit DialogExportSvg(QWidget* parent);
    ~DialogExportSvg() override;

    // Not owned; null until the painting core exists.
    void SetPainter(PainterInterface* painter);
    // 1 to 4.
    int GetDetail() const;

public slots:
    int exec() override;
    void UpdatePolygonsCount();

private slots:
    void on_spinboxDetail_valueChanged(int value);

private:
    std::unique_ptr<Ui::DialogExportSvg> mpUi;
    PainterInterface* mpPainter = nullptr;
};
