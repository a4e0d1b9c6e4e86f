#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/expected.hpp"
#include "platform/private_dir.hpp"

namespace tidemoor::update {

namespace {

constexpr size_t kKeyIdSize = 8;

struct PublicKey {
    std::array<unsigned char, kKeyIdSize> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    std::array<unsigned char, kKeyIdSize> key_id;
    std::array<unsigned char, crypto_sign_BYTES> sig;
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_sig;
};

// Strict decoding: with no ignore set and no end pointer, a stray character or blank makes
// libsodium fail instead of stopping early. The decoded bytes never outnumber the characters, so
// text.size() is room enough.
std::optional<std::vector<unsigned char>> base64(std::string_view text) {
    std::vector<unsigned char> out(text.size());
    size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::optional<PublicKey> parse_key(std::string_view line) {
    auto bytes = base64(line);
    // Two algorithm letters, 8 id bytes and 32 key bytes make 42; the exact size keeps the copies
    // below in bounds.
    if (!bytes || bytes->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    PublicKey k;
    std::memcpy(k.id.data(), bytes->data() + 2, kKeyIdSize);
    std::memcpy(k.key.data(), bytes->data() + 2 + kKeyIdSize, k.key.size());
    return k;
}

// The lines of the file without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A "\r" left at the end would make the base64 lines fail to decode.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    auto bad = [](std::string why) {
        return std::unexpected(std::string(kBadSignature) + ": " + why);
    };
    auto lines = lines_of(text);
    constexpr std::string_view kUntrusted = "untrusted comment:";
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return bad("formato sconosciuto");
    auto sig = base64(lines[1]);
    if (!sig || sig->size() != 2 + kKeyIdSize + crypto_sign_BYTES)
        return bad("formato sconosciuto");
    // "ED": the signature covers the BLAKE2b-512 hash of the file.
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return bad("algoritmo non supportato");
    auto global = base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return bad("formato sconosciuto");
    Signature s;
    std::memcpy(s.key_id.data(), sig->data() + 2, kKeyIdSize);
    std::memcpy(s.sig.data(), sig->data() + 2 + kKeyIdSize, s.sig.size());
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_sig.data(), global->data(), s.global_sig.size());
    return s;
}

}  // namespace

std::expected<std::string, std::string> verify_signature(
    int fd, std::string_view signature_file, const std::vector<std::string>& public_keys) {
    if (sodium_init() < 0) return std::unexpected(std::string("libsodium non disponibile"));
    std::vector<PublicKey> keys;
    for (const auto& line : public_keys)
        if (auto k = parse_key(line)) keys.push_back(*k);
    if (keys.empty()) return std::unexpected(std::string(kNoKeys));

    auto sig = parse_signature(signature_file);
    if (!sig) return pass_error(sig);
    const PublicKey* key = nullptr;
    for (const auto& k : keys)
        if (k.id == sig->key_id) key = &k;
    if (!key) return std::unexpected(std::string(kBadSignature) + ": chiave sconosciuta");

    crypto_generichash_state state;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    auto read = platform::read_all(fd, [&](std::string_view piece) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                  piece.size());
    });
    if (!read) return pass_error(read);
    crypto_generichash_final(&state, hash, sizeof hash);
    if (crypto_sign_verify_detached(sig->sig.data(), hash, sizeof hash, key->key.data()) != 0)
        return std::unexpected(std::string(kBadSignature));

    // The trusted comment is signed together with the signature.
    std::string global(sig->sig.begin(), sig->sig.end());
    global += sig->trusted_comment;
    if (crypto_sign_verify_detached(sig->global_sig.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key->key.data()) != 0)
        return std::unexpected(std::string(kBadSignature) + ": commento fidato alterato");
    return std::move(sig->trusted_comment);
}

std::optional<ReleaseComment> parse_release_comment(std::string_view comment) {
    std::optional<std::string> file, version;
    while (!comment.empty()) {
        const size_t end = std::min(comment.find_first_of(" \t"), comment.size());
        const std::string_view field = comment.substr(0, end);
        comment.remove_prefix(std::min(end + 1, comment.size()));
        for (auto [key, slot] : {std::pair{std::string_view("file:"), &file},
                                 std::pair{std::string_view("version:"), &version}}) {
            if (!field.starts_with(key)) continue;
            if (*slot) return std::nullopt;  // named twice: which one is meant?
            *slot = std::string(field.substr(key.size()));
        }
    }
    if (!file || !version || file->empty() || version->empty()) return std::nullopt;
    return ReleaseComment{std::move(*file), std::move(*version)};
}

}  // namespace tidemoor::update
