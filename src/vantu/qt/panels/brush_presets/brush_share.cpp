/*
 * Turns a preset name into the hash text of a share request, from UTF-8 bytes through a digest to
 * Base32.
 */
#include "vantu/qt/panels/brush_presets/brush_share.h"

#include "common/qt/digest.h"

#include <string>

char const* const kBrushShareKey = "Vz7bRu5hLb";

QString brush_share_hash(QString const& name)
{
    QByteArray const input = name.toUtf8() + QByteArray(kBrushShareKey);
    auto const hash =
        Crypto::Hash<CryptoPP::SHA256>::FromString(std::string(input.constData(), input.size()));
    // 32 digest bytes are 256 bits; at five bits a character that takes 52.
    std::string const text = Crypto::Encoder<CryptoPP::Base32Encoder>::ToString(
        hash.mDigest.data(), static_cast<int>(hash.mDigest.size()));
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}
