#include "common/qt/digest.h"

// The instances the application uses, compiled once here.
template class Crypto::Hash<CryptoPP::SHA256>;
template class Crypto::Encoder<CryptoPP::Base32Encoder>;
template class Crypto::Hash<CryptoPP::SHA512>;
template class Crypto::Encoder<CryptoPP::HexEncoder>;
