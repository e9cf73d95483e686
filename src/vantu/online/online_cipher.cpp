/*
 * Converts the configuration between plain and stored form with AES under one fixed key and IV,
 * which assemble() rebuilds from constant halves on each call. Both directions run through
 * aes_cfb128 and must use the same pair. Changing a constant or the mixing therefore makes
 * existing user copies unreadable, and the compiled-in default has to be enciphered again.
 */
#include "vantu/online/online_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <stdexcept>

namespace online_cipher {

namespace {

// Two halves each, joined and mixed at run time so that neither value stands in the
// program as one piece.
constexpr unsigned char kKeyA[8] = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x68, 0xaf, 0x14};
constexpr unsigned char kKeyB[8] = {0x7b, 0xe0, 0x29, 0xc6, 0x53, 0x8d, 0x1a, 0xf4};
constexpr unsigned char kIvA[8] = {0xa5, 0x42, 0x9c, 0x3f, 0x61, 0xd8, 0x07, 0xbe};
constexpr unsigned char kIvB[8] = {0x18, 0xf3, 0x6a, 0xc1, 0x94, 0x2d, 0xe7, 0x50};
// Enters only the first eight assembled bytes; the last eight are mixed with the first half
// instead.
constexpr unsigned char kMix = 0x5a;

std::string assemble(unsigned char const (&a)[8], unsigned char const (&b)[8])
{
    std::string out(16, '\0');
    for (int i = 0; i < 8; ++i) {
        // For i up to 7 the product is at most 203, so the cast to a byte loses nothing.
        out[i] = static_cast<char>(a[i] ^ kMix ^ static_cast<unsigned char>(i * 29));
        // The second half is taken backwards: out[8] uses b[7] and out[15] uses b[0].
        out[8 + i] = static_cast<char>(b[7 - i] ^ a[i]);
    }
    return out;
}

} // namespace

std::string aes_cfb128(std::string const& data, std::string const& key, std::string const& iv, bool encipher)
{
    // Checked before the empty-data return, so a wrong key size throws even when there is nothing
    // to encipher.
    if ((key.size() != 16 && key.size() != 24 && key.size() != 32) || iv.size() != CryptoPP::AES::BLOCKSIZE)
        throw std::invalid_argument("AES key or IV of a wrong size");
    std::string out(data.size(), '\0');
    if (data.empty())
        return out;
    auto const* k = reinterpret_cast<CryptoPP::byte const*>(key.data());
    auto const* v = reinterpret_cast<CryptoPP::byte const*>(iv.data());
    auto const* in = reinterpret_cast<CryptoPP::byte const*>(data.data());
    auto* o = reinterpret_cast<CryptoPP::byte*>(&out[0]);
    // CFB_Mode's default feedback size is the block size: CFB-128.
    if (encipher) {
        // The cipher object lives for one call, so a text must be passed whole: enciphering two
        // pieces separately gives other bytes than one call.
        CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(k, key.size(), v);
        cipher.ProcessData(o, in, data.size());
    } else {
        CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption cipher(k, key.size(), v);
        cipher.ProcessData(o, in, data.size());
    }
    return out;
}

std::string gallery_key()
{
    return assemble(kKeyA, kKeyB);
}

std::string gallery_iv()
{
    return assemble(kIvA, kIvB);
}

std::string encipher_gallery_config(std::string const& text)
{
    return aes_cfb128(text, gallery_key(), gallery_iv(), true);
}

std::string decipher_gallery_config(std::string const& data)
{
    return aes_cfb128(data, gallery_key(), gallery_iv(), false);
}

std::string publish_request_literal()
{
    return "zvp2PubReq";
}

std::string publish_version_tag()
{
    return "gal#v3.2";
}

} // namespace online_cipher
