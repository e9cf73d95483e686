#pragma once

// Our reading of PSD files against psd-tools': its probe script (psd/psd_probe.py) run by the
// python that has psd-tools. A test program that includes this defines VZ_PSD_PYTHON and
// VZ_FILES_TEST_DIR.
#include "files_test_support.h"

#include "vantu/image/image.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vz_files_test {

inline QString ProbePython()
{
    return QStringLiteral(VZ_PSD_PYTHON);
}

inline QString ProbeScript()
{
    return QStringLiteral(VZ_FILES_TEST_DIR "/psd/psd_probe.py");
}

// The file as psd-tools reads it (psd_probe.py probe), its pictures written into outDir.
// composed: also each layer's own composite over the canvas (composed<i>.png), which costs
// psd-tools as much as all the rest.
inline QJsonObject Probe(QString const& psd, QString const& outDir, bool composed = false)
{
    QStringList arguments{ProbeScript(), "probe", psd, outDir};
    if (composed)
        arguments << "composed";
    QString output;
    int const code = RunProgram(ProbePython(), arguments, &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    int const start = output.indexOf(QLatin1Char('{'));
    return QJsonDocument::fromJson(output.mid(start).toUtf8()).object();
}

// psd-tools' composite of each box of the file's canvas on its own, into
// outDir/viewport<i>.png: for canvases whose whole composite would take psd-tools gigabytes.
inline void ProbeViewports(QString const& psd, QString const& outDir, std::vector<QRect> const& boxes)
{
    QStringList arguments{ProbeScript(), "viewports", psd, outDir};
    for (QRect const& box : boxes)
        arguments << QString("%1,%2,%3,%4")
                         .arg(box.left())
                         .arg(box.top())
                         .arg(box.left() + box.width())
                         .arg(box.top() + box.height());
    QString output;
    EXPECT_EQ(RunProgram(ProbePython(), arguments, &output), 0) << output.toStdString();
}

// Largest difference between a picture of straight colour and a premultiplied image, both
// premultiplied (so colour under low alpha weighs little), and how many pixels are more than 2
// off: the picture is of the image's size, or of the part given. -1 when it is not, or the
// part does not lie within the image.
inline std::pair<int, int> PremultipliedDifference(QImage const& picture, Image const& image,
                                                   QRect const& part = QRect())
{
    QRect const area = part.isNull() ? QRect(0, 0, image.GetWidth(), image.GetHeight()) : part;
    if (picture.size() != area.size() || !QRect(0, 0, image.GetWidth(), image.GetHeight()).contains(area))
        return {-1, -1};
    QImage const argb = picture.convertToFormat(QImage::Format_ARGB32);
    auto const* px = reinterpret_cast<unsigned char const*>(image.GetPixels());
    int worst = 0, off = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            unsigned char const* p = px + 4 * (std::size_t(area.y() + y) * std::size_t(image.GetWidth()) +
                                               std::size_t(area.x() + x));
            QRgb const q = argb.pixel(x, y);
            int const a = qAlpha(q);
            int const theirs[4] = {(qRed(q) * a + 127) / 255, (qGreen(q) * a + 127) / 255,
                                   (qBlue(q) * a + 127) / 255, a};
            int d = 0;
            for (int c = 0; c < 4; ++c)
                d = std::max(d, std::abs(p[c] - theirs[c]));
            worst = std::max(worst, d);
            off += d > 2 ? 1 : 0;
        }
    return {worst, off};
}

} // namespace vz_files_test
