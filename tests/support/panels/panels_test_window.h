#pragma once

// A stand-in for the main window as the panels see it: the canvas widget in the centre and
// the dock panels around it, wired as the main window wires them. The controls panel sits
// in the "Tools" dock on the left, the palette panel in the "Palette" dock at the top of the
// right side with the "Brushes" dock below it; other panels add their docks on the right below.

#include "vantu/qt/panels/panel_question.h"

#include <QMainWindow>

class GLWidget;
class PanelBrushPresets;
class PanelControls;
class PanelLayers;
class PanelGradients;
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
    PanelGradients* GetPalette() const { return mpPalette; }
    QDockWidget* GetPaletteDock() const { return mpPaletteDock; }
    PanelBrushPresets* GetBrushPresets() const { return mpBrushPresets; }
    QDockWidget* GetBrushesDock() const { return mpBrushesDock; }
    // A dock on the right holding the panel (owned by the window from then on).
    QDockWidget* AddRightDock(QString const& title, QWidget* panel);
    // Shows the window and runs its events until the painting core exists and the window is the
    // active one; false if either never came.
    bool ShowAndWaitForCore(int width, int height);

private:
    GLWidget* mpCanvas = nullptr;
    PanelControls* mpControls = nullptr;
    QDockWidget* mpToolsDock = nullptr;
    PanelLayers* mpLayers = nullptr;
    PanelGradients* mpPalette = nullptr;
    QDockWidget* mpPaletteDock = nullptr;
    PanelBrushPresets* mpBrushPresets = nullptr;
    QDockWidget* mpBrushesDock = nullptr;
    // The panels' question hook the window replaced; put back when it goes.
    PanelQuestionHook mOldQuestionHook;
};

} // namespace vz_test
