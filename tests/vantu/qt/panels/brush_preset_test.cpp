// The brush preset record: its two worked layouts byte for byte, the reader's table of odd
// and broken records (a failed read changes nothing), write-then-read over random settings,
// and display names.
#include "support/presets/default_brush.h"
#include "vantu/brushes/gradient.h"
#include "vantu/input/corpus_seed.h"
#include "vantu/qt/panels/brush_presets/brush_preset.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using BrushIds = BrushVantuParameterIds::Enum;
using StringsIds = StringsParameterIds::Enum;
using vz_test::DefaultBrush;

// Fields are split by bars. Index 0 is V, 1 the version, 2 the colour form, 3 to 5 red, green and
// blue, 7 the opacity in percent, 9 the blend code and 10 BRU. After that come pairs of a
// one-letter tag and a value, closed by END, which has no value of its own.
char const* const kBasicExample =
    "V|150|C|230|90|20|P|100|S|2|BRU|A|1|B|100|C|10000|D|1|E|20000|F|90000|G|20000|H|"
    "25000|I|90000|J|0|K|2|L|10|M|1|N|1|O|1|END";
// The gradient form keeps the same pairs after BRU, but its head differs: index 3 is the use-time
// switch, 4 the time, 5 to 13 nine active flags, and 14 to 40 nine stops of three channels each.
// Some fields between the last stop and BRU are empty, yet they still count as positions, with
// opacity at 43 and the blend code at 45.
char const* const kGradientExample = "V|150|G|1|3|T|T|T|T|T|T|T|T|T|213|25|32|222|132|21|222|197|26|47|194|"
                                     "57|4|167|225|13|95|216|121|56|170|212|0|"
                                     "126|213|25|32|||100||2|BRU|A|1|B|100|C|10000|D|1|E|20000|F|90000|G|"
                                     "20000|H|25000|I|90000|J|0|K|2|L|10|M|1|N|1|O|"
                                     "1|END";

// The two overloads differ only in the id enum, which picks the parameter set: string ids look in
// the nested mStrings set, brush ids in the brush's own.
ParameterFloat* F(BrushVantu& b, StringsIds id)
{
    return b.mStrings.mParameters.GetFloat(id);
}
ParameterFloat* F(BrushVantu& b, BrushIds id)
{
    return b.mParameters.GetFloat(id);
}

// Positions written as range position × 100000, read back exactly at the value the reader sets.
void set_position(ParameterFloat* p, int figure)
{
    // For figure 25000 this gives min plus a quarter of the range. The formula also holds where
    // the range runs downwards, because max minus min keeps its sign.
    p->SetOutputValue(static_cast<float>(figure) / 100000.0f * (p->GetValueMax() - p->GetValueMin()) +
                      p->GetValueMin());
}

// The brush of the worked examples, set by hand.
void set_example_brush(BrushVantu& b)
{
    // The values set here come out as the tagged entries of both examples: the follow mode as A|1,
    // PART_NUM as B|100, STEP as D|1 and DETAIL as K|2. Changing one of them means changing both
    // example strings.
    b.mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->SetValue(1);
    b.mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)->SetOutputValue(100);
    b.mParameters.GetInt(BrushVantuParameterIds::STEP)->SetOutputValue(1);
    b.mParameters.GetInt(BrushVantuParameterIds::DETAIL)->SetOutputValue(2);
    // Fade and opacity are not written as they stand: fade 1 becomes L|10 and opacity 1 becomes
    // P|100 in the basic form.
    F(b, BrushVantuParameterIds::FADE)->SetOutputValue(1);
    F(b, BrushVantuParameterIds::OPACITY)->SetOutputValue(1);
    // The blend code in the record is not the enum value: mode 0 is written as code 2.
    b.mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->SetValue(0);
    b.mParameters.GetBool(BrushVantuParameterIds::DO_FILL)->SetValue(true);
    b.mParameters.GetBool(BrushVantuParameterIds::USE_SPLINES)->SetValue(true);
    b.mParameters.GetBool(BrushVantuParameterIds::USE_ANTI_ALIASING)->SetValue(true);
    set_position(F(b, StringsParameterIds::NORM_LEN), 10000);
    // 0.8004 itself sits a hair below position 0.2 in single precision and would be written 19999.
    F(b, StringsParameterIds::VEL_INF)->SetOutputValue(0.80039996f);
    set_position(F(b, StringsParameterIds::SLOW_1), 90000);
    set_position(F(b, StringsParameterIds::MASS_1), 20000);
    set_position(F(b, StringsParameterIds::MASS_2), 25000);
    // DIST_Z runs against its figure: 30 is written as 90000, while the top position reads back as
    // 0.
    F(b, StringsParameterIds::DIST_Z)->SetOutputValue(30.0f);
    F(b, StringsParameterIds::RANDD)->SetOutputValue(0.0f);
}

Gradient example_gradient()
{
    Gradient g(QColor(0, 0, 0, 0)); // the default stops are the example's
    // These two give fields 3 and 4 of the gradient example, 1 and 3. The time is written without
    // a fraction.
    g.mUseTime = true;
    g.mTime = 3.0f;
    return g;
}

QString record_of(BrushVantu const& b, ColorAuc const& c, Gradient const& g, bool basic)
{
    // A fresh preset each time, so nothing from an earlier record can reach the text. The last
    // argument chooses the form: true writes the single colour, false the gradient.
    BrushPreset p;
    p.ToString(b, c, g, basic);
    return p.GetRecord();
}

TEST(BrushPresetRecord, WorkedExamplesAreWrittenFromTheBrushByteForByte)
{
    DefaultBrush d;
    set_example_brush(d.brush);
    ColorAuc const colour{230, 90, 20, 255};
    EXPECT_EQ(record_of(d.brush, colour, example_gradient(), true).toStdString(), kBasicExample);
    // Brush, colour and gradient are the same as for the basic record; only the form flag differs,
    // so the two strings show what that flag alone changes.
    QString const gradientRecord = record_of(d.brush, colour, example_gradient(), false);
    EXPECT_EQ(gradientRecord.toStdString(), kGradientExample);
    EXPECT_EQ(gradientRecord.toUtf8().size(), 226);
}

TEST(BrushPresetRecord, WorkedExamplesReadIntoABrushAndWrittenAgainAreUnchanged)
{
    for (char const* example : {kBasicExample, kGradientExample}) {
        SCOPED_TRACE(example);
        DefaultBrush d;
        BrushPreset p;
        p.SetRecord(example);
        // Colour and gradient start with values that differ from the examples, so the text written
        // afterwards can match only if the read filled in the form's own part.
        ColorAuc colour{1, 2, 3, 4};
        Gradient gradient(QColor(10, 200, 30));
        gradient.mTime = 7.0f;
        bool basic = false;
        ASSERT_TRUE(p.FromString(d.brush, true, &colour, &gradient, &basic));
        // This compares pointers, not text. It works because the loop copies the very pointers
        // held by the constants.
        EXPECT_EQ(basic, example == kBasicExample);
        // Whichever form was read is the one written again, so the flag from FromString goes
        // straight back into ToString.
        EXPECT_EQ(record_of(d.brush, colour, gradient, basic).toStdString(), example);
        write_corpus_seed("fuzz_brush_preset_record", basic ? "example_basic" : "example_gradient", example);
    }
}

// One row of the reader table: the record, whether the blend code is asked for, the outcome and
// what the brush, colour and gradient hold afterwards.
struct ReadCase
{
    // Labels the row in failure messages and also names the corpus seed written from its record.
    char const* name;
    QString record;
    bool applyBlend;
    bool ok;
    // Called only for rows whose read should succeed, so failing rows can pass nullptr, while a
    // row with ok set must supply a function.
    std::function<void(BrushVantu&, ColorAuc const&, Gradient const&, bool basic)> check;
};

QString basic_with(QString const& entries, QString const& colour = "1|2|3", QString const& opacity = "50",
                   QString const& blend = "1")
{
    // Entries are joined straight onto BRU, so they must begin with a bar: "|K|3" gives
    // V|150|C|1|2|3|P|50|S|1|BRU|K|3.
    return "V|150|C|" + colour + "|P|" + opacity + "|S|" + blend + "|BRU" + entries;
}

// The gradient example with field i replaced.
QString gradient_with(int i, QString const& value)
{
    // Empty parts must be kept: the example has empty fields before BRU, and dropping them would
    // shift the later positions and lose them from the joined record. Index 2 is the form letter,
    // 4 the time and 14 the red of the first stop.
    QStringList f = QString(kGradientExample).split('|', Qt::KeepEmptyParts);
    f[i] = value;
    return f.join('|');
}

float vmin(ParameterFloat* p)
{
    return p->GetValueMin();
}
float vmax(ParameterFloat* p)
{
    return p->GetValueMax();
}

std::vector<ReadCase> read_cases()
{
    // These small getters are copied into the checks that use them, since the checks run after
    // this function has returned and its locals are gone.
    auto const mode = [](BrushVantu& b) {
        return b.mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->GetValue();
    };
    auto const blendMode = [](BrushVantu& b) {
        return b.mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->GetValue();
    };
    auto const fade = [](BrushVantu& b) {
        return b.mParameters.GetFloat(BrushVantuParameterIds::FADE)->GetValue();
    };
    // Fade codes run backwards: code 10 gives fade 1 and code 1 gives fade 10. Code 0 and the
    // out-of-range 12 both give fade 0. The inner lambda copies the expected value because it
    // outlives this call.
    auto const fadeCase = [&](char const* name, char const* code, float expected) {
        return ReadCase{
            name, basic_with(QString("|L|") + code), false, true,
            [=](BrushVantu& b, ColorAuc const&, Gradient const&, bool) { EXPECT_EQ(fade(b), expected); }};
    };
    // Some rows pin how odd values are taken. Red 300 wraps to 44 (300 - 256) in the basic form
    // but stops at 255 in the gradient form. Blend code 7 gives mode 0, while a word counts as 0
    // and gives mode 2. With the blend not asked for, the preset mode 3 stays. A time of 2.5 is no
    // whole number and reads as 0. Version 151 is refused although 150 and 2000 are read.
    return {
        {"version_151", "V|151|C|1|2|3|P|50|S|1|BRU", true, false, nullptr},
        {"version_2000", "V|2000|C|1|2|3|P|50|S|1|BRU|K|3", true, true,
         [](BrushVantu& b, ColorAuc const& c, Gradient const&, bool basic) {
             EXPECT_TRUE(basic);
             EXPECT_EQ(c.g, 2);
             EXPECT_EQ(b.mParameters.GetInt(BrushVantuParameterIds::DETAIL)->GetValue(), 3);
         }},
        {"version_word", "V|x|C|1|2|3|P|50|S|1|BRU", true, false, nullptr},
        {"empty", "", true, false, nullptr},
        {"one_field", "V", true, false, nullptr},
        {"lower_case_c_is_a_gradient", gradient_with(2, "c"), true, true,
         [](BrushVantu&, ColorAuc const&, Gradient const& g, bool basic) {
             // The form letter is case-sensitive: a small c is not the basic form, and the rest is
             // read by gradient positions.
             EXPECT_FALSE(basic);
             // Stop 4 starts at field 14 + 4 × 3 = 26, which holds 4, 167, 225.
             EXPECT_EQ(g.mColors[4], QColor(4, 167, 225));
         }},
        {"basic_cut_after_blue", "V|150|C|230|90|20", true, false, nullptr},
        {"gradient_cut_in_stops", QString(kGradientExample).left(60), true, false, nullptr},
        {"unknown_tag_after_an_entry", basic_with("|A|2|Z|5"), true, false, nullptr},
        {"no_entries_other_first_field", "X|150|C|9|8|7|P|100|S|0|BRU", true, true,
         [=](BrushVantu& b, ColorAuc const& c, Gradient const&, bool) {
             // The first field is X here and the read still succeeds, so its text is not checked.
             // The record has no alpha; the reader sets it to 255, replacing the 14 the colour
             // started with.
             EXPECT_EQ(c, (ColorAuc{9, 8, 7, 255}));
             EXPECT_EQ(F(b, BrushVantuParameterIds::OPACITY)->GetValue(), 1.0f);
             EXPECT_EQ(blendMode(b), 2);
             EXPECT_FALSE(b.mParameters.GetBool(BrushVantuParameterIds::USE_ANTI_ALIASING)->GetValue());
         }},
        {"entry_after_end", basic_with("|K|2|END|K|4"), true, true,
         [](BrushVantu& b, ColorAuc const&, Gradient const&, bool) {
             // END does not stop the reader and takes no value with it, so the K after it is still
             // paired with 4, and the later of two equal tags wins.
             EXPECT_EQ(b.mParameters.GetInt(BrushVantuParameterIds::DETAIL)->GetValue(), 4);
         }},
        {"last_tag_without_value", basic_with("|K|3|B"), true, true,
         [](BrushVantu& b, ColorAuc const&, Gradient const&, bool) {
             // A tag at the very end with no value is ignored rather than failing the read, and
             // the entries before it still count.
             EXPECT_EQ(b.mParameters.GetInt(BrushVantuParameterIds::DETAIL)->GetValue(), 3);
         }},
        {"position_150000_and_minus_5", basic_with("|C|150000|I|150000|G|-5"), true, true,
         [](BrushVantu& b, ColorAuc const&, Gradient const&, bool) {
             // Positions above 100000 are held at the top of the range and a negative one lands on
             // min. For DIST_Z the top of the range is 0, since its scale runs downwards.
             EXPECT_EQ(F(b, StringsParameterIds::NORM_LEN)->GetValue(),
                       vmax(F(b, StringsParameterIds::NORM_LEN)));
             EXPECT_EQ(F(b, StringsParameterIds::DIST_Z)->GetValue(), 0.0f);
             EXPECT_EQ(F(b, StringsParameterIds::MASS_1)->GetValue(),
                       vmin(F(b, StringsParameterIds::MASS_1)));
         }},
        fadeCase("fade_0", "0", 0.0f),
        fadeCase("fade_10", "10", 1.0f),
        fadeCase("fade_1", "1", 10.0f),
        fadeCase("fade_12", "12", 0.0f),
        {"blend_7_applied", basic_with("", "1|2|3", "50", "7"), true, true,
         [=](BrushVantu& b, ColorAuc const&, Gradient const&, bool) { EXPECT_EQ(blendMode(b), 0); }},
        {"blend_word_applied", basic_with("", "1|2|3", "50", "x"), true, true,
         [=](BrushVantu& b, ColorAuc const&, Gradient const&, bool) { EXPECT_EQ(blendMode(b), 2); }},
        {"blend_not_asked", basic_with("", "1|2|3", "50", "0"), false, true,
         [=](BrushVantu& b, ColorAuc const&, Gradient const&, bool) { EXPECT_EQ(blendMode(b), 3); }},
        {"red_300_basic", basic_with("", "300|2|3"), true, true,
         [](BrushVantu&, ColorAuc const& c, Gradient const&, bool) { EXPECT_EQ(c.r, 44); }},
        {"red_300_gradient", gradient_with(14, "300"), true, true,
         [](BrushVantu&, ColorAuc const&, Gradient const& g, bool) { EXPECT_EQ(g.mColors[0].red(), 255); }},
        {"follow_3_and_switch_2_and_word", basic_with("|A|3|M|2|N|on"), true, true,
         [=](BrushVantu& b, ColorAuc const&, Gradient const&, bool) {
             // Follow mode 3 is out of range and falls back to 0. For switches any number other
             // than 0 here means on, as 2 shows, while a word reads as 0 and so means off.
             EXPECT_EQ(mode(b), 0);
             EXPECT_TRUE(b.mParameters.GetBool(BrushVantuParameterIds::DO_FILL)->GetValue());
             EXPECT_FALSE(b.mParameters.GetBool(BrushVantuParameterIds::USE_SPLINES)->GetValue());
         }},
        {"opacity_0_and_100", basic_with("", "1|2|3", "0"), true, true,
         [](BrushVantu& b, ColorAuc const&, Gradient const&, bool) {
             EXPECT_EQ(F(b, BrushVantuParameterIds::OPACITY)->GetValue(), 0.0f);
         }},
        {"gradient_time_with_fraction", gradient_with(4, "2.5"), true, true,
         [](BrushVantu&, ColorAuc const&, Gradient const& g, bool) { EXPECT_EQ(g.mTime, 0.0f); }},
    };
}

TEST(BrushPresetRecord, ReaderTable)
{
    for (ReadCase const& c : read_cases()) {
        SCOPED_TRACE(c.name);
        DefaultBrush d;
        // Away from every value the table expects, so that a change shows.
        d.brush.mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->SetValue(3);
        F(d.brush, BrushVantuParameterIds::OPACITY)->SetOutputValue(0.5f);
        ColorAuc colour{11, 12, 13, 14};
        Gradient gradient(QColor(40, 50, 60));
        bool basic = false;
        // The snapshot is taken after the starting values are set and before the read, so a
        // failing row can be held against exactly what the reader was given.
        auto const before = vz_test::brush_state(d.brush, colour, gradient);
        BrushPreset p;
        p.SetRecord(c.record);
        // A wrong outcome ends the whole test here, because the checks below make sense only once
        // the read has gone as the row says.
        ASSERT_EQ(p.FromString(d.brush, c.applyBlend, &colour, &gradient, &basic), c.ok);
        if (c.ok)
            c.check(d.brush, colour, gradient, basic);
        else
            EXPECT_EQ(vz_test::brush_state(d.brush, colour, gradient), before)
                << "a failed read changed something";
        write_corpus_seed("fuzz_brush_preset_record", c.name, c.record.toUtf8());
    }
}

// Digits beyond 32 bits are no number: the field reads as 0 wherever it stands.
TEST(BrushPresetRecord, OverlongNumbersReadAsZeroInEveryField)
{
    QStringList const base = QString(kBasicExample).split('|', Qt::KeepEmptyParts);
    QStringList const gradientBase = QString(kGradientExample).split('|', Qt::KeepEmptyParts);
    // Each read has a brush and palette of its own; the view (two screen-sized buffers, which
    // cost most of this test under a sanitizer) is the brush's only for its canvas size.
    DefaultBrush view;
    for (QStringList const& fields : {base, gradientBase}) {
        // Starts after the version and the form letter: a version of 0 would make the read itself
        // fail, and the test is about values within an accepted record.
        for (int i = 3; i < fields.size(); ++i) {
            bool ok = false;
            // Parsing serves only to find the numeric fields; tags, T flags and empty fields are
            // skipped.
            fields[i].toUInt(&ok);
            if (!ok)
                continue;
            SCOPED_TRACE(fields.join('|').toStdString() + " field " + std::to_string(i));
            auto const readWith = [&](QString const& value) {
                QStringList f = fields;
                f[i] = value;
                // The brush is given pointers to the mouse and palette, so they are declared first
                // and destroyed after it. Fresh objects for each read make the three states
                // comparable, with nothing left over from the previous value.
                Mouse mouse;
                Palette palette;
                BrushVantu brush(&mouse, &view.viewport, &palette, nullptr);
                ColorAuc colour{0, 0, 0, 0};
                Gradient gradient(QColor(0, 0, 0, 0));
                bool basic = false;
                BrushPreset p;
                p.SetRecord(f.join('|'));
                // EXPECT rather than ASSERT, because the fatal form needs a function returning
                // void and this lambda returns the state.
                EXPECT_TRUE(p.FromString(brush, true, &colour, &gradient, &basic));
                return vz_test::brush_state(brush, colour, gradient);
            };
            // Reading 0 gives the reference state. 4294967296 is 2 to the 32nd, the first value
            // too large for 32 bits, but it would also give 0 by plain wrapping. 99999999999 would
            // wrap to 1215752191, so it tells a rejected number from a wrapped one.
            auto const zero = readWith("0");
            EXPECT_EQ(readWith("99999999999"), zero);
            EXPECT_EQ(readWith("4294967296"), zero);
        }
    }
}

TEST(BrushPresetRecord, WriteThenReadKeepsEverySettingWithinItsStep)
{
    // A fixed seed repeats the same generator sequence on each run, so a failing round can be
    // reached again.
    std::mt19937 random(24);
    // Every setting compared below is set anew each round, so one pair of brushes serves.
    DefaultBrush source;
    DefaultBrush target;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        BrushVantu& s = source.brush;
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // Set apart from the loop below, which touches only float and int parameters. Three modes
        // against two alternating record forms meet in each pairing within six rounds.
        s.mStrings.mParameters.GetEnum(StringsParameterIds::MOUSE_FOLLOW_MODE)->SetValue(round % 3);
        for (auto const& e : s.mStrings.mParameters) {
            if (auto* f = dynamic_cast<ParameterFloat*>(e.second))
                f->SetOutputValue(f->GetValueMin() + unit(random) * (f->GetValueMax() - f->GetValueMin()));
            if (auto* i = dynamic_cast<ParameterInt*>(e.second))
                i->SetOutputValue(
                    std::floor(i->GetValueMin() + unit(random) * (i->GetValueMax() - i->GetValueMin())));
        }
        for (BrushIds id : {BrushVantuParameterIds::STEP, BrushVantuParameterIds::DETAIL}) {
            ParameterInt* p = s.mParameters.GetInt(id);
            // The extra 1 lets the top value come up as often as the others: with a range of 1 to
            // 4, a draw of 0.9 gives floor(1 + 3.6) = 4.
            p->SetOutputValue(
                std::floor(p->GetValueMin() + unit(random) * (p->GetValueMax() - p->GetValueMin() + 1)));
        }
        for (BrushIds id : {BrushVantuParameterIds::DO_FILL, BrushVantuParameterIds::USE_SPLINES,
                            BrushVantuParameterIds::USE_ANTI_ALIASING})
            s.mParameters.GetBool(id)->SetValue(random() % 2 == 0);
        F(s, BrushVantuParameterIds::OPACITY)->SetOutputValue(unit(random));
        F(s, BrushVantuParameterIds::FADE)->SetOutputValue(unit(random) * 10.0f);
        s.mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)->SetValue(round % 4);
        // Alpha must be 255, since the record carries only three channels and the reader fills in
        // 255; another value would fail the colour comparison below.
        ColorAuc const colour{static_cast<unsigned char>(random()), static_cast<unsigned char>(random()),
                              static_cast<unsigned char>(random()), 255};
        Gradient gradient(QColor(0, 0, 0, 0));
        for (int i = 0; i < Gradient::NUM_COLORS; ++i) {
            gradient.SetColor(i, QColor(random() % 256, random() % 256, random() % 256));
            gradient.SetColorActive(i, random() % 2 == 0);
        }
        gradient.mUseTime = random() % 2 == 0;
        // Whole seconds only, because a time with a fraction would not survive: it reads back as
        // 0.
        gradient.mTime = static_cast<float>(random() % 20);
        bool const usesBasic = round % 2 == 0;

        BrushPreset p;
        p.ToString(s, colour, gradient, usesBasic);
        BrushVantu& t = target.brush;
        ColorAuc readColour{0, 0, 0, 0};
        Gradient readGradient(QColor(0, 0, 0, 0));
        // Starts as the opposite of the expected flag, so a reader that left it alone would be
        // noticed.
        bool readBasic = !usesBasic;
        ASSERT_TRUE(p.FromString(t, true, &readColour, &readGradient, &readBasic))
            << p.GetRecord().toStdString();

        EXPECT_EQ(readBasic, usesBasic);
        // Each form carries only its own half, so the other one is not compared.
        if (usesBasic) {
            EXPECT_EQ(readColour, colour);
        } else {
            EXPECT_EQ(readGradient.mColors, gradient.mColors);
            EXPECT_EQ(readGradient.mActive, gradient.mActive);
            EXPECT_EQ(readGradient.mUseTime, gradient.mUseTime);
            EXPECT_EQ(readGradient.mTime, gradient.mTime);
        }
        for (auto const& e : s.mStrings.mParameters) {
            // Looked up by id in the target, so the comparison does not lean on both sets being
            // walked in the same order.
            Parameter* r = t.mStrings.mParameters.Get(static_cast<StringsIds>(e.first));
            if (auto* f = dynamic_cast<ParameterFloat*>(e.second)) {
                auto* rf = dynamic_cast<ParameterFloat*>(r);
                float const range = f->GetValueMax() - f->GetValueMin();
                // Toward min: the distance from min shrinks by less than one step.
                float const moved = (f->GetValue() - rf->GetValue()) / range;
                EXPECT_GE(moved, -1e-6f) << e.second->GetName();
                EXPECT_LT(moved, 1.0f / 100000.0f + 1e-6f) << e.second->GetName();
            } else {
                // The remaining kinds, such as whole numbers and the follow mode, lose nothing in
                // the record and must match exactly.
                EXPECT_TRUE(e.second->HasSameValueAs(r)) << e.second->GetName();
            }
        }
        for (BrushIds id : {BrushVantuParameterIds::STEP, BrushVantuParameterIds::DETAIL,
                            BrushVantuParameterIds::DO_FILL, BrushVantuParameterIds::USE_SPLINES,
                            BrushVantuParameterIds::USE_ANTI_ALIASING, BrushVantuParameterIds::BLENDING_MODE})
            EXPECT_TRUE(s.mParameters.Get(id)->HasSameValueAs(t.mParameters.Get(id)))
                << s.mParameters.Get(id)->GetName();
        float const opacity = F(s, BrushVantuParameterIds::OPACITY)->GetValue();
        float const readOpacity = F(t, BrushVantuParameterIds::OPACITY)->GetValue();
        // Opacity is stored far more coarsely than positions, so it may drop by up to 1/99, but it
        // must not come back higher than it was.
        EXPECT_GE(opacity - readOpacity, -1e-6f);
        EXPECT_LT(opacity - readOpacity, 1.0f / 99.0f);
        float const fade = F(s, BrushVantuParameterIds::FADE)->GetValue();
        // The fade codes hold whole steps only: 3.7 comes back as 3, and anything below 1 comes
        // back as 0.
        EXPECT_EQ(F(t, BrushVantuParameterIds::FADE)->GetValue(), fade < 1.0f ? 0.0f : std::floor(fade));
        // Even rounds write the basic form and odd ones the gradient form, so the first two rounds
        // yield one seed of each.
        if (round == 0)
            write_corpus_seed("fuzz_brush_preset_record", "random_basic", p.GetRecord().toUtf8());
        if (round == 1)
            write_corpus_seed("fuzz_brush_preset_record", "random_gradient", p.GetRecord().toUtf8());
    }
}

TEST(BrushPresetName, DisplayForm)
{
    struct Case
    {
        char const* in;
        char const* out;
    };
    // Runs of spaces and underscores, mixed or not, shrink to one space, and the letter after it
    // becomes a capital. Runs at the ends shrink too but are not trimmed, so "__a" becomes " A". A
    // dot does not start a new word, which is why "a.b" gives "A.b".
    for (Case const& c : std::vector<Case>{{"", ""},
                                           {"__a", " A"},
                                           {"my_fire", "My Fire"},
                                           {"soft   glow", "Soft Glow"},
                                           {"  lead and trail __", " Lead And Trail "},
                                           {"a.b", "A.b"},
                                           {"x_ _y", "X Y"}}) {
        BrushPreset p;
        p.SetName(QString::fromUtf8(c.in));
        EXPECT_EQ(p.GetName(), QString::fromUtf8(c.out)) << c.in;
    }
}

} // namespace
