#pragma once

// Doubles of the stroke re-render tests: a generative brush whose frames wait on a gate the
// test opens (so requests, stops and undos land exactly between frames), the repaint thread
// replaying through it, a recorder of the thread's signals on the GUI thread, and a
// non-modal processing dialog that records its calls.

#include "vantu/qt/core/core_pass_support.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/polygon_sink.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/qt/core/processing_ui.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/view/viewport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace repaint_test {

// Frames wait here until the test lets them through, one at a time or all.
class Gate
{
public:
    // Called by a frame: announces that pass `pass` waits, then waits for a permit.
    void Enter(int pass)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mWaitingPass = pass;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen || mPermits > 0; });
        if (!mOpen)
            --mPermits;
        mWaitingPass = -1;
        mChanged.notify_all();
    }
    // Waits until a frame of pass `pass` (counted from 1) is held at the gate. False when
    // none came (a hang guard, not a timing check).
    bool WaitForFrameOf(int pass)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mWaitingPass == pass; });
    }
    void Step()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mPermits;
        mChanged.notify_all();
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mPermits = 0;
    bool mOpen = false;
    int mWaitingPass = -1;
};

// What a frame of the gated brush saw.
struct Frame
{
    int pass = 0;
    bool highQuality = true;
    int previewSteps = 0;
    float opacity = 0.0f;
    Coord2d<float> pos{0.0f, 0.0f};
};

// The generative brush with gated frames that paint nothing: a finished stroke keeps
// drawing for `mFadeFrames` frames, as the real brush fades.
class GatedBrush : public BrushVantu
{
public:
    GatedBrush(CanvasCore& core, Gate& gate)
        : BrushVantu(core.Painter().GetMouse(), core.Painter().GetViewport(), core.Painter().GetPalette(),
                     core.Painter().GetLayerManager())
        , mCore(core)
        , mGate(gate)
    {}

    void StartDrawing() override
    {
        Brush::StartDrawing();
        mFinishing = false;
        ++mPasses;
    }
    void FinishDrawing() override
    {
        if (!mFinishing) {
            mFinishing = true;
            mFadeLeft = mFadeFrames;
        }
    }
    void FinishDrawingImmediately() override
    {
        Brush::FinishDrawingImmediately();
        mFinishing = false;
    }
    void Update() override
    {
        mGate.Enter(mPasses);
        Brush::Update();
        if (mpPaintInto) {
            // One opaque pixel per frame, so that a pass leaves a trace.
            int const x = mFrameCounter % mpPaintInto->GetWidth();
            unsigned char* p = reinterpret_cast<unsigned char*>(mpPaintInto->GetPixels()) + 4 * x;
            p[0] = p[1] = p[2] = p[3] = 255;
        }
        {
            std::lock_guard<std::mutex> lock(mFramesMutex);
            mFrames.push_back(
                Frame{mPasses, mHighQuality, mLowQualitySubSteps, mOpacity, mCore.Painter().GetMouse()->pos});
        }
        if (mFinishing && --mFadeLeft <= 0)
            mIsDrawing = false;
    }

    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(mFramesMutex);
        return mFrames;
    }

    int mFadeFrames = 3;
    Image* mpPaintInto = nullptr; // the stroke's layer

private:
    CanvasCore& mCore;
    Gate& mGate;
    std::mutex mFramesMutex;
    std::vector<Frame> mFrames;
    int mPasses = 0; // the worker's
    bool mFinishing = false;
    int mFadeLeft = 0;
};

// Replays through the brush the test installs (the core's generative brush until then).
class GatedThread : public StrokeRepaintThread
{
public:
    explicit GatedThread(PainterInterface* painter)
        : StrokeRepaintThread(painter, nullptr)
    {}
    ~GatedThread() override { Stop(); }

    BrushVantu* mpBrush = nullptr;

protected:
    BrushVantu* RepaintBrush() override { return mpBrush ? mpBrush : StrokeRepaintThread::RepaintBrush(); }
};

// One signal of the thread, recorded on the GUI thread in arrival order.
struct Signal
{
    enum Kind
    {
        STARTED,
        PROGRESS,
        FINISHED,
    };
    Kind kind;
    int i = 0;
    int iMax = 0;
    int id = 0;
    bool highQuality = false;
    bool createAction = false;
    bool restart = false;
};

class Recorder : public QObject
{
    Q_OBJECT

public:
    explicit Recorder(StrokeRepaintThread* thread)
    {
        connect(thread, &PaintingThread::RepaintStarted, this, &Recorder::OnStarted);
        connect(thread, SIGNAL(Progress(int, int, int, bool)), this, SLOT(OnProgress(int, int, int, bool)),
                Qt::QueuedConnection);
        connect(thread, &PaintingThread::RepaintFinished, this, &Recorder::OnFinished);
    }

    std::vector<Signal> mSignals;

    std::vector<Signal> Finished() const
    {
        std::vector<Signal> out;
        for (Signal const& s : mSignals) {
            if (s.kind == Signal::FINISHED)
                out.push_back(s);
        }
        return out;
    }
    int Count(Signal::Kind kind) const
    {
        int n = 0;
        for (Signal const& s : mSignals)
            n += s.kind == kind ? 1 : 0;
        return n;
    }

public slots:
    void OnStarted() { mSignals.push_back(Signal{Signal::STARTED}); }
    void OnProgress(int i, int iMax, int id, bool hq)
    {
        Signal s{Signal::PROGRESS};
        s.i = i;
        s.iMax = iMax;
        s.id = id;
        s.highQuality = hq;
        mSignals.push_back(s);
    }
    void OnFinished(bool hq, bool create, bool restart)
    {
        Signal s{Signal::FINISHED};
        s.highQuality = hq;
        s.createAction = create;
        s.restart = restart;
        mSignals.push_back(s);
    }
};

// The processing dialog without a window: records its calls; Start returns at once.
class RecordingUi : public ProcessingUi
{
public:
    void Start(QString const& text) override
    {
        mCalls.push_back("Start " + text.toStdString());
        if (mOnStart)
            mOnStart();
    }
    void SetMaximum(int maximum) override { mCalls.push_back("SetMaximum " + std::to_string(maximum)); }
    void IncreaseValue(int step) override { mCalls.push_back("IncreaseValue " + std::to_string(step)); }
    void close() override { mCalls.push_back("close"); }
    Qt::MouseButtons MouseButtons() const override { return mButtons; }

    std::vector<std::string> mCalls;
    Qt::MouseButtons mButtons = Qt::NoButton;
    // Runs where the dialog's modal loop would.
    std::function<void()> mOnStart;
};

// An SVG writer double: counts its polygons and records its removal and deletion.
class RecordingSink : public PolygonSink
{
public:
    explicit RecordingSink(std::atomic<int>* events)
        : mpEvents(events)
    {}
    ~RecordingSink() override { *mpEvents += 1; }
    void AddPolygon(std::vector<Coord2d<float>> const&, unsigned char const*, float, float) override {}
    void Remove() override { *mpEvents += 100; }

private:
    std::atomic<int>* mpEvents;
};

// Delivers queued signals until the thread is idle and nothing more arrives. False when
// the thread did not end (a hang guard).
inline bool Settle(StrokeRepaintThread* thread)
{
    for (int round = 0; round < 600000; ++round) {
        QCoreApplication::processEvents();
        if (!thread->IsRunning()) {
            thread->wait();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            return true;
        }
        QThread::usleep(100);
    }
    return false;
}

// Delivers queued signals until pred holds. False when it never did (a hang guard).
inline bool PumpUntil(std::function<bool()> const& pred)
{
    for (int round = 0; round < 600000; ++round) {
        QCoreApplication::processEvents();
        if (pred())
            return true;
        QThread::usleep(100);
    }
    return false;
}

// A straight stroke of n points in canvas pixels; the last point releases the button.
inline void FillPath(EditorPath& path, int n, float y = 30.0f)
{
    path.mPoints.clear();
    for (int k = 0; k < n; ++k) {
        EditorPoint p;
        p.x = 20.0f + 2.0f * k;
        p.y = y;
        p.mbut = k + 1 < n ? 1 : 0;
        p.type = 1;
        path.mPoints.push_back(p);
    }
    path.mViewportScale = 1.0f;
}

// A core whose repaint thread replays through a gated brush, with an editable layer on top
// holding a stroke of n points, current and edited by the editor.
struct GatedCore
{
    explicit GatedCore(int points = 6)
        : mCore(160, 120)
        , mBrush(*mCore, mGate)
    {
        mpThread = new GatedThread(&mCore->Painter());
        mpThread->mpBrush = &mBrush;
        mCore->SetStrokeRepaintThread(std::unique_ptr<StrokeRepaintThread>(mpThread));
        mCore->SetProcessingUi(&mUi);
        mLayer = mCore.Layers().AddNewEditableLayer();
        mCore.Layers().MoveLayer(mCore.Layers().GetLayerPosition(mLayer->GetId()), 0);
        mCore.Layers().SetCurrentLayer(0);
        mCore->Painter().GetEditor()->SetPath(mLayer->mpPath.get(), nullptr, nullptr);
        mCore->Painter().GetEditor()->SetMod(EditorMods::PAINT);
        FillPath(*mLayer->mpPath, points);
        mBrush.mpPaintInto = mLayer->GetImage();
        mpRecorder.reset(new Recorder(mpThread));
    }
    ~GatedCore()
    {
        mGate.Open();
        mpThread->Stop();
    }

    // Hands a request to the thread as the deferred request does.
    void Request(EditorPath* path = nullptr, int layerId = -1)
    {
        mCore->Rerender().Run(false, path ? path : mLayer->mpPath.get(),
                              layerId == -1 ? mLayer->GetId() : layerId, true);
    }

    core_test::Core mCore;
    Gate mGate;
    GatedBrush mBrush;
    GatedThread* mpThread = nullptr; // owned by the core
    RecordingUi mUi;
    LayerEditable* mLayer = nullptr;
    std::unique_ptr<Recorder> mpRecorder;
};

} // namespace repaint_test
