#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QPushButton>

class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;

// A push button whose face is a colour swatch, or a grey checkerboard while it is
// transparent. Colours travel in and out by drag and drop as colour MIME data (always a
// copy); the button refuses its own drag. GUI thread only.
class ColorButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ColorButton(QWidget* parent = nullptr);

    // The stored colour; kept while the button is transparent.
    QColor GetColor() const { return mColor; }
    bool IsTransparent() const { return mTransparent; }
    QSize sizeHint() const override;

    // The drag payload: the stored colour, also while transparent.
    QMimeData* CreateMimeData() const;

public slots:
    void SetColor(QColor color);
    void SetTransparent();

signals:
    void ColorChanged(QColor color);
    void MouseDoubleClicked();
    // After the drag has ended (dropped or cancelled).
    void DragStarted();
    void ColorDropped(QColor oldColor, QColor color, QObject* pSource);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QRect GetContentsRect() const;
    void UpdatePixmap();
    void StartDrag();
    bool AcceptsDrop(QDropEvent const* event) const;

    QPixmap mSwatch;
    QColor mColor = QColor(255, 255, 255);
    bool mTransparent = false;
    bool mTransparentAllowed = true;
    int mMargin = 1;
    QPoint mPressPos;
};
