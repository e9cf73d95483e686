// Opening crafted archives: each case's exact result, message or artwork.
#include "files_test_support.h"
#include "support/test_env.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/artwork_format.h"
#include "vantu/image/image.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// Wraps the layers markup in a whole artwork.xml. Both arguments go in verbatim, so a case can
// pass unknown tags, odd attribute values or a canvas without a height. The default 40 x 30 canvas
// ties in with the red and green pictures and with the 40 * 30 * 4 byte comparisons further down;
// change one and the others have to follow.
QByteArray Xml(QString const& layers,
               QString const& canvas = "<canvas width='40' height='30' safe_boundary='2'/>")
{
    return ("<?xml version='1.0' encoding='UTF-8'?>\n<vantu_painter_artwork version='320'>" + canvas +
            "<layers>" + layers + "</layers></vantu_painter_artwork>\n")
        .toUtf8();
}

// A path element whose parts a case may replace ("" leaves a part out).
struct PathXml
{
    // A single point, so the reader's handling of the rest of the string shows: x[0] must come
    // back as 1.5 and x[1] as 0.
    QString string = "<first_frame_string><p x='1.5' y='2' vx='0' vy='0' m='3'/></first_frame_string>";
    // Both positions truncate to the whole point (3, 2): 3.2 and 3.7 to 3, 2.9 and 2.2 to 2. A
    // reader that cut coordinates to integers would lose the fractions and also see no movement,
    // so these numbers catch either mistake.
    QString mouse = "<first_frame_mouse moved='1' button_pressed='1'><pos x='3.2' y='2.9'/>"
                    "<pos_prev x='3.7' y='2.2'/><pos_press x='1' y='1'/><pos_release x='0' y='0'/>"
                    "</first_frame_mouse>";
    // 4294967295 is the largest unsigned 32-bit value and does not fit a signed int, so it comes
    // back intact only if the seed is parsed as unsigned or wider.
    QString seed = "<string_seed>4294967295</string_seed>";
    QString points = "<points><p x='1' y='2' pressure='0.5' type='1' is_snap='0' is_helper='0' mbut='1'/>"
                     "<p x='5' y='6' pressure='0.5' type='1' is_snap='0' is_helper='0' mbut='0'/></points>";
    QString palette = "<palette type='color'><color val='#102030'/></palette>";
    QString brush = "<brush><param name='BrushVantuParameterIds::FADE' value='2.5'/></brush>";
    QString strings = "<strings><param name='StringsParameterIds::PART_NUM' value='120'/></strings>";

    // Puts the parts together in a fixed order, with brush, strings and palette nested in
    // paint_params. An emptied member drops its element altogether, which is a different case from
    // an element that is present but empty: a missing strings block is refused, while '<brush/>'
    // opens.
    QString Layer() const
    {
        return "<layer type='VECTOR'><path viewport_scale='2'>" + string + mouse + seed + points +
               "<paint_params>" + brush + strings + palette + "</paint_params></path></layer>";
    }
};

// Starts from a path that opens as it stands and lets the case alter only the parts it is about,
// so a refusal can be put down to that change. The callback gets the parts by reference before
// they are joined.
QString PathLayer(std::function<void(PathXml&)> const& change)
{
    PathXml path;
    change(path);
    return path.Layer();
}

// One row of the table: the entries of the archive, and either the message that must come back or
// the check to run on the opened artwork. The entries' order matters, because several cases hold
// two entries for the same thing and expect the later one to count.
struct Case
{
    char const* name;
    std::vector<Entry> entries;
    // Empty: opens; otherwise the start of the refusal or of the exception's message.
    std::string failure;
    // Called only when failure is empty, and it must be set then, since calling an empty
    // std::function throws std::bad_function_call. Refused cases can leave it out.
    std::function<void(CoreStrokeFixture&)> check = {};
};

// The cast gives null for a layer of another kind, and the callers use the result unchecked, so
// the position has to hold a bitmap layer. Positions follow the order of the elements in the
// description, counting from 0.
LayerBitmap* Bitmap(CoreStrokeFixture& f, int position)
{
    return dynamic_cast<LayerBitmap*>(f.GetLayerManager().GetLayerAt(position));
}

// Requires an editable layer at the position, as both the cast and the path are dereferenced
// unchecked. The reference is into the fixture's layer, so it must not be used once the fixture is
// gone.
EditorPath& Stroke(CoreStrokeFixture& f, int position)
{
    return *dynamic_cast<LayerEditable*>(f.GetLayerManager().GetLayerAt(position))->mpPath;
}

// Points at the first pixel of the layer; indexes 0 to 3 are its red, green, blue and alpha bytes.
// A picture of one flat colour can therefore be recognised from a single pixel.
unsigned char const* Pixel(CoreStrokeFixture& f, int position)
{
    return reinterpret_cast<unsigned char const*>(Bitmap(f, position)->GetImage()->GetPixels());
}

// Builds the table anew on a call. A case's place in it numbers its files, the first being case1,
// so a row inserted in the middle renames the files of the rows after it.
std::vector<Case> Cases()
{
    QString const three = "<layer type='bitmap'/><layer type='bitmap'/><layer type='bitmap'/>";
    // Previews of 50 x 35 whose header chunk's checksum is wrong, or followed by a chunk that
    // claims 2 GB and holds 16 bytes.
    QByteArray damagedHeader = Png(50, 35);
    // Byte 29 is the first of the header chunk's checksum: 8 bytes of signature, 4 of length, 4 of
    // type and 13 of header data come before it. XOR with a non-zero value is sure to change the
    // byte, and the width and height themselves stay readable.
    damagedHeader[29] = char(damagedHeader[29] ^ 0x55);
    // Offset 33 is where the header chunk ends: 29 bytes up to its checksum and 4 for the
    // checksum. The inserted length 0x7fffffff is 2147483647, the largest a PNG chunk may state.
    QByteArray const claiming =
        Png(50, 35).insert(33, QByteArray("\x7f\xff\xff\xffzTXt", 8) + QByteArray(16, 'x'));
    // Two colours, so that a layer's first pixel tells which of several matching entries filled
    // it.
    QByteArray const red = Png(40, 30, qRgba(255, 0, 0, 255));
    QByteArray const green = Png(40, 30, qRgba(0, 255, 0, 255));
    return {
        {"type names ignore case, blend names do not",
         {{"artwork.xml", Xml("<layer type='Vector'/><layer type='BITMAP' blending_mode='normal'/>"
                              "<layer type='bitmap' blending_mode='Multiply'/>"
                              "<layer type='bitmap' blending_mode='MULTIPLY'/><layer type='raster'/>")}},
         "",
         [](CoreStrokeFixture& f) {
             // Five elements but four layers: the one of type 'raster' is passed over and does not
             // fail the file.
             ASSERT_EQ(4, f.GetLayerManager().GetLayerCount());
             EXPECT_EQ(1, f.GetLayerManager().GetLayerAt(0)->GetType());
             EXPECT_EQ(ColorMixMode::NORMAL, Bitmap(f, 1)->mBlendMode);
             // 'Multiply' is not matched to MULTIPLY, as only the capitals are, and the unmatched
             // name falls back to NORMAL while the layer is kept.
             EXPECT_EQ(ColorMixMode::NORMAL, Bitmap(f, 2)->mBlendMode);
             EXPECT_EQ(ColorMixMode::MULTIPLY, Bitmap(f, 3)->mBlendMode);
         }},
        {"defaults, clamping and non-finite opacity",
         {{"artwork.xml", Xml("<item type='bitmap'/><foo type='bitmap' opacity='1.7' visibility='F'/>"
                              "<layer type='bitmap' opacity='nan'/><layer type='bitmap' opacity='0.25'/>")}},
         "",
         [](CoreStrokeFixture& f) {
             // The elements named item and foo count as layers too: the type attribute decides,
             // not the tag.
             ASSERT_EQ(4, f.GetLayerManager().GetLayerCount());
             EXPECT_EQ(1.0f, Bitmap(f, 0)->mOpacity);
             EXPECT_TRUE(Bitmap(f, 0)->mVisible);
             EXPECT_EQ(1.0f, Bitmap(f, 1)->mOpacity);
             EXPECT_FALSE(Bitmap(f, 1)->mVisible);
             // An opacity of 'nan' gives the default 1. A plain clamp could let it through,
             // because comparisons with NaN are false.
             EXPECT_EQ(1.0f, Bitmap(f, 2)->mOpacity);
             EXPECT_EQ(0.25f, Bitmap(f, 3)->mOpacity);
         }},
        {"pictures are found by the number in their names",
         {{"artwork.xml", Xml(three)},
          {"layer7.png", red},
          {"mylayer1_old.png", red},
          {"Layer2.png", red},
          {"layer4294967296.png", red},
          {"layer0.png", red},
          {"copy_of_layer0.png", green}},
         "",
         [](CoreStrokeFixture& f) {
             // Both layer0.png and copy_of_layer0.png carry the number 0. Green is 255 and red 0
             // here, so the second one replaced the first.
             EXPECT_EQ(255, Pixel(f, 0)[1]); // the later entry wins
             EXPECT_EQ(0, Pixel(f, 0)[0]);
             // Filled from mylayer1_old.png, so text before 'layer' and after the digits does not
             // hinder the match.
             EXPECT_EQ(255, Pixel(f, 1)[0]);
             // Layer 2 stays transparent because Layer2.png has a capital L and the match is
             // case-sensitive. layer7.png has no layer to go to, and 4294967296 is 2^32, which 32
             // bits would wrap to 0; neither keeps the file from opening.
             EXPECT_EQ(0, Pixel(f, 2)[3]);
         }},
        {"resolution of the last picture",
         {{"artwork.xml", Xml(three)},
          {"layer0.png", Png(40, 30, 0, 2834)},
          {"layer2.png", Png(40, 30, 0, 11811)}},
         "",
         [](CoreStrokeFixture& f) { EXPECT_EQ(300.0f, f.GetCore().Painter().GetCanvas()->mResolution); }},
        // Files written before the resolution was rounded to nearest hold 2834 for 72 dpi.
        {"resolution of an older file",
         {{"artwork.xml", Xml(three)}, {"layer0.png", Png(40, 30, 0, 2834)}},
         "",
         [](CoreStrokeFixture& f) { EXPECT_EQ(72.0f, f.GetCore().Painter().GetCanvas()->mResolution); }},
        {"the preview's size wins",
         {{"artwork.xml", Xml(three)}, {"canvas.png", Png(50, 35)}},
         "",
         [](CoreStrokeFixture& f) {
             // The element says 40 x 30 and the preview is 50 x 35; the preview decides. The safe
             // boundary still comes from the element, so the two sources are combined and neither
             // is dropped as a whole.
             EXPECT_EQ(50, f.GetCore().Painter().GetCanvas()->GetWidth());
             EXPECT_EQ(35, f.GetCore().Painter().GetCanvas()->GetHeight());
             EXPECT_EQ(2, f.GetCore().Painter().GetCanvas()->mSafeBoundary);
         }},
        {"an undecodable preview keeps the element's size",
         {{"artwork.xml", Xml(three)}, {"canvas.png", "not a picture"}},
         "",
         [](CoreStrokeFixture& f) { EXPECT_EQ(40, f.GetCore().Painter().GetCanvas()->GetWidth()); }},
        {"a preview whose header is damaged keeps the element's size",
         {{"artwork.xml", Xml(three)}, {"canvas.png", damagedHeader}},
         "",
         [](CoreStrokeFixture& f) { EXPECT_EQ(40, f.GetCore().Painter().GetCanvas()->GetWidth()); }},
        {"a preview whose chunk claims more than it holds keeps the element's size",
         {{"artwork.xml", Xml(three)}, {"canvas.png", claiming}},
         "",
         [](CoreStrokeFixture& f) { EXPECT_EQ(40, f.GetCore().Painter().GetCanvas()->GetWidth()); }},
        {"the last description wins",
         {{"artwork.xml", Xml(three)}, {"artwork.xml", Xml("<layer type='vector'/>")}},
         "",
         [](CoreStrokeFixture& f) { EXPECT_EQ(1, f.GetLayerManager().GetLayerCount()); }},
        {"a canvas without height",
         {{"artwork.xml", Xml(three, "<canvas width='40'/>")}, {"canvas.png", Png(40, 30)}},
         "The canvas size is missing."},
        {"a canvas of width 0",
         {{"artwork.xml", Xml(three, "<canvas width='0' height='30'/>")}},
         "The canvas size 0 x 30"},
        {"no layers element",
         {{"artwork.xml", "<?xml version='1.0'?><a><canvas width='4' height='4'/></a>"}},
         "The layer list is missing."},
        {"not well-formed",
         {{"artwork.xml", "<a><canvas width='4' height='4'/><layers></a>"}},
         "The artwork description is not well-formed"},
        {"no description", {{"canvas.png", Png(40, 30)}}, "The artwork description is missing."},
        {"an undecodable layer picture",
         {{"artwork.xml", Xml(three)}, {"layer1.png", "\x89PNG broken"}},
         "The layer picture 'layer1.png' has no supported size."},
        {"a stroke without a path",
         {{"artwork.xml", Xml("<layer type='vector'/>")}},
         "",
         [](CoreStrokeFixture& f) {
             // The layer is created with a path and box editors even though the description has
             // none, so code that works on the layer finds an empty stroke at scale 1 and not null
             // pointers.
             auto* layer = dynamic_cast<LayerEditable*>(f.GetLayerManager().GetLayerAt(0));
             EXPECT_TRUE(layer->mpPath->mPoints.empty());
             EXPECT_EQ(1.0f, layer->mpStrokeBoxEditor->mScaleX);
             EXPECT_EQ(1.0f, layer->mpStringBoxEditor->mSurfaceScale);
         }},
        {"a stroke as written",
         {{"artwork.xml", Xml(PathLayer([](PathXml&) {}))}},
         "",
         [](CoreStrokeFixture& f) {
             EditorPath& path = Stroke(f, 0);
             Mouse const& mouse = *path.mpFirstFrameMouse;
             // Fractions stay; moved follows from the two positions.
             EXPECT_EQ(3.7f, mouse.pos_prev.x);
             EXPECT_EQ(2.9f, mouse.pos.y);
             EXPECT_TRUE(mouse.moved);
             EXPECT_EQ(4294967295u, path.mStringSeed);
             EXPECT_EQ(2.0f, path.mViewportScale);
             // The file holds one point of the string; x[1] shows that the points it leaves out
             // are 0.
             EXPECT_EQ(1.5f, path.mpFirstFrameString->x[0]);
             EXPECT_EQ(0.0f, path.mpFirstFrameString->x[1]);
             // The description stores points but no curve, so a curve that is not empty must have
             // been computed from the two points during the open.
             ASSERT_EQ(2u, path.mPoints.size());
             EXPECT_FALSE(path.mCurve.empty());
             EXPECT_EQ(QColor(0x10, 0x20, 0x30), path.mPaintParams.mBasicColor);
             EXPECT_FALSE(path.mPaintParams.mUseGradient);
             EXPECT_EQ(2.5f,
                       path.mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::FADE)->GetValue());
             EXPECT_EQ(
                 120, path.mPaintParams.mStringsParameters.GetInt(StringsParameterIds::PART_NUM)->GetValue());
         }},
        {"moved is derived, a bare point takes the defaults",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               // The attribute says moved, but both positions are (4, 4), so the flag has to come
               // back false. button_pressed is left out on purpose, to show that its default is 1.
               // The press position is not finite, and the release x of 2e6 lies past the cap:
               // such coordinates become 0 and are not pulled back to the limit, while the valid y
               // of -1 beside it is kept.
               p.mouse = "<first_frame_mouse moved='1'><pos x='4' y='4'/><pos_prev x='4' y='4'/>"
                         "<pos_press x='nan' y='inf'/><pos_release x='2e6' y='-1'/></first_frame_mouse>";
               p.points = "<points><p/></points>";
               // As an unsigned 32-bit number -1 is 4294967295, the value expected below.
               p.seed = "<string_seed>-1</string_seed>";
           }))}},
         "",
         [](CoreStrokeFixture& f) {
             EditorPath& path = Stroke(f, 0);
             Mouse const& mouse = *path.mpFirstFrameMouse;
             EXPECT_FALSE(mouse.moved);
             EXPECT_EQ(1, mouse.button_pressed);
             EXPECT_EQ(0.0f, mouse.pos_press.x);
             EXPECT_EQ(0.0f, mouse.pos_press.y);
             EXPECT_EQ(0.0f, mouse.pos_release.x); // beyond the coordinate cap
             EXPECT_EQ(-1.0f, mouse.pos_release.y);
             EXPECT_EQ(4294967295u, path.mStringSeed);
             ASSERT_EQ(1u, path.mPoints.size());
             EditorPoint const& p = path.mPoints[0];
             // A point without attributes is not all zeros: type and mbut default to 2 and is_snap
             // to true.
             EXPECT_TRUE(p.x == 0 && p.y == 0 && p.pressure == 0 && p.type == 2 && p.mbut == 2 && p.is_snap &&
                         !p.is_helper);
         }},
        {"gradient in capitals, three stops, a bad colour, surplus ignored",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               // Stops are taken by position and not by tag: the third is an element named x and
               // still sets stop 2. The second has a colour that cannot be parsed, which costs it
               // the colour but not its place or its active flag.
               p.palette = "<palette type='GRADIENT'><gradient usetime='1' timeval='4'><color active='1' "
                           "val='#ff0000'/><color active='0' val='nonsense'/><x active='1' val='navy'/>"
                           "</gradient></palette>";
               // 400 identical points with only x given. The check reads index 300, far past the
               // first few, and the points beyond what the string holds must do no harm.
               p.string =
                   "<first_frame_string>" + QString("<p x='1'/>").repeated(400) + "</first_frame_string>";
               p.brush = "<brush/>";
           }))}},
         "",
         [](CoreStrokeFixture& f) {
             EditorPathPaintParams const& params = Stroke(f, 0).mPaintParams;
             // A gradient built here the plain way serves as the reference for the stops the file
             // does not mention, so the test compares with the type's own defaults and repeats no
             // numbers.
             Gradient const defaults(QColor(0, 0, 0, 0));
             EXPECT_TRUE(params.mUseGradient);
             EXPECT_EQ(QColor(255, 0, 0), params.mGradient.mColors[0]);
             // Stop 1 had val='nonsense' and becomes white, whereas an unmentioned stop keeps its
             // default.
             EXPECT_EQ(QColor(Qt::white), params.mGradient.mColors[1]);
             EXPECT_FALSE(params.mGradient.mActive[1]);
             EXPECT_EQ(QColor("navy"), params.mGradient.mColors[2]);
             EXPECT_EQ(defaults.mColors[3], params.mGradient.mColors[3]);
             EXPECT_EQ(defaults.mActive[8], params.mGradient.mActive[8]);
             EXPECT_EQ(4.0f, params.mGradient.mTime);
             EXPECT_EQ(1.0f, Stroke(f, 0).mpFirstFrameString->x[300]);
             // The stroke's brush element is empty, so its parameters are expected to equal those
             // of the painter's brush. The comparison reads the live value, which keeps it valid
             // if the default for FADE changes.
             BrushVantu* brush = f.GetCore().Painter().GetBrushVantu();
             EXPECT_EQ(brush->mParameters.GetFloat(BrushVantuParameterIds::FADE)->GetValue(),
                       params.mBrushParameters.GetFloat(BrushVantuParameterIds::FADE)->GetValue());
         }},
        {"a value above the range is clamped",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               p.brush = "<brush><param name='BrushVantuParameterIds::FADE' value='1e9'/></brush>";
           }))}},
         "",
         [](CoreStrokeFixture& f) {
             // 1e9 comes back as 10, the top of the range for FADE. An ordinary number out of
             // range is pulled in, while text that is no finite number refuses the file.
             EXPECT_EQ(10.0f, Stroke(f, 0)
                                  .mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::FADE)
                                  ->GetValue());
         }},
        {"missing first-frame string",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) { p.string = ""; }))}},
         "Load(): error: missing <first_frame_string> tag"},
        {"missing first-frame mouse",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) { p.mouse = ""; }))}},
         "Load(): error: missing <first_frame_mouse> tag"},
        {"missing points",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) { p.points = ""; }))}},
         "error: missing <points> tag"},
        {"missing strings",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) { p.strings = ""; }))}},
         "error: missing <strings> tag"},
        {"missing colour",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) { p.palette = "<palette/>"; }))}},
         "error: missing <color> tag"},
        {"unknown brush parameter",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               // The name exists, but it belongs to the strings parameters. Lookup is within the
               // one set, so a parameter in the wrong block is as unknown as a made-up one.
               p.brush = "<brush><param name='StringsParameterIds::PART_NUM' value='1'/></brush>";
           }))}},
         "parameter with name 'StringsParameterIds::PART_NUM' not found"},
        {"unknown strings parameter",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               p.strings = "<strings><param name='BrushVantuParameterIds::FADE' value='1'/></strings>";
           }))}},
         "parameter with name 'BrushVantuParameterIds::FADE' not found"},
        {"a word for a real",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               p.brush = "<brush><param name='BrushVantuParameterIds::FADE' value='abc'/></brush>";
           }))}},
         "invalid value 'abc' for parameter 'BrushVantuParameterIds::FADE'"},
        {"nan for a real",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               // 'nan' may well parse as a floating-point number, so it needs a check apart from
               // the one for words. It is refused here, unlike a layer's opacity, where it falls
               // back to the default.
               p.brush = "<brush><param name='BrushVantuParameterIds::FADE' value='nan'/></brush>";
           }))}},
         "invalid value 'nan' for parameter 'BrushVantuParameterIds::FADE'"},
        {"a blend mode outside the enumeration",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               // Enumerated values are refused when out of range and not clamped as FADE is, since
               // the nearest valid mode would be a different mode and not an approximation.
               p.brush = "<brush><param name='BrushVantuParameterIds::BLENDING_MODE' value='999'/></brush>";
           }))}},
         "invalid value '999' for parameter 'BrushVantuParameterIds::BLENDING_MODE'"},
        {"a follow mode outside the enumeration",
         {{"artwork.xml", Xml(PathLayer([](PathXml& p) {
               p.strings =
                   "<strings><param name='StringsParameterIds::MOUSE_FOLLOW_MODE' value='3'/></strings>";
           }))}},
         "invalid value '3' for parameter 'StringsParameterIds::MOUSE_FOLLOW_MODE'"},
    };
}

} // namespace

// Writes each row of Cases() as an archive, opens it with a fixture of its own and compares the
// outcome: the row's check runs on an opened artwork, or the message must begin with the row's
// text. The scoped trace puts the case's name on a failure, and a failed ASSERT ends the whole
// test, so later cases do not run.
TEST(ArtworkReader, EachCraftedArchiveGivesItsResult)
{
    QString const folder = NewFolder("reader");
    int index = 0;
    for (Case const& c : Cases()) {
        SCOPED_TRACE(c.name);
        QString const path = folder + QStringLiteral("/case%1.vpa").arg(++index);
        ASSERT_TRUE(WriteZip(path, c.entries));
        WriteSeed("fuzz_artwork_archive", QStringLiteral("case%1.vpa").arg(index), ReadFile(path));
        for (Entry const& e : c.entries) {
            // The same bytes are handed to WriteSeed again entry by entry, grouped by what they
            // exercise: a description that is the archive's sole entry goes under one name, a
            // description with company under another, and entries whose names contain 'layer' as
            // pictures.
            if (e.first == "artwork.xml")
                WriteSeed(c.entries.size() == 1 ? "fuzz_artwork_path" : "fuzz_artwork_xml",
                          QStringLiteral("case%1.xml").arg(index), e.second);
            else if (e.first.contains("layer"))
                WriteSeed("fuzz_layer_png", QStringLiteral("case%1_%2").arg(index).arg(e.first), e.second);
        }

        // The fixture begins at 24 x 24, a size used by no case, so a canvas of 40 or 50 can only
        // have come from the file.
        CoreStrokeFixture fixture(24, 24, 0, 200, 150);
        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        bool opened = false;
        // A refusal arrives in one of two ways: OpenArtwork returns false and fills error, or it
        // throws std::runtime_error. Both end up in error with opened still false, so the
        // comparison below need not know which it was.
        try {
            opened = OpenArtwork(fixture, file, path, &error);
        } catch (std::runtime_error const& e) {
            error = QString::fromStdString(e.what());
        }
        if (c.failure.empty()) {
            ASSERT_TRUE(opened) << error.toStdString();
            c.check(fixture);
        } else {
            EXPECT_FALSE(opened);
            // find() returning 0 means that the message starts with the expected text. The rest,
            // such as a file position, is left open.
            EXPECT_EQ(0u, error.toStdString().find(c.failure)) << error.toStdString();
        }
    }
}

// These calls are static and need neither a painter nor an open artwork. A missing entry and a
// missing archive are told apart: the first succeeds with empty bytes, the second returns false. A
// caller that needs the entry must therefore test the bytes as well as the result.
TEST(ArtworkReader, EntriesAndPreviewOutsideAnOpen)
{
    QString const path = NewFolder("entries") + "/entries.vpa";
    ASSERT_TRUE(
        WriteZip(path, {{"artwork.xml", "first"}, {"canvas.png", Png(12, 7)}, {"artwork.xml", "second"}}));
    QByteArray bytes;
    EXPECT_TRUE(ArtworkFile::OpenArtworkEntry(path, "artwork.xml", bytes));
    EXPECT_EQ(QByteArray("second"), bytes);
    QByteArray none;
    EXPECT_TRUE(ArtworkFile::OpenArtworkEntry(path, "missing.png", none));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(ArtworkFile::OpenArtworkEntry(path + ".absent", "artwork.xml", none));
    EXPECT_EQ(QSize(12, 7), ArtworkFile::LoadArtworkPreview(path).size());
    EXPECT_TRUE(ArtworkFile::LoadArtworkPreview(path + ".absent").isNull());
}

// The artwork's colour profile comes back from its entry (the last of that name), byte for byte;
// a file without one, as older versions wrote them, has none. Entries no reader knows are passed
// over, as every earlier reader passes over the profile's: the artwork opens as without them. A
// damaged profile or one past its cap refuses the file as any damaged entry does.
TEST(ArtworkReader, TheColourProfileComesBackAndUnknownEntriesArePassedOver)
{
    QString const folder = NewFolder("reader_profile");
    QByteArray const xml = Xml("<layer type='bitmap'/>");
    QByteArray const red = Png(40, 30, qRgba(255, 0, 0, 255));
    QByteArray const profile = WideGamutProfile();
    struct Row
    {
        char const* name;
        std::vector<Entry> entries;
        // Kept apart from entries because these are written by other rules, which let a row store
        // an entry that is damaged or too large.
        std::vector<RawEntry> raw;
        // Empty: opens, with that profile; otherwise the start of the refusal.
        std::string failure;
        QByteArray profile;
    };
    std::vector<Row> const rows = {
        {"no profile, as older versions wrote", {{"artwork.xml", xml}, {"layer0.png", red}}, {}, "", {}},
        {"a profile",
         {{"artwork.xml", xml}, {"layer0.png", red}, {"colour_profile.icc", profile}},
         {},
         "",
         profile},
        {"the last of two profiles",
         {{"artwork.xml", xml},
          {"colour_profile.icc", GreyProfile()},
          {"layer0.png", red},
          {"colour_profile.icc", profile}},
         {},
         "",
         profile},
        {"entries no reader knows",
         {{"artwork.xml", xml},
          {"layer0.png", red},
          {"notes.txt", "painted from memory"},
          {"profiles/colour_profile.icc", profile},
          {"colour_profile.icc.bak", profile}},
         {},
         "",
         {}},
        {"a damaged profile",
         {{"artwork.xml", xml}, {"layer0.png", red}},
         {RawEntry{"colour_profile.icc", profile, 0, true}},
         "The entry 'colour_profile.icc' is damaged.",
         {}},
        {"a profile past its cap",
         {{"artwork.xml", xml}, {"layer0.png", red}},
         {RawEntry{"colour_profile.icc", {}, 65}},
         "The entry 'colour_profile.icc' is too large.",
         {}},
    };
    // Iterates by reference because the file name is computed as the distance of &row from the
    // start of the vector; a copy would make that pointer subtraction meaningless.
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        QString const path = folder + "/" + QString::number(&row - rows.data()) + ".vpa";
        ASSERT_TRUE(WriteZip(path, row.entries, row.raw));
        if (row.raw.empty())
            WriteSeed("fuzz_artwork_archive", QString("profile_%1.vpa").arg(&row - rows.data()),
                      ReadFile(path));
        CoreStrokeFixture fixture(24, 24, 0, 200, 150);
        ArtworkFile file(&fixture.GetCore().Painter());
        int width = 0, height = 0, count = 0, boundary = 0;
        // Reading the canvas information is enough to load the profile or to refuse it, so the two
        // bad rows fail here and are not opened at all.
        bool const read = file.ReadArtworkCanvasInfo(path, &width, &height, &count, &boundary);
        if (!row.failure.empty()) {
            EXPECT_FALSE(read);
            EXPECT_EQ(file.GetLastError().toStdString(), row.failure);
            continue;
        }
        ASSERT_TRUE(read) << file.GetLastError().toStdString();
        // An empty QByteArray equals a null one, so rows without a profile compare correctly. The
        // row with unknown entries expects none, since neither the copy in a subfolder nor the
        // .bak counts: the entry name must match exactly, unlike the loose match for layer
        // pictures.
        EXPECT_EQ(file.GetReadProfile(), row.profile);
        QString error;
        // The same ArtworkFile goes on to a full open, which shows that reading the information
        // first leaves it usable.
        ASSERT_TRUE(OpenArtwork(fixture, file, path, &error)) << error.toStdString();
        ASSERT_EQ(fixture.GetLayerManager().GetLayerCount(), 1);
        // The length 4 is given explicitly because the literal contains zero bytes, where a plain
        // C string would end after the first byte.
        EXPECT_EQ(QByteArray(reinterpret_cast<char const*>(Pixel(fixture, 0)), 4),
                  QByteArray("\xff\0\0\xff", 4));
    }
}

namespace {

// The layer's pixels, premultiplied RGBA, row after row.
QByteArray LayerBytes(CoreStrokeFixture& f, int position)
{
    // This QByteArray constructor copies, so the result can outlive the fixture and be compared
    // with another one's pixels. The rows follow one another without padding, hence width * height
    // * 4.
    Image const* image = Bitmap(f, position)->GetImage();
    return QByteArray(reinterpret_cast<char const*>(image->GetPixels()),
                      image->GetWidth() * image->GetHeight() * 4);
}

} // namespace

// A description may say that a layer's picture holds no paint, or where its paint lies, and
// name the picture's CRC. Neither is taken on trust: each file below opens with the paint
// its picture holds (and keeps it through a save), or is refused with its reason.
TEST(ArtworkReader, APictureIsReadAsItIsWhateverTheDescriptionSaysOfIt)
{
    // 40 x 30, paint in rows 10 to 14 only.
    QImage image(40, 30, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so the clear has to come before the paint; otherwise
    // the pixels outside the patch would be random.
    image.fill(Qt::transparent);
    for (int y = 10; y <= 14; ++y)
        for (int x = 4; x <= 13; ++x)
            image.setPixel(x, y, qRgba(200, 100, 50, 128));
    QByteArray picture;
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "png").write(image));
    buffer.close();
    auto crcOf = [](QByteArray const& bytes) {
        return static_cast<quint32>(
            crc32(0, reinterpret_cast<Bytef const*>(bytes.constData()), static_cast<uInt>(bytes.size())));
    };
    // The ZIP format uses the same CRC-32 over an entry's uncompressed bytes, so this is also the
    // value the archive records for the picture.
    quint32 const crc = crcOf(picture);
    // Cut inside its pixel data, and written with the CRC of what is left.
    QByteArray const cut = picture.left(picture.size() - 30);

    // Writes the CRC in hexadecimal. An empty rows text gives painted_rows='', the claim that the
    // picture holds no paint.
    auto describe = [](QString const& rows, quint32 pictureCrc) {
        return Xml(QStringLiteral("<layer type='bitmap' painted_rows='%1' picture_crc='%2'/>")
                       .arg(rows)
                       .arg(pictureCrc, 0, 16));
    };
    struct Lie
    {
        char const* name;
        QString rows;
        quint32 crc;
        // The picture entry: written whole, or already deflated with its archive CRC off by one.
        QByteArray bytes;
        bool damaged = false;
        // Empty: opens with the paint; otherwise the refusal.
        QString refusal = QString();
    };
    // The claims fail in different ways: wrong rows beside a right CRC, right rows beside a wrong
    // CRC, and both wrong. The last two rows go further. In one the description agrees with the
    // archive's CRC but the bytes do not; in the other all CRCs agree and only decoding can find
    // the missing data, hence the different message.
    std::vector<Lie> const lies = {
        {"the truth", "10 14", crc, picture},
        {"no paint, the picture's CRC", "", crc, picture},
        {"paint from the canvas's bottom, the picture's CRC", "30 31", crc, picture},
        {"paint far below the canvas, the picture's CRC", "5000 6000", crc, picture},
        {"paint in other rows, the picture's CRC", "0 2", crc, picture},
        {"paint in part of its rows, the picture's CRC", "12 12", crc, picture},
        {"no paint, another CRC", "", crc ^ 0x5a5a5a5au, picture},
        {"the right rows, another CRC", "10 14", crc + 1, picture},
        {"no paint, the CRC the archive gives a damaged entry", "", crc ^ 1u, picture, true,
         "The entry 'layer0.png' is damaged."},
        {"no paint, a picture cut short with its own CRC", "", crcOf(cut), cut, false,
         "The picture of layer 0 cannot be decoded."},
    };

    QString const folder = NewFolder("lying_descriptions");
    // Filled from the first row, the true description, and then the yardstick for the rest. That
    // row has to stay first in the table, or a wrong claim would set the standard.
    QByteArray honest;
    int index = 0;
    for (Lie const& lie : lies) {
        SCOPED_TRACE(lie.name);
        QString const path = folder + QStringLiteral("/lie%1.vpa").arg(++index);
        std::vector<Entry> entries = {{"artwork.xml", describe(lie.rows, lie.crc)}};
        std::vector<RawEntry> raw;
        if (lie.damaged)
            raw.push_back({"layer0.png", lie.bytes, 0, true});
        else
            entries.push_back({"layer0.png", lie.bytes});
        ASSERT_TRUE(WriteZip(path, entries, raw));
        WriteSeed("fuzz_artwork_archive", QStringLiteral("lie%1.vpa").arg(index), ReadFile(path));

        CoreStrokeFixture fixture(24, 24, 0, 200, 150);
        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        bool const opened = OpenArtwork(fixture, file, path, &error);
        if (!lie.refusal.isEmpty()) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(lie.refusal.toStdString(), error.toStdString());
            continue;
        }
        ASSERT_TRUE(opened) << error.toStdString();
        ASSERT_EQ(fixture.GetLayerManager().GetLayerCount(), 1);
        QByteArray const pixels = LayerBytes(fixture, 0);
        if (honest.isEmpty()) {
            honest = pixels;
            auto const* p = reinterpret_cast<unsigned char const*>(honest.constData());
            // The reference itself is checked at two places before others are measured by it:
            // column 5 of row 12 lies in the patch and has alpha 128, column 5 of row 2 lies above
            // it and has alpha 0.
            EXPECT_EQ(p[(12 * 40 + 5) * 4 + 3], 128);
            EXPECT_EQ(p[(2 * 40 + 5) * 4 + 3], 0);
        }
        EXPECT_TRUE(pixels == honest);
        // The pixels outside the layer's paint box are left unread by the compositing and the
        // save: the paint must lie inside it.
        BoundingBox<int> const box = Bitmap(fixture, 0)->GetImage()->GetPaintBox();
        // The box may be larger than the paint but not smaller. Testing x1 >= 13 and y1 >= 14
        // holds whether the box's end is the last painted pixel or one past it.
        EXPECT_TRUE(box.x0 <= 4 && box.y0 <= 10 && box.x1 >= 13 && box.y1 >= 14)
            << box.x0 << " " << box.y0 << " " << box.x1 << " " << box.y1;

        // Saved again and reopened, the paint is still there.
        QString const again = folder + QStringLiteral("/again%1.vpa").arg(index);
        QImage* save = fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary();
        file.SaveArtwork(again, save);
        // A second fixture and file object, so the pixels compared can only have come through the
        // saved archive and not from the first open.
        CoreStrokeFixture reopened(24, 24, 0, 200, 150);
        ArtworkFile second(&reopened.GetCore().Painter());
        ASSERT_TRUE(OpenArtwork(reopened, second, again, &error)) << error.toStdString();
        EXPECT_TRUE(LayerBytes(reopened, 0) == honest);
    }
}

namespace {

// The write callback for libpng. The pointer it fetches is the QByteArray given to
// png_set_write_fn, which must live until the write struct is destroyed.
void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<char const*>(data), static_cast<int>(length));
}

// The picture as 8-bit RGBA rows, each filtered with `filter` (PNG_FILTER_*, or all of them
// for the library to choose row by row), with a resolution; interlaced when asked.
QByteArray FilteredPng(QImage const& picture, int filter, int dotsPerMetre, bool interlaced = false)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. The
    // structs are freed and an empty array is returned, which a caller can tell from a picture.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return QByteArray();
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()),
                 static_cast<png_uint_32>(picture.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, static_cast<png_uint_32>(dotsPerMetre), static_cast<png_uint_32>(dotsPerMetre),
                 PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_write_info(png, info);
    // Gives 1 for a plain picture and 7 for an Adam7 one. libpng then expects the full set of rows
    // once per pass and picks out the pixels that belong to it.
    int const passes = png_set_interlace_handling(png);
    std::vector<unsigned char> row(static_cast<std::size_t>(picture.width()) * 4);
    // For 700 interlaced rows i runs to 4899; row 700 of the count is y = 0 of the second pass.
    for (int i = 0; i < passes * picture.height(); ++i) {
        int const y = i % picture.height();
        for (int x = 0; x < picture.width(); ++x) {
            // A QRgb is one integer with alpha in its top byte, so its bytes in memory are not in
            // PNG order on common machines. The channels are taken out one by one to get red,
            // green, blue, alpha.
            QRgb const p = picture.pixel(x, y);
            unsigned char* q = row.data() + std::size_t(4) * static_cast<std::size_t>(x);
            q[0] = static_cast<unsigned char>(qRed(p));
            q[1] = static_cast<unsigned char>(qGreen(p));
            q[2] = static_cast<unsigned char>(qBlue(p));
            q[3] = static_cast<unsigned char>(qAlpha(p));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

// Rows of every filter a PNG may use read as the image library reads them, with their
// resolution: noise with transparent rows, pixels and edges, on a canvas smaller than the
// picture (its rest read, not kept).
TEST(ArtworkReader, PicturesOfEveryRowFilterReadAsTheImageLibraryReadsThem)
{
    // Larger than the default 40 x 30 canvas by five columns and one row, so the reader has to
    // undo the filters over the full width and then drop what lies outside. The fixed seed gives
    // the same picture on every run.
    QImage picture(45, 31, QImage::Format_ARGB32);
    std::mt19937 random(23);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            bool const clear = y % 7 == 3 || x % 11 == 0 || random() % 5 == 0;
            picture.setPixel(x, y, clear ? 0u : static_cast<QRgb>(random()));
        }
    // Rows that end in one colour repeated (their filtered tails are zero), that hold only a
    // first pixel, or only a last one.
    for (int x = 0; x < picture.width(); ++x) {
        // In row 5 the colour starts at x = 20, so from x = 21 on a pixel equals its left
        // neighbour and the Sub filter leaves zeros. Row 9 has its only paint at x = 44, beyond
        // the canvas, so the layer's row must come out empty although the picture's is not.
        picture.setPixel(x, 5, x < 20 ? 0u : qRgba(10, 200, 30, 90));
        picture.setPixel(x, 8, x == 0 ? qRgba(1, 2, 3, 4) : 0u);
        picture.setPixel(x, 9, x == picture.width() - 1 ? qRgba(250, 2, 3, 255) : 0u);
    }
    struct Filter
    {
        char const* name;
        int filter;
    };
    for (Filter const& f :
         {Filter{"none", PNG_FILTER_NONE}, Filter{"sub", PNG_FILTER_SUB}, Filter{"up", PNG_FILTER_UP},
          Filter{"average", PNG_FILTER_AVG}, Filter{"paeth", PNG_FILTER_PAETH},
          Filter{"chosen row by row", PNG_ALL_FILTERS}}) {
        SCOPED_TRACE(f.name);
        QByteArray const png = FilteredPng(picture, f.filter, 11811);
        ASSERT_FALSE(png.isEmpty());
        WriteSeed("fuzz_layer_png", QStringLiteral("filter_%1.png").arg(QString(f.name).replace(' ', '_')),
                  png);
        QString const path = NewFolder("filters") + "/filtered.vpa";
        ASSERT_TRUE(WriteZip(path, {{"artwork.xml", Xml("<layer type='bitmap'/>")}, {"layer0.png", png}}));

        CoreStrokeFixture fixture(24, 24, 0, 200, 150);
        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        ASSERT_TRUE(OpenArtwork(fixture, file, path, &error)) << error.toStdString();
        ASSERT_EQ(fixture.GetLayerManager().GetLayerCount(), 1);
        // 11811 dots per metre times 0.0254 is 299.9994 dpi, hence a tolerance and not an exact
        // comparison.
        EXPECT_NEAR(fixture.GetCore().Painter().GetCanvas()->mResolution, 300.0f, 0.01f);

        // The image library's reading of the same bytes, premultiplied as the layer keeps it.
        QImage const read = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(picture.size(), read.size());
        Image expected(40, 30);
        artwork_format::argb32_to_image(read, &expected);
        QByteArray const pixels = LayerBytes(fixture, 0);
        // Must come before memcmp, which would read past the end of a shorter array.
        ASSERT_EQ(pixels.size(), 40 * 30 * 4);
        EXPECT_EQ(0, std::memcmp(pixels.constData(), expected.GetPixels(), 40 * 30 * 4));
    }
}

// Interlaced pictures, which the image library decodes whole, small (read whole first) and
// beyond a megabyte (decoded as they are inflated): read as the library reads them, and refused
// as damaged where a chunk after the pixels claims 2 GB, which the library would allocate.
TEST(ArtworkReader, InterlacedPicturesReadAsTheImageLibraryReadsThem)
{
    // Random colour does not compress: 700 * 700 pixels with 3 random bytes are 1,470,000 bytes,
    // which stay above 1 << 20 (1,048,576) after encoding. Alpha is fixed at 255.
    QImage noise(700, 700, QImage::Format_ARGB32);
    std::mt19937 random(31);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, static_cast<QRgb>(random()) | 0xff000000u);
    // The final chunk, IEND, takes 12 bytes: length, type and checksum, with no data. Cutting it
    // off and appending the oversized chunk leaves the pixel data whole, so the damage lies
    // entirely after the pixels.
    auto const claiming = [](QByteArray png) {
        png.chop(12);
        return png + QByteArray("\x7f\xff\xff\xffzTXt", 8) + QByteArray(16, 'x');
    };
    QImage smooth(700, 700, QImage::Format_ARGB32);
    for (int y = 0; y < smooth.height(); ++y)
        for (int x = 0; x < smooth.width(); ++x)
            smooth.setPixel(x, y, qRgba(x % 256, y % 256, 90, 255));
    QByteArray const small = FilteredPng(smooth, PNG_ALL_FILTERS, 2834, true);
    // Pins this picture below the megabyte, as the matching check on the noise pins that one above
    // it. Without the two, a change in compression could put both on the same side and leave one
    // way of reading untested.
    ASSERT_LT(small.size(), 1 << 20);
    WriteSeed("fuzz_layer_png", "interlaced_claiming_2gb.png",
              claiming(FilteredPng(noise.copy(0, 0, 40, 30), PNG_ALL_FILTERS, 2834, true)));
    QByteArray const large = FilteredPng(noise, PNG_ALL_FILTERS, 2834, true);
    ASSERT_GT(large.size(), 1 << 20);
    struct Case
    {
        char const* name;
        QByteArray png;
        bool opens;
    } const cases[] = {
        {"small", small, true},
        {"small, a chunk claiming 2 GB", claiming(small), false},
        {"beyond a megabyte", large, true},
        {"beyond a megabyte, a chunk claiming 2 GB", claiming(large), false},
    };
    QString const folder = NewFolder("interlaced");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QString const path = folder + QStringLiteral("/interlaced%1.vpa").arg(&c - cases);
        ASSERT_TRUE(
            WriteZip(path, {{"artwork.xml", Xml("<layer type='bitmap'/>",
                                                "<canvas width='700' height='700' safe_boundary='0'/>")},
                            {"layer0.png", c.png}}));
        CoreStrokeFixture fixture(24, 24, 0, 200, 150);
        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        bool const opened = OpenArtwork(fixture, file, path, &error);
        if (!c.opens) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(error.contains("The picture of layer 0 cannot be decoded.")) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(opened) << error.toStdString();
        QImage const read = QImage::fromData(c.png, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(read.isNull());
        Image expected(700, 700);
        artwork_format::argb32_to_image(read, &expected);
        QByteArray const pixels = LayerBytes(fixture, 0);
        ASSERT_EQ(pixels.size(), 700 * 700 * 4);
        EXPECT_EQ(0, std::memcmp(pixels.constData(), expected.GetPixels(), 700 * 700 * 4));
    }
}

TEST(ArtworkReader, TheOpenTouchesOnlyThePagesThatHoldPaint)
{
    // 2048 x 2048: every large buffer of the artwork is 16 MB. A blank layer, and one with a
    // 16 x 16 patch: the canvas, the layer and the stroke snapshot hold the patch's pages at
    // most, and the view drawn over them reads nothing else.
    int const side = 2048;
    // The cast comes first so that the product is computed in size_t: 2048 * 2048 * 4 is
    // 16,777,216.
    std::size_t const bytes = std::size_t(side) * side * 4;
    QImage patch(side, side, QImage::Format_ARGB32);
    patch.fill(Qt::transparent);
    for (int y = 1000; y < 1016; ++y)
        for (int x = 700; x < 716; ++x)
            patch.setPixel(x, y, qRgba(200, 100, 50, 255));
    struct Case
    {
        char const* name;
        std::vector<Entry> entries;
        // With 4 KB pages a row of 2048 * 4 bytes spans two, so the 16 rows of the patch come to
        // at most 32 pages, and 2 more are allowed for the block's ends. Touching the whole buffer
        // would take 4096, far above either limit.
        long pages; // at most, in each buffer
    };
    QString const canvas = QStringLiteral("<canvas width='%1' height='%1' safe_boundary='0'/>").arg(side);
    // A sanitizer's block starts in a page that also holds its allocator's header.
    Case const cases[] = {
        {"blank", {{"artwork.xml", Xml("<layer type='bitmap'/>", canvas)}}, 2},
        {"patch",
         {{"artwork.xml", Xml("<layer type='bitmap'/>", canvas)}, {"layer0.png", PngOf(patch)}},
         2 + 32},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        QString const path = NewFolder("untouched") + "/artwork.vpa";
        ASSERT_TRUE(WriteZip(path, c.entries));
        CoreStrokeFixture fixture(24, 24, 0, 400, 300);
        ArtworkFile file(&fixture.GetCore().Painter());
        QString error;
        ASSERT_TRUE(OpenArtwork(fixture, file, path, &error)) << error.toStdString();
        ASSERT_EQ(fixture.GetLayerManager().GetLayerCount(), 1);
        // Draws the view before anything is measured, so pages touched by the drawing are counted
        // too.
        fixture.GetCore().Painter().GetViewport()->Update();

        Image const& layer = *fixture.GetLayerManager().GetCurrentLayerBitmap()->GetImage();
        Image const& image = *fixture.GetCore().Painter().GetCanvas()->GetImage();
        // The page counts use a length worked out from side, and the pixel index below assumes it
        // as the row width, so a canvas of another size has to stop the test here.
        ASSERT_EQ(image.GetWidth(), side);
        EXPECT_LE(vz_test::ResidentPages(image.GetPixels(), bytes), c.pages) << "canvas";
        EXPECT_LE(vz_test::ResidentPages(layer.GetPixels(), bytes), c.pages) << "layer";
        EXPECT_LE(vz_test::ResidentPages(fixture.GetCore().GetPendingStroke().GetSnapshot(), bytes), c.pages)
            << "snapshot";
        // What there is lies where it belongs.
        Image::Pixel const at = image.GetPixels()[1008 * side + 708];
        EXPECT_EQ(at.a, c.entries.size() == 2 ? 255 : 0);
    }
}
