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

// The resources an open keeps for the artwork's saves. The colour profile is not among them: it
// belongs to the artwork (ArtworkColour), which every save writes where it fits.
struct PsdResources
{
    // The blocks as the file held them (signature, id, name, data), each padded to an even
    // length, in file order.
    std::string blocks;
    // The canvas they were read with: those placed on it or telling its size (guides, slices,
    // paths, EXIF, XMP) are left out once its size has changed.
    int width = 0;
    int height = 0;
    // The file said which layer was current: a save says which of its own is.
    bool layerState = false;
    // Where among the blocks the file's colour profile stood (NO_PROFILE: it held none): a save
    // writes the artwork's there.
    static constexpr std::size_t NO_PROFILE = std::string::npos;
    std::size_t profileAt = NO_PROFILE;
};

// The resources of the section [begin, end) of data that a save can write back, for a file of
// width × height in colour mode colourMode (1 grey, 3 RGB). The colour profile goes to profile
// (empty without one), not among the blocks. lost gets SourceLoss::RESOURCES when the file holds
// what a save cannot write back: resources tied to the layers as the file stores them (layer
// comps, linked layers, animation, variables), a profile of another colour mode or larger than an
// artwork carries (MAX_COLOUR_PROFILE_BYTES), or blocks past a damaged one. Costs no more than the section holds.
PsdResources keep_psd_resources(unsigned char const* data, std::size_t size, std::size_t begin,
                                std::size_t end, int width, int height, int colourMode, unsigned* lost,
                                std::string* profile = nullptr);

// The image resources section of a written file of layerCount layers, its length field first: the
// blocks the image library wrote (library, the section without its length field) but those the
// kept ones also hold, then the kept ones (kept may be null) less those placed on the canvas when
// it is no longer width × height, with the layers' group resource made anew for layerCount layers
// and profile (an ICC profile, empty for none) where the file held its own (else after them), then
// the current layer (counted from the bottom, -1 for none) when the kept ones say the file told
// it. Throws PsdFormatError when the library's blocks do not walk.
std::string psd_resource_section(std::string const& library, PsdResources const* kept, int width, int height,
                                 int currentLayer, int layerCount = 0, std::string const& profile = {});
