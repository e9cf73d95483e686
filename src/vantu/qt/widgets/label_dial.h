#pragma once

#include <QDial>
#include <QString>

class QPaintEvent;

// A dial with a light grey knob and a short text painted in its middle. GUI thread only.
class LabelDial : public QDial
{
    Q_OBJECT

public:
    explicit LabelDial(QWidget* parent = nullptr);

    // Shown at the next paint; the owner assigns it and asks for a repaint itself.
    QString mLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};
