// Build-time tool: writes the brush presets a new user starts with. Each listed record is applied
// to the real generative brush of a headless painting core, with its colour or gradient on the
// palette panel, and the icon is a stroke drawn with it on a 256 x 256 opaque black canvas. The
// files are written through the presets' own save, so they are exactly what the panel reads.
//
// Usage: vz_write_default_presets <list.txt> <folder>
// The folder's PNG files are replaced: the list is the whole content.
#include "support/stroke/core_stroke_fixture.h"
#include "support/stroke/stroke_script.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/gradient.h"
#include "vantu/brushes/palette.h"
#include "vantu/files/metadata_handler.h"
#include "vantu/qt/core/canvas_core.h"
#include "vantu/qt/panels/brush_presets/brush_preset.h"
#include "vantu/qt/panels/brush_presets/brush_presets_model.h"
#include "vantu/qt/panels/panel_gradients.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr qint64 kMaxListBytes = 64 * 1024;
constexpr int kIconSide = 256;

// An S-shaped sweep across the icon, the way an artist tries a brush.
vz_stroke::Script IconStroke()
{
    vz_stroke::Script script;
    int const samples = 90;
    for (int i = 0; i <= samples; ++i) {
        float const t = static_cast<float>(i) / samples;
        vz_stroke::Sample s;
        s.x = 36.0f + t * 150.0f;
        s.y = 118.0f + 60.0f * std::sin(t * 6.2831853f) * (1.0f - 0.3f * t);
        s.timeMs = i * 20;
        script.push_back(s);
    }
    return script;
}

bool ReadList(QString const& path, std::vector<std::pair<QString, QString>>* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxListBytes)
        return false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    for (int lineNumber = 1; !in.atEnd(); ++lineNumber) {
        QString const line = in.readLine();
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        int const tab = line.indexOf(QLatin1Char('\t'));
        if (tab <= 0) {
            std::fprintf(stderr, "%s:%d: expected a name, a tab and a record\n", qPrintable(path),
                         lineNumber);
            return false;
        }
        out->emplace_back(line.left(tab).trimmed(), line.mid(tab + 1).trimmed());
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <list.txt> <folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The palette panel keeps its folders in the data location: a scratch one, not the builder's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VantuTool"));
    QApplication::setApplicationName(QStringLiteral("WriteDefaultPresets"));
    register_png_comment_handler();

    std::vector<std::pair<QString, QString>> list;
    if (!ReadList(QString::fromLocal8Bit(argv[1]), &list) || list.empty()) {
        std::fprintf(stderr, "cannot read the preset list %s\n", argv[1]);
        return 1;
    }
    QDir folder(QString::fromLocal8Bit(argv[2]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }
    for (QString const& old : folder.entryList(QStringList() << QStringLiteral("*.png"), QDir::Files))
        folder.remove(old);

    for (auto const& entry : list) {
        vz_stroke::CoreStrokeFixture fixture(kIconSide, kIconSide, 0, kIconSide, kIconSide);
        CanvasCore& core = fixture.GetCore();
        PanelGradients palette;
        core.Painter().SetGradientCallbacks([&palette] { return palette.GetGradient(); },
                                            [&palette](Gradient const& g) { palette.SetGradient(g); },
                                            [&palette](QColor const& c) { palette.SetBasicColor(c); });
        palette.SetPainter(&core.Painter());
        palette.PainterInitializationFinished();

        BrushPreset preset;
        preset.SetRecord(entry.second);
        ColorAuc colour{0, 0, 0, 0};
        Gradient gradient(QColor(0, 0, 0, 0));
        bool usesBasic = true;
        if (!preset.FromString(*core.Painter().GetBrushVantu(), true, &colour, &gradient, &usesBasic)) {
            std::fprintf(stderr, "the record of '%s' does not read\n", qPrintable(entry.first));
            return 1;
        }
        if (usesBasic) {
            palette.SetBasicColor(colour);
        } else {
            palette.SetGradient(gradient);
            palette.SwitchOnGradient();
        }
        fixture.RunIdle(3);
        // The record the brush itself gives, so that applying the file gives these settings;
        // taken before the stroke, whose pen pressure moves the opacity.
        preset.ToString(*core.Painter().GetBrushVantu(), core.Painter().GetPalette()->mBasicColor,
                        *palette.GetGradient(), !palette.IsGradientUsed());
        fixture.Play(IconStroke());
        if (!fixture.RunUntilIdle(2000)) {
            std::fprintf(stderr, "the stroke of '%s' does not end\n", qPrintable(entry.first));
            return 1;
        }
        preset.SetPreview(QPixmap::fromImage(fixture.CanvasToQImage()));
        preset.SetName(entry.first);
        QString const path = folder.path() + QLatin1Char('/') +
                             BrushPresetsModel::FileBaseName(preset.GetName()) + QStringLiteral(".png");
        if (!preset.Save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
