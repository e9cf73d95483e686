#pragma once

#include "support/stroke/core_stroke_fixture.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ArtworkFile;
class Image;
class LayerBitmap;
class LayerEditable;

namespace vz_files_test {

// A folder of its own under the test scratch folder.
QString NewFolder(QString const& name);
// Where tests leave pictures to look at (build/screenshots/files).
QString ScreenshotDir();
// Stores bytes as a seed of the named fuzz target (build/fuzz_seeds/<target>/<name>); the
// committed corpus is taken from there.
void WriteSeed(QString const& target, QString const& name, QByteArray const& bytes);

QByteArray ReadFile(QString const& path);
bool WriteFile(QString const& path, QByteArray const& bytes);

// One archive entry as a test builds it: name and content, deflated by QuaZip.
using Entry = std::pair<QString, QByteArray>;
// Writes the entries in order into a new archive.
bool WriteZip(QString const& path, std::vector<Entry> const& entries, QString const& comment = QString());
// An entry written already deflated: its bytes, or that many mebibytes of zeros made of one
// deflated mebibyte repeated (a gigabyte costs a megabyte of file and no time); its CRC is
// wrong when damaged. Its headers may lie: declare sizeLie bytes more than the data gives
// (fewer when negative), and give crc (when set) instead of the data's.
struct RawEntry
{
    QString name;
    QByteArray bytes;
    int zeroMegabytes = 0;
    bool damaged = false;
    qint64 sizeLie = 0;
    std::optional<quint32> crc = std::nullopt;
};
// Writes the entries, then the raw entries, into a new archive.
bool WriteZip(QString const& path, std::vector<Entry> const& entries, std::vector<RawEntry> const& raw,
              QString const& comment = QString());

// A zlib stream of that many mebibytes of zeros and then the tail's bytes, built from one
// deflated mebibyte repeated (a gigabyte costs a megabyte and no time).
QByteArray ZlibZerosThen(int zeroMebibytes, QByteArray const& tail = QByteArray());

// The hostile shapes an open must answer within seconds and a few hundred megabytes, written
// into folder in the order given: an artwork that opens with `layers` layers, or one that is
// refused (layers -1) with `cause` (a trailing "…" stands for any rest). The causes are those
// of a process whose address space is capped HOSTILE_CEILING_MEGABYTES above its use.
struct HostileArtwork
{
    char const* name;
    QString path;
    int layers;
    QString cause;
};
inline constexpr int HOSTILE_CEILING_MEGABYTES = 1200;
std::vector<HostileArtwork> WriteHostileArtworks(QString const& folder);

// Names and contents of every entry in archive order (empty when the archive cannot be read).
std::vector<Entry> ReadZip(QString const& path);

// The image as the image library's PNG writer writes it.
QByteArray PngOf(QImage const& image);
// A PNG of the given size and fill (ARGB32).
QByteArray Png(int width, int height, QRgb fill = qRgba(10, 20, 30, 255), int dotsPerMetre = 2834);

// An image resource as painting programs leave it beside the layers, and whether a save of the
// artwork writes it back as it was.
struct BuiltResource
{
    unsigned id;
    QByteArray name;
    QByteArray data;
    bool kept;
};
// A wide-gamut RGB colour profile.
QByteArray WideGamutProfile();
// A grey display profile (gamma 2.2) that the PNG library, Pillow and ImageMagick accept.
QByteArray GreyProfile();
// The profile, guides and a grid, a named caption of odd length, XMP and a link, which a save
// writes back; a thumbnail and the writing program's version, which it leaves out (the current
// layer and the resolution, which it says anew, are not among them).
std::vector<BuiltResource> ResourcesBesideLayers();
// The resources as the blocks of a file's resources section.
QByteArray ResourceBlocks(std::vector<BuiltResource> const& resources);

// A file as another program leaves it, written by WriteSourceFiles: lost is what an open of it
// cannot keep (SourceLoss bits; NONE for the plain ones, which Save goes back into).
struct SourceFile
{
    QString name;
    QString path;
    unsigned lost;
};
// Into folder: 40 x 30 PSD files of two overlapping layers (a plain one, and one changed in
// each way an open cannot keep), and PNG pictures of 8 and 16 bits a channel. The PSD shapes
// go into the readers' seed corpora too.
std::vector<SourceFile> WriteSourceFiles(QString const& folder);

// Everything an open must not touch: the stack (order, ids, kinds, parameters, names,
// pixels), the canvas and the history length, as one comparable text.
QString ArtworkDigest(vz_stroke::CoreStrokeFixture& fixture);

// Runs a program; its exit code (-1 when it cannot start) and its output.
int RunProgram(QString const& program, QStringList const& arguments, QString* output = nullptr);

// The open sequence of the main window: step 1, a new artwork of the size read whose
// continuation sets the safe boundary and loads; false when either step refuses.
bool OpenArtwork(vz_stroke::CoreStrokeFixture& fixture, ArtworkFile& file, QString const& path,
                 QString* error = nullptr);

// A painted artwork: a bitmap stroke on the top layer, an editable stroke on a new layer
// above it in SCREEN at 0.6, a semi-transparent bitmap layer in MULTIPLY.
void PaintArtwork(vz_stroke::CoreStrokeFixture& fixture);

// An artwork as an artist leaves it, saved by the writer: `layers` bitmap layers of
// width × height, of which every (layers / painted)-th holds paint over most of its rows (a
// band of strokes of its own colour) and the rest were never touched. Made in the fixture's
// core, which keeps the artwork. Returns the resident kilobytes while the artwork was worked
// on (every layer made, the painted ones painted, composited), before the save.
long WriteLayeredArtwork(vz_stroke::CoreStrokeFixture& fixture, QString const& path, int width, int height,
                         int layers, int painted);

// This test program run again as a child with the test filter and the environment variables
// added, until it ends (four minutes at the most): whether it ended, its exit code, and its
// standard output (its errors go to the parent's).
struct ChildRun
{
    bool ended = false;
    int exitCode = -1;
    QString output;
};
ChildRun RunTestChild(QString const& filter, QMap<QString, QString> const& variables);

// A kilobyte figure of this process's /proc/self/status line with that key ("VmRSS:"), or -1.
long StatusKb(char const* key);
// Forgets the peak so far: PeakRssKb then tells the peak from here on (false where the
// system does not allow it).
bool ResetPeakRss();

// Opaque noise of a fixed seed over the whole image: no encoding squeezes it much.
void FillWithNoise(Image& image, unsigned seed);

// Whether this is a sanitizer build: its runtime reserves terabytes of address space, and the
// address sanitizer keeps every pixel buffer in its heap, so memory ceilings and peaks mean
// nothing there.
bool SanitizedBuild();

// Peak resident set of this process, in kilobytes.
long PeakRssKb();

} // namespace vz_files_test
