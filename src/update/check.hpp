#pragma once
// The update check: the description file on the update server, its update tag and the
// version and address it offers to this edition.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "update/settings.hpp"

namespace tidemoor::update {

inline constexpr std::string_view kDescriptionPath = "/aggiornamenti/updates.xml";
inline constexpr std::string_view kNodeNotFound = "Node not found";
// Only the start of the description is read.
inline constexpr size_t kDescriptionCap = 1u << 20;

struct UpdateInfo {
    std::string version;
    std::string url;   // https, or empty when nothing is offered for this edition
    std::string kind;  // "installer" or "portable"
};

// The attribute's value in an opening tag (trimmed, "&amp;" as "&"), or nothing.
std::optional<std::string> read_attr(std::string_view tag, std::string_view name);
// The value when it is all decimal digits and not empty, else "0".
std::string read_numeric_attr(std::string_view tag, std::string_view name);

// Whether `candidate` is a later version than `running`, by their first three dot-separated
// numbers as the page compares them (a version without three numeric parts counts as 0.0.0,
// a fourth number is not looked at).
bool is_newer_version(std::string_view candidate, std::string_view running);

// Reads the update tag out of the description's text.
std::expected<UpdateInfo, std::string> parse_description(std::string_view text, bool portable);

// Downloads and reads the description.
std::expected<UpdateInfo, std::string> check_update(const net::HttpClient& client,
                                                    const UpdateSettings& settings,
                                                    std::chrono::milliseconds timeout,
                                                    bool portable);

}  // namespace tidemoor::update
