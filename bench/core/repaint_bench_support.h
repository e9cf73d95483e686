#pragma once

// For the benchmarks that time the stroke re-render thread's passes, cuts and cancels: a stroke
// painted live on a new editable layer, and the thread's signals as the worker emits them.
#include "support/bench_support.h"
#include "support/stroke/core_stroke_fixture.h"

#include "vantu/layers/editor.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/stroke_repaint_thread.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace vz_repaint_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The core for a width × height canvas without a safe boundary, in a 1024 × 768 window; the
// set-up's timing lines, which would mix with the benchmark's table, are swallowed.
inline std::unique_ptr<vz_stroke::CoreStrokeFixture> QuietFixture(int width, int height)
{
    std::ostringstream sink;
    std::streambuf* const saved = std::cout.rdbuf(sink.rdbuf());
    std::unique_ptr<vz_stroke::CoreStrokeFixture> fixture(
        new vz_stroke::CoreStrokeFixture(width, height, 0, 1024, 768));
    std::cout.rdbuf(saved);
    return fixture;
}

// A new editable layer on top, current, holding one stroke painted live on a width × height
// canvas: one sample a pass along a circle around the middle, then passes until the brush
// stopped. The painting time is the caller's to take.
inline LayerEditable* PaintEditableCircle(vz_stroke::CoreStrokeFixture& fixture, int width, int height,
                                          int samples)
{
    LayerManager& layers = fixture.GetLayerManager();
    LayerEditable* layer = layers.AddNewEditableLayer();
    layers.MoveLayer(layers.GetLayerCount() - 1, 0);
    layers.SetCurrentLayer(0);
    layers.RecompositeAll();
    fixture.GetCore().Painter().GetEditor()->SetMod(EditorMods::PAINT);
    Coord2d<float> const centre = fixture.ScreenFromCanvas(width * 0.5f, height * 0.5f);
    float const radius = vz_bench::Smoke() ? 30.0f : 250.0f;
    fixture.HoverTo(centre.x + radius, centre.y);
    fixture.Play(vz_stroke::Circle(centre.x, centre.y, radius, 6.0f, samples));
    fixture.RunUntilIdle(100000);
    return layer;
}

// The thread's signals as they are emitted, stamped on the worker.
class SignalLog
{
public:
    struct Entry
    {
        enum Kind
        {
            STARTED,
            PROGRESS,
            FINISHED
        } kind;
        Clock::time_point at;
        int i = 0;
        bool highQuality = false;
        bool restart = false;
    };

    // The thread is only the connections' context: direct calls run on the worker.
    explicit SignalLog(StrokeRepaintThread* thread)
    {
        mConnections.push_back(QObject::connect(
            thread, &PaintingThread::RepaintStarted, thread,
            [this] {
                Add(Entry{Entry::STARTED, Clock::now()});
            },
            Qt::DirectConnection));
        mConnections.push_back(QObject::connect(
            thread, &PaintingThread::Progress, thread,
            [this](int i, int, int, bool quality) {
                Add(Entry{Entry::PROGRESS, Clock::now(), i, quality});
            },
            Qt::DirectConnection));
        mConnections.push_back(QObject::connect(
            thread, &PaintingThread::RepaintFinished, thread,
            [this](bool quality, bool, bool restart) {
                Add(Entry{Entry::FINISHED, Clock::now(), 0, quality, restart});
            },
            Qt::DirectConnection));
    }
    ~SignalLog()
    {
        for (QMetaObject::Connection const& c : mConnections)
            QObject::disconnect(c);
    }
    SignalLog(SignalLog const&) = delete;
    SignalLog& operator=(SignalLog const&) = delete;

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.clear();
    }
    // Waits until a Progress report with at least frame i has come.
    void WaitForFrame(int i)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] {
            return std::any_of(mEntries.begin(), mEntries.end(),
                               [&](Entry const& e) { return e.kind == Entry::PROGRESS && e.i >= i; });
        });
    }
    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }

private:
    void Add(Entry const& e)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(e);
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Entry> mEntries;
    std::vector<QMetaObject::Connection> mConnections;
};

// The mean time between the frames a pass reported before `until` (from its frame 2 on);
// 0 with fewer than two.
inline double MeanFrameBefore(std::vector<SignalLog::Entry> const& entries, Clock::time_point until)
{
    Clock::time_point first{}, last{};
    int count = 0;
    for (SignalLog::Entry const& e : entries) {
        if (e.kind != SignalLog::Entry::PROGRESS || e.i < 2 || e.at > until)
            continue;
        if (count++ == 0)
            first = e.at;
        last = e.at;
    }
    return count > 1 ? seconds_between(first, last) / (count - 1) : 0.0;
}

} // namespace vz_repaint_bench
