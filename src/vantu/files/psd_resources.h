#pragma once

// A PSD file's image resources beside its layers: the colour profile, guides, captions and the
// other information a painting leaves as it was. The open keeps them, and a save of the artwork
// writes them back as they were; those that describe what the save writes anew (the
// resolution, the layers, the thumbnails, channels it does not write) are rebuilt or left out.

#include <cstddef>
#include <functional>
#include <string>

// One image resource block: where it stands within the bytes, its id and its data.
struct PsdResourceBlock
{
    unsigned id = 0;
    std::size_t begin = 0; // the signature
    std::size_t dataBegin = 0;
    std::size_t dataLength = 0;
};

// Walks the blocks of the section [begin, end) of data (without its length field), calling visit
// for each whole block in order. False when a block does not fit in the section: the blocks
// before it were visited, the rest cannot be read. Fewer than a block's least bytes left at the
// end are padding.
bool walk_psd_resources(unsigned char const* data, std::size_t size, std::size_t begin, std::size_t end,
                        std::function<void(PsdResourceBlock const&)> const& visit);

// The resources an open keeps for the artwork's saves.
struct PsdResources
{
    // The blocks as the file held them (signature, id, name, data), each padded to an even
    // length, in file order.
    std::string blocks;
    // The canvas they were read with: those placed on it (guides, slices, paths) are left out
    // once its size has changed.
    int width = 0;
    int height = 0;
    // The file said which layer was current: a save says which of its own is.
    bool layerState = false;
    // The file's colour mode (1 grey, 3 RGB): its colour profile describes that mode only.
    int colourMode = 3;
    // Among the blocks: the file's colour profile.
    bool profile = false;
};

// The resources of the section [begin, end) of data that a save can write back, for a file of
// width × height in colour mode colourMode (1 grey, 3 RGB). lost gets SourceLoss::RESOURCES
// when the file holds what a save cannot write back: resources tied to the layers as the file
// stores them (layer comps, linked layers, animation, variables), or blocks past a damaged one. A
// grey picture's colour profile is kept: a save that writes grey writes it back. Costs no more
// than the section holds.
PsdResources keep_psd_resources(unsigned char const* data, std::size_t size, std::size_t begin,
                                std::size_t end, int width, int height, int colourMode, unsigned* lost);

// The image resources section of a written file in colour mode colourMode, its length field
// first: the blocks the image library wrote (library, the section without its length field) but
// those the kept ones also hold, then the kept ones (kept may be null) less those placed on the
// canvas when it is no longer width × height and less a colour profile of another colour mode,
// then the current layer (counted from the bottom, -1 for none) when the kept ones say the file
// told it. Throws PsdFormatError when the library's blocks do not walk.
std::string psd_resource_section(std::string const& library, PsdResources const* kept, int width, int height,
                                 int currentLayer, int colourMode = 3);

// Whether a save in colour mode colourMode leaves out the kept colour profile: it describes
// another mode.
bool psd_profile_left_out(PsdResources const* kept, int colourMode);

// The kept resources less their colour profile, as those of an RGB file.
PsdResources psd_resources_without_profile(PsdResources const& kept);
