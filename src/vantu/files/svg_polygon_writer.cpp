/*
 * Builds an SVG document piece by piece: the constructor writes the header, AddPolygon one element
 * a call, and the destructor the closing tags before it commits the file. Every piece goes through
 * Write, which records a failure in mError instead of throwing. That shared error decides what
 * follows: the constructor and AddPolygon turn it into an exception, while the destructor discards
 * the file and calls the failure callback.
 */
#include "vantu/files/svg_polygon_writer.h"

#include "common/qt/atomic_file.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace {

QString tr(char const* text)
{
    return QCoreApplication::translate("SvgPolygonWriter", text);
}

// A stream that writes numbers as the format needs them, whatever LC_NUMERIC says.
struct NumberStream
{
    std::ostringstream out;
    NumberStream()
    {
        // A decimal comma would be mistaken for the comma between x and y.
        out.imbue(std::locale::classic());
        // Fixed notation keeps exponents out; 0.5 is written as 0.500.
        out << std::fixed << std::setprecision(3);
    }
};

} // namespace

SvgPolygonWriter::SvgPolygonWriter(QString const& path, BoundingBox<int> const& box)
    : mPath(path)
    , mBox(box)
{
    try {
        mpFile = std::make_unique<AtomicFile>(path);
    } catch (std::exception const&) {
        throw std::runtime_error(tr("Can not open file for writing: '%1'").arg(path).toStdString());
    }
    std::ostringstream header;
    header.imbue(std::locale::classic());
    header << "<?xml version=\"1.0\" standalone=\"no\"?>\n"
              "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
              "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
              "<!-- Created with Inkscape (http://www.inkscape.org/) -->\n"
              "<svg\n"
              "\txmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
              "\txmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
              "\txmlns:svg=\"http://www.w3.org/2000/svg\"\n"
              "\txmlns=\"http://www.w3.org/2000/svg\"\n"
              "\tversion=\"1.1\"\n"
           << "\twidth=\"" << box.GetWidth() << "\"\n"
           << "\theight=\"" << box.GetHeight() << "\">\n"
           << "\t<desc>Vantu Zezuver</desc>\n"
              "\t<g>\n";
    Write(header.str());
    // A throw here leaves the object unconstructed, so the destructor does not run and nothing is
    // committed. No callback can be set yet: the exception is the only report.
    if (!mError.isEmpty())
        throw std::runtime_error(tr("Can not open file for writing: '%1'").arg(path).toStdString());
}

SvgPolygonWriter::~SvgPolygonWriter()
{
    // A file that is no longer open gets neither closing tags nor a commit, and the callback stays
    // silent.
    if (!mpFile || !mpFile->IsOpen())
        return;
    if (mError.isEmpty())
        Write("\t</g>\n</svg>\n");
    // Tested again because writing the closing tags may itself have failed. An exception from
    // Commit is caught here, since one leaving a destructor would end the program.
    if (mError.isEmpty()) {
        try {
            mpFile->Commit();
        } catch (std::exception const& e) {
            Fail(QString::fromStdString(e.what()));
        }
    }
    if (!mError.isEmpty()) {
        mpFile->Discard();
        if (mOnFailure)
            mOnFailure(mError);
    }
}

void SvgPolygonWriter::AddPolygon(std::vector<Coord2d<float>> const& points, unsigned char const* rgb,
                                  float opacity, float area)
{
    if (!mError.isEmpty())
        throw std::runtime_error(mError.toStdString());
    if (!mpFile || !mpFile->IsOpen())
        return;
    NumberStream line;
    line.out << "<polygon points=\"";
    for (Coord2d<float> const& p : points)
        line.out << (p.x - static_cast<float>(mBox.x0)) << ',' << (p.y - static_cast<float>(mBox.y0)) << ' ';
    // The sixth power makes outlines fade much faster than fills: opacity 0.5 gives 0.015625,
    // written as 0.016, and an area of 0.5 halves that to 0.008.
    float strokeOpacity = std::pow(opacity, 6.0f);
    // Polygons smaller than a pixel get a fainter outline.
    if (area < 1.0f)
        strokeOpacity *= area;
    // Widened to int, because a stream prints an unsigned char as a character, not as a number.
    int const r = rgb[0];
    int const g = rgb[1];
    int const b = rgb[2];
    line.out << "\" style=\"fill:rgb(" << r << ',' << g << ',' << b << ");fill-opacity:" << opacity
             << ";stroke:rgb(" << r << ',' << g << ',' << b << ");stroke-opacity:" << strokeOpacity
             << ";stroke-width:" << 0.5f << "\"/>\n";
    Write(line.out.str());
    if (!mError.isEmpty())
        throw std::runtime_error(mError.toStdString());
}

void SvgPolygonWriter::Remove()
{
    if (mpFile)
        mpFile->Discard();
}

void SvgPolygonWriter::SetOnFailure(std::function<void(QString const&)> onFailure)
{
    mOnFailure = std::move(onFailure);
}

QString SvgPolygonWriter::GetError() const
{
    return mError;
}

void SvgPolygonWriter::Fail(QString const& message)
{
    // A later failure is often a consequence of the first, so the first message is kept.
    if (mError.isEmpty())
        mError = tr("Unable to write the SVG file '%1': %2").arg(mPath, message);
}

void SvgPolygonWriter::Write(std::string const& text)
{
    QFileDevice& device = mpFile->Device();
    auto const size = static_cast<qint64>(text.size());
    errno = 0;
    // Flushing each piece makes a full disk show up at the polygon that hit it. errno is cleared
    // beforehand so that an older error is not reported as the reason.
    if (device.write(text.data(), size) != size || !device.flush()) {
        // The system's reason (a full disk); the toolkit often knows only "Unknown error".
        int const code = errno;
        Fail(code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : device.errorString());
    }
}
