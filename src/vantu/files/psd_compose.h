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

// records: the file's layer records, bottom first; layers: one per record, index for index,
// holding the record's own name, mode, opacity and visibility and its pixels (none for a
// group's records and for empty layers), its own mask not yet applied; file: the file's
// bytes, and depth its bits a value, for the masks. Returns the layers of the application's stack, bottom
// first; a layer without pixels stays, empty, and a group without pixels is left out. What could not be kept goes into report, when
// given. stop, when requested, ends the composing with DecodeCancelled: it is looked at every
// few rows of every merge, mask and pass over the pixels.
// Groups nest at most this deep (the records are checked before they are composed).
constexpr int PSD_MAX_GROUP_DEPTH = 100;

std::vector<PsdLayerData> compose_psd_layers(std::vector<PsdLayerRecord> const& records,
                                             std::vector<PsdLayerData> layers, unsigned char const* file,
                                             std::size_t fileSize, int depth,
                                             PsdComposeReport* report = nullptr,
                                             DecodeStop const* stop = nullptr);

// What composing a file's records costs at most, from the records alone (the layers' boxes
// on the canvas, their modes, opacities, visibility and masks), in pixels gone over: each mask
// read and applied over what it masks, each group that may be merged over its layers and its
// frame, each clipping set over its layers. A group's frame is the union of its drawn layers'
// boxes on the canvas, never more. The records nest at most PSD_MAX_GROUP_DEPTH deep.
struct PsdComposePlan
{
    // Pixels the masks and merges go over.
    double work = 0.0;
    // Pixels the layers decode onto the canvas: what the open keeps.
    double decoded = 0.0;
    // One entry a record: the canvas rectangle its mask is read over (a layer's box on the
    // canvas, or what a group draws); empty where no mask is read (none, switched off, nothing
    // under it).
    std::vector<PsdRect> maskFrames;
};
PsdComposePlan psd_compose_plan(PsdStructure const& structure);

// The work an open may spend composing: a fixed allowance (at most a few seconds: six nested
// masks that each hide a little of a 4000 × 4000 layer, merged at every level, took 4 s of
// processor time with the layer's decoding), and more for each pixel its layers decode (a file
// whose groups merge what it holds a few times over opens; one that merges and masks a frame
// over and over around little is refused before its work).
constexpr double PSD_COMPOSE_WORK_ALLOWED = 300e6;
constexpr double PSD_COMPOSE_WORK_PER_DECODED = 8.0;
