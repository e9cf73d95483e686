// The canvas drawing's logic without a window: geometry, the deferred re-render of an edited
// stroke, the dot cursor, the brush-icon editor, the cursor choice and the input rules that
// need no GL.
#include "core_pass_support.h"

#include "common/qt/settings.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/bounding_box_editor.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/editor_path.h"
#include "vantu/qt/core/draw_geometry.h"
#include "vantu/view/viewport.h"

#include <QPainter>
#include <QTabletEvent>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

using namespace core_test;

namespace {

// Runs what the canvas widget's frame runs without GL: the deferred re-render, then the
// overlays on a picture of the window. The pointer-over-canvas answer and the cursors set
// are faked.
class OverlayFrame : public CountingFrame
{
public:
    explicit OverlayFrame(int width, int height)
        : mImage(width, height, QImage::Format_ARGB32)
    {
        // A QImage made from a size has undefined pixels until it is filled.
        mImage.fill(Qt::transparent);
    }

    // The re-render request is handled before the overlays, so a path changed in this pass has its
    // request parked by the time Draw returns. The picture is not cleared here: overlays of
    // successive passes pile up, and a test that judges a single frame fills it with transparent
    // first.
    void Draw(CanvasCore& core) override
    {
        CountingFrame::Draw(core);
        core.Rerender().RepaintChangedEditedStroke();
        QPainter painter(&mImage);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        core.DrawOverlays(painter);
    }
    bool IsPointerOverCanvas(CanvasCore& /*core*/) override { return mOver; }
    void SetCursor(CanvasCore& /*core*/, CursorType::Enum type) override { mCursors.push_back(type); }

    QImage mImage;
    bool mOver = true;
    std::vector<CursorType::Enum> mCursors;
};

// The editor gets plain pointers to the path and the two box editors, which the layer goes on
// owning, so the layer has to outlive their use. The path is set before the mode, so the mode
// applies to this layer's path.
LayerEditable* AddEditableLayer(Core& core, EditorMods::Enum mode)
{
    LayerEditable* layer = core.Layers().AddNewEditableLayer();
    core->Painter().GetEditor()->SetPath(layer->mpPath.get(), layer->mpStrokeBoxEditor.get(),
                                         layer->mpStringBoxEditor.get());
    core->Painter().GetEditor()->SetMod(mode);
    return layer;
}

// Works on whichever layer is current, bitmap or editable, so a test must add or select the layer
// first.
void SetVisible(Core& core, bool visible)
{
    core.Layers().GetCurrentLayerBitmap()->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(visible);
}

// A name that was never timed counts as 0, so a test can take its starting count before the first
// measurement exists.
std::size_t EntryCount(char const* name)
{
    StatisticsBunch::Map const entries = Singleton<StatisticsBunch>::GetInstance()->GetEntries();
    auto const it = entries.find(name);
    return it == entries.end() ? 0u : static_cast<std::size_t>(it->second.count);
}

// The button is the one that caused the event: left for a press or a release, none for a move. The
// held buttons are those still down afterwards: none after a release, left otherwise, which means
// that a move made here reports the left button as held.
QTabletEvent Tablet(QEvent::Type type, float x, float y, double pressure)
{
    Qt::MouseButton const button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
    Qt::MouseButtons const held =
        type == QEvent::TabletRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    return QTabletEvent(type, QPointF(x, y), QPointF(x, y), QTabletEvent::Stylus, QTabletEvent::Pen, pressure,
                        0, 0, 0.0, 0.0, 0, Qt::NoModifier, 1, button, held);
}

// Pixels drawn within 8 of (x, y).
int DrawnNear(QImage const& image, int x, int y)
{
    int drawn = 0;
    // A square of 17 by 17 pixels. Around (120, 90) it spans 112 to 128 and 82 to 98; parts
    // outside the picture are skipped, as pixel() must not be asked for them.
    for (int py = y - 8; py <= y + 8; ++py)
        for (int px = x - 8; px <= x + 8; ++px)
            drawn += image.rect().contains(px, py) && qAlpha(image.pixel(px, py)) != 0 ? 1 : 0;
    return drawn;
}

} // namespace

TEST(DrawGeometry, CheckerboardFollowsTheViewByWholePixels)
{
    struct Case
    {
        float ox, oy, s;
        int x, y;
    };
    // The expected origin is the offset times the scale, cut toward zero, then its remainder by
    // 20, less 20. For 10.6 at scale 2 that is 21.2, 21, 1 and so -19; for -47 at 0.5 it is -23.5,
    // -23, -3 and so -23. The remainder keeps its sign, so the origins lie between -39 and -1 and
    // the pattern starts outside the window's top left corner.
    Case const cases[] = {
        {-7.0f, 3.0f, 1.0f, -27, -17}, {0.0f, 0.0f, 1.0f, -20, -20},  {25.0f, -45.0f, 1.0f, -15, -25},
        {10.6f, 3.0f, 2.0f, -19, -14}, {-7.9f, 0.5f, 1.0f, -27, -20}, {-47.0f, 50.0f, 0.5f, -23, -15},
        {3e9f, -3e9f, 1.0f, -13, -28}, // clamped into the int range, not overflowing
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ox << ", " << c.oy << " at " << c.s);
        EXPECT_EQ(QPoint(c.x, c.y), checkerboard_origin(c.ox, c.oy, c.s));
    }
}

TEST(DrawGeometry, BarsSitUnderWhatTheyActOn)
{
    struct PlacingCase
    {
        BoundingBox<float> box;
        float s, ox, oy;
        int x, y;
    };
    // The bar is centred under the box and 2 pixels below its bottom edge, with the offset added
    // before scaling. At zoom 2 and offset (5, 5), x is 30 + 99.5 - 50 = 79.5, cut to 79, and y is
    // (69 + 5) * 2 + 2 = 150. For the inverted box starting at 200 the half width is 0, which
    // leaves 200 - 50 = 150.
    PlacingCase const placing[] = {
        {{10, 10, 109, 59}, 1.0f, 0.0f, 0.0f, 10, 61},
        {{10, 20, 109, 69}, 1.0f, 0.0f, 0.0f, 10, 71},
        // Zoom 2, offset (5, 5): the box spans 30..228 on screen, 99.5 is half of it.
        {{10, 20, 109, 69}, 2.0f, 5.0f, 5.0f, 79, 150},
        {{10, 10, 109, 59}, 2.0f, 5.0f, 0.0f, 79, 120},
        // -34.75 truncates toward zero, not down.
        {{10, 20, 109, 69}, 0.5f, -30.0f, 0.0f, -34, 36},
        // An inverted box has no half width.
        {{200, 100, 100, 150}, 1.0f, 0.0f, 0.0f, 150, 152},
        {{10, 70, 0, 59}, 1.0f, 0.0f, 0.0f, -40, 61},
        // Clamped so that the bar's far edge still fits in an int.
        {{1e12f, 0, 2e12f, 1e12f}, 1.0f, 0.0f, 0.0f, INT_MAX - 100, INT_MAX - 30},
    };
    for (PlacingCase const& c : placing) {
        SCOPED_TRACE(testing::Message() << c.box.x0 << ", " << c.box.y0 << " - " << c.box.x1 << ", "
                                        << c.box.y1 << " at " << c.s << " (" << c.ox << ", " << c.oy << ")");
        QRect const bar = placing_bar_rect(c.box, c.s, c.ox, c.oy);
        EXPECT_EQ(QPoint(c.x, c.y), bar.topLeft());
        EXPECT_EQ(QSize(100, 30), bar.size());
    }

    struct NewBrushCase
    {
        float ox, oy;
        QRect rect;
    };
    // The bar is as wide as the 256 pixel picture and sits 10 pixels below it: 50.2 + 256 + 10 is
    // 316.2, cut to 316. A negative offset is cut toward zero too, so -20.5 gives -20.
    NewBrushCase const newBrush[] = {
        {100.7f, 50.2f, QRect(100, 316, 256, 30)},
        {-20.5f, 40.0f, QRect(-20, 306, 256, 30)},
    };
    for (NewBrushCase const& c : newBrush) {
        SCOPED_TRACE(testing::Message() << c.ox << ", " << c.oy);
        EXPECT_EQ(c.rect, new_brush_bar_rect(c.ox, c.oy, 256, 256));
    }
}

TEST(CanvasDraw, DraggingAPointParksOneCheapRerenderPerPassAndNoStep)
{
    Core core;
    OverlayFrame frame(160, 120);
    core->SetFrameInterface(&frame);
    LayerEditable* layer = AddEditableLayer(core, EditorMods::PAINT);
    Hover(*core, 20, 60);
    CorePassRunner runner(*core);
    vz_stroke::Play(vz_stroke::Line(20, 60, 140, 60, 400), runner);
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
    EditorPath& path = *layer->mpPath;
    // The point dragged below is the middle one, so the path needs enough points for it to have
    // neighbours on both sides.
    ASSERT_GE(path.mPoints.size(), 5u);
    // The line had to be painted in PAINT mode; from here on a press on a point grabs it instead
    // of starting a stroke.
    core->Painter().GetEditor()->SetMod(EditorMods::EDIT);
    core->MainLoop();

    // An anchor already: grabbing it records nothing of its own.
    EditorPoint& point = path.mPoints[path.mPoints.size() / 2];
    point.is_snap = true;
    Viewport const& view = *core->Painter().GetViewport();
    // The path is in canvas coordinates and the pointer in screen ones: the offset is added first,
    // then the scale applied, and the result rounded to the whole pixel that the pointer can be
    // at.
    int const x = qRound((point.x + view.mOffset.x) * view.mScale);
    int const y = qRound((point.y + view.mOffset.y) * view.mScale);
    Hover(*core, x, y);
    ParkPress(*core, static_cast<float>(x), static_cast<float>(y));
    core->MainLoop();
    // Lets a request left over from the mode change or the press run out, so that the counts below
    // start from rest. The loop is bounded: a request that stays pending fails the next assertion
    // instead of hanging the test.
    for (int k = 0; k < 3 && core->Input().GetEvents().mRepaintEditorVantuStroke.IsPending(); ++k)
        core->MainLoop();
    ASSERT_FALSE(core->Input().GetEvents().mRepaintEditorVantuStroke.IsPending());
    int const requests = core->Rerender().GetLastRequest().count;
    int const steps = core.History().GetCount();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // The pointer goes 4, 8 and 12 pixels below the grabbed point, so every pass has a new
        // position to react to.
        core->Input().ParkMouseMove(x, y + 4 * i);
        core->MainLoop();
        // Parked by this pass's drawing, run by the next one.
        EXPECT_TRUE(core->Input().GetEvents().mRepaintEditorVantuStroke.IsPending());
        // Drawing has already turned the path's change into the parked request, so the same change
        // can't be requested again.
        EXPECT_FALSE(core->Painter().GetEditor()->IsPathChanged());
        // The count lags one pass behind: the first pass only parks, the second runs the first
        // one's request, and after the third there are two. The pass after the loop brings the
        // total to three, one for each move.
        EXPECT_EQ(requests + i - 1, core->Rerender().GetLastRequest().count);
    }
    core->MainLoop();
    EXPECT_EQ(requests + 3, core->Rerender().GetLastRequest().count);
    // A re-render during a drag stays cheap by using the lower quality and making no action, which
    // is also why the history keeps its length.
    EXPECT_FALSE(core->Rerender().GetLastRequest().highQuality);
    EXPECT_FALSE(core->Rerender().GetLastRequest().createAction);
    EXPECT_EQ(steps, core.History().GetCount());
    // Nothing changed since: no further request.
    core->MainLoop();
    EXPECT_FALSE(core->Input().GetEvents().mRepaintEditorVantuStroke.IsPending());
}

TEST(CanvasDraw, CopyingPaintParametersNeedsAnEditableLayer)
{
    Core core;
    int emitted = 0;
    QObject::connect(core.mpCore.get(), &CanvasCore::EditorPathPaintParamsChanged,
                     [&](EditorPath*) { ++emitted; });
    // The current layer is still a bitmap one here, so there is no path to copy to and the signal
    // must stay silent.
    core->Rerender().CopyPaintParametersToEditorPath();
    EXPECT_EQ(0, emitted);

    LayerEditable* layer = AddEditableLayer(core, EditorMods::PAINT);
    ParameterFloat* opacity =
        core->Painter().GetBrushVantu()->mParameters.GetFloat(BrushVantuParameterIds::OPACITY);
    // Halved so that the brush no longer holds the value it started with; otherwise the comparison
    // below could pass without any copy.
    opacity->SetOutputValue(opacity->GetValue() * 0.5f);
    core->Rerender().CopyPaintParametersToEditorPath();
    EXPECT_EQ(1, emitted);
    // Compared with the value the brush reports rather than with the computed half, so that any
    // adjustment the parameter makes to its input doesn't matter.
    EXPECT_EQ(
        opacity->GetValue(),
        layer->mpPath->mPaintParams.mBrushParameters.GetFloat(BrushVantuParameterIds::OPACITY)->GetValue());
}

TEST(CanvasDraw, DotCursorIsOnePixelPerDotAndOnlyWhileTheTimerRuns)
{
    Core core;
    OverlayFrame frame(160, 120);
    core->SetFrameInterface(&frame);
    // The boundary is left out of the overlays, so that it can't cover or colour the dots that are
    // compared pixel by pixel.
    core->Painter().GetViewport()->SetShowSafeBoundary(false);
    for (int i = 0; i < 6; ++i)
        Hover(*core, 70 + i, 60);

    // A menu is open: no dots, no cursor timing.
    core->StopPeriodicUpdate();
    std::size_t const timed = EntryCount("timer_render_cursor");
    frame.mImage.fill(Qt::transparent);
    core->MainLoop();
    EXPECT_EQ(timed, EntryCount("timer_render_cursor"));
    // Holds whatever the overlays draw without dots. The later picture is compared with this one,
    // so only what the running timer adds counts as a change.
    QImage const idle = frame.mImage.copy();

    core->StartPeriodicUpdate();
    ASSERT_TRUE(core->GetTimer()->isActive());
    frame.mImage.fill(Qt::transparent);
    core->MainLoop();
    EXPECT_EQ(timed + 1, EntryCount("timer_render_cursor"));
    // The dots are generated again after the pass rather than recorded from it. The comparison
    // holds because the pointer rests, so both calls describe the same cursor.
    RenderPoints const* cursor = core->Painter().GetBrushManager()->GenerateCursor();
    ASSERT_NE(nullptr, cursor);
    ASSERT_GT(cursor->mCount, 0);

    // Every dot at its own pixel in its own colour; nothing else changed.
    std::set<std::pair<int, int>> dots;
    // Positions are stored as x, y pairs and colours as groups of four, so dot i starts at 2 * i
    // in one array and at 4 * i in the other.
    for (int i = 0; i < cursor->mCount; ++i) {
        int const px = static_cast<int>(cursor->mPoints[2 * i]);
        int const py = static_cast<int>(cursor->mPoints[2 * i + 1]);
        dots.insert({px, py});
    }
    // Goes backwards because a later dot covers an earlier one on the same pixel. Erasing the
    // pixel from the set once it is checked makes the covered dots skip.
    for (int i = cursor->mCount - 1; i >= 0; --i) {
        int const px = static_cast<int>(cursor->mPoints[2 * i]);
        int const py = static_cast<int>(cursor->mPoints[2 * i + 1]);
        if (!frame.mImage.rect().contains(px, py) || !dots.count({px, py}))
            continue;
        dots.erase({px, py}); // the last dot drawn on a pixel shows
        unsigned char const* c = &cursor->mColors[4 * i];
        // Only an opaque dot shows its exact colour; a translucent one is mixed with what lies
        // under it.
        if (c[3] == 255) {
            EXPECT_EQ(qRgba(c[0], c[1], c[2], 255), frame.mImage.pixel(px, py)) << px << ", " << py;
        }
    }
    // Collected again, as the loop above has taken the checked pixels out of the first set.
    std::set<std::pair<int, int>> all;
    for (int i = 0; i < cursor->mCount; ++i)
        all.insert({static_cast<int>(cursor->mPoints[2 * i]), static_cast<int>(cursor->mPoints[2 * i + 1])});
    int changed = 0;
    for (int py = 0; py < frame.mImage.height(); ++py) {
        for (int px = 0; px < frame.mImage.width(); ++px) {
            if (frame.mImage.pixel(px, py) != idle.pixel(px, py)) {
                ++changed;
                EXPECT_TRUE(all.count({px, py})) << "stray pixel at " << px << ", " << py;
            }
        }
    }
    // Without this the test would pass on a frame that drew no dots, since there would be no stray
    // pixel to find.
    EXPECT_GT(changed, 0);
}

// The discard question's dialog takes the pointer: the canvas sees no move until it comes
// back, and the generative brush's dots, which follow the last position seen, would stay as a
// dab at the press point. Answered Cancel or Ok, the press leaves no dot until the next move;
// silenced (no dialog), the stroke paints and the dots stay.
TEST(CanvasDraw, TheDiscardQuestionsPressLeavesNoDotsBehind)
{
    for (int const answer : {DiscardQuestion::CANCEL, DiscardQuestion::OK}) {
        SCOPED_TRACE(answer);
        Core core;
        OverlayFrame frame(160, 120);
        core->SetFrameInterface(&frame);
        core->Painter().GetViewport()->SetShowSafeBoundary(false);
        AddEditableLayer(core, EditorMods::PAINT);
        Hover(*core, 30, 30);
        CorePassRunner runner(*core);
        // Fills the layer's path with a first stroke, which asks nothing. It is the next press on
        // the painted layer that raises the question, hence the count of one below.
        vz_stroke::Play(vz_stroke::Line(30, 30, 80, 50, 200), runner);
        ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 2000));
        // The dots are drawn only while the periodic timer runs, so without this the check for no
        // dots would prove nothing.
        core->StartPeriodicUpdate();

        // The second press, then passes while the pointer is away over the dialog.
        core.mDiscard.mAnswers = {answer};
        Hover(*core, 120, 90);
        ParkPress(*core, 120, 90);
        core->MainLoop();
        // Asked after the press's pass, from the event loop.
        QCoreApplication::processEvents();
        ASSERT_EQ(1, core.mDiscard.mAsked);
        core->Input().ParkMouseRelease();
        core->MainLoop();
        // Cleared after the pass that handles the release, so that the picture holds one later
        // frame only and not the dots drawn while hovering.
        frame.mImage.fill(Qt::transparent);
        core->MainLoop();
        EXPECT_EQ(0, DrawnNear(frame.mImage, 120, 90))
            << "the brush's dots stay where the pointer was pressed";

        // Back over the canvas: the dots follow it again.
        Hover(*core, 60, 40);
        frame.mImage.fill(Qt::transparent);
        core->MainLoop();
        // Shows that the dots were only held back until the next move; a cursor switched off for
        // good would pass the earlier check but fail here.
        EXPECT_GT(DrawnNear(frame.mImage, 60, 40), 0);
    }
}

TEST(CanvasDraw, BrushIconSwatchesFollowTheBlendingMode)
{
    struct Case
    {
        int mode;
        Image::Pixel background;
        Image::Pixel filled; // the icon afterwards
        bool black, white;   // swatches shown
    };
    Image::Pixel const white{255, 255, 255, 255};
    Image::Pixel const black{0, 0, 0, 255};
    // The background in the first two cases is one on which the blending mode could show nothing,
    // so the icon is repainted in the opposite colour. In the last case black already suits
    // lighten and stays. The swatch left out is the one that would be of no use in that mode.
    Case const cases[] = {
        {1, white, black, true, false}, // lighten on white: painted black
        {2, black, white, false, true}, // darken on black: painted white
        {0, white, white, true, true},  // normal keeps the background
        {1, black, black, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        Core core(400, 400);
        core->Painter().SetIsDrawingBrushIcon(true);
        // Asking for the icon editor doesn't open it at once; two passes run before it is expected
        // to be on.
        core->MainLoop();
        core->MainLoop();
        ASSERT_TRUE(core->BrushIcon().IsOn());
        core->Objects()
            .brushVantu->mParameters.GetEnum(BrushVantuParameterIds::BLENDING_MODE)
            ->SetValue(c.mode);
        Image* icon = core->Objects().canvasIcon->GetImage();
        // Filled after the mode is set and before the overlay is drawn, because DrawOverlay is
        // what replaces an unsuitable background.
        icon->Fill(c.background);

        QImage picture(400, 400, QImage::Format_ARGB32);
        // A purple surround can't be mistaken for a black or a white swatch.
        picture.fill(QColor(128, 0, 128));
        QPainter painter(&picture);
        core->BrushIcon().DrawOverlay(painter);
        // Ended before the picture is read, so that all drawing has reached it.
        painter.end();

        Image::Pixel const p = icon->GetPixels()[icon->GetWidth() * 10 + 10];
        // Black and white differ in every colour channel, so red alone tells them apart; alpha
        // shows that the icon stayed opaque.
        EXPECT_EQ(c.filled.r, p.r);
        EXPECT_EQ(c.filled.a, p.a);
        int const ox = static_cast<int>(core->Painter().GetViewport()->mOffset.x);
        int const oy = static_cast<int>(core->Painter().GetViewport()->mOffset.y);
        // An inverted box stands for a swatch that isn't shown, so no point can lie inside it.
        BoundingBox<int> const hidden{0, 0, -2, -2};
        // Corners are inclusive: ox to ox + 19 is 20 pixels, and the swatch ends at oy - 11,
        // leaving 10 free rows above the icon. The second place starts at ox + 30, 10 columns
        // after the first one ends.
        BoundingBox<int> const first{ox, oy - 30, ox + 19, oy - 11};
        BoundingBox<int> const second{ox + 30, oy - 30, ox + 49, oy - 11};
        EXPECT_EQ(c.black ? first : hidden, core->BrushIcon().GetBlackSwatch());
        // White takes the second place only when black is shown too; alone it moves up into the
        // first.
        EXPECT_EQ(c.white ? (c.black ? second : first) : hidden, core->BrushIcon().GetWhiteSwatch());
        if (c.black) {
            EXPECT_EQ(qRgb(0, 0, 0), picture.pixel(ox + 10, oy - 20));
        }
        if (c.white) {
            EXPECT_EQ(qRgb(255, 255, 255), picture.pixel(c.black ? ox + 40 : ox + 10, oy - 20));
        }
    }
}

TEST(CanvasDraw, CursorChoice)
{
    struct Case
    {
        char const* name;
        std::function<void(Core&)> set;
        CursorType::Enum kind;
        bool dots;
    };
    auto brush = [](BrushId::Enum id) {
        // The id is captured by value, since the returned function runs long after the outer call
        // has ended.
        return [id](Core& core) { core->Painter().GetBrushManager()->SetCurrentBrush(id); };
    };
    Case const cases[] = {
        {"generative", brush(BrushId::VANTU), CursorType::BRUSH, true},
        {"fill", brush(BrushId::FILL), CursorType::BUCKET, true},
        {"eraser", brush(BrushId::ERASER), CursorType::NONE, true},
        {"simple", brush(BrushId::SIMPLE), CursorType::NONE, true},
        {"hidden bitmap, generative", [](Core& core) { SetVisible(core, false); }, CursorType::EYE_INVISIBLE,
         true},
        {"hidden bitmap, fill",
         [&](Core& core) {
             // Calls the helper above through a reference, which holds because the table is used
             // only inside this test.
             brush(BrushId::FILL)(core);
             SetVisible(core, false);
         },
         CursorType::EYE_INVISIBLE, true},
        {"hidden vector",
         [](Core& core) {
             AddEditableLayer(core, EditorMods::PAINT);
             SetVisible(core, false);
         },
         CursorType::EYE_INVISIBLE_VECTOR, true},
        {"space", [](Core& core) { core->Input().SetSpaceKeyPressed(true); }, CursorType::MOVE, false},
        {"pan", [](Core& core) { core->StartMovingViewport(); }, CursorType::MOVE, false},
        {"no shaped cursor", [](Core& core) { core->Overlays().cursor = false; }, CursorType::NONE, true},
        {"no shaped cursor, no dots",
         [](Core& core) {
             core->Overlays().cursor = false;
             core->Overlays().dots = false;
         },
         CursorType::NONE, false},
        {"edit tool", [](Core& core) { AddEditableLayer(core, EditorMods::EDIT); }, CursorType::BASIC_EDIT,
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new core for each case, so that a hidden layer, a held Space or a started pan doesn't
        // carry over into the next one.
        Core core;
        OverlayFrame frame(160, 120);
        core->SetFrameInterface(&frame);
        c.set(core);
        core->MainLoop();
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(frame.mCursors.empty());
        EXPECT_EQ(c.kind, frame.mCursors.back());
        EXPECT_EQ(c.dots, core->Painter().GetBrushManager()->mShowCursor);

        // The pointer over another widget: its cursor stays.
        frame.mOver = false;
        // Emptied before the pass, so that any entry found afterwards was set while the pointer
        // was elsewhere.
        frame.mCursors.clear();
        core->MainLoop();
        EXPECT_TRUE(frame.mCursors.empty());
    }
}

TEST(CanvasInput, WheelCountsWholeNotchesWithAltOrNoModifier)
{
    struct Case
    {
        char const* name;
        std::vector<QPoint> deltas;
        Qt::KeyboardModifiers modifiers;
        int steps; // zoom levels towards the larger scales
    };
    // A notch is 120 units. Three events of 40 add up to one step, so the remainder is kept
    // between events. With Alt a horizontal turn counts as well, and the larger axis decides:
    // (-240, 10) gives -2. Shift or Control, even together with Alt, leaves the zoom alone.
    Case const cases[] = {
        {"40, 40, 40", {{0, 40}, {0, 40}, {0, 40}}, Qt::NoModifier, 1},
        {"240", {{0, 240}}, Qt::NoModifier, 2},
        {"back", {{0, -120}}, Qt::AltModifier, -1},
        {"Alt, horizontal", {{120, 0}}, Qt::AltModifier, 1},
        {"Alt, mostly horizontal", {{-240, 10}}, Qt::AltModifier, -2},
        {"Shift", {{0, 240}}, Qt::ShiftModifier, 0},
        {"Control", {{0, 240}}, Qt::ControlModifier, 0},
        {"Alt and Control", {{0, 240}}, Qt::AltModifier | Qt::ControlModifier, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Core core;
        core->Painter().GetViewport()->mZoomIndex = 4;
        core->Zoom100();
        core->MainLoop();
        // Read after the zoom command's pass, so that the steps are counted from the level
        // actually reached.
        int const before = core->Painter().GetViewport()->mZoomIndex;
        for (QPoint const& d : c.deltas) {
            // The turn goes in as the angle delta, the fourth argument; the pixel delta before it
            // is left empty.
            QWheelEvent const wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), d, Qt::NoButton, c.modifiers,
                                    Qt::NoScrollPhase, false);
            core->Input().WheelEvent(wheel);
        }
        core->MainLoop();
        // Larger scales have smaller indices, so zooming in by two steps lowers the index by 2.
        EXPECT_EQ(before - c.steps, core->Painter().GetViewport()->mZoomIndex);
    }
}

TEST(CanvasInput, SpaceAndPanCommands)
{
    Core core;
    Viewport& view = *core->Painter().GetViewport();
    // Space during a left drag starts a pan; Space up ends it.
    Hover(*core, 40, 40);
    ParkPress(*core, 40, 40);
    core->MainLoop();
    ASSERT_EQ(1, core->Painter().GetMouseGui()->button_pressed);
    core->Input().SetSpaceKeyPressed(true);
    // Checked without running a pass: the key call itself starts the pan, and the one below ends
    // it.
    EXPECT_TRUE(view.mMoving);
    EXPECT_TRUE(core->Input().IsSpaceKeyPressed());
    core->Input().SetSpaceKeyPressed(false);
    EXPECT_FALSE(view.mMoving);
    // Lets go of the button first, as Space would otherwise start another pan in the part that
    // follows.
    core->Input().ParkMouseRelease();
    core->MainLoop();
    // Without a button Space only marks itself.
    core->Input().SetSpaceKeyPressed(true);
    EXPECT_FALSE(view.mMoving);
    core->Input().SetSpaceKeyPressed(false);

    // The command needs neither a button nor Space, and it also hides the brush's dots while the
    // view moves.
    core->StartMovingViewport();
    EXPECT_TRUE(view.mMoving);
    EXPECT_FALSE(core->Painter().GetBrushManager()->mShowCursor);
    core->EndMovingViewport();
    EXPECT_FALSE(view.mMoving);

    core->Painter().GetViewport()->SetScale(2.0f);
    core->MainLoop();
    // Makes sure the view has really left 1.0, or the check after Zoom100 would prove nothing.
    ASSERT_EQ(2.0f, view.mScale);
    core->Zoom100();
    core->MainLoop();
    EXPECT_EQ(1.0f, view.mScale);
}

TEST(CanvasInput, TabletCallsWaitWhileTheRepaintThreadRuns)
{
    // The core takes ownership through the unique_ptr; the plain pointer is kept only to start and
    // release the thread and is valid while the core lives.
    auto* thread = new RunningThreadDouble(nullptr);
    Core core(160, 120, std::unique_ptr<StrokeRepaintThread>(thread));
    WacomController& tablet = *core->Painter().GetWacomController();
    core->Input().ParkTabletEvent(Tablet(QEvent::TabletMove, 40, 40, 0.2));
    core->MainLoop();
    core->Input().ParkTabletEvent(Tablet(QEvent::TabletPress, 40, 40, 0.5));
    core->MainLoop();
    ASSERT_TRUE(core.Drawing());
    core->Input().ParkTabletEvent(Tablet(QEvent::TabletMove, 42, 41, 0.5));
    core->MainLoop();
    EXPECT_EQ(1, core->Painter().GetMouseGui()->button_pressed);
    EXPECT_FLOAT_EQ(0.5f, tablet.GetPressure());

    // A re-render replays with the brush parameters: a hovering pen changes nothing until
    // the first pass after it.
    thread->Start();
    ASSERT_TRUE(thread->IsRunning());
    core->Input().ParkTabletEvent(Tablet(QEvent::TabletMove, 50, 45, 0.9));
    core->MainLoop();
    // The pen's two parts separate here: the position moves on to 50 in the same pass, while the
    // pressure stays at 0.5 because a running replay may still be using the brush parameters.
    EXPECT_FLOAT_EQ(0.5f, tablet.GetPressure());
    EXPECT_EQ(50.0f, core->Painter().GetMouseGui()->pos.x);
    EXPECT_EQ(1, core->Painter().GetMouseGui()->button_pressed);
    thread->Release();
    // The thread must have ended before the next pass, or that pass could still see it running and
    // hold the pressure back again.
    thread->wait();
    core->MainLoop();
    EXPECT_FLOAT_EQ(0.9f, tablet.GetPressure());

    // A release waits as well, then resets the pressure.
    thread->Start();
    ASSERT_TRUE(thread->IsRunning());
    core->Input().ParkTabletEvent(Tablet(QEvent::TabletRelease, 50, 45, 0.0));
    core->MainLoop();
    EXPECT_FLOAT_EQ(0.9f, tablet.GetPressure());
    // The button comes up at once even though the pressure of 0.9 is still waiting to be reset, so
    // the end of a stroke isn't delayed by the re-render.
    EXPECT_EQ(0, core->Painter().GetMouseGui()->button_pressed);
    thread->Release();
    thread->wait();
    core->MainLoop();
    EXPECT_FLOAT_EQ(0.0f, tablet.GetPressure());
}

// New preferences reach the view, then the hand tracking (the widget's), then the tablet: when
// the hand tracking rereads its settings the view has its new ones and the tablet still its old.
TEST(CanvasInput, PreferencesReachTheViewThenTheHandTrackingThenTheTablet)
{
    // Notes the state of the view and the tablet at the moment of the callback. The order can't be
    // told afterwards, when both have their new settings.
    struct OrderFrame : CountingFrame
    {
        void ReloadHandTracking(CanvasCore& core) override
        {
            ++mReloads;
            mViewColor = core.Painter().GetViewport()->GetSafeBoundaryColor();
            mTabletUsesPressure = core.Painter().GetWacomController()->GetUsePressure();
        }
        int mReloads = 0;
        QColor mViewColor;
        // Starts as false, so the true expected below can only come from the callback having read
        // the tablet before its change.
        bool mTabletUsesPressure = false;
    };
    // Cleared before the core is made, so that the tablet starts out using pressure and not with a
    // value stored earlier.
    Settings().clear();
    Core core;
    OrderFrame frame;
    core->SetFrameInterface(&frame);
    ASSERT_TRUE(core->Painter().GetWacomController()->GetUsePressure());
    {
        // The inner scope ends this object before the change is announced, so the writing is over
        // when the settings are read again.
        Settings settings;
        settings.setValue("safe_boundary/color", "#123456");
        settings.setValue("safe_boundary/opacity", "0");
        settings.setValue("wacom/use_pressure", "0");
    }
    core->Painter().PreferencesChanged();
    EXPECT_EQ(1, frame.mReloads);
    EXPECT_EQ(QColor("#123456"), frame.mViewColor);
    EXPECT_TRUE(frame.mTabletUsesPressure);
    EXPECT_FALSE(core->Painter().GetWacomController()->GetUsePressure());
    // The local frame is declared after the core and is destroyed before it, so the core is
    // pointed back at its own frame first.
    core->SetFrameInterface(&core.mFrame);
    // Takes the changed colour, opacity and pressure out of the store again, so that later tests
    // don't start with them.
    Settings().clear();
}
