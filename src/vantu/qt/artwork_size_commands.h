#pragma once

#include "vantu/qt/window_commands.h"

#include <QCoreApplication>
#include <QObject>

class DialogNewArtwork;
class DialogResizeArtwork;
class PanelGradients;

// The artwork's size: a new artwork and the image size, with their dialogs and the way back
// when memory runs out. Both commands ask to save a changed artwork first; their bodies run
// in the canvas loop.
//
// A QObject so that the dialogs' connections end with it; its messages keep the main
// window's translation context.
class ArtworkSizeCommands : public QObject
{
    Q_DECLARE_TR_FUNCTIONS(MainWindow)

public:
    // Makes the two dialogs, children of the context's window.
    ArtworkSizeCommands(WindowCommandContext context, PanelGradients& gradients);

    // The new-artwork dialog, after the save question.
    void CreateNewArtwork();
    // A new artwork of width × height plus the margin on every side, with the background the
    // new-artwork dialog holds; falls back to the default size (or ends the application)
    // when memory runs out.
    void SetupNewArtwork(int width, int height, int dpi, int safeBoundary);
    // The image-size dialog, after the save question, filled from the artwork.
    void ResizeArtwork();
    // The artwork at width × height with that margin, its layers scaled; on failure back to
    // the previous size, then to the default size, then a critical error.
    void ResizeArtwork(int width, int height, int safeBoundary);

    DialogNewArtwork* GetDialogNewArtwork() const { return mpDialogNewArtwork; }
    DialogResizeArtwork* GetDialogResizeArtwork() const { return mpDialogResizeArtwork; }

private:
    void DialogNewArtworkAccepted_Process();
    void DialogResizeArtworkAccepted_Process();
    // One attempt of a resize: false when it failed, after which the artwork holds its
    // layers intact at their last good size; ArtworkSizeRefused when refused before
    // anything changed.
    bool TryResizeArtwork(int width, int height, int safeBoundary, bool autoSave);

    WindowCommandContext mContext;
    PanelGradients& mGradients;
    DialogNewArtwork* mpDialogNewArtwork = nullptr;
    DialogResizeArtwork* mpDialogResizeArtwork = nullptr;
};
