#include "vantu/files/psd_file.h"

#include "common/qt/atomic_file.h"
#include "common/qt/identity.h"
#include "vantu/files/artwork_format.h"
#include "vantu/files/psd_file_reader.h"
#include "vantu/files/psd_records.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/view/canvas.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

// The library's range macros name the quantum type unqualified.
using MagickCore::Quantum;

namespace {

Quantum char_to_quantum(unsigned char c)
{
    return static_cast<Quantum>(c * (QuantumRange / 255));
}

QString tr(char const* text)
{
    return QCoreApplication::translate("PsdFile", text);
}

[[noreturn]] void refuse(QString const& message)
{
    throw std::runtime_error(message.toStdString());
}

// Each mode's composite operator (image library 6 operator numbers) and the file's blend key,
// in mode order.
struct BlendRow
{
    ColorMixMode::Enum mode;
    int compositeOperator;
    char const* key;
};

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
static_assert(ColorMixMode::IsTableInModeOrder(BLEND_ROWS), "one blend row per mode, in mode order");
static_assert(MagickCore::LinearDodgeCompositeOp == 61 && MagickCore::LuminizeCompositeOp == 35 &&
                  MagickCore::OverCompositeOp == 40 && MagickCore::ColorizeCompositeOp == 10,
              "composite operator numbers are part of the mode table");

unsigned char opacity_byte(float opacity)
{
    return MagickCore::ScaleQuantumToChar(static_cast<MagickCore::Quantum>(int(opacity * 65535.0f)));
}

// What each layer record of our export must hold.
struct ExpectedRecord
{
    std::string key;
    unsigned char opacity;
    unsigned char flags;
    std::string pascalName;
    QString name;
};

// For an empty name the coder stores "L" and the layer's number; the Unicode block, which
// readers prefer, keeps the empty name.
bool pascal_name_matches(std::string const& stored, std::string const& expected)
{
    if (stored == expected)
        return true;
    return expected.empty() && stored.size() >= 2 && stored[0] == 'L' &&
           std::all_of(stored.begin() + 1, stored.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void check_records(PsdStructure const& structure, std::vector<ExpectedRecord> const& expected)
{
    if (structure.layers.size() != expected.size())
        refuse(tr("The PSD writer produced an unexpected file (layer count)."));
    // The layer information is padded to an even length and the section holds it and an
    // empty global mask, as the lengths declare.
    std::size_t const layerInfoEnd = structure.layerAndMaskOffset + 8 + structure.layerInfoLength;
    if (structure.layerInfoLength % 2 != 0 || structure.layerAndMaskLength != structure.layerInfoLength + 8 ||
        structure.channelDataEnd + 1 < layerInfoEnd)
        refuse(tr("The PSD writer produced an unexpected file (section length)."));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        PsdLayerRecord const& r = structure.layers[i];
        ExpectedRecord const& e = expected[i];
        if (r.key != e.key || r.opacity != e.opacity || r.flags != e.flags ||
            !pascal_name_matches(r.pascalName, e.pascalName) || !r.hasUnicodeName || r.unicodeName != e.name)
            refuse(tr("The PSD writer produced an unexpected file (layer %1).").arg(i + 1));
    }
}

void put32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The coder declares the layer information padded to an even length but leaves the pad byte
// out when the channel data is odd, so the section is one byte short of what it declares:
// insert the byte and lengthen the section.
void pad_layer_and_mask_section(QByteArray& bytes, PsdStructure const& structure)
{
    if (structure.layerAndMaskLength + 1 != structure.layerInfoLength + 8)
        return;
    std::size_t const sectionEnd = structure.layerAndMaskOffset + 4 + structure.layerAndMaskLength;
    // The section ends with the empty global mask (a zero length).
    if (sectionEnd < 4 || bytes.mid(static_cast<int>(sectionEnd - 4), 4) != QByteArray(4, '\0'))
        return;
    bytes.insert(static_cast<int>(sectionEnd - 4), '\0');
    put32(reinterpret_cast<unsigned char*>(bytes.data()) + structure.layerAndMaskOffset,
          static_cast<std::uint32_t>(structure.layerAndMaskLength + 1));
}

void prepare_image(Magick::Image& image)
{
    image.magick("PSD");
    image.depth(8);
    image.endian(MagickCore::MSBEndian);
    image.compressType(MagickCore::RLECompression);
    image.quiet(true);
    // A grey picture would otherwise become a greyscale document.
    image.attribute("colorspace:auto-grayscale", "false");
    image.artifact("colorspace:auto-grayscale", "false");
}

template <class F>
auto call_magick(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (Magick::Exception const& e) {
        throw std::runtime_error(magick_message(e));
    }
}

} // namespace

void initialize_magick()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
#if defined(__SANITIZE_THREAD__)
        Magick::ResourceLimits::thread(1);
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
        Magick::ResourceLimits::thread(1);
#endif
#endif
    });
}

std::string magick_message(std::exception const& error)
{
    std::string text = error.what();
    std::size_t const at = text.find(" @ ");
    if (at != std::string::npos)
        text.erase(at);
    return text;
}

std::string psd_pascal_name(std::string const& utf8Name)
{
    return cut_utf8(utf8Name, 255);
}

void CopyImageToMagick(Image const& source, Magick::Image& target, int dpi, BoundingBox<int> box)
{
    int const width = box.GetWidth();
    int const height = box.GetHeight();
    if (box.IsEmpty() || box.x0 < 0 || box.y0 < 0 || box.x1 >= source.GetWidth() ||
        box.y1 >= source.GetHeight() || static_cast<int>(target.columns()) != width ||
        static_cast<int>(target.rows()) != height)
        throw std::invalid_argument("CopyImageToMagick: box outside the image or size mismatch");
    target.resolutionUnits(MagickCore::PixelsPerInchResolution);
    target.density(Magick::Geometry(static_cast<size_t>(dpi), static_cast<size_t>(dpi)));
    target.page(Magick::Geometry(static_cast<size_t>(width), static_cast<size_t>(height), 0, 0));
    target.modifyImage();
    auto const* pixels = reinterpret_cast<unsigned char const*>(source.GetPixels());
    // A target without alpha (the merged image) gets the pixels over white, as readers show them.
    bool const overWhite = !target.matte();
    for (int row = 0; row < height; ++row) {
        MagickCore::PixelPacket* dst = target.getPixels(0, row, static_cast<size_t>(width), 1);
        if (!dst)
            throw std::bad_alloc();
        unsigned char const* p =
            pixels + std::size_t(4) * (std::size_t(box.y0 + row) * source.GetWidth() + box.x0);
        for (int i = 0; i < width; ++i, ++dst, p += 4) {
            unsigned const a = p[3];
            if (overWhite) {
                auto over = [a](unsigned c) {
                    return static_cast<unsigned char>(std::min(255u, c + 255u - a));
                };
                dst->red = char_to_quantum(over(p[0]));
                dst->green = char_to_quantum(over(p[1]));
                dst->blue = char_to_quantum(over(p[2]));
                dst->opacity = 0;
                continue;
            }
            auto straight = [a](unsigned c) -> unsigned char {
                if (a == 0)
                    return 255;
                float const v = static_cast<float>(c) * (255.0f / static_cast<float>(a));
                return v < 255.0f ? static_cast<unsigned char>(v) : 255;
            };
            dst->red = char_to_quantum(straight(p[0]));
            dst->green = char_to_quantum(straight(p[1]));
            dst->blue = char_to_quantum(straight(p[2]));
            dst->opacity = char_to_quantum(static_cast<unsigned char>(255 - a));
        }
        target.syncPixels();
    }
}

PsdFile::PsdFile(PainterQtInterface* painter)
    : mpPainter(painter)
{}

QString PsdFile::GetExtension()
{
    return QStringLiteral("psd");
}

ColorMixMode::Enum PsdFile::BlendKeyToColorMixMode(QString const& key)
{
    for (int mode = 0; mode < ColorMixMode::COUNT; ++mode)
        if (key == QLatin1String(BLEND_ROWS[mode].key))
            return static_cast<ColorMixMode::Enum>(mode);
    return ColorMixMode::NORMAL;
}

int PsdFile::ColorMixModeToCompositeOperator(int mode)
{
    if (mode < 1 || mode >= ColorMixMode::COUNT)
        return MagickCore::OverCompositeOp;
    return BLEND_ROWS[mode].compositeOperator;
}

QByteArray PsdFile::Encode()
{
    initialize_magick();
    Canvas* canvas = mpPainter->GetCanvas();
    LayerManager* layers = mpPainter->GetLayerManager();
    BoundingBox<int> const box = canvas->GetBoundingBoxWithoutSafeBoundary();
    if (box.IsEmpty())
        refuse(tr("The artwork is empty."));
    auto const width = static_cast<size_t>(box.GetWidth());
    auto const height = static_cast<size_t>(box.GetHeight());
    int const dpi = std::max(1, static_cast<int>(std::lround(canvas->mResolution)));

    std::vector<ExpectedRecord> expected;
    Magick::Blob blob;
    call_magick([&] {
        std::vector<Magick::Image> images;
        images.reserve(static_cast<std::size_t>(layers->GetLayerCount()) + 1);
        images.emplace_back(Magick::Geometry(width, height), Magick::ColorRGB(1.0, 1.0, 1.0));
        Magick::Image& composite = images.back();
        prepare_image(composite);
        composite.matte(false);
        composite.defineValue("psd", "additional-info", "selective");
        CopyImageToMagick(*canvas->GetImage(), composite, dpi, box);
        // Bottom of the stack first: the last display position.
        for (int position = layers->GetLayerCount() - 1; position >= 0; --position) {
            auto const* layer = dynamic_cast<LayerBitmap const*>(layers->GetLayerAt(position));
            if (!layer)
                continue;
            images.emplace_back(Magick::Geometry(width, height), Magick::Color(0, 0, 0, QuantumRange));
            Magick::Image& image = images.back();
            prepare_image(image);
            image.matte(true);
            QString const name = QString::fromStdString(layer->mName);
            std::string const pascal = psd_pascal_name(layer->mName);
            image.label(pascal);
            std::string const unicodeBlock = make_psd_unicode_name_block(name);
            image.profile("psd:additional-info", Magick::Blob(unicodeBlock.data(), unicodeBlock.size()));
            int const op = ColorMixModeToCompositeOperator(layer->mBlendMode);
            image.compose(static_cast<MagickCore::CompositeOperator>(op));
            CopyImageToMagick(*layer->GetImage(), image, dpi, box);
            expected.push_back(
                {BLEND_ROWS[std::clamp<int>(layer->mBlendMode, 0, ColorMixMode::COUNT - 1)].key,
                 opacity_byte(layer->mOpacity),
                 static_cast<unsigned char>(layer->mVisible ? 0 : PSD_FLAG_HIDDEN), pascal, name});
        }
        Magick::writeImages(images.begin(), images.end(), &blob, true);
    });

    QByteArray bytes(static_cast<char const*>(blob.data()), static_cast<int>(blob.length()));
    try {
        auto* data = reinterpret_cast<unsigned char*>(bytes.data());
        PsdStructure const structure = walk_psd_records(data, static_cast<std::size_t>(bytes.size()));
        if (structure.layers.size() != expected.size())
            refuse(tr("The PSD writer produced an unexpected file (layer count)."));
        // The coder writes neither the layer opacity nor the hidden flag as we need them, and
        // has no operator for some modes: their keys are written here.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            std::memcpy(data + structure.layers[i].keyOffset, expected[i].key.data(), 4);
            data[structure.layers[i].opacityOffset] = expected[i].opacity;
            data[structure.layers[i].flagsOffset] = expected[i].flags;
        }
        pad_layer_and_mask_section(bytes, structure);
        data = reinterpret_cast<unsigned char*>(bytes.data());
        check_records(walk_psd_records(data, static_cast<std::size_t>(bytes.size())), expected);
    } catch (PsdFormatError const& e) {
        refuse(tr("The PSD writer produced an unexpected file (%1).").arg(QString::fromStdString(e.what())));
    }
    return bytes;
}

void PsdFile::Export(QString const& path)
{
    QByteArray const bytes = Encode();
    write_file_atomically(path, bytes);
}

bool PsdFile::Ping(QString const& path, unsigned size[2])
{
    return ping_psd_file(path, size);
}

std::shared_ptr<PsdDocument> PsdFile::Read(QString const& path)
{
    return read_psd_file(path);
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
    std::shared_ptr<PsdDocument> const document = Read(path);
    return Apply(*document);
}

QPixmap PsdFile::ReadPreview(QString const& path)
{
    return read_psd_preview(path);
}
