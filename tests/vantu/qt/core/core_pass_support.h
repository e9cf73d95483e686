#pragma once

// Helpers of the main-loop, input and interface tests: a whole painting core on a small
// canvas with a counting null frame, a scripted discard question, a stroke-repaint thread
// double that really runs, and a pass runner that parks the shared stroke scripts into the
// core as the canvas widget's handlers do.

#include "common/qt/message_box.h"
#include "common/qt/singleton.h"
#include "common/qt/statistics.h"
#include "support/headless_core.h"
#include "support/stroke/core_stroke_fixture.h"
#include "support/stroke/stroke_script.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/gradient.h"
#include "vantu/image/image.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/scalable_image.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/discard_question.h"
#include "vantu/qt/core/frame_interface.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer_software.h"

#include <QColor>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSemaphore>
#include <QStringList>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace core_test {

// Collects the message boxes that would be shown.
struct MessageCapture
{
    MessageCapture()
    {
        mPrevious = set_message_sink([this](MessageKind::Enum kind, QString const& text) {
            mKinds.push_back(kind);
            mTexts.push_back(text);
        });
    }
    ~MessageCapture() { set_message_sink(mPrevious); }

    MessageSink mPrevious;
    std::vector<MessageKind::Enum> mKinds;
    QStringList mTexts;
};

// Draws nothing; counts the frames and glFinish calls.
class CountingFrame : public NullFrame
{
public:
    void Draw(CanvasCore& /*core*/) override { ++mDraws; }
    void Finish(CanvasCore& /*core*/) override { ++mFinishes; }

    int mDraws = 0;
    int mFinishes = 0;
};

// Answers from a list (then Cancel) and counts the questions.
class ScriptedDiscard : public DiscardQuestion
{
public:
    int Ask() override
    {
        ++mAsked;
        if (mAnswers.empty())
            return CANCEL;
        int const answer = mAnswers.front();
        mAnswers.pop_front();
        return answer;
    }

    std::deque<int> mAnswers;
    int mAsked = 0;
};

// A repaint thread that runs (IsRunning true) from Start until Release or Stop, doing
// nothing, so that the core sees a re-render in progress.
class RunningThreadDouble : public StrokeRepaintThread
{
public:
    explicit RunningThreadDouble(PainterInterface* painter)
        : StrokeRepaintThread(painter, nullptr)
    {}
    ~RunningThreadDouble() override
    {
        Release();
        Stop();
    }

    void Release() { mRelease.release(); }

protected:
    void run() override
    {
        for (;;) {
            if (mRelease.tryAcquire(1, 2))
                return;
            Locker lock(this);
            if (mStop)
                return;
        }
    }

private:
    QSemaphore mRelease;
};

// The whole core of a small canvas: set up with the gradients panel's callbacks installed,
// a counting frame and a scripted discard question. After set-up the stack holds a
// transparent layer (position 0, current) over an opaque black one.
struct Core : vz_test::HeadlessCore
{
    explicit Core(int width = 160, int height = 120, std::unique_ptr<StrokeRepaintThread> thread = nullptr)
        : vz_test::HeadlessCore(width, height)
    {
        mpCore->SetFrameInterface(&mFrame);
        mpCore->SetDiscardQuestion(&mDiscard);
        if (thread)
            mpCore->SetStrokeRepaintThread(std::move(thread));
        // The first two passes let the deferred requests (fit, strings reset) run.
        SetUp(width, height);
    }
    // The core goes before the frame and the question it points at.
    ~Core() override { mpCore.reset(); }

    LayerManager& Layers() { return *mpCore->Painter().GetLayerManager(); }
    Image& CurrentImage() { return *Layers().GetCurrentLayerBitmap()->GetImage(); }
    Image& CanvasImage() { return *mpCore->Painter().GetCanvas()->GetImage(); }
    Actions& History() { return *mpCore->Painter().GetActions(); }
    Brush* CurrentBrush() { return mpCore->Painter().GetBrushManager()->mpCurrentBrush; }
    bool Drawing() { return CurrentBrush() && CurrentBrush()->IsDrawing(); }

    CountingFrame mFrame;
    ScriptedDiscard mDiscard;
};

inline std::vector<unsigned char> Bytes(Image const& image)
{
    auto const* p = reinterpret_cast<unsigned char const*>(image.GetPixels());
    return std::vector<unsigned char>(p, p + static_cast<std::size_t>(image.GetWidth()) * image.GetHeight() *
                                                 4u);
}

inline QByteArray Hash(Image const& image)
{
    std::vector<unsigned char> const bytes = Bytes(image);
    return QCryptographicHash::hash(
               QByteArray(reinterpret_cast<char const*>(bytes.data()), static_cast<int>(bytes.size())),
               QCryptographicHash::Sha1)
        .toHex();
}

inline QMouseEvent ButtonEvent(QEvent::Type type, float x, float y, Qt::MouseButton button,
                               Qt::MouseButtons held)
{
    return QMouseEvent(type, QPointF(x, y), QPointF(x, y), QPointF(x, y), button, held, Qt::NoModifier);
}

inline void ParkPress(CanvasCore& core, float x, float y, Qt::MouseButton button = Qt::LeftButton)
{
    core.Input().ParkMousePress(ButtonEvent(QEvent::MouseButtonPress, x, y, button, button));
}

// The pointer moved to (x, y) and left at rest there (two passes).
inline void Hover(CanvasCore& core, int x, int y)
{
    core.Input().ParkMouseMove(x, y);
    core.MainLoop();
    core.MainLoop();
}

// Parks each 25 ms window of a script as the widget's handlers would (park_pass_input),
// then runs one pass.
class CorePassRunner : public vz_stroke::PassRunner
{
public:
    explicit CorePassRunner(CanvasCore& core)
        : mCore(core)
    {}

    void RunPass(vz_stroke::PassInput const& input) override
    {
        vz_stroke::park_pass_input(mCore, input);
        mCore.MainLoop();
        // The window's event loop asks the discard question after the press's pass.
        if (mCore.Input().IsPressAwaitingAnswer())
            QCoreApplication::processEvents();
        ++mPasses;
    }

    // A press waiting for the discard question's answer counts: the stroke may start yet.
    bool IsDrawing() const override
    {
        Brush const* brush = mCore.Painter().GetBrushManager()->mpCurrentBrush;
        return (brush && brush->IsDrawing()) || mCore.Input().IsPressAwaitingAnswer();
    }

    CanvasCore& mCore;
    int mPasses = 0;
};

} // namespace core_test
