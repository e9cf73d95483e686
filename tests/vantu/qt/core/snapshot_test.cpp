#include "core_pass_support.h"

#include "support/test_env.h"
#include "vantu/brushes/brush_eraser.h"
#include "vantu/brushes/brush_simple.h"
#include "vantu/brushes/brush_vantu.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <random>
#include <set>
#include <string>

using namespace core_test;

namespace {

// The current layer's bytes against the pre-stroke snapshot; -1 for a layer of no pixels.
int DifferingPixels(Core& core)
{
    LayerBitmap* layer = core.Layers().GetCurrentLayerBitmap();
    if (!layer)
        return -1;
    std::vector<unsigned char> const bytes = Bytes(*layer->GetImage());
    unsigned char const* snapshot = core->GetPendingStroke().GetSnapshot();
    int count = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 4)
        count += std::memcmp(snapshot + at, bytes.data() + at, 4) != 0 ? 1 : 0;
    return count;
}

} // namespace

// Completing a stroke refreshes the snapshot over the step's box only; whatever the user
// does in between, it must stay a copy of the whole current layer.
TEST(PreStrokeSnapshot, StaysACopyOfTheCurrentLayerThroughStrokesUndosRedosAndSwitches)
{
    Core core(120, 90);
    core->Objects().brushSimple->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)->SetOutputValue(9.0f);
    core->Objects().brushEraser->mParameters.GetFloat(BrushEraserParameterIds::SIZE)->SetOutputValue(14.0f);
    std::mt19937 random(20261212u);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    BrushId::Enum const brushes[] = {BrushId::SIMPLE, BrushId::ERASER, BrushId::FILL, BrushId::VANTU};
    int strokes = 0;
    int undone = 0;

    for (int step = 0; step < 40; ++step) {
        int const kind = pick(10);
        SCOPED_TRACE(testing::Message() << "step " << step << " kind " << kind);
        if (kind < 5) {
            core->Painter().GetBrushManager()->SetCurrentBrush(brushes[pick(4)]);
            float const x0 = static_cast<float>(5 + pick(110));
            float const y0 = static_cast<float>(5 + pick(80));
            float const x1 = static_cast<float>(5 + pick(110));
            float const y1 = static_cast<float>(5 + pick(80));
            Hover(*core, static_cast<int>(x0), static_cast<int>(y0));
            CorePassRunner runner(*core);
            vz_stroke::Play(vz_stroke::Line(x0, y0, x1, y1, 25 + 25 * pick(6)), runner);
            ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 3000));
            core->MainLoop();
            ++strokes;
        } else if (kind < 7) {
            undone += core.History().CanUndo() ? 1 : 0;
            core->Painter().Undo();
            core->MainLoop();
        } else if (kind < 9) {
            core->Painter().Redo();
            core->MainLoop();
        } else {
            core.Layers().SetCurrentLayer(pick(core.Layers().GetLayerCount()));
            core->MainLoop();
        }
        ASSERT_EQ(nullptr, core->GetPendingStroke().GetBitmap());
        ASSERT_EQ(0, DifferingPixels(core));
    }
    // The sequence did what it is meant to exercise.
    EXPECT_GT(strokes, 12);
    EXPECT_GT(undone, 3);
}

namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 96;

// Positions in the stack, from the top.
enum Position
{
    TRANSPARENT_TOP = 0,
    EDITABLE = 1,
    BLACK = 2,
    PATTERNED = 3,
};

void stroke(Core& core, BrushId::Enum brush, float x0, float y0, float x1, float y1, int durationMs = 150)
{
    core->Painter().GetBrushManager()->SetCurrentBrush(brush);
    Hover(*core, static_cast<int>(x0), static_cast<int>(y0));
    CorePassRunner runner(*core);
    vz_stroke::Play(vz_stroke::Line(x0, y0, x1, y1, durationMs), runner);
    ASSERT_TRUE(vz_stroke::RunUntilIdle(runner, 3000));
    core->MainLoop();
}

// Passes until no stroke fades, no re-render runs and no question waits: an undo or redo waits
// for all of them. The cap is a hang guard.
void settle(Core& core)
{
    QElapsedTimer waited;
    waited.start();
    while (core->IsCurrentBrushDrawing() || core->IsStrokeRepaintThreadRunning() ||
           core->Input().IsPressAwaitingAnswer()) {
        ASSERT_LT(waited.elapsed(), vz_test::WAIT_CAP_MS) << "the core did not come to rest";
        core->MainLoop();
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

void switch_to(Core& core, int position)
{
    core.Layers().SetCurrentLayer(position);
    core->MainLoop();
}

// An artwork as opened, its history empty and no copy of a layer taken: from the top a
// transparent layer (current), an editable layer without a stroke, an opaque black layer and
// a patterned one; above them that many more pairs of a transparent and an editable layer,
// below them that many editable layers holding a stroke. The editor follows the current
// layer, as the controls panel has it.
void open_artwork(Core& core, int blankPairs = 0, int strokedEditables = 0)
{
    LayerManager& layers = core.Layers();
    layers.AddCurrentLayerCallback([&core](int) { vz_stroke::edit_current_stroke(*core); }, true);
    core->Objects().brushSimple->mParameters.GetFloat(BrushSimpleParameterIds::SIZE)->SetOutputValue(9.0f);
    core->Objects().brushEraser->mParameters.GetFloat(BrushEraserParameterIds::SIZE)->SetOutputValue(14.0f);
    // A tenth of the generative brush's strings: as many steps for a tenth of the drawing.
    core->Objects()
        .brushVantu->mStrings.mParameters.GetInt(StringsParameterIds::PART_NUM)
        ->SetOutputValue(10.0f);
    layers.AddLayer(layers.MakeEditableLayer(), EDITABLE);
    LayerBitmap* patterned = layers.AddNewBitmapLayer(ColorAuc{0, 0, 0, 0});
    layers.MoveLayer(layers.GetLayerPosition(patterned->GetId()), layers.GetLayerCount());
    Image::Pixel* pixels = patterned->GetImage()->GetPixels();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            pixels[y * kWidth + x] = (x / 8 + y / 8) % 2 ? Image::Pixel{150, 20, 60, 255}
                                                         : Image::Pixel{static_cast<unsigned char>(x), 0,
                                                                        static_cast<unsigned char>(y), 160};
    }
    for (int pair = 0; pair < blankPairs; ++pair) {
        layers.AddLayer(layers.MakeEditableLayer(), 0);
        layers.AddLayer(layers.MakeBitmapLayer(ColorAuc{0, 0, 0, 0}), 0);
    }
    for (int i = 0; i < strokedEditables; ++i) {
        layers.AddLayer(layers.MakeEditableLayer(), layers.GetLayerCount());
        switch_to(core, layers.GetLayerCount() - 1);
        stroke(core, BrushId::VANTU, 20.0f + 10.0f * i, 70, 100, 30);
        settle(core);
    }
    layers.RecompositeAll();
    switch_to(core, 2 * blankPairs + TRANSPARENT_TOP);
    // What an open leaves: the layers kept, the history empty, a fresh snapshot.
    core->SetupNewArtwork(
        kWidth, kHeight, [] {}, true);
    core->MainLoop();
    for (int p = 0; p < layers.GetLayerCount(); ++p) {
        int const base = p - 2 * blankPairs;
        bool const editable = base < 0 ? p % 2 == 1 : base == EDITABLE || base > PATTERNED;
        ASSERT_EQ(editable ? LayerType::VECTOR : LayerType::BITMAP, layers.GetLayerAt(p)->GetType());
    }
    ASSERT_EQ(0, core.History().GetCount());
}

// The bytes of every bitmap layer (an editable layer's pixels are drawn again from its stroke),
// in stack order; empty for an editable layer.
using Pixels = std::vector<std::vector<unsigned char>>;

Pixels bitmap_layers(Core& core)
{
    Pixels pixels;
    for (int p = 0; p < core.Layers().GetLayerCount(); ++p) {
        Layer* layer = core.Layers().GetLayerAt(p);
        pixels.push_back(layer->GetType() == LayerType::BITMAP
                             ? Bytes(*dynamic_cast<LayerBitmap*>(layer)->GetImage())
                             : std::vector<unsigned char>());
    }
    return pixels;
}

// Names the first layer and pixel that differ.
::testing::AssertionResult same_layers(Pixels const& expected, Pixels const& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "layer count " << expected.size() << " vs " << actual.size();
    for (std::size_t p = 0; p < expected.size(); ++p) {
        if (expected[p] == actual[p])
            continue;
        std::size_t at = 0;
        while (at < expected[p].size() && expected[p][at] == actual[p][at])
            ++at;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected[p].size(); ++i)
            differing += expected[p][i] != actual[p][i] ? 1 : 0;
        std::size_t const pixel = at / 4;
        return ::testing::AssertionFailure()
               << "layer at " << p << ": " << differing << " bytes differ, the first at (" << pixel % kWidth
               << ", " << pixel / kWidth << ") channel " << at % 4 << ": " << int(actual[p][at]) << " for "
               << int(expected[p][at]);
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// Seven steps after an open, each state checked: a switch to the black layer, an eraser stroke
// on it (its first change), a generative stroke on the editable layer (the discard question,
// were it asked, answered "discard and paint"), two undos, a switch to the transparent layer
// and a generative stroke there (the question answered "keep"). Then an undo must give the
// transparent layer back exactly: its step must have been measured against that layer's own
// pixels, whatever the undo of the black layer's step did meanwhile.
TEST(PreStrokeSnapshot, AnUndoAfterSwitchesRestoresTheLayerOfItsStep)
{
    Core core(kWidth, kHeight);
    open_artwork(core);
    std::vector<Pixels> states{bitmap_layers(core)};
    // One state for the start and one for each step done.
    auto expect_state = [&](int step) {
        SCOPED_TRACE("step " + std::to_string(step));
        EXPECT_EQ(states.size(), static_cast<std::size_t>(core.History().GetCurrent() + 2));
        EXPECT_TRUE(same_layers(states.back(), bitmap_layers(core)));
    };

    switch_to(core, BLACK);
    expect_state(1);
    // Its first change.
    stroke(core, BrushId::ERASER, 20, 20, 100, 70);
    ASSERT_FALSE(same_layers(states.back(), bitmap_layers(core)));
    states.push_back(bitmap_layers(core));
    expect_state(2);

    // A layer without a stroke asks nothing.
    switch_to(core, EDITABLE);
    core.mDiscard.mAnswers = {DiscardQuestion::NOT_SHOWN};
    stroke(core, BrushId::VANTU, 30, 60, 100, 20);
    settle(core);
    ASSERT_EQ(2, core.History().GetCount());
    states.push_back(bitmap_layers(core));
    expect_state(3);

    core->Painter().Undo();
    core->MainLoop();
    settle(core);
    states.pop_back();
    expect_state(4);
    core->Painter().Undo();
    core->MainLoop();
    settle(core);
    states.pop_back();
    expect_state(5);

    switch_to(core, TRANSPARENT_TOP);
    expect_state(6);
    core.mDiscard.mAnswers = {DiscardQuestion::CANCEL};
    stroke(core, BrushId::VANTU, 20, 20, 100, 80);
    settle(core);
    ASSERT_EQ(1, core.History().GetCount());
    ASSERT_FALSE(same_layers(states.back(), bitmap_layers(core)));
    states.push_back(bitmap_layers(core));
    expect_state(7);

    core->Painter().Undo();
    core->MainLoop();
    settle(core);
    states.pop_back();
    expect_state(8);
}

namespace {

// What the random sequences did, summed.
struct Exercised
{
    int undone = 0;
    int firstChangesUndone = 0;
    // The discard question's answers given: keep, discard, discard and paint.
    int answered[3] = {0, 0, 0};
};

// Mirrors the history's states (index: its current step + 1) and checks each step against
// them.
class Timeline
{
public:
    explicit Timeline(Core& core)
        : mCore(core)
        , mStates{bitmap_layers(core)}
    {}

    // After a change: a step recorded drops the steps undone and adds the state; none, and
    // no bitmap layer changed.
    ::testing::AssertionResult Changed(int before)
    {
        int const at = mCore.History().GetCurrent() + 1;
        if (at == before + 1) {
            ::testing::AssertionResult same =
                same_layers(mStates[static_cast<std::size_t>(at)], bitmap_layers(mCore));
            Trim();
            return same;
        }
        mStates.resize(static_cast<std::size_t>(at));
        mStates.push_back(bitmap_layers(mCore));
        Trim();
        return ::testing::AssertionSuccess();
    }

    // After an undo or redo: the state the history stood at then.
    ::testing::AssertionResult Moved()
    {
        auto const at = static_cast<std::size_t>(mCore.History().GetCurrent() + 1);
        if (at >= mStates.size())
            return ::testing::AssertionFailure() << "the history is at " << at << " of " << mStates.size();
        return same_layers(mStates[at], bitmap_layers(mCore));
    }

private:
    void Trim() { mStates.resize(static_cast<std::size_t>(mCore.History().GetCount()) + 1); }

    Core& mCore;
    std::vector<Pixels> mStates;
};

// One seeded sequence on the artwork with three more pairs of blank layers and that many
// editable layers holding a stroke (see below).
void run_sequence(unsigned seed, int rounds, int strokedEditables, Exercised& exercised)
{
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    Core core(kWidth, kHeight);
    open_artwork(core, 3, strokedEditables);
    Timeline timeline(core);
    // The layers changed so far.
    std::set<Layer const*> changed;
    BrushId::Enum const brushes[] = {BrushId::SIMPLE, BrushId::ERASER, BrushId::FILL, BrushId::VANTU};
    int const answers[] = {DiscardQuestion::CANCEL, DiscardQuestion::OK, DiscardQuestion::NOT_SHOWN};

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LayerManager& layers = core.Layers();
        int const count = layers.GetLayerCount();
        int const from = layers.GetCurrentLayerPosition();
        // Another layer; every other time one not changed yet, while there is one.
        int to = (from + 1 + pick(count - 1)) % count;
        if (pick(2) == 0) {
            std::vector<int> unchanged;
            for (int p = 0; p < count; ++p) {
                if (p != from && !changed.count(layers.GetLayerAt(p)))
                    unchanged.push_back(p);
            }
            if (!unchanged.empty())
                to = unchanged[static_cast<std::size_t>(pick(static_cast<int>(unchanged.size())))];
        }
        switch_to(core, to);
        settle(core);

        // Its first change since: a stroke 6 times in 8, a clear once, or nothing.
        int const change = pick(8);
        int const before = core.History().GetCurrent();
        if (change < 6) {
            bool const editable = layers.GetCurrentLayer()->GetType() == LayerType::VECTOR;
            BrushId::Enum const brush = editable ? BrushId::VANTU : brushes[pick(4)];
            int const answer = answers[pick(3)];
            core.mDiscard.mAnswers = {answer};
            SCOPED_TRACE("a stroke of brush " + std::to_string(brush) + " on the layer at " +
                         std::to_string(to) + ", the question answered " + std::to_string(answer));
            float const x0 = static_cast<float>(5 + pick(kWidth - 10));
            float const y0 = static_cast<float>(5 + pick(kHeight - 10));
            float const x1 = static_cast<float>(5 + pick(kWidth - 10));
            float const y1 = static_cast<float>(5 + pick(kHeight - 10));
            stroke(core, brush, x0, y0, x1, y1, 25 + 25 * pick(5));
            settle(core);
            // Asked only on an editable layer holding a stroke.
            if (core.mDiscard.mAnswers.empty())
                ++exercised.answered[answer == DiscardQuestion::CANCEL ? 0
                                     : answer == DiscardQuestion::OK   ? 1
                                                                       : 2];
            core.mDiscard.mAnswers.clear();
            ASSERT_TRUE(timeline.Changed(before));
        } else if (change < 7) {
            SCOPED_TRACE("a clear of the layer at " + std::to_string(to));
            core->Painter().ClearCurrentLayer();
            core->MainLoop();
            settle(core);
            ASSERT_TRUE(timeline.Changed(before));
        }
        bool const recorded = core.History().GetCurrent() > before;
        if (recorded)
            changed.insert(layers.GetCurrentLayer());

        // Up to three undos, reaching back to other layers' steps; now and then redos.
        int const undos = pick(4);
        int const redos = pick(3) == 0 ? pick(undos + 1) : 0;
        for (int i = 0; i < undos + redos; ++i) {
            bool const undo = i < undos;
            SCOPED_TRACE(std::string(undo ? "undo " : "redo ") +
                         std::to_string(undo ? i + 1 : i - undos + 1));
            int const at = core.History().GetCurrent();
            if (undo)
                core->Painter().Undo();
            else
                core->Painter().Redo();
            core->MainLoop();
            settle(core);
            ASSERT_TRUE(timeline.Moved());
            if (undo && core.History().GetCurrent() < at) {
                ++exercised.undone;
                exercised.firstChangesUndone += recorded && i == 0 ? 1 : 0;
            }
        }
    }
    if (core.Layers().GetCurrentLayer()->GetType() == LayerType::BITMAP) {
        std::vector<unsigned char> const bytes = Bytes(core.CurrentImage());
        EXPECT_EQ(0, std::memcmp(core->GetPendingStroke().GetSnapshot(), bytes.data(), bytes.size()));
    }
}

} // namespace

// Seeded random sequences of what a user does: rounds of a switch to another layer (every
// other time one not changed yet), mostly its first change since (a stroke of any brush, the
// generative one on an editable layer with the discard question answered each way, or a
// clear), then up to three undos, which reach back to other layers' steps, and now and then
// redos. The history is mirrored: after every step each bitmap layer holds, byte for byte,
// what it held when the history last stood where it stands, and a step that records nothing
// changes no bitmap layer. At the end of a sequence the snapshot, once asked for, is the
// current layer's copy. A copy left stale by the undo of another layer's step, used at the
// first change of a transparent layer switched to, made 6 of these sequences fail.
TEST(PreStrokeSnapshot, RandomSequencesOfSwitchesStrokesUndosAndRedosKeepEveryLayerExact)
{
    // A sanitized build, many times slower, looks for races in a quarter of them.
    constexpr unsigned kSequences = vz_test::kSanitized ? 20 : 80;
    constexpr int kRounds = 12;
    Exercised exercised;
    for (unsigned seed = 1; seed <= kSequences && !HasFatalFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        run_sequence(seed, kRounds, seed % 4 == 0 ? 2 : 0, exercised);
    }
    if (HasFatalFailure())
        return;
    // The sequences did what they are meant to exercise.
    EXPECT_GT(exercised.undone, 3 * static_cast<int>(kSequences));
    EXPECT_GT(exercised.firstChangesUndone, static_cast<int>(kSequences));
    for (int answered : exercised.answered)
        EXPECT_GT(answered, static_cast<int>(kSequences) / 16);
}
