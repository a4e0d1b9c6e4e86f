#pragma once
// Minisign-format signatures made with a key pair of the test's own.
#include <array>
#include <string>
#include <string_view>

namespace tidemoor::testing {

class TestSigner {
  public:
    TestSigner();  // a fresh key pair with a random key id
    // The base64 line of the public key (what the program is given as a trusted key).
    std::string public_line() const;
    // The whole ".minisig" file for `data`.
    std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:0") const;

  private:
    std::array<unsigned char, 8> id_;
    std::array<unsigned char, 32> pk_;
    std::array<unsigned char, 64> sk_;
};

}  // namespace tidemoor::testing
