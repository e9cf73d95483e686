// A new user's first start: the per-user folders seeded from the build's default resources,
// as the start-up does, then the palette panel over them.
#include "common/qt/data_location.h"
#include "common/qt/qt_helpers.h"
#include "support/test_env.h"
#include "vantu/brushes/gradient.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/qt/panels/colors_model.h"
#include "vantu/qt/panels/gradients_model.h"
#include "vantu/qt/panels/panel_gradients.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>

namespace {

QByteArray ReadAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PaletteFirstRun, DefaultSwatchesAndGradientsAndAnUnchangedSwatchFile)
{
    QString const resources = QStringLiteral(VZ_RESOURCES_DIR);
    QString const defaultColors = resources + "/Colors/default.colors";
    QByteArray const shipped = ReadAll(defaultColors);
    QStringList const shippedLines = QString::fromLatin1(shipped).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(shippedLines.size(), 24) << "a few dozen default swatches in " << defaultColors.toStdString();
    ASSERT_TRUE(shipped.endsWith('\n'));

    vz_test::NewHome user;
    QString const data = GetDataLocation();
    ASSERT_FALSE(QDir(data).exists());
    for (char const* name : {"Colors", "Gradients"})
        ASSERT_TRUE(copy_directory(resources + "/" + name, data + "/" + name)) << name;

    register_png_comment_handler();
    auto panel = std::make_unique<PanelGradients>();

    // The swatches are the shipped ones, in the shipped order: no random colour joined them.
    ColorsModel* colors = panel->GetColorsModel();
    ASSERT_EQ(colors->rowCount(), shippedLines.size());
    for (int row = 0; row < colors->rowCount(); ++row)
        EXPECT_EQ(colors->GetColor(row).name().toStdString(), shippedLines[row].toStdString())
            << "row " << row;

    // About a dozen gradients, the first the default nine colours, each read back whole.
    GradientsModel* gradients = panel->GetGradientsModel();
    EXPECT_GE(gradients->rowCount(), 10);
    EXPECT_LE(gradients->rowCount(), 16);
    Gradient const defaults(QColor(0, 0, 0, 0));
    ASSERT_NE(gradients->GetGradient(0), nullptr);
    EXPECT_EQ(gradients->GetGradient(0)->ToString(), defaults.ToString());
    bool someInactive = false, someUntimed = false;
    for (int row = 0; row < gradients->rowCount(); ++row) {
        Gradient const* g = gradients->GetGradient(row);
        EXPECT_EQ(gradients->GetPath(row),
                  QString::asprintf("%s/Gradients/%05d.png", qPrintable(data), row + 1));
        someInactive = someInactive || g->GetActiveCount() < Gradient::NUM_COLORS;
        someUntimed = someUntimed || !g->mUseTime;
    }
    EXPECT_TRUE(someInactive) << "the list's inactive stops survive the save";
    EXPECT_TRUE(someUntimed) << "the list's untimed gradients survive the save";

    // Closing writes the swatch file back byte for byte: it was already in swatch order.
    panel.reset();
    EXPECT_EQ(ReadAll(data + "/Colors/default.colors"), shipped);
}

} // namespace
