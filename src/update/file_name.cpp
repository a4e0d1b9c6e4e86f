/*
 * Derives the file names of a downloaded package from its address. download_file_name reduces the
 * last path segment to a narrow ASCII set, so what it takes from the address holds no slash and no
 * leading dot. The other two functions work on a name alone, and nothing here touches the file
 * system.
 */
#include "update/file_name.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "text/text.hpp"

namespace tidemoor::update {

namespace {

// Lets unique_ptr free the handle on every return of raw_path.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The path as written in the address; nothing when it does not parse.
std::optional<std::string> raw_path(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    char* out = nullptr;
    // With no decoding flag, "%2F" stays three characters and cannot turn into a slash.
    if (curl_url_get(u.get(), CURLUPART_PATH, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    // Copied before curl_free releases libcurl's string.
    std::string path(out);
    curl_free(out);
    return path;
}

bool kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

// For a path "/p/.x%20y.deb" the segment is ".x%20y.deb"; "%" becomes "_" and the leading dot
// goes, giving "x_20y.deb".
std::string download_file_name(std::string_view url) {
    auto path = raw_path(url);
    if (!path) return std::string(kFallbackName);
    std::string_view segment = *path;
    if (size_t slash = segment.rfind('/'); slash != std::string_view::npos)
        segment.remove_prefix(slash + 1);
    std::string name;
    for (size_t i = 0; i < segment.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(segment[i]);
        if (kept(c)) {
            name += static_cast<char>(c);
            continue;
        }
        name += '_';
        // One "_" for a whole UTF-8 character.
        if (c >= 0xC0)
            while (i + 1 < segment.size() &&
                   (static_cast<unsigned char>(segment[i + 1]) & 0xC0) == 0x80)
                ++i;
    }
    // A name of dots alone is erased whole and ends as the fallback.
    size_t first = name.find_first_not_of('.');
    name.erase(0, first == std::string::npos ? name.size() : first);
    return name.empty() ? std::string(kFallbackName) : name;
}

// "a.tar.gz" gives "a.tar.part", "x.part" gives "x.part.part". The result always differs from the
// name, so the partial file never lies under the final one.
std::string partial_file_name(std::string_view name) {
    size_t dot = name.rfind('.');
    std::string partial = dot == std::string_view::npos || dot == 0
                              ? std::string(name) + ".part"
                              : std::string(name.substr(0, dot)) + ".part";
    if (partial == name) partial += ".part";
    return partial;
}

// A dot in first place starts no extension: ".deb" gives an empty result.
std::string lower_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::to_lower_ascii(name.substr(dot + 1));
}

}  // namespace tidemoor::update
