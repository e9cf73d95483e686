#pragma once

#include "vantu/brushes/polygon_sink.h"
#include "vantu/image/bounding_box.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class AtomicFile;

// Writes the generative brush's fill polygons as an SVG document, one element a line,
// corners relative to the artwork box's top-left corner. The document goes to a temporary
// file beside the target, which becomes the target only when the destructor completes it,
// so an older file stays until the new one is whole: Remove (a cut-short export) and any
// write error leave no new file. Numbers are written in the C locale whatever the user's.
//
// The brush's workers call AddPolygon one at a time (inside their shared critical
// section); the constructor, Remove and the destructor run while none is inside it.
class SvgPolygonWriter : public PolygonSink
{
public:
    // Throws std::runtime_error "Can not open file for writing: '%1'" (translated).
    SvgPolygonWriter(QString const& path, BoundingBox<int> const& box);
    ~SvgPolygonWriter() override;

    SvgPolygonWriter(SvgPolygonWriter const&) = delete;
    SvgPolygonWriter& operator=(SvgPolygonWriter const&) = delete;

    // Appends one polygon element. After a write error it throws std::runtime_error with
    // the first error, and keeps throwing it.
    void AddPolygon(std::vector<Coord2d<float>> const& points, unsigned char const* rgb, float opacity,
                    float area) override;
    void Remove() override;

    // Called (on the destroying thread) when the document could not be completed; the
    // target is then left as it was.
    void SetOnFailure(std::function<void(QString const&)> onFailure);
    // The first error; empty while there is none.
    QString GetError() const;

private:
    void Fail(QString const& message);
    void Write(std::string const& text);

    QString mPath;
    BoundingBox<int> mBox;
    std::unique_ptr<AtomicFile> mpFile;
    QString mError;
    std::function<void(QString const&)> mOnFailure;
};
