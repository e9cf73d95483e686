// A new artwork on the existing core: the layers it leaves, the save images, its timing
// lines, sizes it refuses, failures, a stroke still fading when it starts, and what a solid
// background costs.
#include "common/qt/scoped_guard.h"
#include "support/stroke/core_stroke_fixture.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/image/image.h"
#include "vantu/image/memory_budget.h"
#include "vantu/layers/action_brush_stroke_bitmap.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/layers/painter_interface.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/new_artwork.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using vz_stroke::CoreStrokeFixture;

namespace {

bool AllPixels(Image const& image, Image::Pixel colour)
{
    for (int i = 0; i < image.GetCount(); ++i) {
        Image::Pixel const p = image.GetPixels()[i];
        if (p.r != colour.r || p.g != colour.g || p.b != colour.b || p.a != colour.a)
            return false;
    }
    return true;
}

std::vector<int> LayerIds(LayerManager const& layers)
{
    std::vector<int> ids;
    for (int i = 0; i < layers.GetLayerCount(); ++i)
        ids.push_back(layers.GetLayerAt(i)->GetId());
    return ids;
}

// A "<key> <n> kB" line of /proc/self/status, in bytes (0 when unknown).
long long StatusBytes(char const* wanted)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = 0;
    while (status >> key) {
        if (key == wanted && status >> kb)
            return kb * 1024;
    }
    return 0;
}

// The process's address space in use, bytes (0 when unknown).
long long VmSizeBytes()
{
    return StatusBytes("VmSize:");
}

LayerBitmap* BitmapAt(LayerManager& layers, int position)
{
    return dynamic_cast<LayerBitmap*>(layers.GetLayerAt(position));
}

} // namespace

// Refused for memory, a size says what the canvas needs and what bounds it, as the open of
// a file of that size does: under an address-space limit, that limit; under a budget, what
// is available. That holds also past what one picture holds (27600 x 27600); only absurd
// sides are refused as unsupported. The size named is the one typed (23000 x 23000), the
// canvas with its safe boundary beside it.
TEST(NewArtwork, ARefusalForMemoryNamesTheNeedAndTheLimit)
{
    std::int64_t const need = artwork_bytes_needed(27600, 27600, 2300, 2);
    std::string const start =
        "The canvas is too large for this computer's memory: a canvas of 23000 x 23000 pixels (27600 x 27600 "
        "with the safe boundary) needs " +
        std::to_string((need + (1 << 20) - 1) >> 20) + " MB, ";
    auto reason = [] {
        try {
            check_artwork_size(27600, 27600, 2300, 2);
        } catch (ArtworkSizeRefused const& refused) {
            return refused.Reason();
        }
        return std::string("accepted");
    };

    memory_budget::set_budget_for_tests(std::int64_t(300) << 20);
    EXPECT_EQ(start + "300 MB are available.", reason());
    memory_budget::set_budget_for_tests(-1);

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long long const used = VmSizeBytes();
    ASSERT_GT(used, 0);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_AS, &saved));
    rlimit const cap{static_cast<rlim_t>(used + (512LL << 20)), saved.rlim_max};
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &cap));
    std::string const capped = reason();
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(
        start + "the process's address-space limit leaves",
        capped.substr(0, start.size() + std::string("the process's address-space limit leaves").size()));
    EXPECT_EQ(" MB.", capped.substr(capped.size() - 4));
#endif

    try {
        check_artwork_size(3000000, 3000000, 0, 2);
        ADD_FAILURE() << "accepted";
    } catch (ArtworkSizeRefused const& refused) {
        EXPECT_EQ("The canvas size 3000000 x 3000000 is not supported.", refused.Reason());
    }
    try {
        check_artwork_size(3000000, 3000000, 1000, 2);
        ADD_FAILURE() << "accepted";
    } catch (ArtworkSizeRefused const& refused) {
        EXPECT_EQ(
            "The canvas size 2998000 x 2998000 pixels (3000000 x 3000000 with the safe boundary) is not "
            "supported.",
            refused.Reason());
    }
}

TEST(NewArtwork, LeavesATransparentLayerOverABlackOneAndSaveImages)
{
    struct Case
    {
        int boundary;
        int saveWidth;
        int saveHeight;
        bool separateWhole;
    };
    for (Case const c : {Case{100, 800, 600, true}, Case{0, 1000, 800, false}}) {
        SCOPED_TRACE(c.boundary);
        CoreStrokeFixture fixture(300, 200, 0);
        CanvasCore& core = fixture.GetCore();
        QSignalSpy artwork(&core, &CanvasCore::PainterArtworkInitialized);
        core.Painter().SetIsSaved(false);

        int const boundary = c.boundary;
        core.SetupNewArtwork(
            1000, 800, [&core, boundary] { core.Painter().GetCanvas()->mSafeBoundary = boundary; }, false);

        EXPECT_EQ(1, artwork.count());
        EXPECT_TRUE(core.IsArtworkInitialized());
        EXPECT_TRUE(core.Painter().IsSaved());
        EXPECT_EQ(1000, core.Painter().GetCanvas()->GetWidth());
        EXPECT_EQ(800, core.Painter().GetCanvas()->GetHeight());

        LayerManager& layers = fixture.GetLayerManager();
        ASSERT_EQ(2, layers.GetLayerCount());
        EXPECT_EQ(0, layers.GetCurrentLayerPosition());
        EXPECT_TRUE(AllPixels(*dynamic_cast<LayerBitmap*>(layers.GetLayerAt(0))->GetImage(), {0, 0, 0, 0}));
        EXPECT_TRUE(AllPixels(*dynamic_cast<LayerBitmap*>(layers.GetLayerAt(1))->GetImage(), {0, 0, 0, 255}));

        EXPECT_EQ(c.saveWidth, core.Painter().GetQImageSave()->width());
        EXPECT_EQ(c.saveHeight, core.Painter().GetQImageSave()->height());
        EXPECT_EQ(1000, core.Painter().GetQImageSaveWithSafeBoundary()->width());
        EXPECT_EQ(800, core.Painter().GetQImageSaveWithSafeBoundary()->height());
        EXPECT_EQ(c.separateWhole,
                  core.Painter().GetQImageSaveWithSafeBoundary() != core.Painter().GetQImageSave());

        // The history is empty and records again.
        EXPECT_EQ(0, fixture.GetHistory().GetCount());
        EXPECT_EQ(0, fixture.GetHistory().GetRecordingSuspended());
        EXPECT_EQ(0, core.Painter().GetParametersChangedCounter());
    }
}

TEST(NewArtwork, KeepingLayersOnlyCallsTheContinuation)
{
    CoreStrokeFixture fixture(300, 200, 0);
    CanvasCore& core = fixture.GetCore();
    fixture.GetLayerManager().AddNewBitmapLayer(ColorAuc{9, 9, 9, 255});
    std::vector<int> const before = LayerIds(fixture.GetLayerManager());

    int calls = 0;
    core.SetupNewArtwork(
        300, 200, [&calls] { ++calls; }, true);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(before, LayerIds(fixture.GetLayerManager()));
}

TEST(NewArtwork, TimingLinesComeInTheSpecifiedOrder)
{
    CoreStrokeFixture fixture(300, 200, 0);
    testing::internal::CaptureStdout();
    fixture.GetCore().SetupNewArtwork(
        320, 240, [] {}, false);
    std::string const output = testing::internal::GetCapturedStdout();

    QRegularExpression const line(
        "^\\.\\./src/vantu/qt/glwidget:SetupNewArtwork\\(\\): Timer t([0-9]+) duration: [0-9.e+-]+$");
    QStringList markers;
    for (QString const& text : QString::fromStdString(output).split('\n', Qt::SkipEmptyParts)) {
        QRegularExpressionMatch const match = line.match(text);
        EXPECT_TRUE(match.hasMatch()) << text.toStdString();
        markers << match.captured(1);
    }
    EXPECT_EQ("2 4 5 6 7 8 9 10 11 12 13 15 14", markers.join(' ').toStdString());
}

TEST(NewArtwork, RefusesSizesBeforeTouchingAnything)
{
    struct Case
    {
        int width;
        int height;
        bool badAlloc;
    };
    Case const cases[] = {
        {0, 600, false}, {800, 0, false}, {-5, 10, false}, {100000, 100000, true}, {46341, 46341, true}};
    CoreStrokeFixture fixture(300, 200, 0);
    CanvasCore& core = fixture.GetCore();
    // Something to lose: a painted layer and one step of history.
    core.Painter().ActionBitmapBegin();
    fixture.GetCurrentLayerImage()->Fill(Image::Pixel{1, 2, 3, 4});
    core.Painter().ActionBitmapEnd();
    fixture.GetLayerManager().RecompositeAll();
    ASSERT_EQ(1, fixture.GetHistory().GetCount());
    QString const layer = fixture.LayerHash();
    QString const canvas = fixture.CanvasHash();
    QSignalSpy artwork(&core, &CanvasCore::PainterArtworkInitialized);

    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        int calls = 0;
        auto setUp = [&] {
            core.SetupNewArtwork(
                c.width, c.height, [&calls] { ++calls; }, false);
        };
        if (c.badAlloc)
            EXPECT_THROW(setUp(), std::bad_alloc);
        else
            EXPECT_THROW(setUp(), std::runtime_error);

        EXPECT_EQ(0, calls);
        EXPECT_TRUE(core.IsArtworkInitialized());
        EXPECT_EQ(300, core.Painter().GetCanvas()->GetWidth());
        EXPECT_EQ(2, fixture.GetLayerManager().GetLayerCount());
        EXPECT_EQ(layer, fixture.LayerHash());
        EXPECT_EQ(canvas, fixture.CanvasHash());
        EXPECT_EQ(1, fixture.GetHistory().GetCount());
        EXPECT_EQ(0, fixture.GetHistory().GetRecordingSuspended());
    }
    EXPECT_EQ(0, artwork.count());
}

TEST(NewArtwork, FailingContinuationEndsTheResetAndResumesRecording)
{
    struct Case
    {
        char const* name;
        boost::function<void()> funAfter;
    };
    Case const cases[] = {
        {"throws", [] { throw std::runtime_error("cannot read the file"); }},
        {"empty", boost::function<void()>()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CoreStrokeFixture fixture(300, 200, 0);
        CanvasCore& core = fixture.GetCore();
        QSignalSpy aboutToReset(core.Painter().GetLayersModel(), &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy reset(core.Painter().GetLayersModel(), &QAbstractItemModel::modelReset);
        QSignalSpy artwork(&core, &CanvasCore::PainterArtworkInitialized);

        EXPECT_ANY_THROW(core.SetupNewArtwork(300, 200, c.funAfter, false));
        EXPECT_EQ(1, aboutToReset.count());
        EXPECT_EQ(1, reset.count());
        EXPECT_EQ(0, artwork.count());
        EXPECT_FALSE(core.IsArtworkInitialized());
        EXPECT_EQ(0, fixture.GetHistory().GetRecordingSuspended());

        // The next attempt succeeds.
        core.SetupNewArtwork(
            300, 200, [] {}, false);
        EXPECT_TRUE(core.IsArtworkInitialized());
        EXPECT_EQ(2, fixture.GetLayerManager().GetLayerCount());
    }
}

TEST(NewArtwork, StrokeFadingAtNewLeavesTheNewLayersUntouched)
{
    CoreStrokeFixture fixture(300, 200, 0, 400, 300);
    CanvasCore& core = fixture.GetCore();
    // A circle through the middle of the canvas; the generative brush fades after it.
    // The slowest fade-out, so that the stroke is still fading a few passes on.
    core.Painter().GetBrushVantu()->mParameters.GetFloat(BrushVantuParameterIds::FADE)->SetOutputValue(10.0f);
    Coord2d<float> const centre = fixture.ScreenFromCanvas(150, 100);
    fixture.HoverTo(centre.x + 40, centre.y);
    fixture.Play(vz_stroke::Circle(centre.x, centre.y, 40, 12, 6));
    fixture.RunIdle(1);
    ASSERT_TRUE(fixture.IsDrawing()) << "the stroke should still be fading";
    ASSERT_NE(nullptr, core.GetPendingStroke().GetBitmap());

    core.SetupNewArtwork(
        300, 200, [] {}, false);
    EXPECT_FALSE(fixture.IsDrawing());
    EXPECT_EQ(nullptr, core.GetPendingStroke().GetBitmap());

    fixture.RunIdle(10);
    LayerManager& layers = fixture.GetLayerManager();
    EXPECT_TRUE(AllPixels(*dynamic_cast<LayerBitmap*>(layers.GetLayerAt(0))->GetImage(), {0, 0, 0, 0}));
    EXPECT_TRUE(AllPixels(*dynamic_cast<LayerBitmap*>(layers.GetLayerAt(1))->GetImage(), {0, 0, 0, 255}));
    EXPECT_TRUE(AllPixels(*core.Painter().GetCanvas()->GetImage(), {0, 0, 0, 255}));
    EXPECT_EQ(0, fixture.GetHistory().GetCount());
}

TEST(NewArtwork, ReinitStringsWaitsForThePassOrRunsInsideIt)
{
    CoreStrokeFixture fixture(300, 200, 0);
    CanvasCore& core = fixture.GetCore();
    DelayedEvents& queued = core.GetQueuedEvents();
    Strings& strings = core.Painter().GetBrushVantu()->mStrings;
    ASSERT_TRUE(queued.IsEmpty());

    // Outside a pass it waits; run, it gathers every particle at the pointer.
    core.Painter().GetMouse()->pos = Coord2d<float>{77.6f, 55.2f};
    strings.mFrames[3].x[5] = -1234.0f;
    core.ReinitStrings();
    EXPECT_EQ(1u, queued.GetCount());
    EXPECT_EQ(-1234.0f, strings.mFrames[3].x[5]);
    queued.Process();
    EXPECT_EQ(77.0f, strings.mFrames[3].x[5]);
    EXPECT_EQ(55.0f, strings.mFrames[0].y[5]);

    // Inside a parked request it runs at once.
    bool ranAtOnce = false;
    core.Input().GetEvents().mZoomIn.Add([&] {
        strings.mFrames[3].x[5] = -1234.0f;
        core.ReinitStrings();
        ranAtOnce = queued.IsEmpty() && strings.mFrames[3].x[5] != -1234.0f;
    });
    fixture.RunIdle(1);
    EXPECT_TRUE(ranAtOnce);
    EXPECT_TRUE(queued.IsEmpty());
}

// Each background choice as the dialog gives it, on one thread and on all: the colour lies in
// the background layer and, premultiplied, on the canvas, to the last pixel. Nothing else of
// the canvas's size holds more than the page or two an allocator's header takes: not the empty
// layer on top, not the pre-stroke snapshot (of that empty layer, the current one), and for
// "None" not the canvas either.
TEST(NewArtwork, ASolidBackgroundFillsItsLayerAndTheCanvasOnly)
{
    struct Case
    {
        char const* name;
        int index;
        ColorAuc colour;
        Image::Pixel composite;
    };
    Case const cases[] = {
        {"black", 0, {0, 0, 0, 255}, {0, 0, 0, 255}},
        {"white", 1, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {"custom", 2, {255, 153, 0, 255}, {255, 153, 0, 255}},
        {"translucent custom", 2, {200, 100, 50, 128}, {100, 50, 25, 128}},
        {"none", 3, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    CoreStrokeFixture fixture(300, 200, 0);
    PainterQtInterface& painter = fixture.GetCore().Painter();
    LayerManager& layers = fixture.GetLayerManager();
    int const allThreads = std::max(2, omp_get_num_procs());
    ScopedGuard restore([allThreads] { omp_set_num_threads(allThreads); });
    for (int const threads : {1, allThreads}) {
        omp_set_num_threads(threads);
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " on " << threads << " threads");
            // 1600 x 1200 with 10 %: a 1880 x 1480 canvas, 11 MB a buffer.
            setup_new_artwork(&painter, 1600, 1200, 0, 140, c.index, c.colour);
            Image const& canvas = *painter.GetCanvas()->GetImage();
            ASSERT_EQ(1880, canvas.GetWidth());
            std::size_t const bytes = static_cast<std::size_t>(canvas.GetCount()) * 4u;
            bool const none = c.index == 3;
            ASSERT_EQ(none ? 1 : 2, layers.GetLayerCount());
            ASSERT_EQ(0, layers.GetCurrentLayerPosition());
            Image const& top = *BitmapAt(layers, 0)->GetImage();
            // Before any pixel is read: a read may bring pages in too.
            EXPECT_LE(vz_test::ResidentPages(top.GetPixels(), bytes), 2) << "the empty layer";
            EXPECT_LE(vz_test::ResidentPages(fixture.GetCore().GetPendingStroke().GetSnapshot(), bytes), 2)
                << "the snapshot";
            if (none)
                EXPECT_LE(vz_test::ResidentPages(canvas.GetPixels(), bytes), 2) << "the canvas";

            EXPECT_TRUE(AllPixels(top, {0, 0, 0, 0}));
            if (!none)
                EXPECT_TRUE(AllPixels(*BitmapAt(layers, 1)->GetImage(), c.composite));
            EXPECT_TRUE(AllPixels(canvas, c.composite));
        }
    }
}

// The set-up of a solid background holds its layer and the composite, and at no moment a third
// copy of the canvas: the resident peak rises by two canvases and what the program holds
// besides (a few megabytes against 70 MB a canvas).
TEST(NewArtwork, ASolidBackgroundNeverHoldsAThirdCanvas)
{
    if (vz_test::kSanitized)
        GTEST_SKIP() << "a sanitizer's own memory grows with what it watches";
    CoreStrokeFixture fixture(300, 200, 0);
    PainterQtInterface& painter = fixture.GetCore().Painter();
    {
        std::ofstream refs("/proc/self/clear_refs");
        if (!(refs << "5" << std::flush))
            GTEST_SKIP() << "the resident peak cannot be reset here";
    }
    long long const before = StatusBytes("VmRSS:");
    // 4000 x 3000 with 10 %: a 4700 x 3700 canvas.
    setup_new_artwork(&painter, 4000, 3000, 0, 350, 0, ColorAuc{0, 0, 0, 255});
    long long const rise = StatusBytes("VmHWM:") - before;
    double const canvas = 4700.0 * 3700.0 * 4.0;
    ASSERT_GT(before, 0);
    EXPECT_LT(static_cast<double>(rise) / canvas, 2.2) << rise / (1 << 20) << " MB";
    EXPECT_TRUE(AllPixels(*painter.GetCanvas()->GetImage(), {0, 0, 0, 255}));
}

// Strokes on a new artwork's layers undo to what the set-up made: on the empty layer on top,
// and on the background once it is chosen, whose snapshot then holds its colour.
TEST(NewArtwork, StrokesOnANewSolidArtworkUndoToItsColours)
{
    CoreStrokeFixture fixture(300, 200, 0, 400, 300);
    CanvasCore& core = fixture.GetCore();
    LayerManager& layers = fixture.GetLayerManager();
    setup_new_artwork(&core.Painter(), 200, 150, 0, 35, 2, ColorAuc{255, 153, 0, 255});
    fixture.RunIdle(2);
    core.Painter().GetBrushManager()->SetCurrentBrush(BrushId::SIMPLE);
    core.Objects().brushSimple->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)->SetOutputValue(9.0f);
    QString const canvas = fixture.CanvasHash();
    for (int const position : {0, 1}) {
        SCOPED_TRACE(position);
        layers.SetCurrentLayer(position);
        fixture.RunIdle(1);
        Image::Pixel const colour = position == 0 ? Image::Pixel{0, 0, 0, 0} : Image::Pixel{255, 153, 0, 255};
        ASSERT_TRUE(AllPixels(*BitmapAt(layers, position)->GetImage(), colour));
        Coord2d<float> const from = fixture.ScreenFromCanvas(60, 60);
        Coord2d<float> const to = fixture.ScreenFromCanvas(200, 160);
        fixture.HoverTo(from.x, from.y);
        fixture.Play(vz_stroke::Line(from.x, from.y, to.x, to.y, 200));
        ASSERT_TRUE(fixture.RunUntilIdle(3000));
        ASSERT_FALSE(AllPixels(*BitmapAt(layers, position)->GetImage(), colour)) << "nothing painted";
        ASSERT_TRUE(fixture.GetHistory().CanUndo());

        core.Painter().Undo();
        fixture.RunIdle(1);
        EXPECT_TRUE(AllPixels(*BitmapAt(layers, position)->GetImage(), colour));
        EXPECT_EQ(canvas, fixture.CanvasHash());
        EXPECT_FALSE(fixture.GetHistory().CanUndo());
    }
}
