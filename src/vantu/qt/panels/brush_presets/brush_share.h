#pragma once

#include <QString>

// The fixed text that completes the hash input of a brush-share request; the brush library
// service recognises the application's requests by it. Letters and digits, ten of them.
extern char const* const kBrushShareKey;

// The "hash" field of a brush-share request: Base32 (upper case, the encoder's alphabet, no
// padding) of SHA-256 over the preset's name in UTF-8 followed by kBrushShareKey; 52 characters.
QString brush_share_hash(QString const& name);
