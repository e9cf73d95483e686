#pragma once

#include "vantu/qt/core/canvas_core.h"

#include <functional>

// The core's state that has no getter, for the tests that set it up or compare it.
struct CanvasCoreTestAccess
{
    static CoreObjects const& Objects(CanvasCore& core) { return core.mObjects; }
    static std::function<Gradient const*()>& GetGradientCallback(CanvasCore& core)
    {
        return core.mGetGradientCallback;
    }
    static void SetArtworkInitialized(CanvasCore& core, bool initialized)
    {
        core.mArtworkInitialized = initialized;
    }
    static void SetScalableImage(CanvasCore& core, ScalableImage* image) { core.mpScalableImage = image; }
};
