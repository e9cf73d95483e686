/*
 * Drives the polygon filler's detail dialog by keyboard and compares its label with counts worked
 * out from the same brush. HiRes joins a painting core to one dialog that the test reopens, so a
 * detail chosen in one run carries over to the next. A stroke is put on a new layer first, then a
 * driver is armed, then exec opens the dialog and the driver reads the label from inside it. The
 * last test does this after starting a re-render of the stroke.
 */
#include "support/modal_box.h"
#include "support/stroke/core_stroke_fixture.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/layers/editor_path.h"
#include "vantu/layers/layer_editable.h"
#include "vantu/layers/layer_manager.h"
#include "vantu/qt/dialogs/dialog_polygon_filler.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSpinBox>
#include <QTest>

#include <cstdint>

namespace {

QString Shown(DialogPolygonFiller& d)
{
    return d.findChild<QLabel*>("labelPolygonsCount")->text();
}

QString Expected(long long n)
{
    return QString("Number of polygons to render: %1").arg(n);
}

// The dialog gets its painter in the constructor body, once both members exist. No layer is added
// here, so a test that wants a count has to call AddStroke first.
struct HiRes
{
    HiRes()
        : fixture(240, 160, 0, 240, 160)
    {
        dialog.mpPainter = &fixture.GetCore().Painter();
    }
    // Adds another layer on each call, and the tests rely on the newest one being current. The
    // points are default ones, enough where only their number counts.
    LayerEditable* AddStroke(std::size_t points)
    {
        LayerEditable* layer = fixture.GetLayerManager().AddNewEditableLayer();
        layer->mpPath->mPoints.assign(points, EditorPoint());
        return layer;
    }
    BrushVantu& Brush() { return *fixture.GetCore().Painter().GetBrushVantu(); }

    // Declared before the dialog, so it is built first and destroyed last; the dialog keeps a
    // pointer to the painter inside it.
    vz_stroke::CoreStrokeFixture fixture;
    DialogPolygonFiller dialog{nullptr};
};

// The count is (n − 2) × the brush's polygons per point, four times more per detail step,
// kept exact past the int range; the detail stays within 1 to 5 and is kept.
TEST(HiRes, CountFollowsTheDetailAndTheStroke)
{
    HiRes h;
    h.AddStroke(50);
    BrushVantu& brush = h.Brush();
    int const fillDetail = brush.mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)->GetValue();
    QStringList labels;
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        QSpinBox* spin = h.dialog.findChild<QSpinBox*>("spinboxDetail");
        labels << Shown(h.dialog);
        // From 1 the steps give 2, 3, 4, 5, 5, 5. With the reading at opening that makes seven
        // labels, where index d − 1 belongs to detail d.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(spin, Qt::Key_Up);
            labels << Shown(h.dialog);
        }
        vz_test::Screenshot("dialog_hires");
        QTest::keyClick(modal, Qt::Key_Return);
    });
    EXPECT_EQ(h.dialog.exec(), 1);
    ASSERT_TRUE(drive->driven);
    ASSERT_EQ(labels.size(), 7);
    long long const p1 = brush.PolygonsPerPointForFill(1);
    ASSERT_GT(p1, 0);
    // 50 points count as 48, and the shift gives 4 to the power d − 1: 1, 4, 16, 64, 256. Detail 5
    // therefore expects 48 × 256 × p1 = 12288 × p1.
    for (int d = 1; d <= 5; ++d)
        EXPECT_EQ(labels[d - 1], Expected(48 * p1 * (1LL << (2 * (d - 1))))) << d;
    EXPECT_EQ(labels[5], labels[4]); // stops at 5
    EXPECT_EQ(h.dialog.GetDetail(), 5);
    // The query leaves the brush's own settings as they were.
    EXPECT_EQ(brush.mParameters.GetInt(BrushVantuParameterIds::FILL_POLYGONS_DETAIL)->GetValue(), fillDetail);

    // Reopened: the detail is kept and the count is that of the current stroke.
    struct Row
    {
        std::size_t points;
        long long expected;
    };
    long long const p5 = brush.PolygonsPerPointForFill(5);
    // Just long enough to pass the int range after the two points are taken off. If p5 were 512,
    // this would be 4194303 + 1000 = 4195303 points and a count of 4195301 × 512 = 2147994112,
    // above 2147483647.
    long long const longStroke = (INT32_MAX / p5) + 1000;
    // Strokes of 2, 1 and 0 points must all give 0. Taking 2 from an unsigned size of 0 or 1 would
    // wrap round to a huge number instead.
    for (Row r : {Row{2, 0}, Row{1, 0}, Row{0, 0},
                  Row{static_cast<std::size_t>(longStroke), (longStroke - 2) * p5}}) {
        h.AddStroke(r.points);
        QString shown;
        // The handle is not kept: a driver that never ran would leave shown empty and fail the
        // comparison below.
        vz_test::ArmModal([&](QWidget* modal) {
            shown = Shown(h.dialog);
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        EXPECT_EQ(h.dialog.exec(), 0);
        EXPECT_EQ(shown, Expected(r.expected)) << r.points;
    }
    EXPECT_GT((longStroke - 2) * p5, static_cast<long long>(INT32_MAX));
    EXPECT_EQ(h.dialog.GetDetail(), 5);
}

TEST(HiRes, WithoutAnEditableLayerTheLabelKeepsItsText)
{
    // No AddStroke here, so the current layer is not an editable one and the label keeps the text
    // it started with.
    HiRes h;
    QString shown;
    vz_test::ArmModal([&](QWidget* modal) {
        QTest::keyClick(h.dialog.findChild<QSpinBox*>("spinboxDetail"), Qt::Key_Up);
        shown = Shown(h.dialog);
        // The detail is 2 at this point; eight steps down must stop at 1.
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(h.dialog.findChild<QSpinBox*>("spinboxDetail"), Qt::Key_Down);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(h.dialog.exec(), 0);
    EXPECT_EQ(shown, QString("Total polygons:"));
    EXPECT_EQ(h.dialog.GetDetail(), 1);
}

// The count asks the generative brush while a re-render of a stroke runs on the repaint
// thread with the same brush; the thread-sanitizer build checks that both sides lock.
TEST(HiRes, CountWhileTheStrokeIsReRendered)
{
    HiRes h;
    LayerEditable* layer = h.AddStroke(0);
    // Unlike in the other tests the points need real positions, because this stroke is rendered
    // and not just counted. Only the last of the 400 has mbut 0.
    for (int i = 0; i < 400; ++i) {
        EditorPoint point;
        point.x = 10.0f + 0.5f * static_cast<float>(i);
        point.y = 20.0f + 0.3f * static_cast<float>(i);
        point.pressure = 1.0f;
        point.mbut = i + 1 < 400 ? 1 : 0;
        point.type = 1;
        layer->mpPath->mPoints.push_back(point);
    }
    // Both figures are taken before the re-render starts, so the expected values do not themselves
    // depend on the brush being shared.
    long long const p1 = h.Brush().PolygonsPerPointForFill(1);
    long long const p2 = h.Brush().PolygonsPerPointForFill(2);
    h.fixture.GetCore().Painter().RepaintEditorVantuStroke(true, layer->mpPath.get(), layer->GetId());
    // One pass only, not a wait until idle, so the re-render can still be at work when the dialog
    // opens.
    h.fixture.RunIdle(1);
    QStringList labels;
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        QSpinBox* spin = h.dialog.findChild<QSpinBox*>("spinboxDetail");
        for (int i = 0; i < 8; ++i) {
            // Even steps go up to 2 and odd ones back to 1, so each key asks the brush again. The
            // 400 points count as 398.
            QTest::keyClick(spin, i % 2 ? Qt::Key_Down : Qt::Key_Up);
            labels << Shown(h.dialog);
        }
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(h.dialog.exec(), 0);
    ASSERT_TRUE(drive->driven);
    ASSERT_EQ(labels.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(labels[i], Expected(398 * (i % 2 ? p1 : p2))) << i;
    h.fixture.RunIdle(2);
}

} // namespace
