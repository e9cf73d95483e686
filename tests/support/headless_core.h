#pragma once

#include "vantu/brushes/gradient.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/view/renderer_software.h"

#include <QColor>

#include <boost/function.hpp>

#include <memory>
#include <utility>

namespace vz_test {

// A painting core without a window, as the tests build one: on a software renderer (or a
// test's renderer type) made from the given arguments, so no frame is drawn, with the main
// window's gradient callbacks installed on a transparent gradient of its own and a
// basic-colour callback that does nothing. It is set up only by SetUp; until then every core
// object is null.
template <class RendererType>
struct HeadlessCoreOn
{
    template <class... Args>
    explicit HeadlessCoreOn(Args&&... rendererArgs)
        : mRenderer(std::forward<Args>(rendererArgs)...)
        , mGradient(QColor(0, 0, 0, 0))
        , mpCore(new CanvasCore(&mRenderer))
    {
        mpCore->Painter().SetGradientCallbacks([this] { return &mGradient; },
                                               [this](Gradient const& gradient) { mGradient = gradient; },
                                               [](QColor const&) {});
    }
    virtual ~HeadlessCoreOn() = default;

    HeadlessCoreOn(HeadlessCoreOn const&) = delete;
    HeadlessCoreOn& operator=(HeadlessCoreOn const&) = delete;

    // The core for a canvas of that size; funAfter makes the first artwork's layers (the
    // default pair without). Then idle passes: the first two run the set-up's queued strings
    // resets and its deferred fit of the view.
    void SetUp(int canvasWidth, int canvasHeight, int idlePasses = 2)
    {
        SetUp(
            canvasWidth, canvasHeight, [] {}, idlePasses);
    }
    void SetUp(int canvasWidth, int canvasHeight, boost::function<void()> funAfter, int idlePasses)
    {
        mpCore->SetupPainterCore(canvasWidth, canvasHeight, funAfter);
        for (int i = 0; i < idlePasses; ++i)
            mpCore->MainLoop();
    }

    CanvasCore& operator*() const { return *mpCore; }
    CanvasCore* operator->() const { return mpCore.get(); }

    RendererType mRenderer;
    Gradient mGradient;
    std::unique_ptr<CanvasCore> mpCore;
};

using HeadlessCore = HeadlessCoreOn<RendererSoftware>;

} // namespace vz_test
