#pragma once

// New and resized artwork over the painter interface, without a window: the main window
// adds its dialogs, messages and fallbacks; tests and the benchmark run them on a core.

#include "vantu/image/color.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

class PainterQtInterface;

// A size refused before anything was touched. Refused for memory, it says why as opening a
// file of that size would ("The canvas is too large for this computer's memory: ..."); empty
// otherwise.
class ArtworkSizeRefused : public std::bad_alloc
{
public:
    ArtworkSizeRefused() = default;
    explicit ArtworkSizeRefused(std::string reason)
        : mReason(std::move(reason))
    {}
    char const* what() const noexcept override { return "artwork size refused"; }
    std::string const& Reason() const { return mReason; }

private:
    std::string mReason;
};

// Bytes an artwork of canvasWidth × canvasHeight (safe boundary included) allocates: the
// canvas, the per-frame buffer and its pixel list, the stroke snapshot, both save images,
// and layerImages layer images with their thumbnails.
std::int64_t artwork_bytes_needed(std::int64_t canvasWidth, std::int64_t canvasHeight,
                                  std::int64_t safeBoundary, std::int64_t layerImages);

// Throws ArtworkSizeRefused when a buffer of the canvas exceeds what one QImage holds, or
// when artwork_bytes_needed plus extraBytes exceed what the process can still get.
void check_artwork_size(std::int64_t canvasWidth, std::int64_t canvasHeight, std::int64_t safeBoundary,
                        std::int64_t layerImages, std::int64_t extraBytes = 0);

// An empty artwork of width × height plus safeBoundary on every side, with an empty history:
// with background 3 ("None") one transparent layer, otherwise a layer of that colour under
// an empty current one. dpi above 0 becomes the canvas's resolution. Throws std::bad_alloc
// (ArtworkSizeRefused before anything changed) or what the set-up throws.
void setup_new_artwork(PainterQtInterface* painter, int width, int height, int dpi, int safeBoundary,
                       int backgroundIndex, ColorAuc background);

// The layers of a new artwork (the set-up's continuation).
void add_new_artwork_layers(PainterQtInterface* painter, int safeBoundary, int backgroundIndex,
                            ColorAuc background);

class LayerBitmap;
class PreparedLayerResize;

// A resize in its three steps, for a caller that scales the layers off the window's thread
// (resize_artwork below runs them in one). The constructor checks the size (ArtworkSizeRefused:
// nothing changed); Prepare scales every layer that changes into new pixels, on any thread,
// while nothing writes the layers (a failure changes no layer); Apply, on the window's thread,
// re-creates the canvas with an empty history and swaps the layers in.
class ArtworkResize
{
public:
    // threads: how many threads Prepare scales on (at least 1); the memory check counts
    // what each holds.
    ArtworkResize(PainterQtInterface* painter, int width, int height, int safeBoundary, bool scaleFields,
                  int threads);
    ~ArtworkResize();
    ArtworkResize(ArtworkResize const&) = delete;
    ArtworkResize& operator=(ArtworkResize const&) = delete;

    // The layers Prepare scales.
    int GetChangingCount() const { return mChangingCount; }
    // layerDone runs (on the thread that scaled it) after each layer.
    void Prepare(std::function<void()> const& layerDone = {});
    void Apply();

private:
    PainterQtInterface* mpPainter;
    int mWidth, mHeight, mSafeBoundary, mOldMargin;
    bool mScaleFields;
    int mThreads;
    int mChangingCount = 0;
    // By display position; null where the layer stays as it is.
    std::vector<LayerBitmap*> mChanging;
    std::vector<std::unique_ptr<PreparedLayerResize>> mPrepared;
};

// Gives the artwork width × height plus safeBoundary on every side, every layer scaled, all
// or nothing. A layer whose size and margin would not change is left alone. In order: the
// size check (ArtworkSizeRefused: nothing changed, not even the history), beforeChange
// (the auto-save copy), every layer's new pixels prepared in parallel (a failure changes no
// layer), the canvas re-created with an empty history and the layers swapped in. When the
// canvas set-up fails after the swap, the layers get their old pixels back. Any exception
// but ArtworkSizeRefused leaves the layers intact at their previous size but the canvas
// re-created: the caller sets up a size again.
void resize_artwork(PainterQtInterface* painter, int width, int height, int safeBoundary, bool scaleFields,
                    std::function<void()> const& beforeChange);

// Tests only: called at each step that may fail ("setup", "prepare" with the layer's display
// position, "prepared" once every layer is, "canvas" after the layers were swapped in, "save
// images" when any set-up of the canvas allocates them); it throws to stand for a failed
// allocation there.
extern std::function<void(char const* step, int index)> g_artwork_failure_hook;
