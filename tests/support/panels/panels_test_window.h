#pragma once

// A stand-in for the main window as the panels see it: the canvas widget in the centre and
// the dock panels around it, wired as the main window wires them. The controls panel sits
// in the "Tools" dock on the left; other panels add their docks on the right.

#include "vantu/brushes/gradient.h"

#include <QMainWindow>

class GLWidget;
class PanelControls;
class PanelLayers;
class QDockWidget;

namespace vz_test {

class PanelsTestWindow : public QMainWindow
{
    Q_OBJECT

public:
    PanelsTestWindow();
    ~PanelsTestWindow() override;

    GLWidget* GetCanvas() const { return mpCanvas; }
    PanelControls* GetControls() const { return mpControls; }
    QDockWidget* GetToolsDock() const { return mpToolsDock; }
    PanelLayers* GetLayers() const { return mpLayers; }
    // A dock on the right holding the panel (owned by the window from then on).
    QDockWidget* AddRightDock(QString const& title, QWidget* panel);
    // Shows the window and runs its events until the painting core exists; false if it never did.
    bool ShowAndWaitForCore(int width, int height);

private:
    Gradient mGradient;
    GLWidget* mpCanvas = nullptr;
    PanelControls* mpControls = nullptr;
    QDockWidget* mpToolsDock = nullptr;
    PanelLayers* mpLayers = nullptr;
};

} // namespace vz_test
