/*
 * Builds, moves and tears down the set of objects a painting core works on, and answers the
 * painter interface from that set. The build step links the objects with raw pointers taken from
 * the owning members, so an object has to be made after those it is given and released before
 * them. Clear and the move assignment keep that order by hand. The objects live on the heap, so
 * moving the set leaves the links between them valid. The painter half holds a reference to the
 * set and looks an object up at each call, so it follows a rebuild without being told.
 */
#include "vantu/qt/core/core_objects.h"

#include "common/qt/memory_manager.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_fill.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/mouse_pos_buffer.h"
#include "vantu/brushes/palette.h"
#include "vantu/image/image.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/core_setup_helpers.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

// Defaulted here and not in the header, because the header only forward-declares the member types
// and a unique_ptr needs the complete type to delete its object.
CoreObjects::CoreObjects() = default;
CoreObjects::~CoreObjects() = default;
CoreObjects::CoreObjects(CoreObjects&&) noexcept = default;
// A defaulted assignment would replace the members from the top down and delete the old palette
// while the old brushes still point to it. Emptying the whole set first avoids that.
CoreObjects& CoreObjects::operator=(CoreObjects&& other) noexcept
{
    // Without this test a self-assignment would delete the objects in Clear before they could be
    // taken.
    if (this == &other)
        return *this;
    Clear();
    palette = std::move(other.palette);
    canvas = std::move(other.canvas);
    canvasIcon = std::move(other.canvasIcon);
    viewport = std::move(other.viewport);
    layerManager = std::move(other.layerManager);
    actions = std::move(other.actions);
    layersModel = other.layersModel;
    // Moving a unique_ptr empties its source, but a plain pointer is merely copied, so it is set
    // to null by hand.
    other.layersModel = nullptr;
    imageOneFrame = std::move(other.imageOneFrame);
    imageOneFrameIcon = std::move(other.imageOneFrameIcon);
    brushEraser = std::move(other.brushEraser);
    brushSimple = std::move(other.brushSimple);
    brushFill = std::move(other.brushFill);
    brushVantu = std::move(other.brushVantu);
    brushManager = std::move(other.brushManager);
    imageStaging = std::move(other.imageStaging);
    editor = std::move(other.editor);
    mousePosBuffer = std::move(other.mousePosBuffer);
    return *this;
}

// Follows the member declarations in reverse; a new member needs its line at the matching place
// here and in the move assignment. Resetting an empty pointer does nothing, so a second call or a
// half-built set is fine.
void CoreObjects::Clear()
{
    mousePosBuffer.reset();
    editor.reset();
    imageStaging.reset();
    brushManager.reset();
    brushVantu.reset();
    brushFill.reset();
    brushSimple.reset();
    brushEraser.reset();
    imageOneFrameIcon.reset();
    imageOneFrame.reset();
    // Drops the pointer without deleting the model, whose lifetime belongs to its Qt parent.
    layersModel = nullptr;
    actions.reset();
    layerManager.reset();
    viewport.reset();
    canvasIcon.reset();
    canvas.reset();
    palette.reset();
}

// If a step throws, the unique_ptr members already filled are released by the destructor of the
// local set, in reverse order of declaration.
CoreObjects build_core_objects(int canvasWidth, int canvasHeight, CoreObjectsContext const& context,
                               SetupStepTimer& timer)
{
    CoreObjects o;
    o.actions.reset(new Actions);
    o.actions->EnableRecording(false);
    MemoryManager::GetInstance().SetHistory(o.actions.get());
    timer.Line("3");
    timer.Line("4");
    // The renderer is the widget's; its projection is part of the frame set-up.
    timer.Line("5");

    o.palette.reset(new Palette);
    o.palette->mBasicColor = ColorAuc{255, 255, 255, 255};
    timer.Line("6");

    o.canvas.reset(new Canvas(canvasWidth, canvasHeight));
    // The icon canvas has a fixed size of 256 by 256, whatever the size of the artwork.
    o.canvasIcon.reset(new Canvas(256, 256));
    o.canvasIcon->GetImage()->Fill(Image::Pixel{0, 0, 0, 255});
    timer.Line("7");

    o.viewport.reset(new Viewport(o.canvas.get(), context.renderer));
    o.viewport->FitToWindow();
    timer.Line("8");

    o.layerManager.reset(new LayerManager(o.canvas.get(), context.mouseGui, o.viewport.get()));
    timer.Line("9");

    o.layersModel = new LayersModel(o.layerManager.get(), o.actions.get(), context.modelParent);
    timer.Line("10");

    // Sizes are read back from the two canvases, so each frame matches the canvas it is made for.
    o.imageOneFrame.reset(new ImageOneFrame(o.canvas->GetWidth(), o.canvas->GetHeight(), o.palette.get()));
    o.imageOneFrameIcon.reset(
        new ImageOneFrame(o.canvasIcon->GetWidth(), o.canvasIcon->GetHeight(), o.palette.get()));
    timer.Line("11");

    // The four brushes start on the same canvas-sized frame. The icon's frame is not handed out
    // here; CanvasCore::UpdateBrushTarget switches between the two.
    o.brushEraser.reset(new BrushEraser(context.mouse, o.viewport.get()));
    o.brushEraser->SetImageOneFrame(o.imageOneFrame.get());
    timer.Line("12");

    o.brushSimple.reset(new BrushSimple(context.mouse, o.viewport.get(), o.palette.get()));
    o.brushSimple->SetImageOneFrame(o.imageOneFrame.get());
    timer.Line("12a");

    o.brushFill.reset(new BrushFill(context.mouse, o.viewport.get(), context.fillPainter));
    o.brushFill->SetImageOneFrame(o.imageOneFrame.get());
    timer.Line("13");

    // This brush also takes the layer manager, so it cannot be built before step 9.
    o.brushVantu.reset(
        new BrushVantu(context.mouse, o.viewport.get(), o.palette.get(), o.layerManager.get()));
    o.brushVantu->SetImageOneFrame(o.imageOneFrame.get());
    timer.Line("14");

    // The manager gets raw pointers while the set keeps ownership of the brushes, which is why
    // Clear releases the manager before them. The current brush is chosen after the four are
    // registered.
    o.brushManager.reset(new BrushManager);
    o.brushManager->AddBrush(BrushId::ERASER, o.brushEraser.get());
    o.brushManager->AddBrush(BrushId::VANTU, o.brushVantu.get());
    o.brushManager->AddBrush(BrushId::FILL, o.brushFill.get());
    o.brushManager->AddBrush(BrushId::SIMPLE, o.brushSimple.get());
    o.brushManager->SetCurrentBrush(BrushId::VANTU);
    timer.Line("15");

    // An upload box can be as large as the viewport's buffer (a window larger than the
    // screen), so the staging buffer is that large, not the screen's size.
    Coord2d<int> const buffer = o.viewport->GetBufferSize();
    o.imageStaging.reset(new Image(buffer.x, buffer.y));
    timer.Line("16");

    o.editor.reset(new Editor(context.painter, context.mouseGui, o.layerManager.get(), o.viewport.get()));
    timer.Line("17");

    o.mousePosBuffer.reset(new MousePosBuffer(3));
    timer.Line("18");
    return o;
}

// ---- CoreObjectsPainter ----

BrushManager* CoreObjectsPainter::GetBrushManager()
{
    // Callers get a borrowed pointer. It dangles once the set is cleared or assigned over, so ask
    // again after a rebuild instead of keeping it.
    return mObjectsRead.brushManager.get();
}
BrushEraser* CoreObjectsPainter::GetBrushEraser()
{
    return mObjectsRead.brushEraser.get();
}
BrushSimple* CoreObjectsPainter::GetBrushSimple()
{
    return mObjectsRead.brushSimple.get();
}
BrushVantu* CoreObjectsPainter::GetBrushVantu()
{
    return mObjectsRead.brushVantu.get();
}
BrushFill* CoreObjectsPainter::GetBrushFill()
{
    return mObjectsRead.brushFill.get();
}
Palette* CoreObjectsPainter::GetPalette()
{
    return mObjectsRead.palette.get();
}
Canvas* CoreObjectsPainter::GetCanvas()
{
    return mObjectsRead.canvas.get();
}
LayerManager* CoreObjectsPainter::GetLayerManager()
{
    return mObjectsRead.layerManager.get();
}
Viewport* CoreObjectsPainter::GetViewport()
{
    return mObjectsRead.viewport.get();
}
ImageOneFrame* CoreObjectsPainter::GetImageOneFrame()
{
    return mObjectsRead.imageOneFrame.get();
}
Actions* CoreObjectsPainter::GetActions()
{
    return mObjectsRead.actions.get();
}
Editor* CoreObjectsPainter::GetEditor()
{
    return mObjectsRead.editor.get();
}
LayersModel* CoreObjectsPainter::GetLayersModel()
{
    return mObjectsRead.layersModel;
}
// Hands out the same object as GetLayersModel, seen through its LayerRows base. The conversion
// needs the full definition of LayersModel, hence its include.
LayerRows* CoreObjectsPainter::GetLayerRows()
{
    return mObjectsRead.layersModel;
}

bool CoreObjectsPainter::HasCurrentLayer() const
{
    return mObjectsRead.layerManager && mObjectsRead.layerManager->HasCurrentLayer();
}

// Requires an existing layer manager; a true answer from HasCurrentLayer guarantees one.
LayerType::Enum CoreObjectsPainter::GetCurrentLayerType() const
{
    return mObjectsRead.layerManager->GetCurrentLayerType();
}

Image* CoreObjectsPainter::GetCurrentLayerImage()
{
    return mObjectsRead.layerManager ? mObjectsRead.layerManager->GetCurrentLayerImage() : nullptr;
}

// Without a layer manager the answer is 1, the factor that leaves a size unchanged when
// multiplied.
float CoreObjectsPainter::GetCurrentStrokeViewScale() const
{
    return mObjectsRead.layerManager ? mObjectsRead.layerManager->GetCurrentStrokeViewScale() : 1.0f;
}
