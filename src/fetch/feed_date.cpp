/*
 * Reads the date forms that feeds use into Unix seconds and writes such seconds back as UTC text
 * to the minute. parse_feed_date tries the ISO 8601 reader when the text opens with a suitable run
 * of digits, and the RFC 822 reader otherwise or when that fails. Both collect plain integers,
 * read zones through parse_offset and parse_zone, and leave the range checks on date and time to
 * make_instant. Text that does not fit gives nullopt. No state is kept between calls.
 */
#include "fetch/feed_date.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "text/text.hpp"

namespace tidemoor::fetch {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// False for empty text, so a missing field is rejected instead of read as 0.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!text::is_digit(c)) return false;
    return true;
}

// Expects digits only and has no overflow check; callers test with all_digits first and pass at
// most four digits.
int to_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Takes local time and subtracts the offset: 1970-01-02 00:30 at +3600 gives 86400 + 1800 - 3600 =
// 84600, which is 23:30 UTC on the day before.
std::optional<int64_t> make_instant(int y, int mo, int d, int h, int mi, int s,
                                    int offset_seconds) {
    using namespace std::chrono;
    if (y < 1 || y > 9999) return std::nullopt;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
    if (s == 60) s = 59;  // a leap second keeps its minute
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // ok() knows the length of each month, leap years included: 2023-02-29 is refused and
    // 2024-02-29 passes. It has to hold before sys_days, which would turn the former into 1 March.
    if (mo < 1 || mo > 12 || d < 1 || !ymd.ok()) return std::nullopt;
    const int64_t days = sys_days{ymd}.time_since_epoch().count();
    const int64_t t = days * 86400 + h * 3600 + mi * 60 + s - offset_seconds;
    // The offset may carry the instant out of the four-digit years that the stored form has.
    constexpr int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00Z
    constexpr int64_t kEnd = 253402300800;    // 10000-01-01T00:00:00Z
    if (t < kFirst || t >= kEnd) return std::nullopt;
    return t;
}

// "+hh:mm", "+hhmm", "+hh" (sign included). Hours up to 23, minutes up to 59.
std::optional<int> parse_offset(std::string_view t) {
    if (t.empty() || (t[0] != '+' && t[0] != '-')) return std::nullopt;
    // The sign covers hours and minutes together: "-01:30" is -5400, not -3600 + 1800.
    const int sign = t[0] == '-' ? -1 : 1;
    t.remove_prefix(1);
    std::string_view hh, mm;
    if (auto colon = t.find(':'); colon != std::string_view::npos) {
        hh = t.substr(0, colon);
        mm = t.substr(colon + 1);
        if (mm.size() != 2) return std::nullopt;
    } else if (t.size() == 4) {
        hh = t.substr(0, 2);
        mm = t.substr(2);
    } else {
        // Without a colon, four digits are hhmm and anything else has to be hours alone, so "+2"
        // is 7200 and "+130" fails on the length of hh.
        hh = t;
        mm = "00";
    }
    if (hh.empty() || hh.size() > 2 || !all_digits(hh) || !all_digits(mm)) return std::nullopt;
    const int h = to_int(hh), m = to_int(mm);
    if (h > 23 || m > 59) return std::nullopt;
    return sign * (h * 3600 + m * 60);
}

// Offset from UTC in minutes, positive to the east. Names are lower case because parse_zone
// compares them as they are, so its input must be lower case too.
struct NamedZone {
    std::string_view name;
    int minutes;
};

// Zones seen in feeds; RFC 822's own set first, then common regional abbreviations.
constexpr std::array<NamedZone, 43> kZones{{
    {"ut", 0},     {"utc", 0},     {"gmt", 0},     {"z", 0},      {"est", -300}, {"edt", -240},
    {"cst", -360}, {"cdt", -300},  {"mst", -420},  {"mdt", -360}, {"pst", -480}, {"pdt", -420},
    {"at", -240},  {"et", -300},   {"ct", -360},   {"mt", -420},  {"pt", -480},  {"ast", -240},
    {"adt", -180}, {"akst", -540}, {"akdt", -480}, {"hst", -600}, {"nst", -210}, {"ndt", -150},
    {"wet", 0},    {"west", 60},   {"bst", 60},    {"ist", 60},   {"cet", 60},   {"cest", 120},
    {"met", 60},   {"mest", 120},  {"eet", 120},   {"eest", 180}, {"msk", 180},  {"msd", 240},
    {"jst", 540},  {"kst", 540},   {"hkt", 480},   {"sgt", 480},  {"aest", 600}, {"aedt", 660},
    {"nzst", 720},
}};

// Military single letters as RFC 822 defines them (Z is UT, J is unused).
std::optional<int> military_zone(char c) {
    if (c == 'z') return 0;
    // The letters a to i are 1 to 9 hours behind UTC, k to m 10 to 12 behind, n to y 1 to 12
    // ahead. With j left out, k starts again at 10: "k" is -(0 + 10) * 3600 = -36000.
    if (c >= 'a' && c <= 'i') return -(c - 'a' + 1) * 3600;
    if (c >= 'k' && c <= 'm') return -(c - 'k' + 10) * 3600;
    if (c >= 'n' && c <= 'y') return (c - 'n' + 1) * 3600;
    return std::nullopt;
}

// A zone name, possibly followed by an offset ("gmt+0200", "etc/gmt", "utc-01:01").
std::optional<int> parse_zone(std::string_view t) {
    if (t.starts_with("etc/")) t.remove_prefix(4);
    size_t n = 0;
    while (n < t.size() && is_alpha(t[n])) ++n;
    const std::string_view name = t.substr(0, n), rest = t.substr(n);
    std::optional<int> base;
    if (name.size() == 1) base = military_zone(name[0]);
    // An array slot without an initializer would have an empty name and match text that starts
    // with no letters, so the array's size must equal its number of zones.
    for (const auto& z : kZones)
        if (z.name == name) base = z.minutes * 60;
    if (!base) return std::nullopt;
    if (rest.empty()) return base;
    auto off = parse_offset(rest);
    if (!off) return std::nullopt;
    return *base + *off;
}

constexpr std::array<std::string_view, 12> kMonths{"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays{"monday", "tuesday",  "wednesday", "thursday",
                                                    "friday", "saturday", "sunday"};

// "jan", "jan.", "january", "sept": at least three letters that begin the full name.
template <size_t N>
int match_name(std::string_view t, const std::array<std::string_view, N>& names) {
    if (t.ends_with('.')) t.remove_suffix(1);
    if (t.size() < 3) return -1;
    // Three letters already tell all twelve months and all seven weekdays apart, so the first hit
    // is the only one: "jun" cannot mean july, and "ju" was refused above.
    for (size_t i = 0; i < N; ++i)
        if (names[i].starts_with(t)) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::optional<int64_t> parse_rfc822_date(std::string_view text) {
    std::string s = text::to_lower_ascii(text::trim(text));
    // Commas and line breaks become spaces, so "Tue,05 Mar" splits like "Tue, 05 Mar".
    for (auto& c : s)
        if (c == ',' || c == '\t' || c == '\r' || c == '\n') c = ' ';
    std::vector<std::string_view> tokens;
    std::string_view rest = s;
    while (!rest.empty()) {
        const size_t b = rest.find_first_not_of(' ');
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        const size_t e = std::min(rest.find(' '), rest.size());
        tokens.push_back(rest.substr(0, e));
        rest.remove_prefix(e);
    }
    if (tokens.empty()) return std::nullopt;

    int day = -1, month = -1, year = -1, h = 0, mi = 0, sec = 0;
    bool have_time = false;
    std::optional<int> zone;
    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string_view t = tokens[i];
        if (t.size() > 2 && t.front() == '(' && t.back() == ')') continue;  // "(PST)" comment
        if (all_digits(t)) {
            // Length and order decide what a number is: three or four digits are the year, the
            // first short one is the day, the next short one the year. "05 Mar 24" and "2024 Mar
            // 05" give the same date.
            if (t.size() >= 3 && t.size() <= 4 && year < 0) {
                year = to_int(t);
                // "124", a count of years since 1900, becomes 2024.
                if (t.size() == 3) year += 1900;
            } else if (t.size() <= 2 && day < 0) {
                day = to_int(t);
            } else if (t.size() <= 2 && year < 0) {
                const int y = to_int(t);
                // 49 is read as 2049 and 50 as 1950.
                year = y < 50 ? 2000 + y : 1900 + y;
            } else {
                return std::nullopt;
            }
        } else if (text::is_digit(t[0]) && t.find(':') != std::string_view::npos) {
            if (have_time) return std::nullopt;
            std::array<int, 3> parts{0, 0, 0};
            size_t count = 0;
            while (true) {
                const size_t colon = std::min(t.find(':'), t.size());
                const std::string_view p = t.substr(0, colon);
                // A fourth part, or an empty one as left by a trailing colon, ends the parse:
                // "10:30:" fails here.
                if (count == 3 || p.empty() || p.size() > 2 || !all_digits(p)) return std::nullopt;
                parts[count++] = to_int(p);
                if (colon == t.size()) break;
                t.remove_prefix(colon + 1);
            }
            if (count < 2) return std::nullopt;
            h = parts[0], mi = parts[1], sec = parts[2];
            have_time = true;
        } else if (t[0] == '+' || t[0] == '-') {
            // A second zone makes the date ambiguous and is refused; one in parentheses, as in
            // "+0100 (CET)", was skipped above.
            if (zone) return std::nullopt;
            zone = parse_offset(t);
            if (!zone) return std::nullopt;
        } else if (int m = match_name(t, kMonths); m >= 0 && month < 0) {
            month = m + 1;
        } else if (i == 0 &&
                   (match_name(t, kWeekdays) >= 0 || std::none_of(t.begin(), t.end(), [](char c) {
                        return text::is_digit(c) || c == ':' || c == '+' || c == '-';
                    }))) {
            // A leading weekday says nothing the date does not: in another language, wrong
            // or abbreviated oddly ("Mi", "sáb."), it is skipped all the same.
            continue;
        } else if (auto z = parse_zone(t); z && !zone) {
            zone = z;
        } else if (have_time && !zone && t.size() <= 5 &&
                   std::all_of(t.begin(), t.end(), is_alpha)) {
            zone = 0;  // an unknown zone name: keep the date, read it as UTC
        } else {
            return std::nullopt;
        }
    }
    // Time and zone are optional and default to midnight and UTC; day, month and year are not.
    if (day < 0 || month < 0 || year < 0) return std::nullopt;
    return make_instant(year, month, day, h, mi, sec, zone.value_or(0));
}

std::optional<int64_t> parse_iso8601_date(std::string_view text) {
    const std::string_view s = text::trim(text);
    size_t i = 0;
    // Moves the position only when all n digits are there; after a failure `i` is where it was.
    auto digits = [&](size_t n) -> std::optional<int> {
        if (i + n > s.size() || !all_digits(s.substr(i, n))) return std::nullopt;
        const int v = to_int(s.substr(i, n));
        i += n;
        return v;
    };
    auto at = [&](char c) { return i < s.size() && s[i] == c; };
    auto at_digit = [&] { return i < s.size() && text::is_digit(s[i]); };

    const auto year = digits(4);
    if (!year) return std::nullopt;
    // Defaults for what the text leaves out: "2024" is 1 January and "2024-03" is 1 March, both at
    // 00:00 UTC.
    int month = 1, day = 1, h = 0, mi = 0, sec = 0, offset = 0;
    bool extended = false;
    if (at('-')) {
        extended = true;
        ++i;
        const auto m = digits(2);
        if (!m) return std::nullopt;
        month = *m;
        if (at('-')) {
            ++i;
            const auto d = digits(2);
            if (!d) return std::nullopt;
            day = *d;
        }
    } else if (at_digit()) {
        const auto m = digits(2);
        const auto d = m ? digits(2) : std::nullopt;
        if (!d) return std::nullopt;
        month = *m;
        day = *d;
    }
    if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
        while (at(' ')) ++i;
        if (at('T') || at('t')) ++i;
        const auto hh = digits(2);
        if (!hh) return std::nullopt;
        h = *hh;
        if (at(':'))
            ++i;
        else if (extended && !at_digit())
            return std::nullopt;
        const auto mm = digits(2);
        if (!mm) return std::nullopt;
        mi = *mm;
        if (at(':') || at_digit()) {
            if (at(':')) ++i;
            const auto ss = digits(2);
            if (!ss) return std::nullopt;
            sec = *ss;
            if (at('.') || at(',')) {
                // The fraction must have a digit and is then dropped: "10:30:05.99" keeps second
                // 5.
                ++i;
                if (!at_digit()) return std::nullopt;
                while (at_digit()) ++i;
            }
        }
        while (at(' ')) ++i;
        if (at('Z') || at('z')) {
            ++i;
        } else if (at('+') || at('-')) {
            const auto off = parse_offset(s.substr(i));
            if (!off) return std::nullopt;
            offset = *off;
            i = s.size();
        } else if (i < s.size()) {
            const auto z = parse_zone(text::to_lower_ascii(s.substr(i)));
            if (!z) return std::nullopt;
            offset = *z;
            i = s.size();
        }
    }
    if (i != s.size()) return std::nullopt;
    return make_instant(*year, month, day, h, mi, sec, offset);
}

std::optional<int64_t> parse_feed_date(std::string_view text) {
    const std::string_view s = text::trim(text);
    if (s.empty()) return std::nullopt;
    // A fifth digit can only belong to the compact form yyyymmdd, which needs eight characters. A
    // failure is not final: "2024 Mar 05" passes this test, fails as ISO 8601 and is then read by
    // parse_rfc822_date.
    if (s.size() >= 4 && all_digits(s.substr(0, 4)) &&
        (s.size() == 4 || !text::is_digit(s[4]) || s.size() >= 8)) {
        if (auto t = parse_iso8601_date(s)) return t;
    }
    return parse_rfc822_date(s);
}

std::string format_utc_minutes(int64_t unix_seconds) {
    using namespace std::chrono;
    const sys_seconds tp{seconds{unix_seconds}};
    // floor rounds towards the past, which dates before 1970 need: -60 becomes day -1 plus 86340
    // seconds, hence "1969-12-31 23:59".
    const auto d = floor<days>(tp);
    const year_month_day ymd{d};
    const hh_mm_ss hms{tp - d};
    char buf[32];
    // Seconds are dropped, not rounded. With the four-digit years that make_instant allows, the
    // text has a fixed width and sorts in order of time.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return buf;
}

}  // namespace tidemoor::fetch
