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
// given.
// Groups nest at most this deep (the records are checked before they are composed).
constexpr int PSD_MAX_GROUP_DEPTH = 100;

std::vector<PsdLayerData> compose_psd_layers(std::vector<PsdLayerRecord> const& records,
                                             std::vector<PsdLayerData> layers, unsigned char const* file,
                                             std::size_t fileSize, int depth,
                                             PsdComposeReport* report = nullptr);
