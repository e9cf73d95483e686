// The layers table model over the real headless painting core: its cells, its row
// operations with their undo steps, the thumbnail refresh and Qt's model checks.
#include "vantu/qt/core/core_pass_support.h"

#include "common/qt/scoped_guard.h"
#include "vantu/files/artwork_file.h"
#include "vantu/layers/action_layer.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/qt/panels/panels_resources.h"
#include "vantu/view/canvas.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <new>
#include <string>
#include <vector>

using namespace core_test;

namespace {

// Also used for vector rows, whose layers are reached through the same LayerBitmap type. A layer
// of another type would give null, which the callers do not expect.
LayerBitmap* bitmap_at(Core& core, int row)
{
    return dynamic_cast<LayerBitmap*>(core.Layers().GetLayerAt(row));
}

// Names in row order, row 0 first, so a whole stack can be compared in one expectation.
std::vector<std::string> names(Core& core)
{
    std::vector<std::string> out;
    for (int p = 0; p < core.Layers().GetLayerCount(); ++p)
        out.push_back(bitmap_at(core, p)->mName);
    return out;
}

// A core with its model set up as the layers panel sets it up after a new artwork.
struct ModelCore
{
    ModelCore(int width = 160, int height = 120)
        : core(width, height)
    {
        init_panels_resources();
        // Ties the layers to the model's cells. It has to be repeated whenever SetupNewArtwork has
        // replaced the layers, as the model checker test does.
        Model().SetupAllLayersParameters();
    }
    LayersModel& Model() { return *core->Painter().GetLayersModel(); }
    // Stack of the given names, row 0 first, the last one current.
    void Stack(std::vector<std::string> const& wanted)
    {
        // Layers are only added here, so the wanted list must be at least as long as the stack a
        // new artwork starts with. Names are given by row afterwards, which makes the order of
        // creation irrelevant.
        while (core.Layers().GetLayerCount() < static_cast<int>(wanted.size()))
            Model().CreateNewLayer(LayerType::BITMAP, 0);
        for (std::size_t r = 0; r < wanted.size(); ++r)
            bitmap_at(core, static_cast<int>(r))->mName = wanted[r];
        // Creating the layers recorded undo steps; without them the tests can count their own
        // steps from zero.
        core.History().Clear();
    }
    Core core;
};

// Fails the running test on every warning that Qt's model checker prints.
std::vector<QString>* gModelWarnings = nullptr;
// The handler that was installed before, called for every message so that normal output is not
// lost, and put back at the end.
QtMessageHandler gPreviousHandler = nullptr;

// Collects only messages above debug and info level whose category starts with "qt.modeltest", the
// category of Qt's model checker. The category may be null, so it is tested before it is compared.
void model_warning_handler(QtMsgType type, QMessageLogContext const& context, QString const& text)
{
    if (gModelWarnings && type != QtDebugMsg && type != QtInfoMsg && context.category &&
        QLatin1String(context.category).startsWith(QLatin1String("qt.modeltest")))
        gModelWarnings->push_back(text);
    if (gPreviousHandler)
        gPreviousHandler(type, context, text);
}

// Brings both sides of a comparison to one format, since QImage treats images of different formats
// as unequal. A cell without a pixmap gives a null image.
QImage picture(QVariant const& value)
{
    return value.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32);
}

// x of every column that the progress picture draws in its line colour.
std::vector<int> progress_lines(QVariant const& value)
{
    QImage const image = picture(value);
    std::vector<int> xs;
    for (int x = 0; x < image.width(); ++x) {
        // One pixel row is enough to find vertical lines, and y = 10 lies inside the 21 pixel high
        // picture. The colour must match exactly.
        if (image.pixelColor(x, 10) == QColor(164, 164, 164))
            xs.push_back(x);
    }
    return xs;
}

// A step that does nothing, to fill the history.
class IdleStep : public Action
{
public:
    IdleStep()
        : Action(ActionType::ACTION_LAYER_PARAMETERS_CHANGE)
    {}
    void Undo() override {}
    void Redo() override {}
    void PrintName() override {}
    ActionType::Enum GetType() const override { return ActionType::ACTION_LAYER_PARAMETERS_CHANGE; }
    int WorksOnLayerWithId() const override { return -1; }
};

} // namespace

// A deletion whose step the history cannot take (its array cannot grow) leaves every layer
// where it was; once it can, the layers go and one undo brings them back.
TEST(LayersModel, ADeletionThatCouldNotBeUndoneDeletesNothing)
{
    ModelCore m;
    m.Stack({"A", "B", "C", "D"});
    Actions& history = m.core.History();
    bool fail = true;
    // Throws from the moment the history array has to grow, standing in for memory running out.
    // Clearing fail later lets the same deletion succeed.
    g_history_growth_hook = [&fail] {
        if (fail)
            throw std::bad_alloc();
    };
    // The hook is global and refers to the local fail, so it must be cleared however the test
    // ends, including an early return from a failed ASSERT.
    ScopedGuard unhook([] { g_history_growth_hook = nullptr; });
    // Steps until the array is full: the next one makes it grow.
    for (int k = 0; k < Actions::kMaxActions; ++k) {
        try {
            history.Add(new IdleStep);
        } catch (std::bad_alloc const&) {
            break;
        }
    }
    int const steps = history.GetCount();
    // Shows that the loop stopped because growing failed and not because it reached kMaxActions;
    // otherwise the next step would need no growth and the test would prove nothing.
    ASSERT_LT(steps, Actions::kMaxActions);
    QSignalSpy removed(&m.Model(), &QAbstractItemModel::rowsRemoved);

    // The step has to be stored before the first layer is touched. If layers went first, the
    // exception would leave B and C deleted with no way back.
    EXPECT_THROW(m.Model().RemoveRows({1, 2}), std::bad_alloc);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D"}), names(m.core));
    EXPECT_EQ(steps, history.GetCount());
    // No removal was announced either, so an attached view still agrees with the stack.
    EXPECT_EQ(0, removed.count());

    fail = false;
    // Both entries are 1 because rows shift during the deletion: B goes from row 1, then C has
    // moved up from row 2 to row 1.
    EXPECT_EQ((std::vector<int>{1, 1}), m.Model().RemoveRows({1, 2}));
    EXPECT_EQ((std::vector<std::string>{"A", "D"}), names(m.core));
    // Two rows make a single step, so one Undo restores both.
    ASSERT_EQ(steps + 1, history.GetCount());
    EXPECT_NE(nullptr, history.Undo());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D"}), names(m.core));
}

TEST(LayersModel, QtsModelCheckerStaysQuietThroughEveryOperationAndANewAndLoadedArtwork)
{
    ModelCore m;
    std::vector<QString> warnings;
    gModelWarnings = &warnings;
    // Installed after gModelWarnings is set and before the checker is created, so that warnings
    // from its first checks are caught too.
    gPreviousHandler = qInstallMessageHandler(model_warning_handler);
    {
        // Warning mode prints a problem and carries on, so one run can report several. The block
        // makes sure the checker is gone before the message handler is put back.
        QAbstractItemModelTester tester(&m.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        LayersModel& model = m.Model();
        Actions& history = m.core.History();
        // Run after the operations that record a step, so that the row signals of both directions
        // are checked as well as those of the first run.
        auto undo_redo = [&] {
            history.Undo();
            history.Redo();
        };
        model.CreateNewLayer(LayerType::BITMAP, 0);
        undo_redo();
        model.CreateNewLayer(LayerType::VECTOR, 1);
        undo_redo();
        model.RemoveRows({1});
        undo_redo();
        model.DuplicateLayers({0, 1});
        undo_redo();
        model.CollapseLayers({0, 2});
        undo_redo();
        model.MoveRow_Action(0, 2);
        undo_redo();
        model.CreateNewLayer(LayerType::VECTOR, 0);
        // The caller records the step before it converts; ConvertLayersToBitmapLayers adds none
        // itself. Row 0 is the vector layer created just above.
        history.Add(new ActionConvertLayerToBitmap({0}, &m.core.Layers(), &model, nullptr));
        model.ConvertLayersToBitmapLayers(0);
        undo_redo();
        model.setData(model.index(1, LayersModel::NAME_COLUMN), QStringLiteral("renamed"));
        model.setData(model.index(1, LayersModel::VISIBILITY_COLUMN), QVariant());
        // Delivers queued refreshes while the checker is still attached.
        QCoreApplication::processEvents();

        // Replaces the whole artwork under the attached checker, here with an empty fill callback
        // and below with one that loads a file.
        m.core->SetupNewArtwork(
            120, 90, [] {}, false);
        model.SetupAllLayersParameters();
        model.CreateNewLayer(LayerType::BITMAP, 0);
        QCoreApplication::processEvents();

        QTemporaryDir dir;
        QString const path = dir.filePath(QStringLiteral("a.vpa"));
        QImage buffer(120, 90, QImage::Format_ARGB32);
        ArtworkFile saver(&m.core->Painter());
        saver.SaveArtwork(path, &buffer);
        ArtworkFile reader(&m.core->Painter());
        int w = 0, h = 0, count = 0, boundary = 0;
        // The canvas size has to be known before the artwork is set up, so it is read from the
        // file first; the layers follow inside the callback of SetupNewArtwork.
        ASSERT_TRUE(reader.ReadArtworkCanvasInfo(path, &w, &h, &count, &boundary))
            << reader.GetLastError().toStdString();
        bool loaded = false;
        m.core->SetupNewArtwork(
            w, h, [&] { loaded = reader.LoadArtwork(path); }, false);
        EXPECT_TRUE(loaded);
        model.SetupAllLayersParameters();
        // The rows of the model must match the layer count that the file header reading gave.
        EXPECT_EQ(count, model.rowCount());
        QCoreApplication::processEvents();
    }
    qInstallMessageHandler(gPreviousHandler);
    gModelWarnings = nullptr;
    // Reported only now, when the handler is restored, with one test failure for each warning.
    for (QString const& w : warnings)
        ADD_FAILURE() << w.toStdString();
}

TEST(LayersModel, CellsShowTheEyeTheOpacityAndTheProgress)
{
    ModelCore m;
    LayersModel& model = m.Model();
    // The vector layer goes to row 0 and pushes the bitmap layer to row 1, so the two rows need
    // different eye icons.
    model.CreateNewLayer(LayerType::VECTOR, 0);
    struct EyeCase
    {
        int row;
        bool visible;
        char const* resource;
    };
    for (EyeCase c : {EyeCase{0, true, ":/icons/final/eye-visible-vector.png"},
                      EyeCase{0, false, ":/icons/final/eye-invisible-vector.png"},
                      EyeCase{1, true, ":/icons/final/eye-visible.png"},
                      EyeCase{1, false, ":/icons/final/eye-invisible.png"}}) {
        bitmap_at(m.core, c.row)->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(c.visible);
        QImage const expected = picture(QPixmap(QString::fromLatin1(c.resource)));
        // A missing resource would give a null image, which could equal an empty cell and let the
        // check pass for nothing.
        ASSERT_FALSE(expected.isNull()) << c.resource;
        EXPECT_EQ(expected, picture(model.data(model.index(c.row, 0), Qt::DecorationRole))) << c.resource;
    }

    ParameterFloat* opacity = bitmap_at(m.core, 0)->mParameters.GetFloat(LayerParameterIds::OPACITY);
    struct OpacityCase
    {
        float value;
        char const* text;
    };
    // The cell shows a whole percentage, rounded and capped: 1/3 is 33.3 and shows 33, 128/255 is
    // 50.2 and shows 50, 0.996 is 99.6 and shows 100, 0.004 is 0.4 and shows 0, and 1.7 is held at
    // 100.
    for (OpacityCase c :
         {OpacityCase{0.25f, "25"}, OpacityCase{1.0f / 3.0f, "33"}, OpacityCase{128.0f / 255.0f, "50"},
          OpacityCase{0.996f, "100"}, OpacityCase{0.004f, "0"}, OpacityCase{1.7f, "100"}}) {
        opacity->SetOutputValue(c.value);
        EXPECT_EQ(QString::fromLatin1(c.text), model.data(model.index(0, 3)).toString()) << c.value;
    }

    int const id = bitmap_at(m.core, 0)->GetId();
    // Both thumbnails are kept as references: the first must return when progress ends, the second
    // must not change at all.
    QImage const thumbnail = picture(model.data(model.index(0, 1), Qt::DecorationRole));
    QImage const otherThumbnail = picture(model.data(model.index(1, 1), Qt::DecorationRole));
    struct ProgressCase
    {
        int i, iMax;
        bool quality;
        std::vector<int> lines; // empty: the thumbnail
    };
    // With quality set, one line stands for each full tenth, 3 pixels apart: 5 of 10 gives five
    // lines ending at x = 12, 19 of 100 gives one, 999 of 1000 gives nine ending at x = 24.
    // Without it a single line at 0 is drawn, even at 10 of 10. With quality set, 10 of 10 and 0
    // of 0 bring the thumbnail back.
    for (ProgressCase const& c :
         {ProgressCase{5, 10, true, {0, 3, 6, 9, 12}}, ProgressCase{5, 10, false, {0}},
          ProgressCase{19, 100, true, {0}}, ProgressCase{999, 1000, true, {0, 3, 6, 9, 12, 15, 18, 21, 24}},
          ProgressCase{10, 10, false, {0}}, ProgressCase{10, 10, true, {}}, ProgressCase{0, 0, true, {}}}) {
        model.CreateProgressBar(c.i, c.iMax, id, c.quality);
        QVariant const cell = model.data(model.index(0, 1), Qt::DecorationRole);
        if (c.lines.empty())
            EXPECT_EQ(thumbnail, picture(cell)) << c.i << "/" << c.iMax;
        else
            EXPECT_EQ(c.lines, progress_lines(cell)) << c.i << "/" << c.iMax << " " << c.quality;
        // Progress is addressed by layer id, so the neighbouring row keeps its thumbnail.
        EXPECT_EQ(otherThumbnail, picture(model.data(model.index(1, 1), Qt::DecorationRole)));
    }
    model.CreateProgressBar(3, 10, id, true);
    // The progress picture keeps the 4:3 shape of the 160 by 120 canvas.
    EXPECT_EQ(QSize(28, 21), model.data(model.index(0, 1), Qt::DecorationRole).value<QPixmap>().size());
}

TEST(LayersModel, SetDataTogglesTheEyeWhateverTheValueAndRenames)
{
    ModelCore m;
    LayersModel& model = m.Model();
    ParameterBool* visible = bitmap_at(m.core, 0)->mParameters.GetBool(LayerParameterIds::VISIBLE);
    bool const before = visible->GetValue();
    int const steps = m.core.History().GetCount();
    // The passed value is ignored: every call flips the eye and still returns false. Three flips
    // are an odd number, so the final state differs from the first.
    for (QVariant const& v : {QVariant(true), QVariant(false), QVariant()}) {
        bool const was = visible->GetValue();
        EXPECT_FALSE(model.setData(model.index(0, 0), v));
        EXPECT_NE(was, visible->GetValue());
    }
    EXPECT_NE(before, visible->GetValue());
    QString const name = QString::fromUtf8("Ébauche – ciel ☁");
    EXPECT_TRUE(model.setData(model.index(0, 2), name));
    EXPECT_EQ(name, model.data(model.index(0, 2), Qt::EditRole).toString());
    // A value that is not text is converted, so the number 5 becomes the name "5".
    EXPECT_TRUE(model.setData(model.index(0, 2), 5));
    EXPECT_EQ("5", bitmap_at(m.core, 0)->mName);
    // The opacity column cannot be written this way, and a name is not accepted under the display
    // role.
    EXPECT_FALSE(model.setData(model.index(0, 3), QStringLiteral("x")));
    EXPECT_FALSE(model.setData(model.index(0, 2), QStringLiteral("x"), Qt::DisplayRole));
    // Neither the eye nor a rename adds an undo step.
    EXPECT_EQ(steps, m.core.History().GetCount());
}

TEST(LayersModel, CreateClampsTheRowAndRecordsOneStep)
{
    ModelCore m;
    LayersModel& model = m.Model();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    int const count = model.rowCount();
    // A negative row is raised to 0 and one past the end is lowered to the end. Starting from
    // count rows, the first insertion makes count + 1, so the second layer lands at row count + 1.
    LayerBitmap* top = model.CreateNewLayer(LayerType::BITMAP, -3);
    EXPECT_EQ(top, bitmap_at(m.core, 0));
    LayerBitmap* bottom = model.CreateNewLayer(LayerType::VECTOR, 99);
    EXPECT_EQ(bottom, bitmap_at(m.core, count + 1));
    EXPECT_EQ(bottom, m.core.Layers().GetCurrentLayer());
    EXPECT_EQ(2, m.core.History().GetCount());
    ASSERT_EQ(2, inserted.count());
    // Argument 1 of rowsInserted is the first new row, so views are told the clamped row and not
    // the requested one.
    EXPECT_EQ(0, inserted[0][1].toInt());
    EXPECT_EQ(count + 1, inserted[1][1].toInt());
}

TEST(LayersModel, DuplicateRecordsTheCopiesPositionsAndCollapseNamesTheMerged)
{
    ModelCore m;
    m.Stack({"A", "B", "C"});
    m.Model().DuplicateLayers({0, 2});
    auto* step =
        dynamic_cast<ActionDuplicateLayer*>(m.core.History().GetAction(m.core.History().GetCurrent()));
    ASSERT_NE(nullptr, step);
    // Each copy goes directly above its source, and the positions are rows in the finished stack:
    // A's copy is at 0, B has moved to 2, and C's copy is at 3 above C.
    EXPECT_EQ((std::vector<int>{0, 3}), step->mPositions);
    EXPECT_EQ((std::vector<std::string>{"A (2)", "A", "B", "C (2)", "C"}), names(m.core));

    ModelCore n;
    n.Stack({"A", "B", "C"});
    // The rows are given bottom first, yet the merged name lists them in stack order and the
    // result takes the upper row.
    LayerBitmap* merged = n.Model().CollapseLayers({2, 0});
    EXPECT_EQ((std::vector<std::string>{"Merged A, C", "B"}), names(n.core));
    EXPECT_EQ(merged, n.core.Layers().GetCurrentLayer());
}

TEST(LayersModel, RefusedMovesRecordNothing)
{
    ModelCore m;
    m.Stack({"A", "B", "C", "D"});
    QSignalSpy moved(&m.Model(), &QAbstractItemModel::rowsMoved);
    // The target is the gap to insert at, counted before the row is taken out. Gaps 2 and 3 both
    // leave row 2 where it is; row -1 does not exist, and gap 9 lies beyond the four rows.
    for (auto move :
         {std::make_pair(2, 2), std::make_pair(2, 3), std::make_pair(-1, 2), std::make_pair(1, 9)})
        m.Model().MoveRow_Action(move.first, move.second);
    EXPECT_EQ(0, m.core.History().GetCount());
    EXPECT_EQ(0, moved.count());
    // Gap 4 is the one after the last row, so A moves to the bottom.
    m.Model().MoveRow_Action(0, 4);
    EXPECT_EQ((std::vector<std::string>{"B", "C", "D", "A"}), names(m.core));
    EXPECT_EQ(1, m.core.History().GetCount());
}

TEST(LayersModel, NamesFindTheNextFreeNumberAlsoForPatternCharacters)
{
    struct Case
    {
        std::vector<std::string> stack;
        char const* name;
        char const* duplicate;
        char const* unique;
    };
    // A duplicate drops a trailing number in parentheses and takes a free one: with "Sky (2)" and
    // "Sky (3)" present, "Sky (2)" gives "Sky (4)". A unique name keeps the text whole and appends
    // two digits, unless it is free already, as "other" is. Names are compared literally: "aab
    // (2)" must not count as a copy of "a+b", though it would match as a pattern, and "[" alone
    // would be an invalid one.
    for (Case const& c : {
             Case{{"Sky"}, "Sky", "Sky (2)", "Sky 02"},
             Case{{"Sky", "Sky (2)"}, "Sky (2)", "Sky (3)", "Sky (2) 02"},
             Case{{"Sky (2)", "Sky (3)"}, "Sky (2)", "Sky (4)", "Sky (2) 02"},
             Case{{"Layer 3"}, "Layer 3", "Layer 3 (2)", "Layer 3 02"},
             Case{{"Sky(5)"}, "Sky(5)", "Sky (2)", "Sky(5) 02"},
             Case{{"(7)"}, "(7)", " (2)", "(7) 02"},
             Case{{"photo", "photo 02"}, "photo", "photo (2)", "photo 03"},
             Case{{"a+b", "a+b (2)"}, "a+b", "a+b (3)", "a+b 02"},
             Case{{"aab (2)", "a+b"}, "a+b", "a+b (2)", "a+b 02"},
             Case{{"x(1)y", "x(1)y (2)"}, "x(1)y", "x(1)y (3)", "x(1)y 02"},
             Case{{"[", "[ (2)"}, "[", "[ (3)", "[ 02"},
             Case{{"new"}, "other", "other (2)", "other"},
         }) {
        // A fresh core for each case, as Stack cannot shrink a longer stack left by the one
        // before.
        ModelCore m;
        m.Stack(c.stack);
        QString const name = QString::fromStdString(c.name);
        EXPECT_EQ(QString::fromUtf8(c.duplicate), m.Model().GetDuplicateLayerName(name)) << c.name;
        EXPECT_EQ(QString::fromUtf8(c.unique), m.Model().GetUniqueLayerName(name)) << c.name;
    }
}

TEST(LayersModel, RasterisingKeepsTheLayersLookThroughUndoAndRedo)
{
    ModelCore m;
    LayersModel& model = m.Model();
    LayerBitmap* below = bitmap_at(m.core, 0);
    below->GetImage()->Fill(Image::Pixel{40, 120, 200, 255});
    // The corners are inclusive, so 159 and 119 cover the full 160 by 120 canvas.
    below->GetImage()->AddModifiedRect(BoundingBox<int>{0, 0, 159, 119});
    LayerEditable* vector = dynamic_cast<LayerEditable*>(model.CreateNewLayer(LayerType::VECTOR, 0));
    ASSERT_NE(nullptr, vector);
    vector->GetImage()->Fill(Image::Pixel{100, 20, 50, 200});
    vector->GetImage()->AddModifiedRect(BoundingBox<int>{0, 0, 159, 119});
    // Half opacity and multiply make the result depend on the layer below, so a conversion that
    // lost either setting would change the canvas.
    vector->mParameters.GetFloat(LayerParameterIds::OPACITY)->SetOutputValue(0.5f);
    vector->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->SetValue(ColorMixMode::MULTIPLY);
    // Recomposites everything before reading, so that the comparison sees the current layers and
    // not pixels left from an earlier state.
    auto canvas = [&] {
        m.core.Layers().UpdateLayerParameters();
        m.core.Layers().RecompositeAll();
        return Bytes(m.core.CanvasImage());
    };
    for (bool visible : {true, false}) {
        vector->mParameters.GetBool(LayerParameterIds::VISIBLE)->SetValue(visible);
        std::vector<unsigned char> const before = canvas();
        m.core.History().Add(new ActionConvertLayerToBitmap({0}, &m.core.Layers(), &model, nullptr));
        int const steps = m.core.History().GetCount();
        LayerBitmap* raster = model.ConvertLayersToBitmapLayers(0);
        ASSERT_NE(nullptr, raster);
        EXPECT_EQ(LayerType::BITMAP, raster->GetType());
        // The count is taken after the step was added by hand, so this shows that the conversion
        // records no second one.
        EXPECT_EQ(steps, m.core.History().GetCount());
        EXPECT_EQ(visible, raster->mParameters.GetBool(LayerParameterIds::VISIBLE)->GetValue());
        EXPECT_EQ(before, canvas()) << "visible " << visible;
        m.core.History().Undo();
        EXPECT_EQ(before, canvas());
        m.core.History().Redo();
        EXPECT_EQ(before, canvas());
        // Leaves the vector layer in the stack again for the next pass, which changes its
        // visibility through the same pointer.
        m.core.History().Undo();
    }
}

TEST(LayersModel, AStrokeRefreshesOnlyItsThumbnailCellOncePerPass)
{
    Core core(200, 150);
    init_panels_resources();
    LayersModel& model = *core->Painter().GetLayersModel();
    model.SetupAllLayersParameters();
    while (model.rowCount() < 50)
        model.CreateNewLayer(LayerType::BITMAP, 0);
    core->Painter().GetLayerManager()->SetCurrentLayer(20);
    // Delivers the refreshes caused by the setup before the counters are connected; otherwise they
    // would be charged to the stroke.
    QCoreApplication::processEvents();

    struct Counting : CorePassRunner
    {
        using CorePassRunner::CorePassRunner;
        void RunPass(vz_stroke::PassInput const& input) override
        {
            CorePassRunner::RunPass(input);
            // Refreshes are queued, so they must be delivered within the pass for their count to
            // belong to it. The counter then starts again at zero and worst keeps the highest
            // count.
            QCoreApplication::processEvents();
            worst = std::max(worst, changes);
            changes = 0;
        }
        int changes = 0;
        int worst = 0;
    } runner(*core);
    int otherCells = 0;
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](QModelIndex const& a, QModelIndex const& b) {
                         // Only a signal covering exactly the thumbnail cell of row 20 counts as
                         // expected; a wider range would land in otherCells.
                         if (a.row() == 20 && b.row() == 20 && a.column() == 1 && b.column() == 1)
                             ++runner.changes;
                         else
                             ++otherCells;
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QImage const before = model.GetThumbnailPixmap(bitmap_at(core, 20)->GetId()).toImage();
    vz_stroke::Play(vz_stroke::Line(20, 20, 180, 130, 400), runner);
    vz_stroke::RunUntilIdle(runner, 200);
    // Exactly 1 says two things: no pass refreshed the cell twice, and at least one did refresh
    // it.
    EXPECT_EQ(1, runner.worst);
    EXPECT_EQ(0, otherCells);
    EXPECT_EQ(0, resets);
    EXPECT_NE(before, model.GetThumbnailPixmap(bitmap_at(core, 20)->GetId()).toImage());
}

TEST(LayersModel, ALayerIsTiedToItsCellsOnceAndNotAfterLeavingTheStack)
{
    ModelCore m;
    LayersModel& model = m.Model();
    LayerBitmap* layer = model.CreateNewLayer(LayerType::BITMAP, 0);
    model.SetupAllLayersParameters();
    // The layer has now been set up repeatedly. If each call connected it again, the single
    // opacity change below would arrive more than once.
    model.SetupLayerParameters(layer);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ParameterFloat* opacity = layer->mParameters.GetFloat(LayerParameterIds::OPACITY);
    // The widget scale ends at 100 while the output value is a fraction, so 0.5 stands for 50
    // percent.
    EXPECT_EQ(100.0f, opacity->GetWidgetMax());
    opacity->SetOutputValue(0.5f);
    EXPECT_EQ(1, changed.count());
    model.RemoveRow(0);
    // Lets refreshes still queued from the removal arrive before the spy is cleared, so that only
    // later changes are counted.
    QCoreApplication::processEvents();
    changed.clear();
    // The test keeps using the removed layer, which therefore has to stay alive outside the stack.
    // Neither its opacity nor its pixels may reach the model now, since its old row may belong to
    // another layer.
    opacity->SetOutputValue(0.25f);
    layer->GetImage()->AddModifiedRect(BoundingBox<int>{0, 0, 10, 10});
    QCoreApplication::processEvents();
    EXPECT_EQ(0, changed.count());
}
