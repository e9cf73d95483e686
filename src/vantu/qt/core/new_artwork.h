#pragma once

// New and resized artwork over the painter interface, without a window: the main window
// adds its dialogs, messages and fallbacks; tests and the benchmark run them on a core.

#include "vantu/image/color.h"

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>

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
