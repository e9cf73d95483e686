/*
 * Rebuilds a recorded stroke, its brush settings and a bounding box editor's scales from the DOM
 * elements of an artwork's XML. Numbers and colours that can't be used fall back to defaults,
 * while a missing required tag or a bad brush setting throws std::runtime_error. A stroke's
 * settings are built in two layers: first a full set from the brush, then the values the file
 * names on top. That first layer comes from the copy made by TakeStrokeDefaults when there is one,
 * else from the painter's brush at the time of reading. To use the copy, TakeStrokeDefaults has to
 * run before the strokes are read.
 */
#include "vantu/files/artwork_file.h"

#include "common/qt/qt_helpers.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/strings.h"
#include "vantu/files/artwork_format.h"
#include "vantu/image/color_mix_mode.h"
#include "vantu/image/image_one_frame.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/painter_interface.h"

#include <QDomElement>

#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

float real(QDomElement const& e, char const* name, float def)
{
    return artwork_string_to_real(e.attribute(QLatin1String(name)), def);
}

// A coordinate: a real within the coordinate cap, else the default.
float coordinate(QDomElement const& e, char const* name, float def)
{
    float const v = real(e, name, def);
    // A value past the cap is replaced, not clamped: 2000000 gives the default, while exactly
    // 1000000 is kept.
    return std::fabs(v) <= artwork_format::MAX_COORDINATE ? v : def;
}

int integer(QDomElement const& e, char const* name, int def)
{
    return string_to_int(e.attribute(QLatin1String(name)), def);
}

bool flag(QDomElement const& e, char const* name, bool def)
{
    return string_to_bool(e.attribute(QLatin1String(name)), def);
}

QColor colour(QDomElement const& e)
{
    QColor const c(e.attribute(QStringLiteral("val")));
    // An absent or unreadable "val" makes an invalid QColor, which becomes opaque white.
    return c.isValid() ? c : QColor(Qt::white);
}

// Direct children only, in document order; text and comments between them are skipped. The
// elements are handles to the same DOM nodes, not copies.
std::vector<QDomElement> child_elements(QDomElement const& parent)
{
    std::vector<QDomElement> out;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        out.push_back(e);
    return out;
}

// The enumerations a stored parameter may name; other values never reach the brush.
bool enum_value_allowed(ParameterEnum const& parameter, int value)
{
    if (parameter.IsEnum(typeid(ColorMixMode::Enum)))
        return ColorMixMode::IsValid(value);
    if (parameter.IsEnum(typeid(ImageOneFrameMixMode::Enum)))
        return value >= ImageOneFrameMixMode::NORMAL && value <= ImageOneFrameMixMode::DARKEN;
    // Like the check above, this compares with the first and last enumerators, so a new one added
    // outside these ends is refused until the ends are changed here.
    if (parameter.IsEnum(typeid(StringsMouseFollowMode::Enum)))
        return value >= StringsMouseFollowMode::VANTU && value <= StringsMouseFollowMode::RIBBON;
    // An enumeration not listed above accepts any integer.
    return true;
}

// Screens the text before the parameter itself parses it. The dynamic type chooses the test; kinds
// other than float and enumeration pass, and are judged by ValueFromString alone.
bool value_allowed(Parameter const& parameter, std::string const& text)
{
    if (dynamic_cast<ParameterFloat const*>(&parameter)) {
        // With NAN as the default, unreadable text, infinities and NaN all come back as NaN, so
        // the single isfinite test refuses them together.
        float const v = artwork_string_to_real(QString::fromStdString(text), NAN);
        return std::isfinite(v);
    }
    if (auto const* e = dynamic_cast<ParameterEnum const*>(&parameter)) {
        bool ok = false;
        // The whole trimmed text must be a decimal integer: " 3 " passes, "3.0" and "3abc" do not.
        int const v = QString::fromStdString(text).trimmed().toInt(&ok);
        return ok && enum_value_allowed(*e, v);
    }
    return true;
}

template <class E>
void read_parameters(QDomElement const& element, Parameters<E>& set)
{
    // Only the parameters the element lists are changed; the others keep what the set already
    // held, so the caller must fill the set first.
    for (QDomElement const& p : child_elements(element)) {
        std::string const name = p.attribute(QStringLiteral("name")).toStdString();
        std::string const value = p.attribute(QStringLiteral("value")).toStdString();
        Parameter* parameter = set.FindByName(name);
        if (!parameter)
            throw std::runtime_error("parameter with name '" + name + "' not found");
        // value_allowed runs first, so a refused value is never handed to the parameter. Entries
        // read before the failing one stay changed when this throws.
        if (!value_allowed(*parameter, value) || !parameter->ValueFromString(value))
            throw std::runtime_error("invalid value '" + value + "' for parameter '" + name + "'");
    }
}

Coord2d<float> position(QDomElement const& e)
{
    return {coordinate(e, "x", 0.0f), coordinate(e, "y", 0.0f)};
}

} // namespace

float artwork_string_to_real(QString const& text, float def)
{
    float const v = string_to_float(text, def);
    // Text such as "inf" may parse as a float, yet would spread through later arithmetic, so it
    // gives the default as well. The default is returned unchecked and may itself be NaN.
    return std::isfinite(v) ? v : def;
}

QDomElement ArtworkFile::RequireChildElement(QDomElement const& parent, QString const& tag)
{
    // Looks at direct children only and takes the first of several with the same tag.
    QDomElement const child = parent.firstChildElement(tag);
    if (child.isNull())
        throw std::runtime_error("error: missing <" + tag.toStdString() + "> tag");
    return child;
}

bool ArtworkFile::ReadBoundingBoxEditorElement(BoundingBoxEditor& editor, QDomElement const& element)
{
    editor.mSurfaceScale = real(element, "surface_scale", 1.0f);
    editor.mScaleY = real(element, "scale_y", 1.0f);
    editor.mScaleX = real(element, "scale_x", 1.0f);
    return true;
}

void ArtworkFile::TakeStrokeDefaults()
{
    BrushVantu* brush = mpPainter ? mpPainter->GetBrushVantu() : nullptr;
    if (!brush) {
        // Dropping an older copy matters: strokes must not be built from a brush that is gone.
        // ReadEditorPathElement then asks the painter itself.
        mpStrokeDefaults.reset();
        return;
    }
    auto defaults = std::make_shared<EditorPathPaintParams>();
    // The colour source is every stroke's own.
    Gradient const gradient = defaults->mGradient;
    QColor const basic = defaults->mBasicColor;
    // The gradient, the basic colour and the false flag are placeholders, which
    // ReadEditorPathElement overwrites in each stroke's copy.
    defaults->Assign(brush->mParameters, brush->mStrings.mParameters, gradient, basic, false);
    // Stored only once it is complete; if Assign throws, the member keeps its former value.
    mpStrokeDefaults = std::move(defaults);
}

bool ArtworkFile::ReadEditorPathElement(EditorPath& path, QDomElement const& element)
{
    // A null element leaves the path as it is and counts as success. Past this point the path is
    // filled while reading, so a throw leaves it half filled.
    if (element.isNull())
        return true;
    path.mViewportScale = real(element, "viewport_scale", 1.0f);

    QDomElement const string = element.firstChildElement(QStringLiteral("first_frame_string"));
    if (string.isNull())
        throw std::runtime_error("Load(): error: missing <first_frame_string> tag");
    {
        StringVec& s = *path.mpFirstFrameString;
        // With fewer elements than NUM_PARTICLES, the remaining particles keep the values the path
        // already had.
        int i = 0;
        // Particles beyond the chain's length are ignored.
        for (QDomElement p = string.firstChildElement(); !p.isNull() && i < StringVec::NUM_PARTICLES;
             p = p.nextSiblingElement(), ++i) {
            s.x[i] = coordinate(p, "x", 0.0f);
            s.y[i] = coordinate(p, "y", 0.0f);
            // Velocities and mass must be finite but are not held to the coordinate cap.
            s.vx[i] = real(p, "vx", 0.0f);
            s.vy[i] = real(p, "vy", 0.0f);
            s.m[i] = real(p, "m", 0.0f);
        }
    }

    QDomElement const mouseElement = element.firstChildElement(QStringLiteral("first_frame_mouse"));
    if (mouseElement.isNull())
        throw std::runtime_error("Load(): error: missing <first_frame_mouse> tag");
    {
        Mouse& mouse = *path.mpFirstFrameMouse;
        mouse.button_pressed = integer(mouseElement, "button_pressed", 1);
        // Fractions are kept: the stroke must replay exactly as it was recorded.
        Coord2d<float> const previous =
            position(RequireChildElement(mouseElement, QStringLiteral("pos_prev")));
        Coord2d<float> const current = position(RequireChildElement(mouseElement, QStringLiteral("pos")));
        mouse.pos_prev = previous;
        mouse.pos = current;
        // Derived from the two positions rather than read from the file. The comparison is exact,
        // so a move from 10 to 10.25 counts.
        mouse.moved = previous.x != current.x || previous.y != current.y;
        mouse.pos_press = position(RequireChildElement(mouseElement, QStringLiteral("pos_press")));
        mouse.pos_release = position(RequireChildElement(mouseElement, QStringLiteral("pos_release")));
    }

    {
        // The seed is unsigned; older files may carry it as a negative int.
        QString const text = RequireChildElement(element, QStringLiteral("string_seed")).text().trimmed();
        bool ok = false;
        unsigned seed = text.toUInt(&ok);
        // toUInt refuses a sign. "-5" is then read as an int and wrapped to 4294967291, the same
        // 32 bits. Trying unsigned first keeps seeds above 2147483647, such as 3000000000.
        if (!ok)
            seed = static_cast<unsigned>(string_to_int(text, 0));
        path.mStringSeed = seed;
    }

    QDomElement const points = RequireChildElement(element, QStringLiteral("points"));
    // Points are appended, so the path should come in with none of its own.
    for (QDomElement const& p : child_elements(points)) {
        EditorPoint point;
        point.x = coordinate(p, "x", 0.0f);
        point.y = coordinate(p, "y", 0.0f);
        point.pressure = real(p, "pressure", 0.0f);
        point.type = integer(p, "type", 2);
        point.is_snap = flag(p, "is_snap", true);
        point.is_helper = flag(p, "is_helper", false);
        point.mbut = integer(p, "mbut", 2);
        path.mPoints.push_back(point);
    }
    // Run once, after the last point is in, so that none of the three works on a partial path.
    path.ComputePointAngles();
    path.ComputeCornerAngles();
    path.UpdateCurve();

    QDomElement const paint = RequireChildElement(element, QStringLiteral("paint_params"));
    QDomElement const palette = RequireChildElement(paint, QStringLiteral("palette"));
    Gradient gradient(QColor(0, 0, 0, 0));
    // Only one colour source is filled below: a gradient stroke leaves this QColor invalid, and a
    // plain one leaves the gradient transparent.
    QColor basic;
    bool const useGradient =
        palette.attribute(QStringLiteral("type")).compare(QLatin1String("gradient"), Qt::CaseInsensitive) ==
        0;
    // Any type other than "gradient", a missing one included, is read as a plain colour.
    if (useGradient) {
        QDomElement const g = RequireChildElement(palette, QStringLiteral("gradient"));
        gradient.mUseTime = flag(g, "usetime", false);
        gradient.mTime = real(g, "timeval", 0.0f);
        int i = 0;
        // Stops beyond the nine are ignored.
        for (QDomElement c = g.firstChildElement(); !c.isNull() && i < Gradient::NUM_COLORS;
             c = c.nextSiblingElement(), ++i) {
            gradient.SetColor(i, colour(c));
            gradient.SetColorActive(i, flag(c, "active", false));
        }
    } else {
        basic = colour(RequireChildElement(palette, QStringLiteral("color")));
    }

    if (mpStrokeDefaults) {
        // As Assign leaves them, from the settings taken before.
        path.mPaintParams = *mpStrokeDefaults;
        path.mPaintParams.mGradient = gradient;
        path.mPaintParams.mBasicColor = basic;
        path.mPaintParams.mUseGradient = useGradient;
    } else {
        BrushVantu* brush = mpPainter ? mpPainter->GetBrushVantu() : nullptr;
        if (!brush)
            throw std::runtime_error("the generative brush is missing");
        path.mPaintParams.Assign(brush->mParameters, brush->mStrings.mParameters, gradient, basic,
                                 useGradient);
    }

    // This must follow the block above, which replaces the whole parameter set. A parameter the
    // file does not name keeps the brush's setting.
    read_parameters(RequireChildElement(paint, QStringLiteral("brush")), path.mPaintParams.mBrushParameters);
    read_parameters(RequireChildElement(paint, QStringLiteral("strings")),
                    path.mPaintParams.mStringsParameters);
    return true;
}
