#pragma once

// The application has neither layer groups nor clipping: this turns a PSD file's groups and
// clipped layers into plain bitmap layers that show the picture the file describes. A group
// or a clipped stack is folded into its layers where that is exact, and merged into one
// layer, composited as the format does it (a group's mask included), where it is not; the
// layers a merge does not draw (hidden ones) stay as layers of their own above it. Clipped
// layers that stay layers of their own are cut to their base.

#include "vantu/files/psd_records.h"

#include <string>
#include <vector>

// Where each record of the file went.
struct PsdPlace
{
    enum Kind
    {
        // Nowhere: a group that draws no pixels, or a group's end.
        NONE,
        // A layer of its own, under its name.
        OWN,
        // Into the layer named into.
        MERGED,
        // A group whose layers stand apart, its opacity and visibility in each.
        FOLDED,
    };
    Kind kind = NONE;
    std::string into; // UTF-8
};

// What composing could not keep as the file has it.
struct PsdComposeReport
{
    // Groups whose picture the stack can only approximate (names), innermost first.
    std::vector<std::string> approximated;
    // One entry a record.
    std::vector<PsdPlace> places;
    // Clipped layers that stay layers of their own and lost pixels outside their base (names),
    // each as it remains after the groups around it are composed.
    std::vector<std::string> cut;
};

// A mask's values as the open reads them, once, before its layers are composed: those of
// `over` (a rectangle of the canvas, its ends excluded) row by row, one byte a pixel. Empty
// where the mask is not read.
struct PsdMaskValues
{
    PsdRect over;
    std::vector<unsigned char> values;
};

// Groups nest at most this deep (the records are checked before they are composed).
constexpr int PSD_MAX_GROUP_DEPTH = 100;
// Masks that fall on the same pixels, a layer's own and those of the groups it is merged into
// as it stands, are multiplied in together, this many at most, as one mask of their product
// (its values rounded to 8 bits once, not once a mask).
constexpr std::size_t PSD_MASKS_APPLIED_TOGETHER = 8;

// records: the file's layer records, bottom first; layers: one per record, index for index,
// holding the record's own name, mode, opacity and visibility and its pixels (none for a
// group's records and for empty layers), its own mask not yet applied; masks: one per record,
// the values of its mask read over the plan's maskFrames (below); file: the file's bytes, and
// depth its bits a value, for a mask the plan did not read where it is needed. Returns the
// layers of the application's stack, bottom first; a layer without pixels stays, empty, and a
// group without pixels is left out. A mask that hides all of what it masks (its box beside it
// or empty, its default colour 0) hides the layer, or the group as if it were hidden; the
// pixels stay. What could not be kept goes into report, when given. stop, when requested, ends
// the composing with DecodeCancelled: it is looked at every few rows of every merge, mask and
// pass over the pixels.
std::vector<PsdLayerData>
compose_psd_layers(std::vector<PsdLayerRecord> const& records, std::vector<PsdLayerData> layers,
                   std::vector<PsdMaskValues> masks, unsigned char const* file, std::size_t fileSize,
                   int depth, PsdComposeReport* report = nullptr, DecodeStop const* stop = nullptr);

// What composing a file's records costs at most, from the records alone (the layers' boxes on
// the canvas, their modes, opacities and visibility, their masks' boxes, default colours and
// compressions): each mask read once over the part of its box that lies over what it masks (the
// rows inflated beside and above that part only to reach it are psd_inflation's), looked at
// where the layers under it may decide whether it hides any of them, and applied; each group
// that may be merged, over what its drawn layers cover, in their modes (nothing for one layer
// Normal at full opacity, which becomes the merge as it is); each clipping set over its layers.
// A group's frame is the union of its drawn layers' boxes on the canvas, never more. A mask
// whose box lies outside what it masks (or is empty) costs nothing: it shows all, or hides all.
// The records nest at most PSD_MAX_GROUP_DEPTH deep. The work is counted in pixel steps, the
// step being a mask's value multiplied into a pixel (about a nanosecond); a deflated mask's
// value costs a few.
struct PsdComposePlan
{
    // Pixel steps of the masks and merges.
    double work = 0.0;
    // Pixels the layers decode onto the canvas: what the open keeps.
    double decoded = 0.0;
    // One entry a record: the canvas rectangle its mask is read over (the part of its box over
    // a layer's box on the canvas, or over what a group draws); empty where no mask is read.
    std::vector<PsdRect> maskFrames;
};
PsdComposePlan psd_compose_plan(PsdStructure const& structure, unsigned char const* file,
                                std::size_t fileSize);

// The work an open may spend composing, in pixel steps: a fixed allowance (a second or two),
// and more for each pixel its layers decode, about what decoding it costs (its four values
// inflated; twice at 16 bits). A file whose masks and groups go over what it holds a few times
// opens (a picture of 10000 × 10000 inside four nested masked groups, 4000 × 4000 inside eight);
// one that masks and merges a frame over and over around little is refused before its work.
constexpr double PSD_COMPOSE_WORK_ALLOWED = 1.2e9;
constexpr double PSD_COMPOSE_WORK_PER_DECODED = 24.0;
