/*
 * Joins the artwork to the PSD reader and writer, and translates blend modes between the
 * application, the file's four-character keys and the image library's operators. Saving runs from
 * the painter, together with the resources kept from the source file, into one writer, whose
 * target is either a memory buffer or an atomically replaced file. Opening first decodes into a
 * document that needs no painter, then hands that document to the painter. The blend table is
 * indexed directly by mode number, so its row order is part of the code.
 */
#include "vantu/files/psd_file.h"

#include "common/qt/atomic_file.h"
#include "common/qt/thread_base.h"
#include "vantu/files/psd_file_reader.h"
#include "vantu/files/psd_file_writer.h"
#include "vantu/files/psd_magick.h"
#include "vantu/files/psd_records.h"
#include "vantu/layers/painter_interface.h"

#include <QBuffer>
#include <QFile>

#include <Magick++.h>

namespace {

// Each mode's composite operator (image library 6 operator numbers) and the file's blend key,
// in mode order.
struct BlendRow
{
    ColorMixMode::Enum mode;
    int compositeOperator;
    char const* key;
};

// SUBTRACTIVE and HARD_MIX share the Over operator with NORMAL, so an operator does not identify a
// mode; the keys are all different and do. Keys shorter than four letters are padded with a space,
// which is part of the key.
constexpr BlendRow BLEND_ROWS[] = {
    {ColorMixMode::NORMAL, MagickCore::OverCompositeOp, "norm"},
    {ColorMixMode::ADDITIVE, MagickCore::LinearDodgeCompositeOp, "lddg"},
    {ColorMixMode::SUBTRACTIVE, MagickCore::OverCompositeOp, "fsub"},
    {ColorMixMode::LINEAR_BURN, MagickCore::LinearBurnCompositeOp, "lbrn"},
    {ColorMixMode::DARKEN, MagickCore::DarkenCompositeOp, "dark"},
    {ColorMixMode::LIGHTEN, MagickCore::LightenCompositeOp, "lite"},
    {ColorMixMode::MULTIPLY, MagickCore::MultiplyCompositeOp, "mul "},
    {ColorMixMode::SCREEN, MagickCore::ScreenCompositeOp, "scrn"},
    {ColorMixMode::COLOR_DODGE, MagickCore::ColorDodgeCompositeOp, "div "},
    {ColorMixMode::COLOR_BURN, MagickCore::ColorBurnCompositeOp, "idiv"},
    {ColorMixMode::OVERLAY, MagickCore::OverlayCompositeOp, "over"},
    {ColorMixMode::HARD_LIGHT, MagickCore::HardLightCompositeOp, "hLit"},
    {ColorMixMode::SOFT_LIGHT, MagickCore::SoftLightCompositeOp, "sLit"},
    {ColorMixMode::VIVID_LIGHT, MagickCore::VividLightCompositeOp, "vLit"},
    {ColorMixMode::LINEAR_LIGHT, MagickCore::LinearLightCompositeOp, "lLit"},
    {ColorMixMode::PIN_LIGHT, MagickCore::PinLightCompositeOp, "pLit"},
    {ColorMixMode::HARD_MIX, MagickCore::OverCompositeOp, "hMix"},
    {ColorMixMode::DIFFERENCE, MagickCore::DifferenceCompositeOp, "diff"},
    {ColorMixMode::EXCLUSION, MagickCore::ExclusionCompositeOp, "smud"},
    {ColorMixMode::HUE, MagickCore::HueCompositeOp, "hue "},
    {ColorMixMode::SATURATION, MagickCore::SaturateCompositeOp, "sat "},
    {ColorMixMode::COLOR, MagickCore::ColorizeCompositeOp, "colr"},
    {ColorMixMode::LUMINOSITY, MagickCore::LuminizeCompositeOp, "lum "},
};
// Both lookups below use the mode as the row index; a row out of place would silently give a layer
// another mode's key or operator.
static_assert(ColorMixMode::IsTableInModeOrder(BLEND_ROWS), "one blend row per mode, in mode order");
static_assert(MagickCore::LinearDodgeCompositeOp == 61 && MagickCore::LuminizeCompositeOp == 35 &&
                  MagickCore::OverCompositeOp == 40 && MagickCore::ColorizeCompositeOp == 10,
              "composite operator numbers are part of the mode table");

} // namespace

// The painter is borrowed, not owned: it must outlive this object.
PsdFile::PsdFile(PainterQtInterface* painter)
    : mpPainter(painter)
{}

QString PsdFile::GetExtension()
{
    return QStringLiteral("psd");
}

// The match is exact, case and padding included: "mul " stops at row 6 and gives MULTIPLY, while
// "mul" matches no row and falls back to NORMAL, as any unknown key does.
ColorMixMode::Enum PsdFile::BlendKeyToColorMixMode(QString const& key)
{
    for (int mode = 0; mode < ColorMixMode::COUNT; ++mode)
        if (key == QLatin1String(BLEND_ROWS[mode].key))
            return static_cast<ColorMixMode::Enum>(mode);
    return ColorMixMode::NORMAL;
}

// Takes a plain int, so the range is checked before the table is indexed; 0 (NORMAL), negative
// numbers and COUNT or more all give Over.
int PsdFile::ColorMixModeToCompositeOperator(int mode)
{
    if (mode < 1 || mode >= ColorMixMode::COUNT)
        return MagickCore::OverCompositeOp;
    return BLEND_ROWS[mode].compositeOperator;
}

QByteArray PsdFile::Encode(WrittenColour const& colour)
{
    initialize_magick();
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    write_psd_file(mpPainter, buffer, mpSourceResources.get(), colour);
    // The returned byte array shares the buffer's data by reference count, so it stays valid after
    // the local buffer is gone.
    return buffer.buffer();
}

void PsdFile::SetSourceResources(std::shared_ptr<PsdResources const> resources)
{
    mpSourceResources = std::move(resources);
}

ColourMode::Enum PsdFile::ExportMode(ArtworkColour const& colour) const
{
    // Tested first, so artwork that does not ask for grey neither waits for the stroke thread nor
    // has its layers examined.
    if (!colour.WantsGrey())
        return ColourMode::RGB;
    // The layers as the strokes being drawn again leave them.
    if (ThreadBase* thread = mpPainter->GetStrokeRepaintThreadBase())
        thread->wait();
    return psd_artwork_grey(mpPainter) ? ColourMode::GREY : ColourMode::RGB;
}

void PsdFile::Export(QString const& path, WrittenColour const& colour)
{
    initialize_magick();
    // The lambda holds colour by reference, so it has to run before this call returns.
    write_file_atomically(path, [this, &colour](QFileDevice& file) {
        write_psd_file(mpPainter, file, mpSourceResources.get(), colour);
    });
}

bool PsdFile::Ping(QString const& path, unsigned size[2])
{
    return ping_psd_file(path, size);
}

std::shared_ptr<PsdDocument> PsdFile::Read(QString const& path, DecodeProgress const& progress,
                                           DecodeStop const* stop)
{
    return read_psd_file(path, progress, stop);
}

std::shared_ptr<PsdDocument> PsdFile::ReadBytes(QByteArray const& bytes)
{
    return read_psd_bytes(bytes);
}

bool PsdFile::Apply(PsdDocument& document)
{
    return apply_psd_document(mpPainter, document);
}

bool PsdFile::Import(QString const& path)
{
    // A failed read throws here, before Apply, so the artwork is still untouched. The document is
    // local because Apply empties its layers' pixels.
    std::shared_ptr<PsdDocument> const document = Read(path);
    return Apply(*document);
}

QPixmap PsdFile::ReadPreview(QString const& path)
{
    return read_psd_preview(path);
}
