#include "lib/cmd_system.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include "favicon/codecs.hpp"
#include "lib/library_files.hpp"
#include "net/request.hpp"
#include "platform/expected.hpp"
#include "platform/files.hpp"
#include "text/text.hpp"

namespace tidemoor::cmd {

namespace fs = std::filesystem;

namespace {

std::string too_large(const AppState& state) {
    return kMediaTooLarge + text::size_text(state.max_media);
}

// GET `url` through the shared request layer (http and https only) and stream the body into
// `path`, at most `max_media` bytes of it. No total time-out, only the stall limit.
CmdResult download_to(AppState& state, const std::string& url, const fs::path& path) {
    platform::StagedFile file(path, staged_writes_registry(state));
    net::RequestOptions options;
    options.max_body = state.max_media;
    options.stall = state.timeouts.media_stall;
    auto r = net::fetch_stream(state.http_client, url, options,
                               [&](std::string_view piece) -> std::expected<void, std::string> {
                                   if (!file.append(piece.data(), piece.size()))
                                       return pass_error(file);
                                   return {};
                               });
    // Every failure drops the staged file with `file`.
    if (!r && r.error().kind == net::FetchErrorKind::TooLarge)
        return fail(too_large(state) + " (" + url + ")");
    if (!r) return fail(r.error().message);
    if (auto c = file.commit(); !c) return fail(c.error());
    return ok();
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F in UTF-8): an opener may read a line
// feed or a NUL inside an address as the end of it, or as a second argument.
bool has_control_character(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < s.size()) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

}  // namespace

CmdResult save_media(AppState& state, const Args& args) {
    TRY_ARG(url, args.text("url"));
    TRY_ARG(path, args.text("path"));
    // Temporary files that a killed save left behind, unless their writer still runs.
    platform::remove_abandoned_temps(staged_writes_registry(state));
    if (std::string_view(url).starts_with("data:")) {
        auto bytes = favicon::decode_data_url(std::string_view(url).substr(5));
        if (!bytes) return fail(kBadDataUrl);
        if (bytes->size() > state.max_media) return fail(too_large(state));
        platform::StagedFile file(path, staged_writes_registry(state));
        if (!file.append(bytes->data(), bytes->size())) return fail(file.error());
        if (auto r = file.commit(); !r) return fail(r.error());
        return ok();
    }
    return download_to(state, url, path);
}

CmdResult system_language(AppState& state, const Args&) {
    return ok(state.host.system_language());
}

CmdResult open_url(AppState& state, const Args& args) {
    TRY_ARG(url, args.text("url"));
    std::string trimmed(text::trim(url));
    std::string lower = text::to_lower_ascii(trimmed);
    bool accepted = (lower.starts_with("http://") || lower.starts_with("https://") ||
                     lower.starts_with("mailto:")) &&
                    !has_control_character(trimmed);
    if (!accepted) return fail(kUnsupportedUrl + trimmed);
    // The host hands the address to the desktop's default handler; no shell is involved.
    if (auto error = state.host.open_external(trimmed)) return fail(*error);
    return ok();
}

}  // namespace tidemoor::cmd
