// PSD files of masked groups and layers as retouching leaves them: they open as psd-tools shows
// them, and the open's allowance for composing charges what their masks and merges cost. The
// files at artists' sizes (10000 × 10000) need gigabytes of psd-tools: the exhaustive run builds
// this file alone with VZ_PSD_BIG_MASK_FILES for them.
#include "files_test_support.h"
#include "psd_builder.h"
#include "psd_tools_probe.h"

#include "vantu/files/artwork_document.h"
#include "vantu/files/psd_compose.h"
#include "vantu/files/psd_records.h"
#include "vantu/image/image.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/view/canvas.h"

#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace vz_files_test;
using vz_stroke::CoreStrokeFixture;

namespace {

using L = PsdBuilder::Layer;

L const END = PsdBuilder::GroupEnd();

// A valid file and what its open gives: its layers, and its picture as psd-tools composites
// the boxes of the canvas given (or the whole canvas), or, where psd-tools cannot hold its
// masks, as the file says each pixel is (premultiplied).
struct MaskFile
{
    char const* name;
    QByteArray bytes;
    int layers;
    std::vector<QRect> viewports = {};
    std::function<std::array<int, 4>(int x, int y)> pixel = nullptr;
};

// Opens the file through the document as the window does: it opens with its layers, and its
// canvas is psd-tools' composite within 2 (premultiplied), or the file's pixels exactly.
void ExpectOpensAsPsdToolsShows(MaskFile const& file, QString const& folder)
{
    SCOPED_TRACE(file.name);
    QString const caseFolder = folder + "/" + file.name;
    QDir().mkpath(caseFolder);
    QString const path = caseFolder + ".psd";
    ASSERT_TRUE(WriteFile(path, file.bytes));
    if (!file.pixel) {
        if (file.viewports.empty())
            Probe(path, caseFolder);
        else
            ProbeViewports(path, caseFolder, file.viewports);
    }
    CoreStrokeFixture fixture(10, 10, 0);
    ArtworkDocument document(&fixture.GetCore().Painter());
    OpenDocumentResult const result = document.Open(path);
    ASSERT_EQ(result.outcome, OpenResult::OPENED) << result.message.toStdString();
    EXPECT_EQ(fixture.GetLayerManager().GetLayerCount(), file.layers);
    Image const& canvas = *fixture.GetCore().Painter().GetCanvas()->GetImage();
    // Ours beside psd-tools', to look at where the canvas is small enough.
    QString const pictures = ScreenshotDir() + "/psd";
    QDir().mkpath(pictures);
    if (std::int64_t(canvas.GetWidth()) * canvas.GetHeight() <= 1 << 20) {
        QImage(reinterpret_cast<unsigned char const*>(canvas.GetPixels()), canvas.GetWidth(),
               canvas.GetHeight(), QImage::Format_RGBA8888_Premultiplied)
            .save(pictures + "/" + file.name + "_ours.png");
        if (!file.pixel && file.viewports.empty())
            QImage(caseFolder + "/rendered.png").save(pictures + "/" + file.name + "_expected.png");
    }
    if (file.pixel) {
        auto const* p = reinterpret_cast<unsigned char const*>(canvas.GetPixels());
        int wrong = 0;
        for (int y = 0; y < canvas.GetHeight(); ++y)
            for (int x = 0; x < canvas.GetWidth(); ++x, p += 4)
                wrong += std::array<int, 4>{p[0], p[1], p[2], p[3]} != file.pixel(x, y);
        EXPECT_EQ(wrong, 0);
        return;
    }
    std::vector<QRect> const boxes = file.viewports.empty() ? std::vector<QRect>{QRect()} : file.viewports;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        QImage const theirs(caseFolder + (file.viewports.empty() ? QString("/rendered.png")
                                                                 : QString("/viewport%1.png").arg(i)));
        auto const [worst, off] = PremultipliedDifference(theirs, canvas, boxes[i]);
        EXPECT_GE(worst, 0) << "psd-tools' picture " << i << " is missing or of another size";
        EXPECT_LE(worst, 2) << off << " pixels of picture " << i << " more than 2 off";
    }
}

} // namespace

#if !VZ_PSD_BIG_MASK_FILES

namespace {

PsdComposePlan Plan(QByteArray const& bytes)
{
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.constData());
    return psd_compose_plan(walk_psd_records(data, std::size_t(bytes.size())), data,
                            std::size_t(bytes.size()));
}

} // namespace

// Masks whose box is empty, nested around small layers at the corners of a 10000 × 10000
// canvas: they show all and cost nothing, and the layers stand apart; a picture as large as the
// canvas inside seven nested masked groups, at 8 and 16 bits; a layer whose mask's rows reach a
// gigabyte above the canvas, read once (it was read twice, and refused). Each opens, through the
// document, as psd-tools composites it, or for the gigabyte as the file says.
TEST(PsdImport, MaskFilesOpenAsPsdToolsShowsThem)
{
    BuiltMask const showingAll{0, 0, 0, 0, 255, false, 2};
    auto group = [&showingAll](char const* name, std::string const& key) {
        L g{name, 0, 0, 0, 0, {}, key, 255, false, 1, key};
        g.mask = showingAll;
        return g;
    };
    auto cornerLayers = [&group](int side) {
        return std::vector<L>{END,
                              END,
                              {"low", 0, 0, 64, 64, {120, 120, 120, 255}},
                              {"high", side - 64, side - 64, side, side, {220, 30, 30, 153}},
                              group("Inner", "norm"),
                              group("Outer", "pass")};
    };
    auto onCanvas = [](std::vector<L> const& layers, int side) {
        return OnCanvas(PsdBuilder::Build(8, 8, 72.0, layers, {8, false, 2}), 8, 8, side, side);
    };
    QByteArray const emptyMasks = onCanvas(cornerLayers(10000), 10000);
    EXPECT_EQ(Plan(emptyMasks).work, 0.0);
    // The gigabyte's mask: black where it shows.
    BuiltMask const shape{0, 0, 256, 256};
    std::vector<MaskFile> const files = {
        {"empty_masks_10000",
         emptyMasks,
         2,
         {QRect(0, 0, 128, 128), QRect(4936, 4936, 128, 128), QRect(9872, 9872, 128, 128)}},
        {"nested_masks_7", NestedMaskFile(400, 300, 7), 1},
        {"nested_masks_16", NestedMaskFile(400, 300, 5, 16), 1},
        {"mask_above_4", MaskAboveFile(64, 4, true), 1},
        {"mask_above_1024",
         MaskAboveFile(256, 1024, false),
         1,
         {},
         [&shape](int x, int y) {
             return std::array<int, 4>{0, 0, 0, PsdBuilder::MaskValue(shape, x, y)};
         }},
    };
    WriteSeed("fuzz_psd_read", "empty-masks.psd", onCanvas(cornerLayers(2000), 2000));
    for (MaskFile const& file : files)
        if (file.bytes.size() < (1 << 20))
            for (char const* target : {"fuzz_psd_read", "fuzz_psd_channels"})
                WriteSeed(target, QString("valid-%1.psd").arg(file.name), file.bytes);
    QString const folder = NewFolder("psd-mask-files");
    for (MaskFile const& file : files)
        ExpectOpensAsPsdToolsShows(file, folder);
}

// What composing a file costs follows its work, from the records alone: a mask whose box is
// empty or lies beside what it masks costs nothing, however deep it nests; one is charged over
// the part of its box over what it masks, once; a mask's value costs its bytes (16 bits more
// than 8); a lone layer Normal at full opacity becomes its group's merge as it stands, never
// mixed, and a layer that must be mixed costs more; a mask's rows above the canvas are inflated
// once.
TEST(PsdImport, TheComposeChargeFollowsTheWork)
{
    auto masked = [](L layer, BuiltMask mask) {
        layer.mask = mask;
        return layer;
    };
    auto group = [](std::string const& key, BuiltMask mask) {
        L g{"Group", 0, 0, 0, 0, {}, key, 255, false, 1, key};
        g.mask = mask;
        return g;
    };
    L const picture{"picture", 0, 0, 400, 400, {200, 120, 40, 255}};
    BuiltMask const whole{0, 0, 400, 400, 255, false, 2};
    BuiltMask const quarter{100, 100, 300, 300, 255, false, 2};
    auto file = [](std::vector<L> const& layers, int depth = 8) {
        return PsdBuilder::Build(400, 400, 72.0, layers, {depth, false, 2});
    };
    auto work = [](QByteArray const& bytes) { return Plan(bytes).work; };

    // Nothing to read or apply.
    for (unsigned char const outside : {0, 255}) {
        SCOPED_TRACE(int(outside));
        for (BuiltMask const& mask :
             {BuiltMask{0, 0, 0, 0, outside, false, 2}, BuiltMask{400, 0, 500, 400, outside, false, 2}}) {
            EXPECT_EQ(work(file({masked(picture, mask)})), 0.0);
            std::vector<L> deep(20, END);
            deep.push_back(picture);
            for (int level = 0; level < 20; ++level)
                deep.push_back(group("norm", mask));
            EXPECT_EQ(work(file(deep)), 0.0);
        }
    }
    // Over the part of its box over what it masks: a layer's, or a group's layers'.
    double const layerWhole = work(file({masked(picture, whole)}));
    EXPECT_GT(layerWhole, 0.0);
    EXPECT_DOUBLE_EQ(work(file({masked(picture, quarter)})), layerWhole / 4);
    L half = picture;
    half.right = 200;
    EXPECT_DOUBLE_EQ(work(file({masked(half, whole)})), layerWhole / 2);
    double const groupWhole = work(file({END, picture, group("norm", whole)}));
    EXPECT_DOUBLE_EQ(work(file({END, picture, group("norm", quarter)})), groupWhole / 4);
    // Its value's bytes: at 16 bits each is inflated from two.
    EXPECT_GT(work(file({masked(picture, whole)}, 16)), 1.5 * layerWhole);
    // The lone layer is the merge as it stands at each level, never mixed: a level costs its
    // mask's read, look and apply, the look going through the masks owed inside it.
    std::vector<L> nested{END, END, picture, group("norm", whole), group("norm", whole)};
    EXPECT_DOUBLE_EQ(work(file(nested)), 2 * groupWhole + 400 * 400);
    L multiply = picture;
    multiply.key = "mul ";
    EXPECT_GT(work(file({END, multiply, group("norm", whole)})), groupWhole + 400 * 400);

    // The rows a mask passes over above the canvas are inflated once.
    QByteArray const above = MaskAboveFile(256, 1024, false);
    auto const* data = reinterpret_cast<unsigned char const*>(above.constData());
    PsdStructure const structure = walk_psd_records(data, std::size_t(above.size()));
    PsdInflation const inflation =
        psd_inflation(data, std::size_t(above.size()), structure,
                      psd_compose_plan(structure, data, std::size_t(above.size())).maskFrames);
    EXPECT_EQ(inflation.passed, double(1 << 30));
    EXPECT_EQ(inflation.shown, 256.0 * 256.0);
}

#else

// Masked groups nested around a picture that covers the canvas, at the sizes artists work at:
// three deep over 10000 × 10000, seven over 4000 × 4000. Each opens as psd-tools composites
// boxes of it: at a corner, in the middle, and across the ellipses' soft edges.
TEST(PsdImportBig, NestedMaskedGroupsOpenAsPsdToolsShowsThem)
{
    auto boxes = [](int side) {
        int const quarter = side / 4;
        return std::vector<QRect>{QRect(0, 0, 128, 128), QRect(side / 2 - 64, side / 2 - 64, 128, 128),
                                  QRect(quarter / 4, side / 2 - 64, 128, 128),
                                  QRect(side / 2 - 64, quarter / 3, 128, 128),
                                  QRect(side - 128, side - 128, 128, 128)};
    };
    QString const folder = NewFolder("psd-big-mask-files");
    ExpectOpensAsPsdToolsShows({"nested_10000_3", NestedMaskFile(10000, 10000, 3), 1, boxes(10000)}, folder);
    ExpectOpensAsPsdToolsShows({"nested_4000_7", NestedMaskFile(4000, 4000, 7), 1, boxes(4000)}, folder);
}

#endif
