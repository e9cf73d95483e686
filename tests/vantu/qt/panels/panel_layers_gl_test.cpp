// The layers panel beside the canvas in the test window, tried as a new user would: add
// layers and paint on them, drag a row, rename, hide, set opacity and blend mode, then
// duplicate, merge, rasterise and delete, undoing each. Screenshots of every step.
#include "support/modal_box.h"
#include "support/panels/canvas_input.h"
#include "support/panels/panels_test_window.h"
#include "support/panels/xtest_pointer.h"
#include "support/test_env.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/actions.h"
#include "vantu/layers/editor.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/core/stroke_repaint_thread.h"
#include "vantu/qt/gl_widget.h"
#include "vantu/qt/layers_model/layers_model.h"
#include "vantu/qt/panels/layers_view.h"
#include "vantu/qt/panels/panel_controls.h"
#include "vantu/qt/panels/panel_layers.h"
#include "vantu/qt/widgets/qslider_click_n_go.h"

#include "ui_panel_controls.h"
#include "ui_panel_layers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

namespace {

struct LayersTrial : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE(window.ShowAndWaitForCore(1100, 920)); }
    Ui_PanelLayers& Ui() { return *window.GetLayers()->GetUi(); }
    LayersView& View() { return *window.GetLayers()->GetLayersView(); }
    CanvasCore& Core() { return window.GetCanvas()->GetCore(); }
    LayerManager& Layers() { return *Core().Painter().GetLayerManager(); }
    int Rows() { return Core().Painter().GetLayersModel()->rowCount(); }
    void Shot(char const* name) { EXPECT_FALSE(vz_test::Screenshot(name).isEmpty()) << name; }
    // One main-loop pass, run as a repaint of the canvas runs it (the display's own repaints
    // come too rarely to wait for).
    void Pass() { vz_test::run_passes(window.GetCanvas(), 1); }
    // Runs passes and the window's events until the condition holds; false if it never did.
    bool WaitFor(std::function<bool()> const& condition, int ms = vz_test::WAIT_CAP_MS)
    {
        QElapsedTimer watch;
        watch.start();
        while (!condition() && watch.elapsed() < ms) {
            Pass();
            QTest::qWait(20);
        }
        Pass();
        QTest::qWait(60);
        return condition();
    }
    QPoint Cell(int row, int column)
    {
        return View().visualRect(View().model()->index(row, column)).center();
    }
    void Click(QWidget* w)
    {
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::qWait(80);
    }
    std::string Name(int row) { return dynamic_cast<LayerBitmap*>(Layers().GetLayerAt(row))->mName; }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (int r = 0; r < Rows(); ++r)
            out.push_back(Name(r));
        return out;
    }
    void Undo()
    {
        Click(window.GetControls()->GetUi()->buttonUndo);
        Pass();
        Pass();
    }
    bool Painted(int row)
    {
        Image const* image = dynamic_cast<LayerBitmap*>(Layers().GetLayerAt(row))->GetImage();
        Image::Pixel const* p = image->GetPixels();
        for (int i = 0; i < image->GetWidth() * image->GetHeight(); ++i) {
            if (p[i].a != 0)
                return true;
        }
        return false;
    }

    vz_test::PanelsTestWindow window;
};

} // namespace

TEST_F(LayersTrial, NewUserTriesTheLayersPanel)
{
    GLWidget* canvas = window.GetCanvas();
    ASSERT_EQ(2, Rows());
    Shot("layers_start");

    // "Add Layer", paint on it: its thumbnail cell follows.
    Click(Ui().buttonNew);
    ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }));
    int const bitmapRow = Layers().GetCurrentLayerPosition();
    QImage const emptyThumb =
        Core().Painter().GetLayersModel()->GetThumbnailPixmap(Layers().GetCurrentLayer()->GetId()).toImage();
    vz_test::stroke(canvas, QPoint(250, 300), QPoint(600, 450));
    EXPECT_TRUE(Painted(bitmapRow));
    EXPECT_TRUE(WaitFor([&] {
        return Core()
                   .Objects()
                   .layersModel->GetThumbnailPixmap(Layers().GetLayerAt(bitmapRow)->GetId())
                   .toImage() != emptyThumb;
    }));
    Shot("layers_bitmap_painted");

    // "Add Vector Layer", paint on it.
    Click(Ui().buttonNewEditable);
    ASSERT_TRUE(WaitFor([&] { return Rows() == 4; }));
    int const vectorRow = Layers().GetCurrentLayerPosition();
    ASSERT_EQ(LayerType::VECTOR, Layers().GetLayerAt(vectorRow)->GetType());
    vz_test::stroke(canvas, QPoint(300, 500), QPoint(650, 330));
    EXPECT_TRUE(WaitFor([&] { return Painted(vectorRow); }));
    Shot("layers_vector_painted");

    // A re-render of the vector stroke shows its progress in the thumbnail cell. Each report is
    // looked at as it reaches the panel (after it, queued the same way): the render may be over
    // before a poll would see one.
    StrokeRepaintThread* thread = Core().GetStrokeRepaintThread();
    int const vectorId = Layers().GetLayerAt(vectorRow)->GetId();
    int progressShown = 0;
    QObject reports;
    QObject::connect(
        thread, &PaintingThread::Progress, &reports,
        [&](int, int, int id, bool) {
            if (id != vectorId || Core().Painter().GetLayersModel()->GetProgressLayerId() != vectorId)
                return;
            // The cell is drawn at the next paint of the view, which this call comes after.
            if (progressShown++ == 0)
                QMetaObject::invokeMethod(
                    &reports, [&] { Shot("layers_progress_cell"); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // The stroke is restyled by the settings once one of the vector tools is picked: Paint.
    Click(window.GetControls()->GetUi()->buttonEditorPaint);
    ASSERT_TRUE(WaitFor([&] { return Core().Painter().GetEditor()->GetMod() == EditorMods::PAINT; }));
    int const requests = Core().Rerender().GetLastRequest().count;
    auto* soft = window.GetControls()->GetUi()->sliderSoft;
    vz_test::drag_on(soft, QPoint(soft->width() / 3, soft->height() / 2),
                     QPoint(soft->width() / 8, soft->height() / 2));
    EXPECT_TRUE(WaitFor([&] {
        return Core().Rerender().GetLastRequest().count > requests && !thread->IsRunning();
    })) << "the stroke never rendered again";
    EXPECT_GT(progressShown, 0) << "no progress in the vector layer's cell";
    QTest::qWait(200);

    // Drag the vector row (top) below the next one: a drop line shows during the drag.
    ASSERT_TRUE(vz_test::xtest_available());
    std::vector<std::string> const beforeDrag = Names();
    QPoint const from = View().viewport()->mapToGlobal(Cell(0, 2));
    QPoint const to = View().viewport()->mapToGlobal(Cell(1, 2) + QPoint(0, View().rowHeight(1) / 3));
    vz_test::xtest_drag(from, to, 12, [this] { Shot("layers_drop_line"); });
    ASSERT_TRUE(WaitFor([&] { return Names() != beforeDrag; }));
    EXPECT_EQ(beforeDrag[0], Name(1));
    EXPECT_EQ(beforeDrag[1], Name(0));
    Shot("layers_after_drag");

    // Double-click a name to rename it.
    // The first click selects the row, which is current by the next pass; the second press
    // comes as the double click.
    QTest::mouseClick(View().viewport(), Qt::LeftButton, Qt::NoModifier, Cell(0, 2));
    ASSERT_TRUE(WaitFor([&] { return Layers().GetCurrentLayerPosition() == 0; }));
    QTest::mouseDClick(View().viewport(), Qt::LeftButton, Qt::NoModifier, Cell(0, 2));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return View().findChild<QLineEdit*>() != nullptr; }, vz_test::WAIT_CAP_MS))
        << "no name editor";
    auto* editor = View().findChild<QLineEdit*>();
    editor->selectAll();
    QTest::keyClicks(editor, "Sky");
    QTest::keyClick(editor, Qt::Key_Return);
    // The new name reaches the layer in a pass.
    EXPECT_TRUE(WaitFor([&] { return Name(0) == "Sky"; })) << Name(0);
    Shot("layers_renamed");

    // The eye of row 2 hides that layer.
    QTest::mouseClick(View().viewport(), Qt::LeftButton, Qt::NoModifier, Cell(2, 0));
    EXPECT_TRUE(WaitFor([&] {
        return !dynamic_cast<LayerBitmap*>(Layers().GetLayerAt(2))
                    ->mParameters.GetBool(LayerParameterIds::VISIBLE)
                    ->GetValue();
    }));
    Shot("layers_eye_closed");

    // Opacity and "Multiply" on the vector layer, now in row 1.
    QTest::mouseClick(View().viewport(), Qt::LeftButton, Qt::NoModifier, Cell(1, 2));
    ASSERT_TRUE(WaitFor([&] { return Layers().GetCurrentLayerPosition() == 1; }));
    auto* layer = dynamic_cast<LayerBitmap*>(Layers().GetLayerAt(1));
    QSlider* opacity = Ui().sliderOpacity;
    vz_test::drag_on(opacity, QPoint(opacity->width() - 3, opacity->height() / 2),
                     QPoint(opacity->width() / 2, opacity->height() / 2));
    EXPECT_LT(layer->mParameters.GetFloat(LayerParameterIds::OPACITY)->GetValue(), 0.7f);
    EXPECT_EQ(Ui().spinboxOpacity->value(), Ui().sliderOpacity->value());
    Ui().comboboxBlending->setFocus();
    QTest::keyClick(Ui().comboboxBlending, Qt::Key_Down);
    QTest::keyClick(Ui().comboboxBlending, Qt::Key_Down);
    EXPECT_EQ("Multiply", Ui().comboboxBlending->currentText().toStdString());
    EXPECT_EQ(ColorMixMode::MULTIPLY,
              layer->mParameters.GetEnum(LayerParameterIds::BLENDING_MODE)->GetValue());
    Shot("layers_opacity_multiply");

    // Duplicate, merge, rasterise and delete, each undone.
    struct Step
    {
        char const* shot;
        std::function<void()> run;
    };
    std::vector<Step> const steps = {
        {"layers_duplicated", [&] { Click(Ui().buttonDuplicate); }},
        {"layers_merged", [&] { Click(Ui().buttonCollapse); }},
        {"layers_rasterised", [&] { window.GetLayers()->ConvertLayerToBitmap(); }},
        {"layers_deleted", [&] { Click(Ui().buttonDelete); }},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.shot);
        QTest::mouseClick(View().viewport(), Qt::LeftButton, Qt::NoModifier, Cell(1, 2));
        ASSERT_TRUE(WaitFor([&] { return Layers().GetCurrentLayerPosition() == 1; }));
        std::vector<std::string> const before = Names();
        std::vector<int> types;
        for (int r = 0; r < Rows(); ++r)
            types.push_back(Layers().GetLayerAt(r)->GetType());
        int const steps = Core().Painter().GetActions()->GetCurrent();
        step.run();
        EXPECT_TRUE(WaitFor([&] { return Core().Painter().GetActions()->GetCurrent() == steps + 1; }));
        Shot(step.shot);
        Undo();
        EXPECT_TRUE(WaitFor([&] { return Names() == before; }));
        std::vector<int> typesAfter;
        for (int r = 0; r < Rows(); ++r)
            typesAfter.push_back(Layers().GetLayerAt(r)->GetType());
        EXPECT_EQ(types, typesAfter);
    }
    Shot("layers_all_undone");
}
