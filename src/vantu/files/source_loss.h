#pragma once

// What an open could not keep as its file holds it. The artwork then holds less than the
// file, and a save into that file would throw the rest away: the file is the artwork's
// source, not a place to save it in.

#include <QString>

struct SourceLoss
{
    // Bits; NONE when the artwork holds everything the file does.
    enum Enum : unsigned
    {
        NONE = 0,
        // More than 8 bits a channel, read as 8.
        DEPTH = 1u << 0,
        // Layer masks, applied into the pixels (or left out when switched off).
        MASKS = 1u << 1,
        // Layer groups, folded into their layers or merged.
        GROUPS = 1u << 2,
        // Clipped layers, cut to their base or merged into it.
        CLIPPING = 1u << 3,
        // Blend modes the application lacks, drawn as Normal.
        BLEND_MODES = 1u << 4,
        // Layer pixels beyond the canvas, cut off.
        OUTSIDE_CANVAS = 1u << 5,
        // Channels beyond the colours and the transparency (saved selections, spot colours).
        EXTRA_CHANNELS = 1u << 6,
        // Layers of kinds the application has none of (text, adjustments, fills, linked
        // pictures) and layer effects, kept as their pixels or as empty layers.
        LAYER_KINDS = 1u << 7,
        // Image resources a save cannot write back: those tied to the layers as the file
        // stores them (layer comps, linked layers, animation), or what stands past a damaged
        // one; and the colour profile a save back into the file found it could not carry (a grey
        // profile once the artwork holds colour, which is saved as RGB).
        RESOURCES = 1u << 8,
        // A picture file's information beside its pixels that a save would not write again (a
        // PNG's background colour, EXIF data, animation and other chunks).
        PICTURE_INFO = 1u << 9,
        // A layer's fill opacity (drawn into its pixels where it has no effects) and blending
        // ranges that hide pixels by their values.
        BLENDING = 1u << 10,
    };
};

// The lost parts as a phrase for the user ("colour deeper than 8 bits, layer masks and layer
// groups"); empty for NONE.
QString source_loss_text(unsigned loss);
