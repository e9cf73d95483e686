#pragma once

#include <QDialog>

class QAbstractButton;

namespace Ui {
class DialogInfo;
}

// A modal notice the user can silence for good, per notice id. Id 0 is the single-stroke
// notice of an editable layer (Ok and Cancel); other ids show the form's text with Ok.
class DialogInfo : public QDialog
{
    Q_OBJECT

public:
    // Results of exec() besides QDialog's 1 (Ok) and 0 (declined).
    static constexpr int NOT_SHOWN = 5;

    DialogInfo(int dialogId, QWidget* parent);
    ~DialogInfo() override;

    void SetText(QString const& text);

    Ui::DialogInfo* mpUi;
    int mDialogId;

public slots:
    // 1 accepted, 0 declined, NOT_SHOWN when the stored choice says not to show it.
    int exec() override;

private slots:
    void on_buttonbox_clicked(QAbstractButton* button);
};
