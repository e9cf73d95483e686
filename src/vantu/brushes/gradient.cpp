/*
 * Keeps nine colours and nine active flags in two parallel vectors and tells listeners about
 * changes. SetColor and SetColorActive are the notifying setters, and swapping, flipping and
 * rotating are built on them, so listeners follow those edits step by step. SetFromColor and
 * CopyFrom write the vectors directly. ToString and FromString turn the content into a text record
 * and back, and Save and Load carry that record in a PNG comment through the registered handler.
 * Draw hands the active stops to a QLinearGradient and, with a target-colour mode, reworks the
 * result column by column.
 */
#include "vantu/brushes/gradient.h"

#include "common/qt/numeric.h"
#include "common/qt/qt_helpers.h"
#include "vantu/brushes/dup_stream.h"
#include "vantu/brushes/palette.h"
#include "vantu/brushes/png_comment_handler.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>
#include <QTextStream>

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

struct DefaultStop
{
    int r, g, b;
};

// The first and last entries are equal, so the default gradient ends on the colour it starts with.
constexpr DefaultStop kDefaultColors[Gradient::NUM_COLORS] = {
    {213, 25, 32}, {222, 132, 21}, {222, 197, 26}, {47, 194, 57}, {4, 167, 225},
    {13, 95, 216}, {121, 56, 170}, {212, 0, 126},  {213, 25, 32},
};

bool valid_index(int i)
{
    return i >= 0 && i < Gradient::NUM_COLORS;
}

// The record's time field: truncated toward zero, limited to the int range, NaN as 0
// (presets and artwork files may carry any value).
int time_to_record(float time)
{
    return to_int_truncated(time);
}

// A colour field: unsigned decimal, 0 when unreadable, limited to 255.
int color_field(QString const& text)
{
    // "300" parses and is limited to 255, while "-5" or a number too large for uint fails to parse
    // and gives 0.
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok)
        return 0;
    return v > 255u ? 255 : static_cast<int>(v);
}

} // namespace

Gradient::Gradient(QColor const& color)
    : mColors(NUM_COLORS)
    , mActive(NUM_COLORS, false)
{
    if (color.alpha() != 0) {
        SetFromColor(color);
    } else {
        for (int i = 0; i < NUM_COLORS; ++i) {
            mColors[i] = QColor(kDefaultColors[i].r, kDefaultColors[i].g, kDefaultColors[i].b, 255);
            mActive[i] = true;
        }
    }
}

Gradient::~Gradient() = default;

void Gradient::SetFromColor(QColor const& color)
{
    // A grey has no hue and reports -1, which fromHslF accepts, so the ramp of a grey stays grey.
    const qreal h = color.hslHueF();
    const qreal s = color.hslSaturationF();
    for (int i = 0; i < NUM_COLORS; ++i) {
        // Stop 0 gets 0.1, stop 4 gets 0.5 * 0.9 + 0.1 = 0.55 and stop 8 gets 1.0. The clamp below
        // absorbs rounding, since fromHslF gives an invalid colour for a lightness above 1.
        float l = static_cast<float>(i) * 0.125f * 0.9f + 0.1f;
        l = l < 0.1f ? 0.1f : (l > 1.0f ? 1.0f : l);
        mColors[i] = QColor::fromHslF(h, s, l, 1.0);
        mActive[i] = (i == 0 || i == 4 || i == 8);
    }
}

void Gradient::SetColor(int index, QColor const& color)
{
    // A colour that differs from the stored one only in alpha is dropped, so the old alpha stays.
    if (!valid_index(index) || colors_equal_ignoring_alpha(mColors[index], color))
        return;
    // Stored before the notification, so a listener that reads the gradient already finds the new
    // colour.
    mColors[index] = color;
    mOnColorChange.Process(index, color);
}

void Gradient::SetColorActive(int index, bool active)
{
    if (!valid_index(index) || mActive[index] == active)
        return;
    mActive[index] = active;
    mOnActiveChange.Process(index, active);
}

void Gradient::SwapColors(int a, int b)
{
    if (!valid_index(a) || !valid_index(b))
        return;
    // Stop a is overwritten first, so its values are saved here. Up to four notifications follow,
    // and during the first one both stops hold b's colour.
    const QColor colorA = mColors[a];
    bool const activeA = mActive[a];
    SetColor(a, mColors[b]);
    SetColor(b, colorA);
    SetColorActive(a, mActive[b]);
    SetColorActive(b, activeA);
}

void Gradient::Flip()
{
    // Nine stops give four pairs, 0-8, 1-7, 2-6 and 3-5; stop 4 is its own mirror and stays.
    for (int i = 0; i < NUM_COLORS / 2; ++i)
        SwapColors(i, NUM_COLORS - 1 - i);
}

void Gradient::Rotate()
{
    const QColor last = mColors[NUM_COLORS - 1];
    bool const lastActive = mActive[NUM_COLORS - 1];
    // Runs downward so that stop n - 1 is still unshifted when it is read; upward, the first stop
    // would spread over all the others. Stop 8 is overwritten first, hence the copies above.
    for (int n = NUM_COLORS - 1; n >= 1; --n) {
        SetColor(n, mColors[n - 1]);
        SetColorActive(n, mActive[n - 1]);
    }
    SetColor(0, last);
    SetColorActive(0, lastActive);
}

void Gradient::CopyFrom(Gradient const& source)
{
    if (&source != this) {
        mName = source.mName;
        mColors = source.mColors;
        mActive = source.mActive;
        mTargetColorMode = source.mTargetColorMode;
        // The flag is copied even when false. The receiver then keeps its own time values but no
        // longer passes them on in a later CopyFrom.
        mTimingPresent = source.mTimingPresent;
        if (source.mTimingPresent) {
            mUseTime = source.mUseTime;
            mTime = source.mTime;
        }
    }
    // Sent after all the content is in place, so listeners see the finished gradient. A self-copy
    // skips the assignments but still reaches this loop, which makes it a plain refresh of the
    // listeners.
    for (int i = 0; i < NUM_COLORS; ++i) {
        mOnColorChange.Process(i, mColors[i]);
        mOnActiveChange.Process(i, static_cast<bool>(mActive[i]));
    }
}

void Gradient::AddOnColorChangeCallback(std::function<void(int, QColor)> f, bool callNow)
{
    mOnColorChange.Add(f);
    // Only the new callback is brought up to date; listeners added earlier are not called again.
    if (callNow) {
        for (int i = 0; i < NUM_COLORS; ++i)
            f(i, mColors[i]);
    }
}

void Gradient::AddOnActiveChangeCallback(std::function<void(int, bool)> f, bool callNow)
{
    mOnActiveChange.Add(f);
    if (callNow) {
        for (int i = 0; i < NUM_COLORS; ++i)
            f(i, static_cast<bool>(mActive[i]));
    }
}

QString Gradient::ToString() const
{
    QString text;
    QTextStream out(&text);
    // With the default timing the record starts "V|150|G|1|3|"; a time of 3.7 is also written as
    // 3. Each field ends with a bar, so splitting the text gives one empty field at the end.
    out << "V|" << RECORD_VERSION << "|G" << (mUseTime ? "|1|" : "|0|") << time_to_record(mTime) << "|";
    for (int i = 0; i < NUM_COLORS; ++i)
        out << (mActive[i] ? "T|" : "F|");
    for (int i = 0; i < NUM_COLORS; ++i)
        out << mColors[i].red() << "|" << mColors[i].green() << "|" << mColors[i].blue() << "|";
    out << (mUseTime ? "T|" : "F|");
    out.flush();
    return text;
}

// Reads in stages, checking the field count before each access. Colours go through SetColor and
// notify; the timing and the active flags are stored directly.
bool Gradient::FromString(QString const& text)
{
    const QStringList fields = text.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    int const n = fields.size();
    if (n < 2)
        return false;
    int const version = fields[1].toInt(); // 0 when unreadable
    // Accepts 150 and everything from 2000 up; an unreadable version counts as 0 and is refused
    // before any member changes.
    if (version != RECORD_VERSION && version <= 1999)
        return false;

    if (n < 4)
        return false;
    mUseTime = fields[3].toUInt() != 0;

    if (n < 5)
        return false;
    mTime = static_cast<float>(fields[4].toInt());
    // The time just read stays with this gradient: with the flag false, CopyFrom leaves the
    // receiver's timing alone.
    mTimingPresent = false;

    for (int i = 0; i < NUM_COLORS; ++i) {
        if (5 + i >= n)
            return false;
        mActive[i] = fields[5 + i] == QLatin1String("T");
    }

    for (int i = 0; i < NUM_COLORS; ++i) {
        // Colours follow the five leading fields and nine flags, so 5 + 9 = 14. Stop 8 uses fields
        // 38 to 40, so a complete read needs at least 41 fields.
        int const f = 14 + 3 * i;
        if (f + 2 >= n)
            return false;
        SetColor(i,
                 QColor(color_field(fields[f]), color_field(fields[f + 1]), color_field(fields[f + 2]), 255));
    }
    return true;
}

bool Gradient::Load(QString const& path)
{
    // The shared pointer keeps the handler alive for the whole call, even if another one is
    // registered meanwhile.
    const std::shared_ptr<PngCommentHandler> handler = PngCommentHandler::Get();
    if (!handler)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The duplicated descriptor shares its file offset with the QFile, so nothing may be read
    // through the file first if the stream is to start at the beginning.
    DupStream stream(file, "rb");
    if (!stream.Get())
        return false;
    std::string comment;
    bool const read = handler->ReadPngComment(stream.Get(), &comment);
    bool const closed = stream.Close();
    if (!read || !closed || comment.empty())
        return false;
    return FromString(QString::fromUtf8(comment.data(), static_cast<int>(comment.size())));
}

bool Gradient::Save(QString const& path) const
{
    const std::shared_ptr<PngCommentHandler> handler = PngCommentHandler::Get();
    if (!handler)
        return false;
    QFile file(path);
    // Only an existing file: the record goes into a preview written before.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    DupStream stream(file, "r+b");
    if (!stream.Get())
        return false;
    const QByteArray record = ToString().toUtf8();
    bool const written =
        handler->WritePngComment(stream.Get(), std::string(record.constData(), record.size()));
    // Buffered bytes may reach the file only on closing, so a successful write counts only
    // together with a successful close.
    bool const closed = stream.Close();
    return written && closed;
}

int Gradient::GetActiveCount() const
{
    int count = 0;
    for (bool a : mActive)
        count += a ? 1 : 0;
    return count;
}

void Gradient::Draw(QImage* image, bool applyTargetColors) const
{
    if (!image || image->isNull() || image->width() <= 0 || image->height() <= 0)
        return;
    int const width = image->width();
    int const height = image->height();
    // The axis spans the full width, so at 800 pixels stop 4 lies at x = 400. Beyond the outermost
    // active stops Qt extends their colours, and without an active stop it uses its default black
    // to white.
    QLinearGradient gradient(0.0, 0.0, width, 0.0);
    float const last = static_cast<float>(NUM_COLORS - 1);
    for (int i = 0; i < NUM_COLORS; ++i) {
        if (mActive[i])
            gradient.setColorAt(static_cast<float>(i) / last, mColors[i]);
    }
    {
        // The block ends the painter before the pixels are read and written directly below.
        QPainter painter(image);
        painter.fillRect(QRect(0, 0, width, height), QBrush(gradient));
    }
    if (mTargetColorMode == 0)
        return;
    for (int x = 0; x < width; ++x) {
        // Row 0 is the source of the whole column, so it is read before the loop below overwrites
        // it.
        QColor color = image->pixelColor(x, 0);
        if (applyTargetColors) {
            // A one-pixel-wide image has its single column at the start.
            float const position = width > 1 ? static_cast<float>(x) / static_cast<float>(width - 1) : 0.0f;
            Palette::ApplyTargetColor(color, mTargetColorMode, position);
        }
        for (int y = 0; y < height; ++y)
            image->setPixelColor(x, y, color);
    }
}

QPixmap Gradient::ToPixmap(QSize const& size) const
{
    // A new QImage has undefined pixels and Draw blends translucent stops over what is there, so
    // the image is cleared first. An empty size gives a null image, which Draw ignores, and the
    // result is a null pixmap.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(Qt::transparent);
    Draw(&image, true);
    return QPixmap::fromImage(image);
}
