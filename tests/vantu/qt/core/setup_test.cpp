// The core set-up: default size, the first artwork, the timing lines, the timer, the
// deferred fit and the fallback when the first set-up fails.
#include "common/qt/memory_manager.h"
#include "common/qt/message_box.h"
#include "common/qt/settings.h"
#include "core_pass_support.h"
#include "support/headless_core.h"
#include "vantu/brushes/brush_manager.h"
#include "vantu/brushes/gradient.h"
#include "vantu/image/image.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_bitmap.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/view/canvas.h"
#include "vantu/view/renderer_software.h"
#include "vantu/view/viewport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using core_test::MessageCapture;

// A renderer whose screen query fails the first `failures` times, as the screen-sized
// buffers of the set-up do when memory runs out.
class FailingRenderer : public RendererSoftware
{
public:
    FailingRenderer(int width, int height)
        : RendererSoftware(width, height)
    {}
    FailingRenderer(int width, int height, int screenWidth, int screenHeight)
        : RendererSoftware(width, height, screenWidth, screenHeight)
    {}

    int GetScreenWidth() const override
    {
        if (mFailures > 0) {
            --mFailures;
            throw std::bad_alloc();
        }
        return RendererSoftware::GetScreenWidth();
    }

    mutable int mFailures = 0;
};

// A core on a software renderer, with the main window's gradient callbacks installed (the
// set-up reads the current gradient) and the hand-tracking client switched off.
// Before the core: its construction must find the client off.
struct HandTrackingOff
{
    HandTrackingOff() { Settings().setValue("leap/enabled", false); }
};

struct SetupCore : HandTrackingOff, vz_test::HeadlessCoreOn<FailingRenderer>
{
    explicit SetupCore(int windowWidth = 1024, int windowHeight = 768)
        : vz_test::HeadlessCoreOn<FailingRenderer>(windowWidth, windowHeight)
    {}
    // A screen of its own size, as a renderer asked for the screen reports it.
    SetupCore(int windowWidth, int windowHeight, int screenWidth, int screenHeight)
        : vz_test::HeadlessCoreOn<FailingRenderer>(windowWidth, windowHeight, screenWidth, screenHeight)
    {}
};

// Sets "safe_boundary/size_percent" for the scope; an empty value removes it.
struct SizePercent
{
    explicit SizePercent(QString const& value)
    {
        Settings settings;
        if (value.isEmpty())
            settings.remove("safe_boundary/size_percent");
        else
            settings.setValue("safe_boundary/size_percent", value);
    }
    ~SizePercent() { Settings().remove("safe_boundary/size_percent"); }
};

// The markers of the timing lines of one routine, in output order; every line of the
// routine must have the specified form.
QStringList Markers(std::string const& output, QString const& routine)
{
    QRegularExpression const line("^\\.\\./src/vantu/qt/glwidget:" + routine +
                                  "\\(\\): Timer t([0-9]+a?) duration: -?[0-9.]+(e[-+][0-9]+)?$");
    QStringList markers;
    for (QString const& text : QString::fromStdString(output).split('\n')) {
        if (!text.contains(":" + routine + "("))
            continue;
        QRegularExpressionMatch const match = line.match(text);
        EXPECT_TRUE(match.hasMatch()) << text.toStdString();
        if (match.hasMatch())
            markers << match.captured(1);
    }
    return markers;
}

QStringList Range(int first, int last)
{
    QStringList list;
    for (int i = first; i <= last; ++i)
        list << QString::number(i);
    return list;
}

Image::Pixel PixelAt(Image const& image, int x, int y)
{
    return image.GetPixels()[x + y * image.GetWidth()];
}

bool SamePixel(Image::Pixel a, Image::Pixel b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

bool AllPixels(Image const& image, Image::Pixel colour)
{
    for (int i = 0; i < image.GetCount(); ++i) {
        if (!SamePixel(image.GetPixels()[i], colour))
            return false;
    }
    return true;
}

} // namespace

TEST(CoreSetup, DefaultsGiveTheFirstArtwork)
{
    SizePercent const percent("");
    SetupCore core;
    EXPECT_EQ(0, core->InitializePainterCore());

    EXPECT_TRUE(core->IsPainterCoreInitialized());
    EXPECT_TRUE(core->IsArtworkInitialized());
    Canvas* canvas = core->Painter().GetCanvas();
    EXPECT_EQ(940, canvas->GetWidth());
    EXPECT_EQ(740, canvas->GetHeight());
    EXPECT_EQ(70, canvas->mSafeBoundary);
    EXPECT_EQ(BrushId::VANTU, core->Painter().GetBrushManager()->mCurrentBrushId);
    EXPECT_EQ(core->Painter().GetBrushVantu(), core->Painter().GetBrushManager()->mpCurrentBrush);

    // A transparent layer, current, over an opaque black one.
    LayerManager* layers = core->Painter().GetLayerManager();
    ASSERT_EQ(2, layers->GetLayerCount());
    EXPECT_EQ(0, layers->GetCurrentLayerPosition());
    auto* top = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(0));
    auto* bottom = dynamic_cast<LayerBitmap*>(layers->GetLayerAt(1));
    ASSERT_TRUE(top && bottom);
    EXPECT_TRUE(AllPixels(*top->GetImage(), Image::Pixel{0, 0, 0, 0}));
    EXPECT_TRUE(AllPixels(*bottom->GetImage(), Image::Pixel{0, 0, 0, 255}));

    // Position 0 is composited last: an opaque colour on it covers the black below.
    top->GetImage()->Fill(Image::Pixel{200, 10, 20, 255});
    layers->RecompositeAll();
    EXPECT_TRUE(SamePixel(Image::Pixel{200, 10, 20, 255}, PixelAt(*canvas->GetImage(), 470, 370)));

    // The history is the memory manager's, empty and recording.
    EXPECT_EQ(core->Painter().GetActions(), MemoryManager::GetInstance().GetHistory());
    EXPECT_EQ(0, core->Painter().GetActions()->GetCount());
    EXPECT_EQ(0, core->Painter().GetActions()->GetRecordingSuspended());
    EXPECT_EQ(0, core->Painter().GetParametersChangedCounter());
    ASSERT_NE(nullptr, core->Painter().GetLayersModel());
    EXPECT_EQ(2, core->Painter().GetLayersModel()->rowCount());
}

TEST(CoreSetup, SafeBoundaryPercentTable)
{
    struct Case
    {
        char const* percent;
        int width;
        int height;
        int boundary;
    };
    // Outside the preferences' 0..100 the value is clamped; text that is no number is 0.
    Case const cases[] = {
        {"0", 800, 600, 0},   {"10", 940, 740, 70}, {"25", 1150, 950, 175},
        {"-50", 800, 600, 0}, {"abc", 800, 600, 0}, {"1000", 2200, 2000, 700},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.percent);
        SizePercent const percent(c.percent);
        SetupCore core;
        core->SetupPainterCore();
        Canvas* canvas = core->Painter().GetCanvas();
        EXPECT_EQ(c.width, canvas->GetWidth());
        EXPECT_EQ(c.height, canvas->GetHeight());
        EXPECT_EQ(c.boundary, canvas->mSafeBoundary);
        BoundingBox<int> const inner = canvas->GetBoundingBoxWithoutSafeBoundary();
        EXPECT_EQ(c.boundary, inner.x0);
        EXPECT_EQ(c.width - 1 - c.boundary, inner.x1);
        // The export image is the artwork without the boundary.
        EXPECT_EQ(800, core->Painter().GetQImageSave()->width());
        EXPECT_EQ(600, core->Painter().GetQImageSave()->height());
    }
}

TEST(CoreSetup, TimingLinesComeInTheSpecifiedOrderEachOnce)
{
    struct Case
    {
        char const* name;
        bool addLayer;
    };
    for (Case const c : {Case{"default layer", false}, Case{"continuation adds a layer", true}}) {
        SCOPED_TRACE(c.name);
        SetupCore core;
        int calls = 0;
        CanvasCore* raw = core.mpCore.get();
        auto funAfter = [&calls, raw, &c] {
            ++calls;
            if (c.addLayer)
                raw->Painter().GetLayerManager()->AddNewBitmapLayer(ColorAuc{0, 0, 255, 255});
        };
        testing::internal::CaptureStdout();
        core->SetupPainterCore(300, 200, funAfter);
        std::string const output = testing::internal::GetCapturedStdout();

        QStringList expected = Range(2, 12);
        expected << "12a" << Range(13, 26);
        if (!c.addLayer)
            expected << "27"
                     << "28"
                     << "29";
        expected << Range(30, 38);
        EXPECT_EQ(expected.join(' ').toStdString(),
                  Markers(output, "SetupPainterCore").join(' ').toStdString());
        EXPECT_EQ("2 4 5 6 7 8 9 10 11 12 13 15 14",
                  Markers(output, "SetupNewArtwork").join(' ').toStdString());

        // The new artwork's lines come between t36 and t37.
        std::size_t const t36 = output.find("SetupPainterCore(): Timer t36 ");
        std::size_t const firstNew = output.find("SetupNewArtwork(): Timer t2 ");
        std::size_t const t37 = output.find("SetupPainterCore(): Timer t37 ");
        EXPECT_LT(t36, firstNew);
        EXPECT_LT(firstNew, t37);

        // The continuation runs in the set-up and again in the new artwork, which cleared
        // the stack first: only its own layer is left, or the two default ones.
        EXPECT_EQ(2, calls);
        LayerManager* layers = core->Painter().GetLayerManager();
        if (c.addLayer) {
            ASSERT_EQ(1, layers->GetLayerCount());
            EXPECT_TRUE(SamePixel(Image::Pixel{0, 0, 255, 255},
                                  layers->GetCurrentLayerBitmap()->GetImage()->GetPixels()[0]));
        } else {
            EXPECT_EQ(2, layers->GetLayerCount());
        }
    }
}

TEST(CoreSetup, SignalsAndTheSuspendedHistory)
{
    SetupCore core;
    std::vector<std::string> events;
    int suspendedAtCore = -1;
    int counterAtCore = 1;
    QObject::connect(core.mpCore.get(), &CanvasCore::PainterCoreInitialized, [&] {
        events.push_back("core");
        suspendedAtCore = core->Painter().GetActions()->GetRecordingSuspended();
        counterAtCore = core->Painter().GetParametersChangedCounter();
        // Every core object exists when the panels are handed the painter.
        EXPECT_NE(nullptr, core->Painter().GetEditor());
        EXPECT_NE(nullptr, core->Painter().GetBrushManager());
        EXPECT_FALSE(core->IsArtworkInitialized());
    });
    QObject::connect(core.mpCore.get(), &CanvasCore::PainterArtworkInitialized,
                     [&] { events.push_back("artwork"); });
    core->SetupPainterCore(300, 200);

    EXPECT_EQ((std::vector<std::string>{"core", "artwork"}), events);
    // Recording stays suspended until the end of the set-up, parameter handling during
    // the announcement.
    EXPECT_GT(suspendedAtCore, 0);
    EXPECT_EQ(-1, counterAtCore);
    EXPECT_EQ(0, core->Painter().GetActions()->GetRecordingSuspended());
    EXPECT_EQ(0, core->Painter().GetParametersChangedCounter());
}

TEST(CoreSetup, TimerStartsOnlyWhenAsked)
{
    {
        SetupCore core;
        core->SetupPainterCore(300, 200);
        QTimer* timer = core->GetTimer();
        ASSERT_NE(nullptr, timer);
        EXPECT_EQ(25, timer->interval());
        EXPECT_FALSE(timer->isActive());
        core->StartPeriodicUpdate();
        EXPECT_TRUE(timer->isActive());
        core->StopPeriodicUpdate();
        EXPECT_FALSE(timer->isActive());
    }
    {
        SetupCore core;
        core->StartPeriodicUpdate();
        core->SetupPainterCore(300, 200);
        ASSERT_NE(nullptr, core->GetTimer());
        EXPECT_TRUE(core->GetTimer()->isActive());
        core->StopPeriodicUpdate();
    }
}

TEST(CoreSetup, ViewIsFittedAndFittedAgainInTheSecondPass)
{
    // A window smaller than the artwork: the fit is below scale 1.
    SetupCore core(400, 300);
    core->SetupPainterCore(800, 600);
    Viewport* viewport = core->Painter().GetViewport();

    core->MainLoop();
    float const fitted = viewport->mScale;
    EXPECT_LT(fitted, 1.0f);

    // The deferred fit runs in the second pass, after a zoom asked for in between.
    viewport->SetScale(1.0f);
    core->MainLoop();
    EXPECT_EQ(fitted, viewport->mScale);

    // Nothing fits the view any more after that.
    viewport->SetScale(1.0f);
    core->MainLoop();
    EXPECT_EQ(1.0f, viewport->mScale);
}

TEST(CoreSetup, StagingImageHoldsAFullWindowBox)
{
    // A window larger than the screen (as under a virtual X server).
    SetupCore core(1400, 1000, 1280, 800);
    core->SetupPainterCore(2000, 1500);
    core->MainLoop();

    Viewport* viewport = core->Painter().GetViewport();
    Image* staging = core->Objects().imageStaging.get();
    ASSERT_NE(nullptr, staging);
    EXPECT_EQ(1400, viewport->GetWindowSize().x);
    EXPECT_EQ(1000, viewport->GetWindowSize().y);
    EXPECT_EQ(viewport->GetBufferSize().x, staging->GetWidth());
    EXPECT_EQ(viewport->GetBufferSize().y, staging->GetHeight());

    // The whole window changed: stage it row by row as the texture upload does.
    int uploads = 0;
    viewport->UploadModified([&](Image const& view, BoundingBox<int> const& box) {
        ++uploads;
        EXPECT_GE(box.GetWidth(), 1400);
        EXPECT_GE(box.GetHeight(), 1000);
        ASSERT_LE(static_cast<long long>(box.GetWidth()) * box.GetHeight(), staging->GetCount());
        Image::Pixel* out = staging->GetPixels();
        for (int y = box.y0; y <= box.y1; ++y) {
            std::memcpy(out, view.GetPixels() + box.x0 + static_cast<std::ptrdiff_t>(y) * view.GetWidth(),
                        static_cast<std::size_t>(box.GetWidth()) * sizeof(Image::Pixel));
            out += box.GetWidth();
        }
    });
    EXPECT_EQ(1, uploads);
}

TEST(CoreSetup, OutOfMemoryFallsBackToASmallCanvas)
{
    struct Case
    {
        int failures;
        int status;
        char const* message;
    };
    Case const cases[] = {
        {1, 0,
         "Unable to initialize the canvas with default dimensions. Downscaling to 100x100 canvas.\n\nError: "
         "Not enough "
         "memory"},
        {2, 1, "Unable to initialize the application.\n\nError: Not enough memory"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.failures);
        SizePercent const percent("");
        SetupCore core;
        MessageCapture messages;
        core.mRenderer.mFailures = c.failures;

        EXPECT_EQ(c.status, core->InitializePainterCore());
        ASSERT_EQ(1, messages.mTexts.size());
        EXPECT_EQ(MessageKind::CRITICAL, messages.mKinds[0]);
        EXPECT_EQ(c.message, messages.mTexts[0].toStdString());
        if (c.status == 0) {
            EXPECT_TRUE(core->IsPainterCoreInitialized());
            EXPECT_EQ(100, core->Painter().GetCanvas()->GetWidth());
            EXPECT_EQ(100, core->Painter().GetCanvas()->GetHeight());
            EXPECT_EQ(0, core->Painter().GetCanvas()->mSafeBoundary);
            core->MainLoop();
            EXPECT_EQ(2, core->Painter().GetLayerManager()->GetLayerCount());
        } else {
            // No pass runs on a core that does not exist.
            EXPECT_FALSE(core->IsPainterCoreInitialized());
            core->MainLoop();
        }
    }
}

TEST(CoreSetup, RefusesACanvasSizeBeforeBuildingAnything)
{
    SetupCore core;
    EXPECT_THROW(core->SetupPainterCore(0, 100), std::runtime_error);
    EXPECT_THROW(core->SetupPainterCore(100000, 100000), std::bad_alloc);
    EXPECT_EQ(nullptr, core->Painter().GetActions());
    EXPECT_EQ(nullptr, core->Painter().GetCanvas());
}

TEST(CoreSetup, MissingGradientCallbackStopsTheSetUp)
{
    SetupCore core;
    core->Painter().SetGradientCallbacks(
        nullptr, [](Gradient const&) {}, [](QColor const&) {});
    EXPECT_THROW(core->SetupPainterCore(300, 200), std::bad_function_call);
    // The core does not exist and its history stays suspended.
    EXPECT_FALSE(core->IsPainterCoreInitialized());
    EXPECT_EQ(1, core->Painter().GetActions()->GetRecordingSuspended());
}

TEST(CoreSetup, RepeatedSetUpRebuildsTheCore)
{
    {
        SetupCore core;
        core->SetupPainterCore(300, 200);
        core->MainLoop();
        LayersModel* firstModel = core->Painter().GetLayersModel();

        core->SetupPainterCore(320, 240);
        core->MainLoop();
        core->MainLoop();
        EXPECT_EQ(320, core->Painter().GetCanvas()->GetWidth());
        EXPECT_EQ(2, core->Painter().GetLayerManager()->GetLayerCount());
        EXPECT_NE(firstModel, core->Painter().GetLayersModel());
        // The earlier model stays a child of the core until it goes.
        EXPECT_EQ(core.mpCore.get(), firstModel->parent());
        EXPECT_EQ(core->Painter().GetActions(), MemoryManager::GetInstance().GetHistory());
    }
    // A history that is gone is no longer the memory manager's.
    EXPECT_EQ(nullptr, MemoryManager::GetInstance().GetHistory());
}
