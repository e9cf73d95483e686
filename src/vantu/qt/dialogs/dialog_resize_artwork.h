#pragma once

#include <QDialog>

class Ui_DialogResizeArtwork;

// Asks for the artwork's new size and safe boundary; with "Keep aspect ratio" the two sides
// follow the ratio of the artwork it was filled for. Ok stores the size as the next new
// artwork's.
class DialogResizeArtwork : public QDialog
{
    Q_OBJECT

public:
    explicit DialogResizeArtwork(QWidget* parent);
    ~DialogResizeArtwork() override;

    // An artwork of width × height with a margin of safeBoundary pixels.
    void SetValues(int width, int height, int safeBoundary);
    int GetWidth() const;
    int GetHeight() const;
    int GetSafeBoundaryPercent() const;
    bool IsScaleFields() const;

    Ui_DialogResizeArtwork* mpUi;

public slots:
    int exec() override;

private slots:
    void OnAccepted();
    void on_spinboxWidth_valueChanged(int val);
    void on_spinboxHeight_valueChanged(int val);

private:
    float mAspectRatio = -1.0f;
    bool mWidthChanging = false;
    bool mHeightChanging = false;
};
