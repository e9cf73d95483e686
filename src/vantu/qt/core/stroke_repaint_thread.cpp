#include "vantu/qt/core/stroke_repaint_thread.h"

#include "common/qt/message_box.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/palette.h"
#include "vantu/brushes/polygon_sink.h"
#include "vantu/image/image.h"
#include "vantu/input/wacom_controller.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/mouse.h"
#include "vantu/view/viewport.h"

#include <exception>

namespace {

// Set on the repaint thread around its own parameter writes.
thread_local bool tWorkerWriting = false;

class WorkerWriting
{
public:
    WorkerWriting() { tWorkerWriting = true; }
    ~WorkerWriting() { tWorkerWriting = false; }
    WorkerWriting(WorkerWriting const&) = delete;
    WorkerWriting& operator=(WorkerWriting const&) = delete;
};

Coord2d<float> to_screen(Coord2d<float> p, Coord2d<float> offset, float scale)
{
    return Coord2d<float>{(p.x + offset.x) * scale, (p.y + offset.y) * scale};
}

// A stroke point's screen position in whole pixels (truncated towards zero), as floats.
Coord2d<float> point_on_screen(EditorPoint const& p, Coord2d<float> offset, float scale)
{
    float const x = (offset.x + p.x) * scale;
    float const y = (offset.y + p.y) * scale;
    return Coord2d<float>{static_cast<float>(static_cast<int>(x)), static_cast<float>(static_cast<int>(y))};
}

void move_mouse(Mouse& mouse, Coord2d<float> pos)
{
    mouse.pos_prev = mouse.pos;
    mouse.pos = pos;
    mouse.moved = pos.x != mouse.pos_prev.x || pos.y != mouse.pos_prev.y;
}

} // namespace

// What one pass works on, taken under the mutex at its start.
struct StrokeRepaintThread::Pass
{
    bool highQuality = true;
    bool createAction = true;
    bool exportPass = false;
    // The layer's thumbnail marks a stroke rendered with polygon fill (not for an export).
    bool fillMarker = false;
    int layerId = -1;
    unsigned generation = 0;
    // The replay's view offset: fixed, so that the stroke's pixels depend neither on where
    // the view stands nor on panning while the pass runs (screen positions are truncated).
    Coord2d<float> offset{0.0f, 0.0f};
    std::unique_ptr<EditorPath> path;
    // The failure that ended the pass; empty when none.
    QString error;
};

StrokeRepaintThread::StrokeRepaintThread(PainterInterface* painter, QObject* parent)
    : PaintingThread(painter, parent)
    , mpPainterQt(dynamic_cast<PainterQtInterface*>(painter))
    , mpRequestPath(new EditorPath(painter ? painter->GetViewport() : nullptr))
{
    mMutex.SetName("StrokeRepaintThreadMutex");
    mName = "StrokeRepaintThread";
}

StrokeRepaintThread::~StrokeRepaintThread()
{
    Stop();
}

bool StrokeRepaintThread::IsWorkerWriting()
{
    return tWorkerWriting;
}

void StrokeRepaintThread::FailPass(QString const& message)
{
    Locker lock(this);
    if (mPassFailure.isEmpty())
        mPassFailure = message;
}

int StrokeRepaintThread::PreviewStepCount(int n)
{
    // Single precision, step by step: the rounding is part of the result (56 points give 44).
    float const share = static_cast<float>(n - 1) / 99.0f;
    float const scaled = share * -99.0f;
    float const v = scaled + 100.0f;
    if (v < 1.0f)
        return 1;
    if (v > 100.0f)
        return 100;
    return static_cast<int>(v);
}

BrushVantu* StrokeRepaintThread::RepaintBrush()
{
    return mpPainter->GetBrushVantu();
}

bool StrokeRepaintThread::CanRestartByStartCall()
{
    return mHighQuality;
}

void StrokeRepaintThread::Request(EditorPath* path, int layerId, bool doCreateActionAfterRepaint)
{
    if (!path)
        return;
    bool running = false;
    bool otherLayer = false;
    {
        Locker lock(this);
        running = IsActive();
        otherLayer = running && layerId != mLayerId;
    }
    if (path->mPoints.empty() && !running) {
        ClearLayer(layerId);
        InvalidateLayer(layerId);
        return;
    }
    // Switching the current layer retargets the brush the running pass draws with.
    if (otherLayer)
        Stop();

    Locker lock(this);
    if (path != mpRequestPath.get())
        *mpRequestPath = *path;
    StartRepaint(layerId, doCreateActionAfterRepaint);
}

void StrokeRepaintThread::NewArtwork()
{
    Locker lock(this);
    ++mGeneration;
}

unsigned StrokeRepaintThread::GetGeneration()
{
    Locker lock(this);
    return mGeneration;
}

StrokeRepaintThread::FinishedPass StrokeRepaintThread::TakeFinishedPass()
{
    Locker lock(this);
    if (mFinishedPasses.empty())
        return FinishedPass{};
    FinishedPass const pass = mFinishedPasses.front();
    mFinishedPasses.pop_front();
    return pass;
}

StrokeRepaintThread::FinishedPass StrokeRepaintThread::NewestFinishedPass()
{
    Locker lock(this);
    return mFinishedPasses.empty() ? FinishedPass{} : mFinishedPasses.back();
}

void StrokeRepaintThread::run()
{
    BrushVantu* brush = RepaintBrush();
    for (;;) {
        Pass pass;
        {
            Locker lock(this);
            pass.highQuality = mHighQuality;
            pass.createAction = mDoCreateActionAfterRepaint;
            pass.path.reset(new EditorPath(*mpRequestPath));
            pass.layerId = mLayerId;
            pass.generation = mGeneration;
            pass.exportPass = brush && brush->mpPolygonWriter != nullptr;
            // The switch the canvas reads for its processing dialog: the painter's brush.
            BrushVantu const* painterBrush = mpPainter->GetBrushVantu();
            pass.fillMarker =
                painterBrush && !pass.exportPass &&
                painterBrush->mParameters.GetBool(BrushVantuParameterIds::DO_FILL_POLYGONS)->GetValue();
            emit RepaintStarted();
        }

        bool const aborted = ReplayPass(pass);

        Locker lock(this);
        bool cut = aborted || mRestart || mStop || !pass.error.isEmpty();
        if (brush && brush->mpPolygonWriter) {
            // An export lasts one pass; a cut-short or failed one leaves no half-written file.
            // Completing the document may fail too (FailPass).
            mPassFailure.clear();
            if (cut)
                brush->mpPolygonWriter->Remove();
            delete brush->mpPolygonWriter;
            brush->mpPolygonWriter = nullptr;
            if (pass.error.isEmpty())
                pass.error = mPassFailure;
            cut = cut || !pass.error.isEmpty();
        }
        if (cut)
            emit Progress(-1, 1, pass.layerId, pass.highQuality);
        mFinishedPasses.push_back(FinishedPass{pass.layerId, pass.generation, cut, pass.error});
        emit RepaintFinished(pass.highQuality, mDoCreateActionAfterRepaint, cut);
        if (ShouldFinish())
            return;
    }
}

bool StrokeRepaintThread::ReplayPass(Pass& pass)
{
    LayerManager* manager = mpPainter->GetLayerManager();
    BrushVantu* brush = RepaintBrush();
    LayerEditable* layer = manager ? dynamic_cast<LayerEditable*>(manager->GetLayer(pass.layerId)) : nullptr;
    // The target layer is the worker's while the pass runs: its thumbnail, redrawn with
    // every painted frame, reads the marker.
    if (layer)
        layer->mHighQuality = pass.fillMarker;
    if (!pass.exportPass)
        ClearLayer(pass.layerId);
    if (!layer || !brush)
        return false;
    if (pass.path->mPoints.empty()) {
        // A clear served as a pass: nothing to draw, only the cleared layer to show.
        if (!pass.exportPass)
            InvalidateLayer(pass.layerId);
        return false;
    }

    Mouse* mouse = mpPainter->GetMouse();
    Mouse const saved = *mouse;
    bool aborted = false;
    // Nothing may leave the thread: a failed write of an export (a full disk) or a failed
    // allocation ends the pass as a cut-short one and the canvas reports it.
    try {
        StartReplay(pass, *brush, *mouse);
        aborted = ReplayFrames(pass, *brush, *mouse, layer->GetId());
    } catch (std::exception const& e) {
        pass.error = exception_message(e);
        aborted = true;
    } catch (...) {
        pass.error = tr("The stroke could not be rendered.");
        aborted = true;
    }

    // The scale and offset go back to the view's after every pass: a stroke painted live
    // after a cut-short pass must not keep the replay's.
    if (aborted)
        brush->FinishDrawingImmediately();
    brush->ResetScale();
    if (!aborted && !pass.exportPass) {
        manager->UpdateLayerParameters();
        if (Viewport* viewport = mpPainter->GetViewport())
            viewport->Update();
        manager->RecompositeLayer(layer);
    }
    *mouse = saved;
    brush->mHighQuality = true;
    return aborted;
}

void StrokeRepaintThread::StartReplay(Pass const& pass, BrushVantu& brush, Mouse& mouse)
{
    EditorPath const& path = *pass.path;
    Strings& strings = brush.mStrings;
    float const s = path.mViewportScale;
    Coord2d<float> const offset = pass.offset;

    brush.SetScale(s);
    brush.SetOffset(offset);
    mouse = *path.mpFirstFrameMouse;
    mouse.pos = to_screen(mouse.pos, offset, s);
    mouse.pos_prev = to_screen(mouse.pos_prev, offset, s);
    mouse.pos_press = to_screen(mouse.pos_press, offset, s);
    mouse.pos_release = to_screen(mouse.pos_release, offset, s);
    brush.mHighQuality = pass.highQuality;
    StringVec& newest = strings.mFrames[Strings::NUM_FRAMES - 1];
    copy_string_vec(newest, *path.mpFirstFrameString);
    newest.ToScreen(s, offset);
    {
        // The stroke starts from the parameter values as they are now: a GUI change made
        // while the previous pass ran reached the values only, not the brush.
        Locker lock(this);
        WorkerWriting writing;
        strings.mSeed = path.mStringSeed;
        strings.UpdateParameters();
        if (Palette* palette = mpPainter->GetPalette())
            palette->Process();
        brush.ApplyParameters();
    }
    strings.InitMasses();
    strings.ShiftHistory();

    int const n = static_cast<int>(path.mPoints.size());
    for (int k = 0; k < n && k < 2; ++k) {
        move_mouse(mouse, point_on_screen(path.mPoints[static_cast<std::size_t>(k)], offset, s));
        // The values were read under the mutex above.
        strings.Update(static_cast<int>(mouse.pos.x), static_cast<int>(mouse.pos.y),
                       static_cast<int>(mouse.pos_prev.x), static_cast<int>(mouse.pos_prev.y), false);
        strings.ShiftHistory();
    }

    mouse.button_pressed = 1;
    // A replay starts as a stroke on an idle brush: a pass cut short mid-fade leaves the
    // fade where it stood, and a live stroke keeps that on purpose, but a render of the
    // path must not depend on what ran before it.
    brush.mFadeIntensity = 0.0f;
    brush.mFadeIndex = 0;
    {
        // Starting a stroke snapshots the parameter values, which the GUI writes.
        Locker lock(this);
        if (Editor* editor = mpPainterQt ? mpPainterQt->GetEditor() : nullptr) {
            EditorMods::Enum const mode = editor->GetMod();
            editor->SetMod(EditorMods::PAINT);
            brush.StartDrawing();
            editor->SetMod(mode);
        } else
            brush.StartDrawing();
    }

    brush.mLowQualitySubSteps = PreviewStepCount(n);
    brush.mLowQualitySegments = 2;
}

bool StrokeRepaintThread::ReplayFrames(Pass const& pass, BrushVantu& brush, Mouse& mouse, int layerId)
{
    EditorPath const& path = *pass.path;
    float const s = path.mViewportScale;
    int const n = static_cast<int>(path.mPoints.size());
    WacomController* tablet = mpPainter->GetWacomController();
    Palette* palette = mpPainter->GetPalette();
    for (int i = 2; i < n || brush.IsDrawing(); ++i) {
        {
            Locker lock(this);
            // The live values are the settings between frames: a cut-short pass leaves no
            // pressure in them.
            if (mRestart || mStop)
                return true;
        }
        float pressure = 0.0f;
        if (i < n) {
            EditorPoint const& p = path.mPoints[static_cast<std::size_t>(i)];
            pressure = p.pressure;
            move_mouse(mouse, point_on_screen(p, pass.offset, s));
            mouse.button_pressed = p.mbut;
            if (p.mbut == 0 && brush.IsDrawing())
                brush.FinishDrawing();
        } else
            brush.FinishDrawing();

        {
            // Parameter values come from the GUI; they are read under the mutex. The replayed
            // pressure acts on this frame only: the live values go back to the settings before
            // the mutex is released, so a setting changed from the GUI while the pass runs is
            // the base of the next frame's pressure, neither overwritten by the pass nor mixed
            // with its pressure in what the stroke stores.
            Locker lock(this);
            WorkerWriting writing;
            brush.SaveParametersSnapshot();
            if (palette)
                palette->Process();
            if (tablet)
                tablet->ApplyPressure(pressure);
            brush.ApplyParameters();
            brush.mStrings.UpdateParameters();
            brush.RestoreParametersSnapshot();
        }
        ++brush.mParameterHold;
        try {
            brush.Update();
        } catch (...) {
            --brush.mParameterHold;
            throw;
        }
        --brush.mParameterHold;
        emit Progress(i, n - 1, layerId, pass.highQuality);
    }
    return false;
}

void StrokeRepaintThread::ClearLayer(int layerId)
{
    // Only an editable layer's pixels are a rendering of its stroke; a request naming a
    // bitmap layer must not wipe painted artwork.
    LayerManager* manager = mpPainter->GetLayerManager();
    if (LayerEditable* layer = dynamic_cast<LayerEditable*>(manager->GetLayer(layerId)))
        layer->GetImage()->Fill({0, 0, 0, 0});
}

void StrokeRepaintThread::InvalidateLayer(int layerId)
{
    LayerManager* manager = mpPainter->GetLayerManager();
    LayerBitmap* layer = dynamic_cast<LayerBitmap*>(manager->GetLayer(layerId));
    if (!layer)
        return;
    Image* image = layer->GetImage();
    image->AddModifiedRect(BoundingBox<int>{0, 0, image->GetWidth() - 1, image->GetHeight() - 1});
    manager->RecompositeLayer(layer);
    manager->UpdateLayerParameters();
}

void StrokeRepaintThread::MakeLayerCurrent(int layerId)
{
    LayerManager* manager = mpPainter->GetLayerManager();
    int const position = manager->GetLayerPosition(layerId);
    if (position >= 0)
        manager->SetCurrentLayer(position);
}
