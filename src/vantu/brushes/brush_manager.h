#pragma once

#include "common/qt/callbacks.h"
#include "vantu/brushes/brush.h"

#include <functional>
#include <map>
#include <vector>

class Image;
class ImageOneFrame;

// Registry of the brushes by id (not owned) and the current brush. Forwards the canvas's
// stroke calls to the current brush and announces brush switches. GUI thread only.
class BrushManager
{
public:
    BrushManager();

    BrushManager(BrushManager const&) = delete;
    BrushManager& operator=(BrushManager const&) = delete;

    void AddBrush(BrushId::Enum id, Brush* brush);
    // Makes the brush registered under id current (none for 0 or an unregistered id) and
    // runs the change listeners; nothing happens when id is already current.
    void SetCurrentBrush(BrushId::Enum id);
    void AddOnBrushChangeCallback(std::function<void(BrushId::Enum)> f, bool callNow);

    bool StartDrawing();
    void FinishDrawing();
    void FinishDrawingImmediately();
    // Once per main-loop pass. First stops every brush that was switched away from while
    // it was drawing and is not current again, so that it never paints outside a stroke.
    void Update();
    RenderPoints* GenerateCursor();
    void IncreaseBrushSize();
    void DecreaseBrushSize();

    void SetImageOneFrameForAllBrushes(ImageOneFrame* frame);
    void SetImageForAllBrushes(Image* image);

    std::map<BrushId::Enum, Brush*> mBrushes;
    Brush* mpCurrentBrush = nullptr;
    BrushId::Enum mCurrentBrushId = static_cast<BrushId::Enum>(0);
    Callbacks<BrushId::Enum> mOnBrushChange;
    bool mCanDraw = true;
    bool mShowCursor = true;

private:
    // Brushes left while drawing, stopped at the next Update (the main loop's safe point).
    std::vector<Brush*> mLeftWhileDrawing;
};
