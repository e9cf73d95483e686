// The SVG export's detail dialog: the polygon count follows the spin box and the current
// layer's stroke, the detail stays within 1..4, and the buttons give the dialog's result.
#include "support/modal_box.h"
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/dialogs/dialog_export_svg.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

QString CountText(long long count)
{
    // Built by the test, not read from the dialog, so a change to the label's wording fails here.
    return QString("Number of polygons to render: %1").arg(count);
}

} // namespace

TEST(ExportSvg, CountFollowsDetailAndStrokeAndButtonsAnswer)
{
    vz_stroke::CoreStrokeFixture fixture(320, 240, 10, 320, 240);
    LayerEditable* layer = fixture.GetLayerManager().AddNewEditableLayer();
    ASSERT_EQ(fixture.GetLayerManager().GetCurrentLayer(), layer);
    // Only the number of points matters for the count. Ten points count as 10 − 2 = 8, which is
    // the factor 8 in the expected texts below.
    layer->mpPath->mPoints.resize(10);
    BrushVantu* brush = fixture.GetCore().Painter().GetBrushVantu();
    ASSERT_NE(brush, nullptr);
    // Entry d − 1 holds the brush's own figure for detail d, so the expectations follow the brush
    // instead of fixed numbers.
    std::vector<long long> perPoint;
    for (int detail = 1; detail <= 4; ++detail)
        perPoint.push_back(brush->PolygonsPerPointForSvg(detail));
    // With 0 polygons per point the first expected text would be the same as that of a stroke too
    // short to have any.
    ASSERT_GT(perPoint[0], 0);

    QWidget parent;
    ASSERT_TRUE(vz_test::ShowStandInWindow(parent, 640, 480));
    DialogExportSvg dialog(&parent);
    EXPECT_EQ(dialog.windowTitle(), QString("Export Layer to SVG"));
    EXPECT_EQ(dialog.size(), QSize(237, 109));
    auto* count = dialog.findChild<QLabel*>("labelPolygonsCount");
    auto* spin = dialog.findChild<QSpinBox*>("spinboxDetail");
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    EXPECT_EQ(dialog.GetDetail(), 1);

    // Without the painting core the label stays as it is.
    dialog.UpdatePolygonsCount();
    EXPECT_EQ(count->text(), QString());
    dialog.SetPainter(&fixture.GetCore().Painter());

    std::vector<QString> seen;
    // exec blocks in its own event loop, so the driver has to be armed beforehand and does its
    // work while the dialog is open.
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        seen.push_back(count->text());
        spin->setFocus();
        // Starting from 1 the steps give 2, 3, 4, 4, 4.
        for (int i = 0; i < 5; ++i) { // up to 4 and no further
            QTest::keyClick(spin, Qt::Key_Up);
            seen.push_back(count->text());
        }
        vz_test::Screenshot("dialog_export_svg");
        // Five steps from 4 give 3, 2, 1, 1, 1, so the lower limit is passed twice; only the end
        // is recorded.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(spin, Qt::Key_Down);
        seen.push_back(count->text());
        // Leaves the detail at 2, which differs from the initial 1, so GetDetail after exec must
        // reflect the user's choice.
        QTest::keyClick(spin, Qt::Key_Up);
        (void)modal;
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(drive->driven);
    EXPECT_EQ(dialog.GetDetail(), 2);
    std::vector<QString> const want = {CountText(8 * perPoint[0]), CountText(8 * perPoint[1]),
                                       CountText(8 * perPoint[2]), CountText(8 * perPoint[3]),
                                       CountText(8 * perPoint[3]), CountText(8 * perPoint[3]),
                                       CountText(8 * perPoint[0])};
    EXPECT_EQ(seen, want);

    // A stroke of one point has no polygons (not a negative count); Cancel rejects.
    layer->mpPath->mPoints.resize(1);
    // Nothing calls UpdatePolygonsCount between the two runs, so the label has to be brought up to
    // date when the dialog opens again.
    auto cancel = vz_test::ArmModal([&](QWidget*) {
        seen = {count->text()};
        QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(cancel->driven);
    EXPECT_EQ(seen, std::vector<QString>{CountText(0)});

    // A bitmap layer leaves the last count alone.
    LayerManager& layers = fixture.GetLayerManager();
    // Makes a layer that is not a LayerEditable current; the assertion below stops the test if the
    // stack has none.
    for (int position = 0; position < layers.GetLayerCount(); ++position)
        if (!dynamic_cast<LayerEditable*>(layers.GetLayerAt(position)))
            layers.SetCurrentLayer(position);
    ASSERT_EQ(dynamic_cast<LayerEditable*>(layers.GetCurrentLayer()), nullptr);
    // At detail 2 this stroke would give 28 × perPoint[1]. A label still at 0 shows that the
    // current layer decides, not the last editable one.
    layer->mpPath->mPoints.resize(30);
    dialog.UpdatePolygonsCount();
    EXPECT_EQ(count->text(), CountText(0));
}
