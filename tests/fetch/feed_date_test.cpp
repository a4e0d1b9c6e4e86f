// Date forms met in real feeds, and forms that must not become a date.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fetch/feed_date.hpp"

namespace tidemoor::fetch {
namespace {

// Both members point at string literals, so a case owns nothing and is cheap to copy into the
// parameter list.
struct DateCase {
    const char* input;
    const char* expected;  // UTC "%Y-%m-%d %H:%M:%S", or nullptr for "no date"
};

// The function under test stops at minutes, so the seconds are added here; otherwise a parser that
// lost them would still pass.
std::string format_seconds(int64_t t) {
    // The remainder takes the sign of t in C++, so it is shifted into 0..59: for t = -1, -1 % 60
    // is -1, then 59, which agrees with the 23:59 that format_utc_minutes gives for the same
    // instant.
    const int64_t s = ((t % 60) + 60) % 60;
    // A colon, two digits and the terminator need four bytes; the range kept above means that two
    // digits are enough.
    char buf[8];
    std::snprintf(buf, sizeof buf, ":%02lld", static_cast<long long>(s));
    return format_utc_minutes(t) + buf;
}

// Empty because the fixture only carries the parameter type; each DateCase runs as a test of its
// own.
class FeedDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(FeedDateTest, ParsesToUtc) {
    const DateCase& c = GetParam();
    const std::optional<int64_t> t = parse_feed_date(c.input);
    if (!c.expected) {
        // The streamed part is evaluated only when the expectation fails, that is when t holds a
        // value, so *t is not reached on an empty optional.
        EXPECT_FALSE(t.has_value()) << c.input << " gave " << format_seconds(*t);
        return;
    }
    // Fatal, since the next line dereferences t.
    ASSERT_TRUE(t.has_value()) << c.input;
    EXPECT_EQ(format_seconds(*t), c.expected) << c.input;
}

// An offset is subtracted to reach UTC: 14:07:59 -0500 becomes 19:07:59, and 22:40 -01:01 becomes
// 23:41. Zone names follow the same rule: "pst" adds eight hours, "CEST" takes two away. Two-digit
// years split by century, 04 to 2004 and 99 to 1999. Parts left out become the first month, first
// day or midnight, and fractions of a second are dropped. The shift may cross a day: 28 Feb 2004
// 18:14:55 -08:00 lands on 29 Feb, which exists that year, while 2003-02-30 is refused.
INSTANTIATE_TEST_SUITE_P(
    RealWorldForms, FeedDateTest,
    ::testing::Values(
        // RFC 822 / 2822 and their usual liberties
        DateCase{"Tue, 05 Mar 2024 14:07:59 +0000", "2024-03-05 14:07:59"},
        DateCase{"Tue, 05 Mar 2024 14:07:59 GMT", "2024-03-05 14:07:59"},
        DateCase{"05 Mar 2024 14:07:59 -0500", "2024-03-05 19:07:59"},
        DateCase{"Tue, 5 Mar 2024 14:07 +0100", "2024-03-05 13:07:00"},
        DateCase{"tue, 05 mar 2024 14:07:59 pst", "2024-03-05 22:07:59"},
        DateCase{"Sat, 07 Sep 2002 00:00:01 EDT", "2002-09-07 04:00:01"},
        DateCase{"Thu, 01 Jan 04 19:48:21 GMT", "2004-01-01 19:48:21"},
        DateCase{"Thu, 01 Jan 99 19:48:21 GMT", "1999-01-01 19:48:21"},
        DateCase{"Wed, 19 Feb 2012 22:40:00 -01:01", "2012-02-19 23:41:00"},
        DateCase{"Wed, 19 Feb 2012 22:40:00 GMT-01:01", "2012-02-19 23:41:00"},
        DateCase{"Mon, 26 January 2004 16:31:00 ET", "2004-01-26 21:31:00"},
        DateCase{"Fri,24 Nov 2023 18:28:36 -0000", "2023-11-24 18:28:36"},
        DateCase{"Mon, 13 Feb, 2012 06:28:00 UTC", "2012-02-13 06:28:00"},
        DateCase{"Thu, 01 Jan 2004", "2004-01-01 00:00:00"},
        DateCase{"Sun, 06 Nov 1994 08:49:37 Z", "1994-11-06 08:49:37"},
        DateCase{"Sun, 06 Nov 1994 08:49:37 A", "1994-11-06 09:49:37"},  // military: UT-1
        DateCase{"Thu, 30 Apr 2015 08:57:00 CEST", "2015-04-30 06:57:00"},
        DateCase{"Wed, 19 Aug 2009 18:28:00 Etc/GMT", "2009-08-19 18:28:00"},
        DateCase{"Sun Jan  4 16:29:06 2004", "2004-01-04 16:29:06"},  // asctime
        DateCase{"Thu Aug 30 2012 17:26:16 +0200", "2012-08-30 15:26:16"},
        DateCase{"Tue, 05 Sept 2023 10:00:00 XYZ", "2023-09-05 10:00:00"},  // unknown zone: UTC
        // The weekday decides nothing: another language, a wrong one, an odd abbreviation.
        DateCase{"Mi, 05 Jun 2024 10:00:00 +0200", "2024-06-05 08:00:00"},
        DateCase{"s\xC3\xA1"
                 "b., 08 jun 2024 10:00:00 GMT",
                 "2024-06-08 10:00:00"},
        DateCase{"Dienstag, 05 Mar 2024 14:07:59 +0000", "2024-03-05 14:07:59"},
        DateCase{"Wed, 05 Mar 2024 14:07:59 +0000", "2024-03-05 14:07:59"},  // a Tuesday
        DateCase{"31 Dec 9999 23:59 +1200", "9999-12-31 11:59:00"},
        // ISO 8601 / RFC 3339 / W3C-DTF
        DateCase{"2024-03-05T14:07:59Z", "2024-03-05 14:07:59"},
        DateCase{"2007-04-23T23:25:47.538+10:00", "2007-04-23 13:25:47"},
        DateCase{"2003-12-31T10:14:55-08:00", "2003-12-31 18:14:55"},
        DateCase{"2004-02-28T18:14:55-08:00", "2004-02-29 02:14:55"},
        DateCase{"2004-07-08 23:56:58 -00:20", "2004-07-09 00:16:58"},
        DateCase{"2004-07-08 23:56:58", "2004-07-08 23:56:58"},
        DateCase{"2024-03-05", "2024-03-05 00:00:00"}, DateCase{"2003-12", "2003-12-01 00:00:00"},
        DateCase{"2003", "2003-01-01 00:00:00"},
        DateCase{"2024-03-05t14:07z", "2024-03-05 14:07:00"},
        DateCase{"20240305T140759Z", "2024-03-05 14:07:59"},
        DateCase{"  2024-03-05T14:07:59+0530 ", "2024-03-05 08:37:59"},
        // Rejected: absent, never "now"
        DateCase{"", nullptr}, DateCase{"   ", nullptr}, DateCase{"yesterday", nullptr},
        DateCase{"Sun, 99 Jun 2009 12:00:00 GMT", nullptr},
        DateCase{"Sun, 16 Dec 2012 1:2:3:4 GMT", nullptr},
        DateCase{"Sun, 16 zzz 2012 11:47:32 GMT", nullptr},
        DateCase{"Sun, 16 Dec 2012 11:47:32 +zz:00", nullptr},
        DateCase{"Sun, 31 Dec 9999 23:59:59 -9999", nullptr},
        // Years past 9999 (or before 1) once the zone is applied.
        DateCase{"31 Dec 9999 23:59 -1200", nullptr},
        DateCase{"9999-12-31T23:59:00-00:01", nullptr},
        DateCase{"0001-01-01T00:30:00+01:00", nullptr}, DateCase{"2003-12-31T25:14:55Z", nullptr},
        DateCase{"2003-12-31T10:61:55Z", nullptr}, DateCase{"2003-02-30", nullptr},
        DateCase{"2013-01-27-01", nullptr}, DateCase{"2013-01-28T11:30:00-06:00Textra", nullptr},
        DateCase{"9999-12-31T23:59:59-99:99", nullptr}, DateCase{"22013", nullptr}));

TEST(FeedDateFormat, MinutesInUtc) {
    EXPECT_EQ(format_utc_minutes(0), "1970-01-01 00:00");
    // This instant is 14:07:59, so the seconds are cut and not rounded up to 14:08.
    EXPECT_EQ(format_utc_minutes(1709647679), "2024-03-05 14:07");
    // One second before the epoch belongs to the minute before it; a division that truncates
    // toward zero would print 1970-01-01 00:00.
    EXPECT_EQ(format_utc_minutes(-1), "1969-12-31 23:59");
    // A year written with four digits stays as it is, unlike the two-digit "04" above. One hour
    // off 00:00:01 gives 23:00:01 on the last day of year 99, and the year is still printed with
    // four digits.
    EXPECT_EQ(format_utc_minutes(*parse_feed_date("Thu, 01 Jan 0100 00:00:01 +0100")),
              "0099-12-31 23:00");
}

}  // namespace
}  // namespace tidemoor::fetch
