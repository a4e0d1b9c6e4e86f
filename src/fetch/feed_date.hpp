#pragma once
// Dates as feeds write them: RFC 822/2822 (leniently, as real feeds break it), asctime, and
// ISO 8601 / RFC 3339 / W3C-DTF. A text that does not parse yields nothing, never "now".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidemoor::fetch {

// Unix seconds (UTC) of the date, or nothing.
std::optional<int64_t> parse_feed_date(std::string_view text);
std::optional<int64_t> parse_rfc822_date(std::string_view text);
std::optional<int64_t> parse_iso8601_date(std::string_view text);

// "%Y-%m-%d %H:%M" in UTC.
std::string format_utc_minutes(int64_t unix_seconds);

}  // namespace tidemoor::fetch
