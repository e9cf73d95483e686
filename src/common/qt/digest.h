#pragma once

// String-in, string-out wrappers over Crypto++ digests and encoders.

#include <cryptopp/argnames.h>
#include <cryptopp/base32.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <string>
#include <vector>

namespace Crypto {

// A digest of a byte string; users read mDigest directly.
template <class Algorithm>
class Hash
{
public:
    std::vector<unsigned char> mDigest;

    // The bytes of the text are digested unchanged; callers pass UTF-8.
    static Hash FromString(std::string const& text)
    {
        Hash hash;
        hash.mDigest.resize(Algorithm::DIGESTSIZE);
        Algorithm().CalculateDigest(hash.mDigest.data(), reinterpret_cast<CryptoPP::byte const*>(text.data()),
                                    text.size());
        return hash;
    }
};

// Bytes to text through an encoding filter with upper-case digits and no grouping. For
// Base32 this is the library's own alphabet "ABCDEFGHIJKMNPQRSTUVWXYZ23456789", without
// padding: n bytes give ceil(8n / 5) characters.
template <class EncoderFilter>
class Encoder
{
public:
    static std::string ToString(unsigned char const* data, int length)
    {
        std::string text;
        EncoderFilter encoder(new CryptoPP::StringSink(text));
        encoder.IsolatedInitialize(
            CryptoPP::MakeParameters(CryptoPP::Name::Uppercase(), true)(CryptoPP::Name::GroupSize(), 0)(
                CryptoPP::Name::Separator(), CryptoPP::ConstByteArrayParameter(":")));
        if (length > 0)
            encoder.Put(data, static_cast<size_t>(length));
        encoder.MessageEnd();
        return text;
    }
};

} // namespace Crypto

extern template class Crypto::Hash<CryptoPP::SHA256>;
extern template class Crypto::Encoder<CryptoPP::Base32Encoder>;
extern template class Crypto::Hash<CryptoPP::SHA512>;
extern template class Crypto::Encoder<CryptoPP::HexEncoder>;
