#pragma once

#include "vantu/files/colour_profile.h"
#include "vantu/files/decode_progress.h"
#include "vantu/files/psd_file_writer.h"
#include "vantu/files/psd_magick.h"
#include "vantu/files/psd_records.h"
#include "vantu/files/psd_resources.h"
#include "vantu/files/source_loss.h"
#include "vantu/image/bounding_box.h"
#include "vantu/image/color_mix_mode.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Image;
class PainterQtInterface;

namespace Magick {
class Image;
}

// A layer or group whose blend key names a mode the application does not have: it is drawn
// as Normal.
struct PsdModeNote
{
    std::string name; // UTF-8
    std::string key;  // four characters
    // Where it went: a layer of its own, merged into the layer named mergedInto (UTF-8), a
    // group whose layers stand apart, or nowhere (no pixels). As PsdPlace::Kind.
    int place = 0;
    std::string mergedInto;
};

// A whole PSD file decoded and checked: the canvas size and the layers, bottom first.
struct PsdDocument
{
    int width = 0;
    int height = 0;
    // Dots per inch; 0 when the file gives none.
    float resolution = 0.0f;
    std::vector<PsdLayerData> layers;
    // In file order, bottom first.
    std::vector<PsdModeNote> unknownModes;
    // Groups whose picture the layers only approximate (UTF-8 names), innermost first.
    std::vector<std::string> approximatedGroups;
    // Clipped layers kept as layers of their own that lost pixels outside their base (UTF-8).
    std::vector<std::string> cutLayers;
    // What of the file the layers do not hold (SourceLoss bits).
    unsigned lost = SourceLoss::NONE;
    // The image resources a save of the artwork writes back.
    std::shared_ptr<PsdResources const> resources;
    // The colour profile and whether the file is grey.
    ArtworkColour colour;
};

// Layered PSD export and import through the image library's PSD coder. The coder is never
// handed a path: the file's bytes go through memory, and an export streams into a temporary
// file committed atomically, so a refused or interrupted export leaves the previous file
// (the writer is psd_file_writer.h). Opening is two steps, as for
// the artwork file: Read decodes and checks everything without touching the artwork, Apply
// (inside the new artwork's continuation) adds the layers. Failures throw
// std::runtime_error with a translated message.
class PsdFile
{
public:
    explicit PsdFile(PainterQtInterface* painter);

    static QString GetExtension();

    // In the colour mode and with the profile of colour.
    void Export(QString const& path, WrittenColour const& colour = {});
    // Read, then Apply.
    bool Import(QString const& path);
    // Header only: the picture's width and height.
    static bool Ping(QString const& path, unsigned size[2]);
    // Touches no painter object: any thread may read. progress: the layers decoded.
    static std::shared_ptr<PsdDocument> Read(QString const& path, DecodeProgress const& progress = {},
                                             DecodeStop const* stop = nullptr);
    static std::shared_ptr<PsdDocument> ReadBytes(QByteArray const& bytes);
    // Adds the layers above the current stack, the top one current, and composites the stack
    // once. Each layer's decoded pixels are handed over (the document's copy emptied). False
    // when a layer could not be made.
    bool Apply(PsdDocument& document);
    // The first image of the file (the composite) as a picture; null when unreadable.
    static QPixmap ReadPreview(QString const& path);

    static ColorMixMode::Enum BlendKeyToColorMixMode(QString const& key);
    static int ColorMixModeToCompositeOperator(int mode);

    // The encoded file, as Export streams it to the file.
    QByteArray Encode(WrittenColour const& colour = {});

    // The image resources of the PSD file the artwork was opened from, which every export
    // writes back (null: none, as for a new artwork).
    void SetSourceResources(std::shared_ptr<PsdResources const> resources);
    // The colour mode an export writes for the artwork's colour: grey while it asks for grey
    // and everything written is grey (psd_artwork_grey), once the strokes being drawn again are
    // done; else RGB.
    ColourMode::Enum ExportMode(ArtworkColour const& colour) const;

private:
    PainterQtInterface* mpPainter;
    std::shared_ptr<PsdResources const> mpSourceResources;
};

// What the user is told after the document opened: the layers drawn as Normal because the
// application lacks their blend mode (each with where it went), the groups it can only
// approximate and the clipped layers cut to their base. Empty when there is nothing to tell.
QString psd_open_notes(PsdDocument const& document);
