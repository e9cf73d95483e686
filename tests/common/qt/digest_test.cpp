/*
 * Checks the hash and encoder templates against fixed results for SHA-256, SHA-512, hexadecimal
 * and Base32. Digests come back as raw bytes; the local hex helper turns them into lower-case text
 * for comparison, so the digest checks do not depend on the library's encoders, which are compared
 * with expected texts of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QString>

#include "common/qt/digest.h"

namespace {

using Sha256 = Crypto::Hash<CryptoPP::SHA256>;
using Base32 = Crypto::Encoder<CryptoPP::Base32Encoder>;

std::string hex(std::vector<unsigned char> const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        // High four bits first, so byte 0xba gives "ba".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string base32(std::string const& bytes)
{
    return Base32::ToString(reinterpret_cast<unsigned char const*>(bytes.data()),
                            static_cast<int>(bytes.size()));
}

TEST(DigestTest, Sha256OfKnownTexts)
{
    struct Case
    {
        std::string text;
        char const* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Bytes are digested unchanged: the UTF-8 of "café".
        {"caf\xc3\xa9", "850f7dc43910ff890f8879c0ed26fe697c93a067ad93a7d50f466a7028a9bf4e"},
    };
    for (Case const& c : cases) {
        const Sha256 hash = Sha256::FromString(c.text);
        EXPECT_EQ(hash.mDigest.size(), 32u);
        EXPECT_EQ(hex(hash.mDigest), c.digest) << c.text;
    }
}

TEST(DigestTest, Sha512AndUpperCaseHexOfKnownText)
{
    using Sha512 = Crypto::Hash<CryptoPP::SHA512>;
    using Hex = Crypto::Encoder<CryptoPP::HexEncoder>;
    const Sha512 hash = Sha512::FromString("abc");
    char const* expected = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                           "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
    ASSERT_EQ(hash.mDigest.size(), 64u);
    EXPECT_EQ(hex(hash.mDigest), expected);
    // Upper-case digits, two a byte, never a separator.
    const std::string text = Hex::ToString(hash.mDigest.data(), static_cast<int>(hash.mDigest.size()));
    EXPECT_EQ(text, QString(expected).toUpper().toStdString());
    EXPECT_EQ(Hex::ToString(nullptr, 0), "");
}

TEST(DigestTest, Base32UsesTheLibraryAlphabetWithoutPadding)
{
    struct Case
    {
        // A std::string, since a plain C string would end at the zero byte that one case encodes.
        std::string bytes;
        char const* text;
    };
    // Five bits make one character and the last group is filled with zero bits. For 0xff the
    // groups are 11111 and 11100, so 31 and 28, which the alphabet listed in the last test maps to
    // "9" and "6"; a zero byte gives two groups of 0, "AA".
    const Case cases[] = {
        {"abc", "NFTGG"}, {std::string(1, '\0'), "AA"},
        {"\xff", "96"},   {"Vantu Zezuver", "K3SY67DXEBPGK8VXQ3UZE"},
        {"", ""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(base32(c.bytes), c.text) << c.text;
}

TEST(DigestTest, Base32OfADigestHas52CharactersOfTheAlphabet)
{
    const Sha256 hash = Sha256::FromString("abc");
    const std::string text = Base32::ToString(hash.mDigest.data(), static_cast<int>(hash.mDigest.size()));
    EXPECT_EQ(text, "ZJ6BPR6RAHH8WSKBIDRF5MTCEQ2AG2PDU2MZXHFWCD9YD6SACYYS");
    // 32 bytes are 256 bits; 256 / 5 is 51.2, so 52 characters, the last carrying one real bit.
    ASSERT_EQ(text.size(), 52u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKMNPQRSTUVWXYZ23456789"), std::string::npos);
}

} // namespace
