#pragma once

#include <QDialog>

namespace Ui {
class DialogAbout;
}

// The logo, the version and a button that opens the product page.
class DialogAbout : public QDialog
{
    Q_OBJECT

public:
    explicit DialogAbout(QWidget* parent);
    ~DialogAbout() override;

    Ui::DialogAbout* mpUi;

public slots:
    // Also the Help menu's website command.
    void on_buttonWebsite_clicked();
};
