/*
 * Builds a tracking frame as a QVariant tree and turns it into JSON text. Hands and pointables
 * pile up in lists as they are added, and the tree is put together afresh from those lists and the
 * box whenever it is asked for. Set the box before adding pointables: their positions are worked
 * out from it at once and do not follow a later change.
 */
#include "frame_generator.h"

#include "vantu/input/json_writer.h"

namespace vz_test {

TrackingFrameGenerator::TrackingFrameGenerator()
    : mCenter{0.0f, 200.0f, 0.0f}
    , mSize{235.0f, 235.0f, 147.0f}
{}

void TrackingFrameGenerator::SetBox(float cx, float cy, float cz, float sx, float sy, float sz)
{
    mCenter[0] = cx;
    mCenter[1] = cy;
    mCenter[2] = cz;
    mSize[0] = sx;
    mSize[1] = sy;
    mSize[2] = sz;
}

QVariantList TrackingFrameGenerator::Vector(float x, float y, float z) const
{
    return QVariantList{double(x), double(y), double(z)};
}

void TrackingFrameGenerator::AddHand(int id)
{
    QVariantMap hand;
    hand["id"] = id;
    hand["direction"] = Vector(0.1f, 0.2f, -0.97f);
    hand["palmNormal"] = Vector(0.05f, -0.99f, 0.1f);
    hand["palmPosition"] = Vector(10.0f, 180.0f, 20.0f);
    hand["stabilizedPalmPosition"] = Vector(10.5f, 179.5f, 20.5f);
    hand["palmVelocity"] = Vector(1.0f, -2.0f, 0.5f);
    hand["sphereCenter"] = Vector(12.0f, 190.0f, 0.0f);
    hand["sphereRadius"] = 78.25;
    hand["timeVisible"] = 1.5;
    hand["r"] = QVariantList{Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
    mHands.append(hand);
}

void TrackingFrameGenerator::AddPointable(int id, int handId, float nx, float ny, float nz)
{
    float const x = mCenter[0] - mSize[0] / 2.0f + nx * mSize[0];
    float const y = mCenter[1] + mSize[1] / 2.0f - ny * mSize[1];
    float const z = mCenter[2] - mSize[2] / 2.0f + nz * mSize[2];
    QVariantMap p;
    p["id"] = id;
    p["handId"] = handId;
    p["stabilizedTipPosition"] = Vector(x, y, z);
    // Half a unit away from the stabilized tip in x and y, so a reader that takes the wrong one
    // gets different numbers.
    p["tipPosition"] = Vector(x + 0.5f, y - 0.5f, z);
    p["tipVelocity"] = Vector(3.0f, -1.0f, 0.25f);
    p["direction"] = Vector(0.0f, 0.0f, -1.0f);
    p["length"] = 48.5;
    p["width"] = 16.0;
    p["tool"] = false;
    p["touchZone"] = QStringLiteral("hovering");
    mPointables.append(p);
}

QVariantMap TrackingFrameGenerator::Tree() const
{
    QVariantMap box;
    box["center"] = Vector(mCenter[0], mCenter[1], mCenter[2]);
    box["size"] = Vector(mSize[0], mSize[1], mSize[2]);
    QVariantMap root;
    root["id"] = mFrameId;
    // Too large for a 32-bit int, hence the 64-bit type.
    root["timestamp"] = qlonglong(123456789012);
    root["currentFrameRate"] = 110.5;
    root["interactionBox"] = box;
    root["hands"] = mHands;
    root["pointables"] = mPointables;
    root["gestures"] = QVariantList();
    return root;
}

QString TrackingFrameGenerator::Message() const
{
    JsonWriter writer;
    writer.Write(Tree());
    return writer.GetResult();
}

} // namespace vz_test
