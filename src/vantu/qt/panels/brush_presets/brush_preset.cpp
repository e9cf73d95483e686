/*
 * Turns a brush's settings, with either one plain colour or a gradient, into a text record of
 * fields separated by bars, and keeps that record as a comment inside a PNG whose picture is the
 * preset's preview. One table of tagged entries drives both directions, so the writer and the
 * reader agree on tags and number codes. Reading parses into detached copies of the caller's sets,
 * and the result goes back only once the whole record has been accepted. Saving writes the picture
 * to a temporary file and adds the record there before the file takes its final name. Loading
 * takes the record out first and then decodes the picture, after checks on its size.
 */
#include "vantu/qt/panels/brush_presets/brush_preset.h"

#include "common/qt/atomic_file.h"
#include "common/qt/thread_base.h"
#include "vantu/brushes/dup_stream.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/png_comment_handler.h"
#include "vantu/image/qt/png_chunk_walk.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using BrushIds = BrushVantuParameterIds::Enum;
using StringsIds = StringsParameterIds::Enum;

// How a parameter's value becomes the whole number in the record. entry_number and
// Scratch::ReadEntry each switch on it and must stay inverse to each other, so a new kind needs a
// case in both.
enum class Kind
{
    // Only the codes 1 and 2 survive; any other mode is written and read as 0.
    FollowMode,
    Whole,
    // A float stored as its place within its own range, so the same figure gives another value if
    // the parameter's range changes.
    Position,
    Switch,
    // A float stored reversed, in coarse steps from 10 down to 1, with 0 kept for the lowest step.
    Fade,
};

// One row of the record's table. The id is a plain int because the rows draw on two different
// enums; the strings flag says which one to cast it back to.
struct Entry
{
    // Must be unique among the rows, since find_entry returns the first match. Changing a letter
    // changes what existing records mean.
    char tag;
    bool strings; // the chains' set, else the brush's
    int id;
    Kind kind;
};

// Record order; the tag is the entry's letter.
constexpr Entry kEntries[] = {
    {'A', true, StringsParameterIds::MOUSE_FOLLOW_MODE, Kind::FollowMode},
    {'B', true, StringsParameterIds::PART_NUM, Kind::Whole},
    {'C', true, StringsParameterIds::NORM_LEN, Kind::Position},
    {'D', false, BrushVantuParameterIds::STEP, Kind::Whole},
    {'E', true, StringsParameterIds::VEL_INF, Kind::Position},
    {'F', true, StringsParameterIds::SLOW_1, Kind::Position},
    {'G', true, StringsParameterIds::MASS_1, Kind::Position},
    {'H', true, StringsParameterIds::MASS_2, Kind::Position},
    {'I', true, StringsParameterIds::DIST_Z, Kind::Position},
    {'J', true, StringsParameterIds::RANDD, Kind::Position},
    {'K', false, BrushVantuParameterIds::DETAIL, Kind::Whole},
    {'L', false, BrushVantuParameterIds::FADE, Kind::Fade},
    {'M', false, BrushVantuParameterIds::DO_FILL, Kind::Switch},
    {'N', false, BrushVantuParameterIds::USE_SPLINES, Kind::Switch},
    {'O', false, BrushVantuParameterIds::USE_ANTI_ALIASING, Kind::Switch},
};

// A position is written as 0 to 100000, so a value a quarter of the way up its range becomes
// 25000.
constexpr float kPositionScale = 100000.0f;
// Blend codes and modes swap 0 and 2; the table is its own inverse.
constexpr int kBlendTable[4] = {2, 1, 0, 3};

// Returns a pointer into the constant table, or null for a tag no row carries.
Entry const* find_entry(QString const& tag)
{
    // Without the length test "AB" would pass as A, and an empty field would be indexed past its
    // end.
    if (tag.size() != 1)
        return nullptr;
    for (Entry const& e : kEntries) {
        if (tag.at(0) == QLatin1Char(e.tag))
            return &e;
    }
    return nullptr;
}

Parameter* parameter_of(Entry const& e, BrushPreset::BrushParameters const& brush,
                        BrushPreset::StringsParameters const& strings)
{
    return e.strings ? strings.Get(static_cast<StringsIds>(e.id)) : brush.Get(static_cast<BrushIds>(e.id));
}

// An unsigned decimal field: digits only, at most 32 bits; anything else (a sign, blanks,
// too many digits) is no number and reads as 0.
qint64 record_number(QString const& text)
{
    // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so the sum below
    // cannot overflow. Leading zeros count towards the ten.
    if (text.isEmpty() || text.size() > 10)
        return 0;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + (c.unicode() - '0');
    }
    // A ten-digit number can still exceed 32 bits: 4294967296 reads as 0, not as a wrapped or
    // clamped value.
    return value > 0xFFFFFFFFLL ? 0 : value;
}

// The version field: an optional "-" and digits within the int range, else 0.
qint64 record_version(QString const& text)
{
    // The sign is taken off first because record_number accepts digits only. A lone "-" leaves an
    // empty text and gives 0.
    bool const negative = text.startsWith(QLatin1Char('-'));
    QString const digits = negative ? text.mid(1) : text;
    qint64 const n = record_number(digits);
    if (n > 0x7FFFFFFFLL)
        return 0;
    return negative ? -n : n;
}

// Where a value sits between the two ends of the value range, scaled; NaN for an empty range.
float scaled_position(float value, float min, float max, float scale)
{
    return (value - min) / (max - min) * scale;
}

// Sets a number from outside, never NaN.
template <class P>
void set_number(P* p, float value)
{
    // An empty range can turn the position arithmetic into NaN, and the range's lower end stands
    // in for it.
    if (std::isnan(value))
        value = p->GetValueMin();
    p->SetOutputValue(value);
}

int follow_mode_code(int mode)
{
    return mode == 1 || mode == 2 ? mode : 0;
}

int opacity_figure(float value, float min, float max)
{
    // The lowest value is 1 and the highest 100, hence 99 steps and an offset of one. On a range
    // of 0 to 1, 0.5 gives 0.5 × 99 + 1 = 50.5, cut to 50.
    float const x = scaled_position(value, min, max, 99.0f) + 1.0f;
    // Written as a negated comparison so that NaN, which fails each ordered comparison, also ends
    // here and never reaches the cast to int.
    if (!(x >= 1.0f))
        return 1;
    if (x > 100.0f)
        return 100;
    return static_cast<int>(x);
}

int opacity_number(ParameterFloat const* p)
{
    return p ? opacity_figure(p->GetValue(), p->GetValueMin(), p->GetValueMax()) : 1;
}

int position_figure(float value, float min, float max)
{
    float const pos = scaled_position(value, min, max, kPositionScale);
    // The negated test catches NaN as well as values below the range.
    if (!(pos >= 0.0f))
        return 0;
    if (pos > kPositionScale)
        return static_cast<int>(kPositionScale);
    return static_cast<int>(pos);
}

// The value a written figure n stands for: (n − offset) / scale × (max − min) + min. Where single
// precision lands a hair below the figure, the value moves a few steps toward max, so that
// writing it again gives n and a preset read and saved again keeps its record.
template <class Figure>
float value_of_figure(ParameterFloat const* p, qint64 n, float scale, qint64 offset, Figure const& figure)
{
    float const min = p->GetValueMin();
    float const max = p->GetValueMax();
    float value = static_cast<float>(n - offset) / scale * (max - min) + min;
    // A figure outside the scale has no value within the range to move toward, so its plain result
    // goes back as it is. An opacity figure of 0 gives (0 − 1) / 99, just below the minimum.
    if (std::isnan(value) || n - offset < 0 || static_cast<float>(n - offset) > scale)
        return value;
    // The ends are sorted because a range may run downwards; the steps go toward max in either
    // case.
    float const lo = std::min(min, max);
    float const hi = std::max(min, max);
    // The figure functions cut off the fraction, so a value a hair low is written as n − 1.
    // Opacity 50 is 49 / 99 of the range, and if that scales back to 49.99999 the figure would be
    // 49. Eight steps bound the correction where the figure cannot be reached.
    for (int step = 0; step < 8 && figure(value) < n; ++step) {
        float const next = std::nextafter(value, max);
        if (next < lo || next > hi)
            break;
        value = next;
    }
    return value;
}

int fade_code(ParameterFloat const* p)
{
    if (!p)
        return 0;
    // The range is divided into ten steps and the step is counted from the top: 3.7 on a range of
    // 0 to 10 is step 3 and gives 11 − 3 = 8, while the upper end gives 1.
    float const t = scaled_position(p->GetValue(), p->GetValueMin(), p->GetValueMax(), 10.0f);
    if (!(t >= 0.0f))
        return 0;
    if (t > 10.0f)
        return 1;
    int const whole = static_cast<int>(t);
    // Step 0 has its own code, as 11 − 0 would fall outside the codes 1 to 10.
    return whole == 0 ? 0 : 11 - whole;
}

int blend_code(ParameterEnum const* p)
{
    int const mode = p ? p->GetValue() : 0;
    // A missing parameter counts as mode 0, and a mode outside the table gets the code of mode 0,
    // which is 2.
    return mode >= 0 && mode < 4 ? kBlendTable[mode] : 2;
}

// The written number of one entry; a parameter the set lacks (or of another type) gives 0.
qint64 entry_number(Entry const& e, Parameter const* p)
{
    switch (e.kind) {
        case Kind::FollowMode: {
            auto const* q = dynamic_cast<ParameterEnum const*>(p);
            return q ? follow_mode_code(q->GetValue()) : 0;
        }
        case Kind::Whole: {
            auto const* q = dynamic_cast<ParameterInt const*>(p);
            return q ? q->GetValue() : 0;
        }
        case Kind::Position: {
            auto const* q = dynamic_cast<ParameterFloat const*>(p);
            return q ? position_figure(q->GetValue(), q->GetValueMin(), q->GetValueMax()) : 0;
        }
        case Kind::Switch: {
            auto const* q = dynamic_cast<ParameterBool const*>(p);
            return q && q->GetValue() ? 1 : 0;
        }
        case Kind::Fade:
            return fade_code(dynamic_cast<ParameterFloat const*>(p));
    }
    return 0;
}

// The gradient's time in the stream's real-number notation; a time that is not finite as 0.
QString time_text(float time)
{
    // Infinity and NaN would be written as words, which the record's number fields cannot hold.
    if (!std::isfinite(time))
        time = 0.0f;
    QString text;
    QTextStream out(&text);
    out << time;
    out.flush();
    return text;
}

// Listener-free copies of the caller's sets, colour and gradient, in which a record is read;
// the entries read are noted in order so that only they go back.
struct Scratch
{
    BrushPreset::BrushParameters brush;
    BrushPreset::StringsParameters strings;
    ColorAuc basic{0, 0, 0, 0};
    std::unique_ptr<Gradient> gradient;
    bool usesBasic = true;
    // (strings set, id) in the order first read.
    std::vector<std::pair<bool, int>> touched;

    // The copies start from the live values because the record does not carry everything: the
    // figures need each parameter's range, and the gradient's name and target colour mode have no
    // field. Null colour or gradient pointers leave the defaults in place.
    Scratch(BrushPreset::BrushParameters const& liveBrush, BrushPreset::StringsParameters const& liveStrings,
            ColorAuc const* liveBasic, Gradient const* liveGradient)
        : gradient(std::make_unique<Gradient>(QColor(0, 0, 0, 0)))
    {
        for (auto const& entry : liveBrush)
            brush.Insert(static_cast<BrushIds>(entry.first), Clone(entry.second));
        for (auto const& entry : liveStrings)
            strings.Insert(static_cast<StringsIds>(entry.first), Clone(entry.second));
        if (liveBasic)
            basic = *liveBasic;
        if (liveGradient) {
            // Content only: a copy would carry the live gradient's listeners.
            gradient->mColors = liveGradient->mColors;
            gradient->mActive = liveGradient->mActive;
            gradient->mUseTime = liveGradient->mUseTime;
            gradient->mTime = liveGradient->mTime;
            gradient->mName = liveGradient->mName;
            gradient->mTimingPresent = liveGradient->mTimingPresent;
            gradient->mTargetColorMode = liveGradient->mTargetColorMode;
        }
    }

    static Parameter* Clone(Parameter* p)
    {
        // With the callbacks gone, setting values during the read tells nobody, so a record that
        // fails halfway causes no updates in the interface.
        Parameter* clone = p->Clone();
        clone->ClearOnChangeCallbacks();
        return clone;
    }

    // A parameter read again moves to its latest place: a follow-mode change loads that mode's
    // remembered values, so what the record sets after it must be copied after it.
    void Touch(bool inStrings, int id)
    {
        // At most one match can exist, because each earlier call removed the old place first; the
        // loop must leave after erase, which invalidates the iterator. Reading A, B and A again
        // leaves the order B, A.
        for (auto it = touched.begin(); it != touched.end(); ++it) {
            if (it->first == inStrings && it->second == id) {
                touched.erase(it);
                break;
            }
        }
        touched.emplace_back(inStrings, id);
    }

    Parameter* Get(bool inStrings, int id) const
    {
        return inStrings ? strings.Get(static_cast<StringsIds>(id)) : brush.Get(static_cast<BrushIds>(id));
    }

    void ReadEntry(Entry const& e, qint64 n)
    {
        Parameter* p = Get(e.strings, e.id);
        if (!p)
            return; // the set lacks it: nothing changes
        switch (e.kind) {
            case Kind::FollowMode:
                // Large numbers are dropped to 0 before the cast, since a record number can reach
                // 32 bits unsigned and would not fit an int.
                if (auto* q = dynamic_cast<ParameterEnum*>(p))
                    q->SetValue(follow_mode_code(n > 2 ? 0 : static_cast<int>(n)));
                break;
            case Kind::Whole:
                if (auto* q = dynamic_cast<ParameterInt*>(p))
                    set_number(q, static_cast<float>(n));
                break;
            case Kind::Position:
                if (auto* q = dynamic_cast<ParameterFloat*>(p))
                    set_number(q, value_of_figure(q, n, kPositionScale, 0, [q](float v) {
                                   return position_figure(v, q->GetValueMin(), q->GetValueMax());
                               }));
                break;
            case Kind::Switch:
                if (auto* q = dynamic_cast<ParameterBool*>(p))
                    q->SetValue(n != 0);
                break;
            case Kind::Fade:
                // The inverse of fade_code, but set as the value itself and not scaled to the
                // range: code 8 gives 11 − 8 = 3, and code 0 gives 0.
                if (auto* q = dynamic_cast<ParameterFloat*>(p))
                    set_number(q, n == 0 ? 0.0f : static_cast<float>(11 - n));
                break;
        }
        Touch(e.strings, e.id);
    }

    // Gives the setting a known state before the entries are read: a record without the tag O ends
    // with it off, and a later O entry overrides this.
    void SetAntiAliasingOff()
    {
        if (auto* q = dynamic_cast<ParameterBool*>(brush.Get(BrushVantuParameterIds::USE_ANTI_ALIASING))) {
            q->SetValue(false);
            Touch(false, BrushVantuParameterIds::USE_ANTI_ALIASING);
        }
    }

    void SetOpacity(qint64 n)
    {
        if (auto* q = dynamic_cast<ParameterFloat*>(brush.Get(BrushVantuParameterIds::OPACITY))) {
            // Offset 1 and scale 99 mirror opacity_figure, so figure 1 is the minimum and figure
            // 100 the maximum.
            set_number(q, value_of_figure(q, n, 99.0f, 1, [q](float v) {
                           return opacity_figure(v, q->GetValueMin(), q->GetValueMax());
                       }));
            Touch(false, BrushVantuParameterIds::OPACITY);
        }
    }

    void SetBlendCode(qint64 c)
    {
        if (auto* q = dynamic_cast<ParameterEnum*>(brush.Get(BrushVantuParameterIds::BLENDING_MODE))) {
            // The same table serves both directions: code 2 gives mode 0, which is written as 2
            // again. A code outside 0 to 3 gives mode 0.
            q->SetValue(c >= 0 && c < 4 ? kBlendTable[c] : 0);
            Touch(false, BrushVantuParameterIds::BLENDING_MODE);
        }
    }

    // The parameter part from field pos: tag and value pairs; "BRU" and "END" in tag place are
    // passed over, a last tag without value is ignored, an unknown tag fails.
    bool ReadParameters(QStringList const& fields, int pos)
    {
        SetAntiAliasingOff();
        int const n = fields.size();
        while (pos < n) {
            QString const& tag = fields[pos++];
            // The markers stand alone, so just one field is consumed and the pairs after them stay
            // aligned.
            if (tag == QLatin1String("BRU") || tag == QLatin1String("END"))
                continue;
            // Comes before the lookup, so a lone last field does no harm even when its tag is
            // unknown, such as the empty field after a closing bar.
            if (pos >= n)
                return true;
            QString const& value = fields[pos++];
            Entry const* e = find_entry(tag);
            // Entries already read sit only in the scratch copies, so failing here leaves the
            // caller's sets as they were.
            if (!e)
                return false;
            ReadEntry(*e, record_number(value));
        }
        return true;
    }

    // Parses one whole record into the scratch state. False means the scratch must be thrown away,
    // as it may be partly filled.
    bool Read(QString const& record, bool applyBlend)
    {
        if (record.isEmpty())
            return false;
        // Fields are found by fixed index, and a gradient record has empty ones at 41, 42 and 44;
        // dropping them would shift the opacity and the blend code.
        QStringList const fields = record.split(QLatin1Char('|'), Qt::KeepEmptyParts);
        int const n = fields.size();
        if (n < 2)
            return false;
        qint64 const version = record_version(fields[1]);
        // Takes the current version and any number from 2000 up. Malformed version text has
        // already become 0.
        if (version != BrushPreset::kRecordVersion && version <= 1999)
            return false;
        if (n < 3)
            return false;
        // Anything other than "C" is read as a gradient record.
        usesBasic = fields[2] == QLatin1String("C");
        qint64 opacity = 0;
        qint64 blend = 0;
        int parametersAt = 0;
        if (usesBasic) {
            if (n < 11)
                return false;
            // Plain colour channels keep their low eight bits, so 300 reads as 44; the gradient's
            // channels below are capped instead, and 300 reads as 255.
            basic.r = static_cast<unsigned char>(record_number(fields[3]) & 0xFF);
            basic.g = static_cast<unsigned char>(record_number(fields[4]) & 0xFF);
            basic.b = static_cast<unsigned char>(record_number(fields[5]) & 0xFF);
            basic.a = 255;
            opacity = record_number(fields[7]);
            blend = record_number(fields[9]);
            parametersAt = 11;
        } else {
            if (n < 47)
                return false;
            gradient->mUseTime = record_number(fields[3]) != 0;
            gradient->mTime = static_cast<float>(record_number(fields[4]));
            gradient->mTimingPresent = true;
            // Nine flags fill fields 5 to 13 and nine colours of three channels fill 14 to 40, so
            // these indices depend on NUM_COLORS being 9.
            for (int i = 0; i < Gradient::NUM_COLORS; ++i)
                gradient->SetColorActive(i, fields[5 + i] == QLatin1String("T"));
            for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
                int channels[3];
                for (int c = 0; c < 3; ++c) {
                    qint64 const v = record_number(fields[14 + 3 * i + c]);
                    channels[c] = v > 255 ? 255 : static_cast<int>(v);
                }
                gradient->SetColor(i, QColor(channels[0], channels[1], channels[2], 255));
            }
            // After the last channel at 40 come two empty fields, then the opacity at 43, an empty
            // field, the blend code at 45 and BRU at 46.
            opacity = record_number(fields[43]);
            blend = record_number(fields[45]);
            parametersAt = 47;
        }
        if (!ReadParameters(fields, parametersAt))
            return false;
        // Set after the entries, so opacity and blend are also the last to be committed.
        SetOpacity(opacity);
        if (applyBlend)
            SetBlendCode(blend);
        return true;
    }

    // Copies what was read into the caller's sets, announcing each in the order read.
    void CommitParameters(BrushPreset::BrushParameters& liveBrush,
                          BrushPreset::StringsParameters& liveStrings)
    {
        // The order matters: a live parameter has its listeners, and one of them may change others
        // that a later entry must then overwrite.
        for (auto const& t : touched) {
            Parameter* live = t.first ? liveStrings.Get(static_cast<StringsIds>(t.second))
                                      : liveBrush.Get(static_cast<BrushIds>(t.second));
            Parameter* read = Get(t.first, t.second);
            if (live && read)
                live->CopyValueFrom(read);
        }
    }

    void CommitColors(ColorAuc* liveBasic, Gradient* liveGradient, bool* liveUsesBasic) const
    {
        if (liveUsesBasic)
            *liveUsesBasic = usesBasic;
        // Only the colour kind the record uses is handed back; the caller's other one keeps its
        // content.
        if (usesBasic) {
            if (liveBasic)
                *liveBasic = basic;
        } else if (liveGradient) {
            liveGradient->CopyFrom(*gradient);
        }
    }
};

} // namespace

// Tidies a name for display: underscores become spaces, runs of blanks shrink to one, and the
// first letter of each word is raised. "red__ink pen" becomes "Red Ink Pen"; other letters keep
// their case, and a blank at either end stays as one space.
void BrushPreset::SetName(QString const& name)
{
    QString out;
    out.reserve(name.size());
    bool upperNext = true;
    for (QChar c : name) {
        bool const blank = c == QLatin1Char(' ') || c == QLatin1Char('_');
        if (blank) {
            if (!out.endsWith(QLatin1Char(' ')))
                out.append(QLatin1Char(' '));
            upperNext = true;
            continue;
        }
        out.append(upperNext ? c.toUpper() : c);
        upperNext = false;
    }
    mName = out;
}

void BrushPreset::ParametersToString(QTextStream& out, BrushParameters const& brush,
                                     StringsParameters const& strings)
{
    // Each pair brings its own leading bar, so the text continues directly after "BRU", as in
    // "|A|1|B|20".
    for (Entry const& e : kEntries)
        out << '|' << e.tag << '|' << entry_number(e, parameter_of(e, brush, strings));
}

// Builds the record from the sets as they stand; the field positions must match the indices in
// Scratch::Read. With a plain colour 10, 20, 30, full opacity and blend mode 0, the part after the
// version is "|C|10|20|30|P|100|S|2|BRU", then the entries and "|END".
void BrushPreset::ToString(BrushParameters const& brush, StringsParameters const& strings,
                           ColorAuc const& basic, Gradient const& gradient, bool usesBasic)
{
    int const opacity =
        opacity_number(dynamic_cast<ParameterFloat const*>(brush.Get(BrushVantuParameterIds::OPACITY)));
    int const blend =
        blend_code(dynamic_cast<ParameterEnum const*>(brush.Get(BrushVantuParameterIds::BLENDING_MODE)));
    QString text;
    QTextStream out(&text);
    out << "V|" << kRecordVersion << (usesBasic ? "|C" : "|G");
    if (usesBasic) {
        out << '|' << basic.r << '|' << basic.g << '|' << basic.b << "|P|" << opacity << "|S";
    } else {
        out << (gradient.mUseTime ? "|1|" : "|0|") << time_text(gradient.mTime);
        for (int i = 0; i < Gradient::NUM_COLORS; ++i)
            out << (gradient.mActive[static_cast<std::size_t>(i)] ? "|T" : "|F");
        for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
            QColor const& c = gradient.mColors[static_cast<std::size_t>(i)];
            out << '|' << c.red() << '|' << c.green() << '|' << c.blue();
        }
        // Three bars leave two empty fields before the opacity; the bar after it and the one
        // before the blend code leave another.
        out << "|||" << opacity << '|';
    }
    out << '|' << blend << "|BRU";
    ParametersToString(out, brush, strings);
    out << "|END";
    out.flush();
    mRecord = text;
}

void BrushPreset::ToString(BrushVantu const& brush, ColorAuc const& basic, Gradient const& gradient,
                           bool usesBasic, ThreadBase* lock)
{
    // The repaint thread writes these sets while it replays a stroke.
    std::unique_ptr<ThreadBase::Locker> locker(lock ? new ThreadBase::Locker(lock) : nullptr);
    // The lock, when one is given, is held until the record is complete, so the values in it
    // belong together.
    ToString(brush.mParameters, brush.mStrings.mParameters, basic, gradient, usesBasic);
}

// All or nothing: a record that cannot be read returns false with the caller's objects untouched.
// The colour, gradient and usesBasic pointers may each be null, and what they would receive is
// skipped.
bool BrushPreset::FromString(BrushParameters& brush, StringsParameters& strings, bool applyBlend,
                             ColorAuc* basic, Gradient* gradient, bool* usesBasic) const
{
    Scratch scratch(brush, strings, basic, gradient);
    if (!scratch.Read(mRecord, applyBlend))
        return false;
    scratch.CommitParameters(brush, strings);
    scratch.CommitColors(basic, gradient, usesBasic);
    return true;
}

bool BrushPreset::FromString(BrushVantu& brush, bool applyBlend, ColorAuc* basic, Gradient* gradient,
                             bool* usesBasic, ThreadBase* lock) const
{
    Scratch scratch(brush.mParameters, brush.mStrings.mParameters, basic, gradient);
    // A refused record returns here, before the repaint thread's lock is taken.
    if (!scratch.Read(mRecord, applyBlend))
        return false;
    {
        // The controls panel's rule for brush writers: the repaint thread reads these sets.
        std::unique_ptr<ThreadBase::Locker> locker(lock ? new ThreadBase::Locker(lock) : nullptr);
        scratch.CommitParameters(brush.mParameters, brush.mStrings.mParameters);
    }
    scratch.CommitColors(basic, gradient, usesBasic);
    return true;
}

bool BrushPreset::Save(QString const& path) const
{
    return SaveAs(path, true);
}

bool BrushPreset::SaveNew(QString const& path) const
{
    return SaveAs(path, false);
}

bool BrushPreset::SaveAs(QString const& path, bool replace) const
{
    std::shared_ptr<PngCommentHandler> const handler = PngCommentHandler::Get();
    // A preset needs both a picture and a record to be saved; without either one no file is
    // started.
    if (!handler || mPreview.isNull() || mRecord.isEmpty())
        return false;
    QByteArray const record = mRecord.toUtf8();
    auto const writer = [this](QFileDevice& device) {
        // The writer has no return value, so throwing is how it reports a failed picture; the
        // catch below turns that into false.
        if (!mPreview.save(&device, "PNG"))
            throw AtomicFileError(AtomicFileError::Stage::Create, "preview not written");
    };
    // The record goes into the written preview before it takes the final name.
    auto const check = [&](QString const& tempPath) {
        QFile file(tempPath);
        // ExistingOnly keeps the open from creating an empty file should the temporary one be
        // gone.
        if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return false;
        DupStream stream(file, "r+b");
        if (!stream.Get())
            return false;
        bool const written =
            handler->WritePngComment(stream.Get(), std::string(record.constData(), record.size()));
        // Buffered data may reach the file only at the close, so a failed close counts as a failed
        // write. It is called before the results are combined, so a failed write still closes the
        // stream.
        bool const closed = stream.Close();
        return written && closed;
    };
    try {
        // Both calls take the same writer and check and differ only in how they treat the final
        // name, which is what separates Save from SaveNew.
        if (replace)
            write_file_atomically(path, writer, check);
        else
            write_new_file_atomically(path, writer, check);
    } catch (std::exception const&) {
        return false;
    }
    return true;
}

bool BrushPreset::Load(QString const& path)
{
    std::shared_ptr<PngCommentHandler> const handler = PngCommentHandler::Get();
    if (!handler)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qint64 const size = file.size();
    // Bounds the memory taken by readAll below and refuses empty files before any parsing.
    if (size <= 0 || size > kMaxFileBytes)
        return false;
    std::string comment;
    {
        DupStream stream(file, "rb");
        if (!stream.Get())
            return false;
        // The result is held until the stream is closed, so both outcomes close it the same way.
        bool const read = handler->ReadPngComment(stream.Get(), &comment);
        stream.Close();
        if (!read)
            return false;
    }
    // The bytes are read as UTF-8, matching what SaveAs writes. The record's syntax is not
    // examined here; FromString does that when the preset is applied.
    mRecord = QString::fromUtf8(comment.data(), static_cast<int>(comment.size()));
    if (mRecord.isEmpty())
        return false;

    // The picture from the bytes already checked, its size before it is decoded.
    file.seek(0);
    // The file position has to return to the start first, as reading the comment may have moved
    // it.
    QByteArray const bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The image library allocates what a PNG chunk claims.
    if (png_chunks_overrun(buffer))
        return false;
    QImageReader reader(&buffer);
    // Comes from the image's header without decoding the pixels, so an oversized picture is
    // refused before its memory is allocated.
    QSize const pictureSize = reader.size();
    if (!pictureSize.isValid() || pictureSize.width() > kMaxPreviewSide ||
        pictureSize.height() > kMaxPreviewSide)
        return false;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return false;
    mPreview = QPixmap::fromImage(image);
    return !mPreview.isNull();
}
