/*
 * Converts one tracking message from JSON to a frame record, forgiving bad members instead of
 * rejecting the message. Numbers pass through leap_number, so the vector and integer helpers share
 * one range check. Hands are read before pointables because a pointable finds its hand through an
 * index built in the hand loop. The cursor's pointable is chosen in the same pass that stores the
 * pointables. NormalizeByInteractionBox is a separate step that callers apply to a finished frame.
 */
#include "vantu/input/hand_tracking/leap_frame_reader.h"

#include "vantu/input/json_reader.h"

#include <QHash>
#include <QVariantList>
#include <QVariantMap>

#include <climits>
#include <cmath>

double leap_number(QVariant const& value)
{
    bool ok = false;
    double const d = value.toDouble(&ok);
    // Out-of-range values become 0 and are not clamped: 3e9 gives 0, not INT_MAX. Both limits are
    // exact as doubles and are themselves accepted.
    if (!ok || !std::isfinite(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return 0.0;
    return d;
}

namespace {

float to_float(QVariant const& value)
{
    return static_cast<float>(leap_number(value));
}

// The cast drops the fraction towards zero, so 2.9 gives 2 and -0.5 gives 0.
int to_int(QVariant const& value)
{
    return static_cast<int>(leap_number(value));
}

} // namespace

Leap::Vector ToLeapVector(QVariant const& value)
{
    Leap::Vector v;
    if (value.isNull())
        return v;
    // A value that is not a list converts to an empty one, so the size checks below leave all
    // three axes at 0.
    QVariantList const list = value.toList();
    if (list.size() > 0)
        v.x = to_float(list.at(0));
    if (list.size() > 1)
        v.y = to_float(list.at(1));
    if (list.size() > 2)
        v.z = to_float(list.at(2));
    return v;
}

// With centre (0, 200, 0) and size (200, 200, 200), the point (50, 250, 0) gives x = 150 / 200 =
// 0.75, y = (300 - 250) / 200 = 0.25 and z = 100 / 200 = 0.5. A zero size yields infinity or NaN,
// so callers must check the result before converting it to an integer.
Leap::Vector NormalizeByInteractionBox(Leap::Frame const& frame, Leap::Vector const& p)
{
    Leap::Vector const& c = frame.interactionBoxCenter;
    Leap::Vector const& s = frame.interactionBoxSize;
    Leap::Vector out;
    out.x = (p.x - (c.x - s.x / 2.0f)) / s.x;
    out.y = ((c.y + s.y / 2.0f) - p.y) / s.y;
    out.z = (p.z - (c.z - s.z / 2.0f)) / s.z;
    return out;
}

std::optional<Leap::Frame> read_leap_frame(QByteArray const& message)
{
    JsonReader reader;
    if (!reader.Parse(message) || !reader.GetResult().isValid())
        return std::nullopt;
    // A root that is not an object, such as a list, becomes an empty map and still produces a
    // frame, one without hands or pointables.
    QVariantMap const root = reader.GetResult().toMap();

    Leap::Frame frame;
    frame.Clear();
    QVariantMap const box = root.value(QStringLiteral("interactionBox")).toMap();
    frame.interactionBoxCenter = ToLeapVector(box.value(QStringLiteral("center")));
    // This replaces the unit size set by Clear, so a message without a box ends up with size (0,
    // 0, 0).
    frame.interactionBoxSize = ToLeapVector(box.value(QStringLiteral("size")));

    QHash<int, int> handIndex;
    QVariantList const hands = root.value(QStringLiteral("hands")).toList();
    frame.hands.reserve(static_cast<std::size_t>(hands.size()));
    for (QVariant const& item : hands) {
        QVariantMap const h = item.toMap();
        Leap::Hand hand;
        hand.direction = ToLeapVector(h.value(QStringLiteral("direction")));
        hand.palmNormal = ToLeapVector(h.value(QStringLiteral("palmNormal")));
        hand.palmPosition = ToLeapVector(h.value(QStringLiteral("palmPosition")));
        hand.stabilizedPalmPosition = ToLeapVector(h.value(QStringLiteral("stabilizedPalmPosition")));
        hand.palmVelocity = ToLeapVector(h.value(QStringLiteral("palmVelocity")));
        hand.sphereCenter = ToLeapVector(h.value(QStringLiteral("sphereCenter")));
        hand.sphereRadius = to_float(h.value(QStringLiteral("sphereRadius")));
        hand.id = to_int(h.value(QStringLiteral("id")));
        hand.pointableCount = 0;
        // The size before push_back is the index the hand is about to get. If two hands share an
        // id, the later one replaces the earlier here and receives the counts.
        handIndex.insert(hand.id, static_cast<int>(frame.hands.size()));
        frame.hands.push_back(hand);
    }

    QVariantList const pointables = root.value(QStringLiteral("pointables")).toList();
    frame.pointables.reserve(static_cast<std::size_t>(pointables.size()));
    for (QVariant const& item : pointables) {
        QVariantMap const m = item.toMap();
        Leap::Pointable p;
        p.stabilizedTipPosition = ToLeapVector(m.value(QStringLiteral("stabilizedTipPosition")));
        p.tipPosition = ToLeapVector(m.value(QStringLiteral("tipPosition")));
        p.tipVelocity = ToLeapVector(m.value(QStringLiteral("tipVelocity")));
        p.direction = ToLeapVector(m.value(QStringLiteral("direction")));
        p.length = to_float(m.value(QStringLiteral("length")));
        p.id = to_int(m.value(QStringLiteral("id")));
        p.handId = to_int(m.value(QStringLiteral("handId")));
        int const i = static_cast<int>(frame.pointables.size());
        // The -1 test must come first, as it keeps the index below valid. With tip z values 30,
        // 10, 10 the cursor goes to index 0, then 1, and stays there because the comparison is
        // strict.
        if (frame.cursorPointable == -1 ||
            frame.pointables[static_cast<std::size_t>(frame.cursorPointable)].stabilizedTipPosition.z >
                p.stabilizedTipPosition.z)
            frame.cursorPointable = i;
        frame.pointables.push_back(p);
        // A missing handId reads as 0, not as negative, so such a pointable is counted for a hand
        // whose id is 0 if there is one.
        if (p.handId >= 0 && !frame.hands.empty()) {
            auto const it = handIndex.constFind(p.handId);
            // A handId that names no hand of this message counts for nothing.
            if (it != handIndex.constEnd())
                ++frame.hands[static_cast<std::size_t>(it.value())].pointableCount;
        }
    }
    frame.pointablePair = frame.pointables.size() == 2 ? 1 : 0;
    return frame;
}
