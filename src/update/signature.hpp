#pragma once
// Detached Ed25519 signatures in minisign's format (pre-hashed with BLAKE2b-512, the tool's
// default), checked against the public keys the program trusts.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tidemoor::update {

inline constexpr std::string_view kNoKeys =
    "nessuna chiave pubblica configurata: impossibile verificare l'aggiornamento";
inline constexpr std::string_view kBadSignature = "firma dell'aggiornamento non valida";

// Checks the signature file's text against the content of `fd` (read from its start).
// `public_keys` are base64 key lines (the second line of a minisign public key file). No key
// at all verifies nothing.
std::expected<void, std::string> verify_signature(int fd, std::string_view signature_file,
                                                  const std::vector<std::string>& public_keys);

}  // namespace tidemoor::update
