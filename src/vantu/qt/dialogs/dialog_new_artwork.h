#pragma once

#include <QColor>
#include <QDialog>
#include <QVariant>

class QAbstractButton;
class Ui_DialogNewArtwork;

// Asks for the size, safe boundary, resolution and background of a new artwork; every run
// starts from the settings of group "new", and Ok stores the choices back there.
class DialogNewArtwork : public QDialog
{
    Q_OBJECT

public:
    // The background choices of the combo box.
    enum Background
    {
        BLACK = 0,
        WHITE = 1,
        CUSTOM = 2,
        NONE = 3,
    };

    explicit DialogNewArtwork(QWidget* parent);
    ~DialogNewArtwork() override;

    int GetWidth() const;
    int GetHeight() const;
    int GetSafeBoundaryPercent() const;
    int GetDpi() const;
    int GetBackgroundIndex() const { return mBackgroundIndex; }
    // Opaque black for an index outside the choices, transparent black for "None".
    QColor GetBackgroundColor() const;
    void UpdateSizeInfo();

    Ui_DialogNewArtwork* mpUi;

public slots:
    int exec() override;

private slots:
    void on_comboboxBgColor_activated(int index);
    void on_spinboxDpi_valueChanged(int val);
    void on_spinboxWidth_valueChanged(int val);
    void on_spinboxHeight_valueChanged(int val);
    void on_buttonBox_clicked(QAbstractButton* button);
    void OnAccepted();
    void on_buttonBgColor_clicked();

private:
    // The main window's open fallback builds layers before the dialog ever ran: it follows
    // the last stored choice.
    int mBackgroundIndex;
    QColor mCustomBgColor;
};

// A setting of a group, with the defaults table's default.
QVariant stored_setting(QString const& group, QString const& key);

// Where the new-artwork, image-size and processing dialogs stand over a parent of that size:
// centred by integer halves, the parent's own position not added.
QPoint centred_dialog_position(QSize const& parent, QSize const& dialog);
// Moves the dialog there over the message-box parent (the main window).
void place_over_main_window(QDialog* dialog);
