/*
 * Writes public keys and signature files in minisign's format with libsodium, using the key pair
 * drawn in the constructor. The data is hashed and the hash signed; a second signature then binds
 * the trusted comment to the first. Both outputs carry the same key id, by which a verifier pairs
 * them.
 */
#include "support/test_signing.hpp"

#include <sodium.h>

#include <stdexcept>

namespace tidemoor::testing {

namespace {
std::string to_base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The computed length includes the terminating zero, which is cut off here.
    out.resize(out.find('\0'));
    return out;
}
std::string bytes_of(const unsigned char* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace

TestSigner::TestSigner() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
}

std::string TestSigner::public_line() const {
    return to_base64("Ed" + bytes_of(id_.data(), id_.size()) + bytes_of(pk_.data(), pk_.size()));
}

std::string TestSigner::sign(std::string_view data, std::string_view trusted_comment) const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk_.data());
    // The second signature covers the 64 raw signature bytes followed by the comment's text,
    // without its "trusted comment: " label.
    std::string global_input = bytes_of(sig, sizeof sig) + std::string(trusted_comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_.data());
    // "ED" marks a signature over the BLAKE2b hash rather than the data; the public key's tag
    // stays "Ed".
    return "untrusted comment: signature from the tests\n" +
           to_base64("ED" + bytes_of(id_.data(), id_.size()) + bytes_of(sig, sizeof sig)) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           to_base64(bytes_of(global, sizeof global)) + "\n";
}

}  // namespace tidemoor::testing
