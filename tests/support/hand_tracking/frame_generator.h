#pragma once

#include <QString>
#include <QVariant>

namespace vz_test {

// Writes tracking messages shaped as the service sends them: every member the client reads
// (box, hands, pointables and their vectors) and a few it ignores (frame id, timestamp, gestures).
class TrackingFrameGenerator
{
public:
    // A box centred at (0, 200, 0), 235 × 235 × 147, as a typical service reports.
    TrackingFrameGenerator();

    void SetBox(float cx, float cy, float cz, float sx, float sy, float sz);
    void AddHand(int id);
    // A pointable whose stabilized tip lies at the normalised box position (nx, ny, nz).
    void AddPointable(int id, int handId, float nx, float ny, float nz = 0.5f);
    // The message as UTF-8 JSON text.
    QString Message() const;
    QVariantMap Tree() const;

private:
    QVariantList Vector(float x, float y, float z) const;

    float mCenter[3];
    float mSize[3];
    QVariantList mHands;
    QVariantList mPointables;
    int mFrameId = 1000;
};

} // namespace vz_test
