// The export across a real crash: a child process runs the main window and is killed with
// SIGKILL at seeded moments while it exports a layer over an earlier export. The file's name
// must hold the earlier picture or the whole new one, never part of a picture.
#include "support/noise_picture.h"
#include "support/scripted_child.h"
#include "support/test_env.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <vector>

namespace {

constexpr int WIDTH = 3000;
constexpr int HEIGHT = 2000;

QByteArray ReadAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the bytes are a whole PNG of the noise of that seed.
bool IsNoise(QByteArray const& bytes, unsigned seed)
{
    QImage const picture = QImage::fromData(bytes, "PNG");
    if (picture.size() != QSize(WIDTH, HEIGHT))
        return false;
    QImage const rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> const expected = vz_test::opaque_noise(WIDTH * HEIGHT, seed);
    for (int y = 0; y < HEIGHT; ++y)
        if (std::memcmp(rgba.constScanLine(y), expected.data() + static_cast<std::size_t>(y) * WIDTH * 4,
                        static_cast<std::size_t>(WIDTH) * 4) != 0)
            return false;
    return true;
}

} // namespace

TEST(ExportKill, AKillDuringTheWriteLeavesThePreviousFileOrTheNewOne)
{
    QTemporaryDir home(vz_test::ScratchDir() + "/export-kill-XXXXXX");
    QString const target = home.path() + "/Export.png";
    auto child = [&](unsigned seed) {
        return std::make_unique<vz_test::ScriptedChild>(
            QStringLiteral(VZ_MAIN_WINDOW_CHILD), home.path(),
            QStringList{"new:" + QString::number(WIDTH) + "x" + QString::number(HEIGHT),
                        "noise:" + QString::number(seed), "export-layer:" + target, "wait"});
    };
    qint64 duration = 0;
    {
        auto first = child(1);
        QString const done = first->WaitFor("export-done ");
        ASSERT_FALSE(done.isNull()) << first->Lines().join("\n").toStdString();
        duration = done.toLongLong();
        first->Kill();
    }
    QByteArray committed = ReadAll(target);
    ASSERT_TRUE(IsNoise(committed, 1));

    std::mt19937 random(20261213);
    int sawOld = 0;
    int sawNew = 0;
    for (unsigned run = 2; run <= 9; ++run) {
        SCOPED_TRACE(run);
        auto next = child(run);
        ASSERT_FALSE(next->WaitFor("export-start").isNull()) << next->Lines().join("\n").toStdString();
        int const delay = next->KillAfter(random, 0, static_cast<int>(duration * 13 / 10) + 1);
        QByteArray const now = ReadAll(target);
        if (now == committed) {
            ++sawOld;
            continue;
        }
        ASSERT_TRUE(IsNoise(now, run)) << "killed " << delay << " ms into the export: part of a picture";
        ++sawNew;
        committed = now;
    }
    std::cout << "kills during the export: " << sawOld << " left the previous file, " << sawNew
              << " the new one (export: " << duration << " ms)" << std::endl;
}
