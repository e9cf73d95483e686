// The artwork file as written: the description byte for byte, the entries, and what outside
// programs make of it.
#include "files_test_support.h"

#include "vantu/brushes/brush_vantu.h"
#include "vantu/files/artwork_file.h"
#include "vantu/files/artwork_format.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QImage>

#include <quazip.h>
#include <quazipfile.h>

#include <gtest/gtest.h>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

// Builds fixed artworks, saves them through ArtworkFile and compares the result with a stored
// description, with the archive's own metadata and with what unzip, xmllint and a second fixture
// read back. FillStroke and BuildGoldenArtwork use constants only, no random or clock values, so
// the description can be compared byte for byte. Changing a constant in them therefore means
// regenerating the golden file. The resolution test needs no artwork and checks the two dpi
// conversions directly, while the name test round-trips awkward layer names.
void FillStroke(EditorPath& path, BrushVantu& brush)
{
    StringVec& s = *path.mpFirstFrameString;
    for (int i = 0; i < StringVec::NUM_PARTICLES; ++i) {
        s.x[i] = 10.0f + i * 0.5f;
        s.y[i] = 20.0f - i * 0.25f;
        s.vx[i] = 0.125f;
        // A tiny negative value among round ones also pins how small floats are written.
        s.vy[i] = -1.0e-5f;
        // Runs 1, 2, 3, 1, 2, 3 along the particles, so neighbours differ.
        s.m[i] = 1.0f + (i % 3);
    }
    Mouse& mouse = *path.mpFirstFrameMouse;
    mouse.pos = {10.5f, 20.25f};
    mouse.pos_prev = {10.0f, 20.0f};
    mouse.pos_press = {3.0f, 4.0f};
    mouse.pos_release = {0.0f, 0.0f};
    mouse.moved = true;
    mouse.button_pressed = 1;
    // Above 2147483647, so a seed handled as a signed 32-bit number would not keep this value.
    path.mStringSeed = 3000000000u;
    path.mViewportScale = 1.25f;
    float const xs[3] = {12.0f, 30.5f, 123.4567f};
    // Gives (12, 10) with snap and mbut 1, (30.5, 11) without snap and mbut 1, and (123.4567, 12)
    // with snap and mbut 0. Both values of each flag thus occur within three points.
    for (int i = 0; i < 3; ++i) {
        EditorPoint p;
        p.x = xs[i];
        p.y = 10.0f + i;
        p.pressure = 0.5f;
        p.type = 1;
        p.is_snap = i != 1;
        p.mbut = i == 2 ? 0 : 1;
        path.mPoints.push_back(p);
    }
    Gradient gradient(QColor(0, 0, 0, 0));
    gradient.SetColorActive(2, false);
    gradient.SetColorActive(5, false);
    gradient.mUseTime = true;
    gradient.mTime = 2.5e6f;
    path.mPaintParams.Assign(brush.mParameters, brush.mStrings.mParameters, gradient, QColor(1, 2, 3, 100),
                             true);
}

// The artwork of the golden description: an empty editable layer on top, a hidden bitmap
// layer "A&B'" at half opacity in HARD_MIX, a three-point editable layer at the bottom.
void BuildGoldenArtwork(CoreStrokeFixture& fixture)
{
    CanvasCore& core = fixture.GetCore();
    core.SetupNewArtwork(
        64, 48,
        [&] {
            core.Painter().GetCanvas()->mSafeBoundary = 4;
            LayerManager& layers = fixture.GetLayerManager();
            // Layers are added from top to bottom: this one is saved as layer0.png, the bitmap as
            // layer1.png and the stroke as layer2.png. Reordering the calls changes the golden
            // description.
            layers.AddNewEditableLayer()->mName = "Empty";
            LayerBitmap* bitmap = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
            bitmap->mName = "A&B'";
            bitmap->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.5f);
            bitmap->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(false);
            bitmap->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(ColorMixMode::HARD_MIX);
            bitmap->UpdateParameters();
            LayerEditable* stroke = layers.AddNewEditableLayer();
            stroke->mName = "Stroke";
            FillStroke(*stroke->mpPath, *core.Painter().GetBrushVantu());
            stroke->mpStrokeBoxEditor->mSurfaceScale = 1.5f;
            stroke->mpStrokeBoxEditor->mScaleX = 0.75f;
            stroke->mpStrokeBoxEditor->mScaleY = 2.0f;
        },
        false);
}

// Gives a null image both when no entry has the name and when its bytes don't decode; the callers'
// size and resolution checks then fail, since a null image measures 0 by 0.
QImage EntryImage(std::vector<Entry> const& entries, QString const& name)
{
    for (Entry const& e : entries)
        if (e.first == name)
            return QImage::fromData(e.second);
    return QImage();
}

} // namespace

TEST(ArtworkWriter, WritesTheGoldenDescriptionAndItsEntries)
{
    CoreStrokeFixture fixture(64, 48, 4, 200, 150);
    BuildGoldenArtwork(fixture);
    ArtworkFile file(&fixture.GetCore().Painter());
    QString const path = NewFolder("golden") + "/golden.vpa";
    file.SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());

    std::vector<Entry> const entries = ReadZip(path);
    QStringList names;
    for (Entry const& e : entries)
        names << e.first;
    // The order matters as well as the names: the description is taken as entry 0 below.
    EXPECT_EQ(QStringList({"artwork.xml", "layer0.png", "layer1.png", "layer2.png", "canvas.png"}), names);

    QString const goldenPath = QStringLiteral(VZ_FILES_TEST_DIR "/golden/artwork.xml");
    // With the variable set, the golden file is overwritten before it is read, so the comparison
    // below passes on whatever was just saved. Look through the file's changes before keeping
    // them.
    if (qEnvironmentVariableIsSet("VZ_UPDATE_GOLDEN"))
        WriteFile(goldenPath, entries.at(0).second);
    QByteArray const golden = ReadFile(goldenPath);
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(golden.toStdString(), entries.at(0).second.toStdString());

    // Every entry deflated; the archive's comment; 72 dpi as 2834 dots per metre.
    QuaZip zip(path);
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    EXPECT_EQ(QString("Created in Vantu Zezuver 3"), zip.getComment());
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        ASSERT_TRUE(zip.getCurrentFileInfo(&info));
        EXPECT_EQ(8, info.method) << info.name.toStdString();
    }
    zip.close();
    for (QString const name : {"layer0.png", "layer1.png", "layer2.png", "canvas.png"}) {
        QImage const image = EntryImage(entries, name);
        EXPECT_EQ(QSize(64, 48), image.size()) << name.toStdString();
        EXPECT_EQ(2835, image.dotsPerMeterX()) << name.toStdString(); // 2834.6 rounded
        EXPECT_EQ(2835, image.dotsPerMeterY()) << name.toStdString();
    }
    // Taken before the second save below replaces the file at this path.
    WriteSeed("fuzz_artwork_archive", "golden.vpa", ReadFile(path));
    WriteSeed("fuzz_artwork_xml", "golden.xml", entries.at(0).second);

    // 300 dpi is 300 / 0.0254 = 11811.02 dots per metre, stored as 11811.
    fixture.GetCore().Painter().GetCanvas()->mResolution = 300.0f;
    file.SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());
    EXPECT_EQ(11811, EntryImage(ReadZip(path), "layer1.png").dotsPerMeterX());
}

// Both ways round to nearest, so a resolution stays put through any number of saves, and the
// 2834 of files written when the conversion cut comes back as 72.
TEST(ArtworkResolution, ConversionsRoundToNearest)
{
    // 71.98 dpi is 2833.86 dots per metre and must give 2834, where cutting would give 2833; 1 dpi
    // is 39.37 and goes down to 39.
    struct Out
    {
        float dpi;
        int dpm;
    } const out[] = {{72.0f, 2835}, {300.0f, 11811}, {96.0f, 3780}, {71.98f, 2834}, {1.0f, 39}};
    for (Out const& c : out)
        EXPECT_EQ(artwork_format::dots_per_metre(c.dpi), c.dpm) << c.dpi;
    // Results are whole dpi: 2834 * 0.0254 = 71.98 gives 72, and 3000 gives 76.2, so 76. Zero and
    // negative input is refused, as is 1, which would round to 0 dpi. At the upper end 157480
    // gives 4000 and is accepted, while 157500, at 4000.5, is refused.
    struct In
    {
        int dpm;
        bool ok;
        float dpi;
    } const in[] = {{2834, true, 72.0f}, {2835, true, 72.0f},     {11811, true, 300.0f}, {3780, true, 96.0f},
                    {3000, true, 76.0f}, {0, false, 0.0f},        {-5, false, 0.0f},     {1, false, 0.0f},
                    {39, true, 1.0f},    {157480, true, 4000.0f}, {157500, false, 0.0f}};
    for (In const& c : in) {
        // Starts at a value no case expects, so a conversion that reports success without setting
        // the result fails the comparison.
        float dpi = -1.0f;
        EXPECT_EQ(artwork_format::resolution_from_dots_per_metre(c.dpm, &dpi), c.ok) << c.dpm;
        if (c.ok)
            EXPECT_EQ(dpi, c.dpi) << c.dpm;
    }
}

TEST(ArtworkWriter, OutsideProgramsAcceptTheFileWhateverTheLayerNames)
{
    struct Case
    {
        std::string name;
        std::string readBack;
    };
    // XML 1.0 can't hold the control characters 0x07 and 0x1f even as references, so each comes
    // back as U+FFFD, the bytes EF BF BD. A raw carriage return would be read as a line feed, so
    // its case passes only if the return is written escaped. The accented name is split after \x89
    // because the letters "ba" would otherwise be taken as more hex digits.
    std::vector<Case> const cases = {
        {"A&B'\"<>", "A&B'\"<>"},
        {"tab\there", "tab\there"},
        {"line\nfeed\rreturn", "line\nfeed\rreturn"},
        {"bell\x07 and \x1f unit", "bell\xEF\xBF\xBD and \xEF\xBF\xBD unit"},
        {"]]> end", "]]> end"},
        {"\xC3\x89"
         "bauche \xE7\xA9\xBA",
         "\xC3\x89"
         "bauche \xE7\xA9\xBA"},
    };
    CoreStrokeFixture fixture(48, 32, 0, 200, 150);
    QString const folder = NewFolder("names");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Relies on the fixture starting with a bitmap layer at index 0. The same layer is renamed
        // in each round, so the name is all this loop changes between files.
        auto* layer = dynamic_cast<LayerBitmap*>(fixture.GetLayerManager().GetLayerAt(0));
        layer->mName = cases[i].name;
        QString const path = folder + QStringLiteral("/names%1.vpa").arg(i);
        ArtworkFile file(&fixture.GetCore().Painter());
        file.SaveArtwork(path, fixture.GetCore().Painter().GetQImageSaveWithSafeBoundary());

        QString output;
        // Tests the entries' checksums without extracting them.
        EXPECT_EQ(0, RunProgram("unzip", {"-t", path}, &output)) << output.toStdString();
        QString const xmlPath = folder + QStringLiteral("/names%1.xml").arg(i);
        ASSERT_TRUE(WriteFile(xmlPath, ReadZip(path).at(0).second));
        // Checks that the description is well formed to a parser other than the program's own, and
        // prints no tree.
        EXPECT_EQ(0, RunProgram("xmllint", {"--noout", xmlPath}, &output)) << output.toStdString();

        // A new fixture of another size, so the name compared below can only have come from the
        // file.
        CoreStrokeFixture reopened(16, 16, 0, 200, 150);
        ArtworkFile reader(&reopened.GetCore().Painter());
        QString error;
        ASSERT_TRUE(OpenArtwork(reopened, reader, path, &error)) << error.toStdString();
        EXPECT_EQ(cases[i].readBack,
                  dynamic_cast<LayerBitmap*>(reopened.GetLayerManager().GetLayerAt(0))->mName);
    }
}
