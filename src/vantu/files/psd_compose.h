#pragma once

// The application has neither layer groups nor clipping: this turns a PSD file's groups and
// clipped layers into plain bitmap layers that show the picture the file describes. A group
// or a clipped stack is folded into its layers where that is exact, and merged into one
// layer, composited as the format does it (a group's mask included), where it is not; the
// layers a merge does not draw (hidden ones) stay as layers of their own above it.

#include "vantu/files/psd_file.h"
#include "vantu/files/psd_records.h"

#include <string>
#include <vector>

// records: the file's layer records, bottom first; layers: one per record, index for index,
// holding the record's own name, mode, opacity and visibility and its pixels (none for a
// group's records and for empty layers); file: the file's bytes, for the groups' masks.
// Returns the layers of the application's stack, bottom first; layers without pixels are left
// out. The names of the groups whose picture the stack can only approximate go into
// approximated, when given; mergedInto, when given, gets one entry a record: the name of the
// layer the record's pixels were merged into, empty where the record stands on its own or
// went nowhere.
// Groups nest at most this deep (the records are checked before they are composed).
constexpr int PSD_MAX_GROUP_DEPTH = 100;

std::vector<PsdLayerData> compose_psd_layers(std::vector<PsdLayerRecord> const& records,
                                             std::vector<PsdLayerData> layers, unsigned char const* file,
                                             std::size_t fileSize,
                                             std::vector<std::string>* approximated = nullptr,
                                             std::vector<std::string>* mergedInto = nullptr);
