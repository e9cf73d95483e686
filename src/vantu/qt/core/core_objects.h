#pragma once

#include "vantu/layers/painter_interface.h"

#include <memory>

class Actions;
class BrushEraser;
class BrushFill;
class BrushManager;
class BrushPainterQt;
class BrushSimple;
class BrushVantu;
class Canvas;
class Editor;
class Image;
class ImageOneFrame;
class LayerManager;
class LayersModel;
class MousePosBuffer;
class Palette;
class PainterQtInterface;
class QObject;
class Renderer;
class Viewport;
class SetupStepTimer;
struct Mouse;

// The objects of a painting core, declared in dependency order: each uses only those above
// it, so destruction runs upwards, users first.
struct CoreObjects
{
    CoreObjects();
    ~CoreObjects();
    CoreObjects(CoreObjects&&) noexcept;
    // Empties this one first (Clear), then takes the other's objects.
    CoreObjects& operator=(CoreObjects&& other) noexcept;

    // Deletes the objects bottom up, users first.
    void Clear();

    std::unique_ptr<Palette> palette;
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<Canvas> canvasIcon;
    std::unique_ptr<Viewport> viewport;
    // Position 0 is the top of the stack: the manager composites from the last position up.
    std::unique_ptr<LayerManager> layerManager;
    // Also the history of MemoryManager.
    std::unique_ptr<Actions> actions;
    LayersModel* layersModel = nullptr; // a Qt child of the core; a later one does not delete it
    std::unique_ptr<ImageOneFrame> imageOneFrame;
    std::unique_ptr<ImageOneFrame> imageOneFrameIcon;
    std::unique_ptr<BrushEraser> brushEraser;
    std::unique_ptr<BrushSimple> brushSimple;
    std::unique_ptr<BrushFill> brushFill;
    std::unique_ptr<BrushVantu> brushVantu;
    std::unique_ptr<BrushManager> brushManager;
    // Staging buffer of the texture uploads, sized to the viewport's buffer.
    std::unique_ptr<Image> imageStaging;
    std::unique_ptr<Editor> editor;
    std::unique_ptr<MousePosBuffer> mousePosBuffer;
};

// What the core objects need of the core that builds them; nothing is owned.
struct CoreObjectsContext
{
    Renderer* renderer = nullptr;
    // The record the brushes read in the pass, and the one the handlers write.
    Mouse* mouse = nullptr;
    Mouse* mouseGui = nullptr;
    PainterQtInterface* painter = nullptr;
    BrushPainterQt* fillPainter = nullptr;
    QObject* modelParent = nullptr;
};

// Builds the core objects for a canvas size, in dependency order, each step timed into its
// start-up line. The history is registered with MemoryManager, its recording suspended
// until the first artwork exists. No listener is installed.
CoreObjects build_core_objects(int canvasWidth, int canvasHeight, CoreObjectsContext const& context,
                               SetupStepTimer& timer);

// The painter interface's answers that come straight from a set of core objects (null
// until built): the objects themselves and the layer questions the layer manager answers
// (no current layer without one). The owner of the objects derives from it.
class CoreObjectsPainter : public PainterQtInterface
{
public:
    explicit CoreObjectsPainter(CoreObjects const& objects)
        : mObjectsRead(objects)
    {}

    BrushManager* GetBrushManager() override;
    BrushEraser* GetBrushEraser() override;
    BrushSimple* GetBrushSimple() override;
    BrushVantu* GetBrushVantu() override;
    BrushFill* GetBrushFill() override;
    Palette* GetPalette() override;
    Canvas* GetCanvas() override;
    LayerManager* GetLayerManager() override;
    Viewport* GetViewport() override;
    ImageOneFrame* GetImageOneFrame() override;
    Actions* GetActions() override;
    Editor* GetEditor() override;
    LayersModel* GetLayersModel() override;
    LayerRows* GetLayerRows() override;
    bool HasCurrentLayer() const override;
    LayerType::Enum GetCurrentLayerType() const override;
    Image* GetCurrentLayerImage() override;
    float GetCurrentStrokeViewScale() const override;

private:
    CoreObjects const& mObjectsRead;
};
