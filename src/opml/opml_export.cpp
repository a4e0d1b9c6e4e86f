/*
 * Builds the text of an OPML file in memory and leaves saving it to the caller. build_opml walks
 * the categories in their order, gathers the feeds of each from the full list, and passes titles,
 * names, addresses and descriptions through xml_escape. The creation date in the head comes from
 * rfc822_date and the time handed in, so equal input gives equal text.
 */
#include <cstdio>

#include "opml/opml.hpp"
#include "text/text.hpp"

namespace tidemoor::opml {

std::string xml_escape(std::string_view raw) {
    // The repair comes first because the loop copies bytes from 0x80 up unchanged and looks for
    // U+FFFE and U+FFFF as whole three-byte sequences.
    const std::string s = text::repair_utf8(raw);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\n':
                // A raw line feed in an attribute would be read back as a space; the character
                // reference survives parsing.
                out += "&#10;";
                continue;
            case '\t':
                out += c;
                continue;
            default:
                break;
        }
        // Tab and line feed have already left through the switch. The test needs the unsigned
        // copy: where char is signed, bytes from 0x80 up are negative, and all non-ASCII text
        // would be dropped here.
        if (u < 0x20) continue;
        // U+FFFE and U+FFFF (EF BF BE / EF BF BF) are not XML characters.
        if (u == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
            // The mask clears the lowest bit, so the third bytes 0xBE and 0xBF both match. Two
            // steps here and the loop's own one pass all three bytes.
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

std::string rfc822_date(std::time_t t) {
    // The order of both tables is fixed by their indexes: tm_wday is 0 for Sunday and tm_mon is 0
    // for January.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // The fields are filled in UTC, which is what makes the constant +0000 true.
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

ExportText build_opml(const std::vector<repo::Category>& categories,
                      const std::vector<repo::Feed>& feeds, std::optional<int64_t> category,
                      std::time_t now) {
    std::string title = "Tidemoor \xE2\x80\x94 Feed Export";
    if (category)
        for (const auto& c : categories)
            if (c.id == *category) title = "Tidemoor \xE2\x80\x94 " + c.name;
    ExportText out;
    std::string& s = out.text;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n  <head>\n";
    s += "    <title>" + xml_escape(title) + "</title>\n";
    s += "    <dateCreated>" + rfc822_date(now) + "</dateCreated>\n  </head>\n  <body>\n";
    for (const auto& c : categories) {
        if (category && c.id != *category) continue;
        // These point into `feeds`, which stays unchanged during the call. Feeds keep their given
        // order, and one whose category is not in the list is neither written nor counted.
        std::vector<const repo::Feed*> mine;
        for (const auto& f : feeds)
            if (f.category_id == c.id) mine.push_back(&f);
        if (!category && mine.empty()) continue;
        s += "    <outline text=\"" + xml_escape(c.name) + "\">\n";
        for (const repo::Feed* f : mine) {
            s += "      <outline type=\"rss\" text=\"" + xml_escape(f->title) + "\" xmlUrl=\"" +
                 xml_escape(f->url) + "\" htmlUrl=\"" + xml_escape(f->site_url) +
                 "\" description=\"" + xml_escape(f->description) + "\"/>\n";
        }
        s += "    </outline>\n";
        out.count += static_cast<int64_t>(mine.size());
    }
    s += "  </body>\n</opml>\n";
    return out;
}

}  // namespace tidemoor::opml
