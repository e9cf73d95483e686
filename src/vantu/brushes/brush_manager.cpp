/*
 * Routes stroke, update, cursor and size calls to one current brush chosen by id from a map of
 * registered brushes. A brush abandoned in mid-stroke is put on a list by SetCurrentBrush, and the
 * next Update ends its stroke before the current brush is updated. Image changes go to every
 * registered brush, so a brush selected later already has its target.
 */
#include "vantu/brushes/brush_manager.h"

#include <algorithm>

BrushManager::BrushManager() = default;

void BrushManager::AddBrush(BrushId::Enum id, Brush* brush)
{
    // Registering under the id already selected does not change the current brush pointer; that is
    // looked up only when the id changes.
    mBrushes[id] = brush;
}

void BrushManager::SetCurrentBrush(BrushId::Enum id)
{
    if (id == mCurrentBrushId)
        return;
    // The brush left behind is not stopped here: the repaint thread may be driving it
    // right now. The next Update, at the main loop's safe point, stops it.
    if (mpCurrentBrush && mpCurrentBrush->IsDrawing() &&
        std::find(mLeftWhileDrawing.begin(), mLeftWhileDrawing.end(), mpCurrentBrush) ==
            mLeftWhileDrawing.end())
        mLeftWhileDrawing.push_back(mpCurrentBrush);

    // An unregistered id leaves no current brush, yet the id is still recorded and the listeners
    // are still told.
    Brush* brush = nullptr;
    if (id != 0) {
        auto it = mBrushes.find(id);
        if (it != mBrushes.end())
            brush = it->second;
    }
    mpCurrentBrush = brush;
    mCurrentBrushId = id;
    mOnBrushChange.Process(id);
}

void BrushManager::AddOnBrushChangeCallback(std::function<void(BrushId::Enum)> f, bool callNow)
{
    mOnBrushChange.Add(f);
    if (callNow)
        f(mCurrentBrushId);
}

bool BrushManager::StartDrawing()
{
    if (!mpCurrentBrush || !mCanDraw)
        return false;
    mpCurrentBrush->StartDrawing();
    return true;
}

void BrushManager::FinishDrawing()
{
    if (mpCurrentBrush && mCanDraw)
        mpCurrentBrush->FinishDrawing();
}

void BrushManager::FinishDrawingImmediately()
{
    if (mpCurrentBrush && mCanDraw)
        mpCurrentBrush->FinishDrawingImmediately();
}

void BrushManager::Update()
{
    if (!mLeftWhileDrawing.empty()) {
        std::vector<Brush*> left;
        // Swapping empties the member list first, so a brush switch made during the loop appends
        // to the member and not to the vector being walked.
        left.swap(mLeftWhileDrawing);
        for (Brush* brush : left) {
            // A brush made current again before this pass goes on with its stroke.
            if (brush != mpCurrentBrush && brush->IsDrawing())
                brush->FinishDrawingImmediately();
        }
    }
    if (mpCurrentBrush && mCanDraw)
        mpCurrentBrush->Update();
}

RenderPoints* BrushManager::GenerateCursor()
{
    if (mpCurrentBrush && mShowCursor && mCanDraw)
        return mpCurrentBrush->GenerateCursor();
    return nullptr;
}

void BrushManager::IncreaseBrushSize()
{
    // Unlike the stroke calls, size changes do not depend on mCanDraw.
    if (mpCurrentBrush)
        mpCurrentBrush->IncreaseBrushSize();
}

void BrushManager::DecreaseBrushSize()
{
    if (mpCurrentBrush)
        mpCurrentBrush->DecreaseBrushSize();
}

void BrushManager::SetImageOneFrameForAllBrushes(ImageOneFrame* frame)
{
    // std::map walks the ids in ascending order.
    for (auto& entry : mBrushes) {
        if (entry.second)
            entry.second->SetImageOneFrame(frame);
    }
}

void BrushManager::SetImageForAllBrushes(Image* image)
{
    for (auto& entry : mBrushes) {
        if (entry.second)
            entry.second->SetImage(image);
    }
}
