#pragma once

#include "common/qt/parameters.h"
#include "vantu/brushes/brush_vantu.h"
#include "vantu/brushes/strings.h"
#include "vantu/image/color.h"

#include <QPixmap>
#include <QString>
#include <QStringList>

class Gradient;
class QTextStream;
class ThreadBase;

// One saved setting of the generative brush: a display name, the record text and a preview.
// On disk a preset is a PNG whose picture is the preview and whose "Comment" text is the
// record, one line of "|"-separated fields from "V|150" to "|END": the colour source (basic
// colour or nine-stop gradient), opacity, blend code and fifteen tagged brush and chain
// parameters. A value type; used on the GUI thread.
//
// The reader never half-applies: it parses into listener-free copies and only a record read to
// its end is copied into the caller's sets and colour objects.
class BrushPreset
{
public:
    using BrushParameters = Parameters<BrushVantuParameterIds::Enum>;
    using StringsParameters = Parameters<StringsParameterIds::Enum>;

    static constexpr int kRecordVersion = 150;
    // Larger files are not presets this program wrote; they are refused unread.
    static constexpr qint64 kMaxFileBytes = qint64(16) * 1024 * 1024;
    // Largest preview side read from a file (a decoded picture is width × height × 4 bytes).
    static constexpr int kMaxPreviewSide = 4096;

    BrushPreset() = default;

    // The display form: "_" becomes a blank, each word starts with a capital, runs of blanks
    // and underscores shrink to one blank.
    void SetName(QString const& name);
    QString const& GetName() const { return mName; }
    QString const& GetRecord() const { return mRecord; }
    void SetRecord(QString const& record) { mRecord = record; }
    QPixmap const& GetPreview() const { return mPreview; }
    void SetPreview(QPixmap const& preview) { mPreview = preview; }

    // The record of the sets' current values; the colour part from the basic colour when
    // usesBasic, else from the gradient.
    void ToString(BrushParameters const& brush, StringsParameters const& strings, ColorAuc const& basic,
                  Gradient const& gradient, bool usesBasic);
    // The same from the live brush, read under the repaint thread's lock when one is given.
    void ToString(BrushVantu const& brush, ColorAuc const& basic, Gradient const& gradient, bool usesBasic,
                  ThreadBase* lock = nullptr);
    // The fifteen entries, each "|", tag, "|", value.
    static void ParametersToString(QTextStream& out, BrushParameters const& brush,
                                   StringsParameters const& strings);

    // Reads the record into the sets, the colour and the gradient. True when it was read to its
    // end; then every entry read is copied into the sets in record order, each announced
    // (ProcessOnChange), OPACITY after them and BLENDING_MODE last when applyBlend. On false
    // nothing the caller passed has changed. usesBasic tells which colour the record carries.
    bool FromString(BrushParameters& brush, StringsParameters& strings, bool applyBlend, ColorAuc* basic,
                    Gradient* gradient, bool* usesBasic) const;
    // The same into the live brush; the copy into its sets holds the repaint thread's lock
    // when one is given (the parse runs before it, outside the lock).
    bool FromString(BrushVantu& brush, bool applyBlend, ColorAuc* basic, Gradient* gradient, bool* usesBasic,
                    ThreadBase* lock = nullptr) const;

    // Writes the preview as a PNG carrying the record, through a temporary file beside path
    // that is renamed over it only when whole. False for a null preview, an empty record or
    // any write failure; path is then as it was.
    bool Save(QString const& path) const;
    // The same, but never replaces: false when path exists.
    bool SaveNew(QString const& path) const;
    // Reads the record from the file's comment and the preview from its picture; touches
    // neither the name nor the sets. False for a file that is missing, empty, over
    // kMaxFileBytes, without a comment or with an empty one, or whose picture cannot be read
    // (the record then already holds the comment).
    bool Load(QString const& path);

private:
    bool SaveAs(QString const& path, bool replace) const;

    QString mName;
    QString mRecord;
    QPixmap mPreview;
};
