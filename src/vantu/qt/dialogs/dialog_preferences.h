#pragma once

#include <QDialog>
#include <QString>

#include <unordered_map>

class PainterQtInterface;
class QAbstractButton;

namespace Ui {
class DialogPreferences;
}

// Safe boundary, pen-pressure weights of the three painting tools and hand tracking. The
// controls are filled from the settings once, when the painting core is ready; OK writes
// every value back and applies it at once.
class DialogPreferences : public QDialog
{
    Q_OBJECT

public:
    explicit DialogPreferences(QWidget* parent);
    ~DialogPreferences() override;

    // Stores the painter and queues the settings loader into its main loop (once).
    void SetPainter(PainterQtInterface* painter);

    Ui::DialogPreferences* mpUi;
    PainterQtInterface* mpPainter = nullptr; // not owned
    // Each pressure row's check box, spin box and slider → the brush parameter's name.
    std::unordered_map<QWidget*, QString> mParameterNames;

public slots:
    // Refreshes "Visible" from the viewport and runs modally. Before the settings loader
    // has run it shows nothing and returns 0: OK would write the form's defaults.
    int exec() override;

private slots:
    void on_contents_currentRowChanged(int row);
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_checkboxLeapEnable_toggled(bool checked);
    void on_checkboxWacomUsePressure_toggled(bool checked);
    void on_buttonWacomReset_clicked();
    void OnWacomSliderDoubleClicked();

private:
    void LoadSettings();
    void WriteSettings();

    bool mLoaded = false;
};
