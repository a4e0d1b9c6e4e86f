#pragma once
// Detached Ed25519 signatures in minisign's format (pre-hashed with BLAKE2b-512, the tool's
// default), checked against the public keys the program trusts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidemoor::update {

inline constexpr std::string_view kNoKeys =
    "nessuna chiave pubblica configurata: impossibile verificare l'aggiornamento";
inline constexpr std::string_view kBadSignature = "firma dell'aggiornamento non valida";

// Checks the signature file's text against the content of `fd` (read from its start) and
// answers its trusted comment, which the signature covers too. `public_keys` are base64 key
// lines (the second line of a minisign public key file). No key at all verifies nothing.
std::expected<std::string, std::string> verify_signature(
    int fd, std::string_view signature_file, const std::vector<std::string>& public_keys);

// What a release's trusted comment says of the package it signs: "file:NAME version:VERSION",
// fields apart by blanks or tabs, in any order; other fields (minisign's own timestamp) are
// allowed and ignored. NAME is the file name at the end of the package's address, VERSION the
// one the update description announces.
struct ReleaseComment {
    std::string file;
    std::string version;
};
// Nothing unless both fields are there, once each and not empty.
std::optional<ReleaseComment> parse_release_comment(std::string_view comment);

}  // namespace tidemoor::update
