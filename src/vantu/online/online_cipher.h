#pragma once

// The stored form of the gallery configuration: AES in CFB mode with 128-bit feedback, raw
// bytes in and out, no padding (as many bytes out as in). Every call starts afresh from the
// IV. Plain C++ and Crypto++ only, so the build tool that enciphers the compiled-in default
// shares this code.

#include <string>

namespace online_cipher {

// key: 16, 24 or 32 bytes; iv: 16 bytes. Throws std::invalid_argument on other sizes.
std::string aes_cfb128(std::string const& data, std::string const& key, std::string const& iv, bool encipher);

// The configuration's key and IV, assembled from this library's constants.
std::string gallery_key();
std::string gallery_iv();

std::string encipher_gallery_config(std::string const& text);
std::string decipher_gallery_config(std::string const& data);

// The fixed texts around the artwork name in the publish request's hash.
std::string publish_request_literal(); // 10 ASCII characters
std::string publish_version_tag();     // 8 ASCII characters

} // namespace online_cipher
