/*
 * Fetches the update description and turns its update tag into a version, a package kind and an
 * address. check_update downloads a capped start of the description, decodes it and passes the
 * text to parse_description, which picks out attributes with regular expressions and needs no XML
 * parser. is_newer_version works separately, on two version texts.
 */
#include "update/check.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "net/request.hpp"
#include "text/text.hpp"

namespace tidemoor::update {

namespace {

// The first opening tag of the element; it ends at its first ">".
const RE2& update_tag_pattern() {
    // Compiled once, at the first call. The class [^>] also takes line breaks, so the tag may span
    // several lines.
    static const RE2 re("(?s)(<tidemoor\\b[^>]*>)");
    return re;
}

std::string unescape_amp(std::string value) {
    text::replace_all(value, "&amp;", "&");
    return value;
}

}  // namespace

// The name is quoted so that its characters match literally, and the white space required before
// it keeps "bug" from matching the end of a longer name. An attribute that is present but empty
// gives an empty string, not nullopt.
std::optional<std::string> read_attr(std::string_view tag, std::string_view name) {
    RE2 re("\\s" + RE2::QuoteMeta(re2::StringPiece(name.data(), name.size())) +
           "\\s*=\\s*[\"']([^\"']*)[\"']");
    if (!re.ok()) return std::nullopt;
    std::string value;
    if (!RE2::PartialMatch(re2::StringPiece(tag.data(), tag.size()), re, &value))
        return std::nullopt;
    return unescape_amp(std::string(text::trim(value)));
}

// "2a", "-1" and a missing attribute all give "0", while "07" keeps its zero.
std::string read_numeric_attr(std::string_view tag, std::string_view name) {
    auto v = read_attr(tag, name);
    if (!v || v->empty()) return "0";
    for (char c : *v)
        if (c < '0' || c > '9') return "0";
    return *v;
}

namespace {

// The first three numbers without their leading zeros, compared by length and then by digits,
// so no number is too large; all zero for a version that lacks one of them.
std::array<std::string_view, 3> version_triple(std::string_view v) {
    // The parts are views into `v`'s text. Zero is held as an empty part, so "1.02.0" becomes "1",
    // "2", "". In "1.2" the third pass finds nothing before a dot, and the whole version counts as
    // zero.
    std::array<std::string_view, 3> out{"", "", ""};
    for (auto& part : out) {
        const size_t dot = std::min(v.find('.'), v.size());
        std::string_view n = v.substr(0, dot);
        if (n.empty() ||
            !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {"", "", ""};
        while (!n.empty() && n.front() == '0') n.remove_prefix(1);
        part = n;
        v.remove_prefix(std::min(dot + 1, v.size()));
    }
    return out;
}

}  // namespace

// Without leading zeros the longer number is the larger, and equal lengths compare as text.
// "1.10.0" beats "1.9.5" because "10" is longer than "9"; equal versions give false.
bool is_newer_version(std::string_view candidate, std::string_view running) {
    const auto a = version_triple(candidate);
    const auto b = version_triple(running);
    for (size_t i = 0; i < 3; ++i) {
        if (a[i].size() != b[i].size()) return a[i].size() > b[i].size();
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}

std::expected<UpdateInfo, std::string> parse_description(std::string_view text, bool portable) {
    std::string found;
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), update_tag_pattern(),
                           &found))
        return std::unexpected(std::string(kNodeNotFound));
    // A view into `found`, which has to live as long as the attributes are being read.
    std::string_view tag = found;
    UpdateInfo info;
    info.version = read_numeric_attr(tag, "major") + "." + read_numeric_attr(tag, "minor") + "." +
                   read_numeric_attr(tag, "bug");
    std::string build = read_numeric_attr(tag, "build");
    if (build != "0") info.version += "." + build;
    info.kind = portable ? "portable" : "installer";
    // This build takes only packages made for its own system.
    auto url = read_attr(tag, "linux-" + info.kind);
    // Any other scheme leaves the address empty, while version and kind are still returned.
    if (url && url->starts_with("https://")) info.url = *url;
    return info;
}

std::expected<UpdateInfo, std::string> check_update(const net::HttpClient& client,
                                                    const UpdateSettings& settings,
                                                    std::chrono::milliseconds timeout,
                                                    bool portable) {
    const std::string url = settings.base + std::string(kDescriptionPath);
    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body = 0;
    std::string body;
    std::string content_type;
    // The transfer stops once the cap is reached: what follows is never read.
    static constexpr std::string_view kEnough = "\x01enough";
    auto r = net::fetch_stream(
        client, url, options,
        [&](std::string_view piece) -> std::expected<void, std::string> {
            // The size is below the cap on entry, so the subtraction cannot wrap. With 1048000
            // bytes held, a piece of 1000 adds only 576 and the next line ends the transfer.
            body.append(piece.substr(0, kDescriptionCap - body.size()));
            if (body.size() >= kDescriptionCap) return std::unexpected(std::string(kEnough));
            return {};
        },
        [&](const net::Response& head, int64_t) { content_type = head.content_type; });
    // Stopping at the cap comes back as a failed fetch carrying kEnough; that one counts as
    // success.
    if (!r && r.error().message != kEnough) return std::unexpected(r.error().message);
    return parse_description(net::decode_text(body, content_type), portable);
}

}  // namespace tidemoor::update
