#pragma once

#include "common/qt/callbacks.h"

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QImage;

// Nine colour stops at positions i / 8, each active or not, with the carried timing
// setting. A value type: copies carry both listener lists; CopyFrom copies the content
// only and tells the receiver's listeners. Used on one thread at a time.
//
// Record text (ToString / FromString), fields separated by "|":
//   V|150|G|<use time 1/0>|<time>|<9 × T/F>|<9 × red|green|blue>|<use time T/F>|
class Gradient
{
public:
    static constexpr int NUM_COLORS = 9;
    static constexpr int RECORD_VERSION = 150;

    // From a colour with alpha other than 0: its lightness ramp (SetFromColor);
    // otherwise the default colours, all active.
    explicit Gradient(QColor const& color);
    ~Gradient();

    Gradient(Gradient const&) = default;
    Gradient& operator=(Gradient const&) = default;

    // Nine lightnesses 0.1 .. 1.0 of the colour's hue and saturation, stops 0, 4 and 8
    // active. Tells no listener.
    void SetFromColor(QColor const& color);
    // Tells the colour listeners when the colour differs other than in alpha.
    void SetColor(int index, QColor const& color);
    void SetColorActive(int index, bool active);
    void SwapColors(int a, int b);
    void Flip();
    // Every stop one place toward the end, the last one to the front.
    void Rotate();
    // Content without the listeners; the timing only when the source carries it. Always
    // sends nine colour and nine active notifications.
    void CopyFrom(Gradient const& source);

    void AddOnColorChangeCallback(std::function<void(int, QColor)> f, bool callNow);
    void AddOnActiveChangeCallback(std::function<void(int, bool)> f, bool callNow);

    QString ToString() const;
    // Reads a record. False for an unknown version (nothing changed) or a record cut
    // short (the fields read so far stay taken).
    bool FromString(QString const& text);
    // The record in the "Comment" text of a PNG file, through the registered comment
    // handler; false without one.
    bool Load(QString const& path);
    bool Save(QString const& path) const;

    // Paints the image with the active stops from left to right; with a target-colour
    // mode, each column takes its top pixel's colour, recoloured when applyTargetColors.
    void Draw(QImage* image, bool applyTargetColors) const;
    QPixmap ToPixmap(QSize const& size) const;

    int GetActiveCount() const;

    std::vector<QColor> mColors;
    std::vector<bool> mActive;
    bool mUseTime = true;
    float mTime = 3.0f;
    QString mName;
    bool mTimingPresent = true;
    int mTargetColorMode = 0;
    Callbacks<int, QColor> mOnColorChange;
    Callbacks<int, bool> mOnActiveChange;
};
