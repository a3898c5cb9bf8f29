#include <time.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/test_env.hpp"
#include "types/datetime.hpp"

namespace tallyvane {
namespace {

// Sets TZ for the object's lifetime and makes the C library see it.
class ScopedZone {
public:
    explicit ScopedZone(const char* tz) : env_("TZ", tz) { tzset(); }
    ~ScopedZone() { tzset(); }

private:
    test::ScopedEnv env_;
};

TEST(DateTimeParse, AcceptsLenientFormsAndKeepsTheOffset) {
    struct Case {
        const char* in;
        const char* written;  // written back with the offset of the text
    } cases[] = {
        {"2025-01-15T14:31:05Z", "2025-01-15T14:31:05Z"},
        {"2025-01-15t14:31:05z", "2025-01-15T14:31:05Z"},
        {"2025-01-15 14:31:05Z", "2025-01-15T14:31:05Z"},
        {"2025-01-15 T 14:31:05Z", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05UTC", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05 utc", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05uTc", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05+01:00", "2025-01-15T14:31:05+01:00"},
        {"2025-01-15T14:31:05+0100", "2025-01-15T14:31:05+01:00"},
        {"2025-01-15T14:31:05-05:30", "2025-01-15T14:31:05-05:30"},
        {"2025-01-15T14:31:05-00:00", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05+01 : 00", "2025-01-15T14:31:05+01:00"},
        {"2025-1-5T4:3:5Z", "2025-01-05T04:03:05Z"},
        {"2025 - 01 - 15 T 14 : 31 : 05 Z ", "2025-01-15T14:31:05Z"},
        {"2025-01-15T14:31:05 +01:00  ", "2025-01-15T14:31:05+01:00"},
        {"2025-01-15T14:31:05\tZ\n", "2025-01-15T14:31:05Z"},
        // Fractions: any number of digits, past the ninth ignored.
        {"2025-01-15T14:31:05.1Z", "2025-01-15T14:31:05.100Z"},
        {"2025-01-15T14:31:05.000123Z", "2025-01-15T14:31:05.000123Z"},
        {"2025-01-15T14:31:05.000000001Z", "2025-01-15T14:31:05.000000001Z"},
        {"2025-01-15T14:31:05.1234567899999Z", "2025-01-15T14:31:05.123456789Z"},
        {"2025-01-15T14:31:05.000000000Z", "2025-01-15T14:31:05Z"},
        {"2024-03-05 14:30:05.5Z", "2024-03-05T14:30:05.500Z"},
        {"2025-01-15T14:31:05.25-05:00", "2025-01-15T14:31:05.250-05:00"},
        // Calendar edges.
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2000-02-29T23:59:59Z", "2000-02-29T23:59:59Z"},
        {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59"},
        // A leap second is kept and written as second 60.
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500Z"},
        {"2017-01-01T00:59:60+01:00", "2017-01-01T00:59:60+01:00"},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.in);
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
        EXPECT_EQ(format_rfc3339(*r), c.written) << c.in;
    }
}

TEST(DateTimeParse, HoldsTheInstant) {
    struct Case {
        const char* in;
        int64_t unix_seconds;
        uint32_t nanos;
        int32_t offset;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"1970-01-01T01:00:00+01:00", 0, 0, 3600},
        {"1969-12-31T19:00:00-05:00", 0, 0, -18000},
        {"2025-02-03T00:00:00-05:00", 1738558800, 0, -18000},
        {"1969-12-31T23:59:59.5Z", -1, 500'000'000, 0},
        {"2016-12-31T23:59:60.25Z", 1483228799, 1'250'000'000, 0},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.in);
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
        EXPECT_EQ(*r, (DateTime{c.unix_seconds, c.nanos, c.offset})) << c.in;
    }
}

// Which fault gives which text:
//  - a date alone -> not enough for a unique date and time;
//  - the text stops where more is due (no offset, hours alone in the offset),
//    or holds only white space -> premature end;
//  - a character that cannot stand there (a separator other than "T", "t"
//    or a space between date and time, a third digit of a two-digit field,
//    "UT" without "C") -> invalid characters;
//  - anything but white space after a complete value -> trailing input;
//  - a field outside its range or a day the month lacks -> out of range.
// Texts read one after another whose dates differ in one byte only (each
// position of the date once), or not at all, each give their own day.
TEST(DateTimeParse, DatesReadInTurnKeepTheirOwnDay) {
    struct Case {
        const char* in;
        int year;
        unsigned month, day, hour;
    } cases[] = {
        {"2025-01-15T14:31:05Z", 2025, 1, 15, 14},  {"2025-01-15T03:31:05Z", 2025, 1, 15, 3},
        {"3025-01-15T14:31:05Z", 3025, 1, 15, 14},  {"2125-01-15T14:31:05Z", 2125, 1, 15, 14},
        {"2035-01-15T14:31:05Z", 2035, 1, 15, 14},  {"2026-01-15T14:31:05Z", 2026, 1, 15, 14},
        {"2025-11-15T14:31:05Z", 2025, 11, 15, 14}, {"2025-02-15T14:31:05Z", 2025, 2, 15, 14},
        {"2025-01-25T14:31:05Z", 2025, 1, 25, 14},  {"2025-01-16T14:31:05Z", 2025, 1, 16, 14},
        {"2025-01-15T14:31:05Z", 2025, 1, 15, 14},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.in);
        ASSERT_TRUE(r.ok()) << c.in;
        EXPECT_EQ(*r, make_utc(c.year, c.month, c.day, c.hour, 31, 5)) << c.in;
    }
    // A day the month does not have, after the same month's last day.
    ASSERT_TRUE(parse_rfc3339("2025-02-28T14:31:05Z").ok());
    auto bad = parse_rfc3339("2025-02-29T14:31:05Z");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "input is out of range");
}

TEST(DateTimeParse, RejectsWithTheFittingText) {
    const std::string kInvalid = "input contains invalid characters";
    const std::string kShort = "premature end of input";
    const std::string kTrailing = "trailing input";
    const std::string kRange = "input is out of range";
    const std::string kNotEnough = "input is not enough for unique date and time";
    struct Case {
        const char* in;
        const std::string& error;
    } cases[] = {
        {"", kShort},
        {" ", kShort},
        {" \t\n", kShort},
        {"2025", kShort},
        {"2025-01-15", kNotEnough},
        {"2025-1-5", kNotEnough},
        {"2025-01-15 ", kShort},
        {"2025-01-15T", kShort},
        {"2025-01-15T14:31", kShort},
        {"2025-01-15T14:31:05", kShort},
        {"2025-01-15T14:31:05   ", kShort},
        {"2025-01-15T14:31:05.", kShort},
        {"2025-01-15T14:31:05+01", kShort},
        {"2025-01-15T14:31:05+01:", kShort},
        {"2025-01-15T14:31:05+01:0", kShort},
        {"2025-01-15T14:31:05UT", kInvalid},
        {"2025-01-15T14:31:05U", kInvalid},
        {"2025-01-15T14:31:05 uT", kInvalid},
        {"2024-03-05T14:30:00", kShort},
        {" 2025-01-15T14:31:05Z", kInvalid},
        {"25-01-15T14:31:05Z", kInvalid},
        {"20250-01-15T14:31:05Z", kInvalid},
        {"2025/01/15T14:31:05Z", kInvalid},
        {"2025-011-15T14:31:05Z", kInvalid},
        {"2025-01-1514:31:05Z", kInvalid},
        {"2025-01-15X14:31:05Z", kInvalid},
        {"2025-01-15\t14:31:05Z", kInvalid},
        {"2025-01-15\n14:31:05Z", kInvalid},
        {"2025-01-15\r14:31:05Z", kInvalid},
        {"2025-01-15\v14:31:05Z", kInvalid},
        {"2025-01-15\f14:31:05Z", kInvalid},
        {"2025-001-15T14:31:05Z", kInvalid},
        {"2025-01-015T14:31:05Z", kInvalid},
        {"2025-01-321T14:31:05Z", kInvalid},
        {"2025-01-15T241:31:05Z", kInvalid},
        {"2025-01-15T14:311:05Z", kInvalid},
        {"2025-01-15T14:31:051Z", kInvalid},
        {"2025-01-15T14:31Z", kInvalid},
        {"2025-01-15T14.31.05Z", kInvalid},
        {"2025-01-15T14:31:05.Z", kInvalid},
        {"2025-01-15T14:31:05 .5Z", kInvalid},
        {"2025-01-15T14:31:05+1:00", kInvalid},
        {"2025-01-15T14:31:05+01Z", kInvalid},
        {"2025-01-15T14:31:05UTX", kInvalid},
        {"2025-01-15T14:31:05GMT", kInvalid},
        {"2025-01-15T14:31:05\xe2\x88\x92"
         "01:00",
         kInvalid},
        {"2025-01-15T14:31:05+01:00:00", kTrailing},
        {"2025-01-15T14:31:05ZZ", kTrailing},
        {"2025-01-15T14:31:05Z x", kTrailing},
        {"2025-01-15T14:31:05+0100 5", kTrailing},
        {"2025-13-15T14:31:05Z", kRange},
        {"2025-00-15T14:31:05Z", kRange},
        {"2025-01-00T14:31:05Z", kRange},
        {"2025-01-32T14:31:05Z", kRange},
        {"2025-02-30T14:31:05Z", kRange},
        {"2025-02-29T14:31:05Z", kRange},
        {"1900-02-29T14:31:05Z", kRange},
        {"2025-04-31T14:31:05Z", kRange},
        {"2025-01-15T24:00:00Z", kRange},
        {"2025-01-15T25:31:05Z", kRange},
        {"2025-01-15T14:60:05Z", kRange},
        {"2025-01-15T14:31:61Z", kRange},
        {"2025-01-15T14:31:05+24:00", kRange},
        {"2025-01-15T14:31:05+01:60", kRange},
        // A range fault seen while scanning comes before a later one...
        {"2025-13-15T14:31:05Zjunk", kRange},
        // ...but a day the month lacks is found only once the text is read.
        {"2025-02-30T14:31:05Zjunk", kTrailing},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.in);
        ASSERT_FALSE(r.ok()) << c.in;
        EXPECT_EQ(r.error(), c.error) << c.in;
    }
}

TEST(DateTimeWrite, FractionAndOffsetForms) {
    struct Case {
        DateTime t;
        const char* out;
    } cases[] = {
        {make_utc(2025, 1, 15, 14, 31, 5), "2025-01-15T14:31:05Z"},
        {make_utc(2025, 1, 15, 14, 31, 5, 250'000'000), "2025-01-15T14:31:05.250Z"},
        {make_utc(2025, 1, 15, 14, 31, 5, 1'000), "2025-01-15T14:31:05.000001Z"},
        {make_utc(2025, 1, 15, 14, 31, 5, 123'456'000), "2025-01-15T14:31:05.123456Z"},
        {make_utc(2025, 1, 15, 14, 31, 5, 123'456'789), "2025-01-15T14:31:05.123456789Z"},
        {make_utc(2025, 1, 15, 14, 31, 5, 10), "2025-01-15T14:31:05.000000010Z"},
        {make_utc(2016, 12, 31, 23, 59, 60), "2016-12-31T23:59:60Z"},
        {make_utc(2016, 12, 31, 23, 59, 60, 1'000'000), "2016-12-31T23:59:60.001Z"},
        {make_utc(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59Z"},
        {DateTime{0, 0, -18000}, "1969-12-31T19:00:00-05:00"},
        {DateTime{0, 0, 5 * 3600 + 45 * 60}, "1970-01-01T05:45:00+05:45"},
        {DateTime{0, 0, -(9 * 3600 + 30 * 60)}, "1969-12-31T14:30:00-09:30"},
        // An offset with seconds (old local mean times) is written in whole
        // minutes with the fields to match, so the text names the instant.
        {DateTime{0, 0, -(4 * 3600 + 56 * 60 + 2)}, "1969-12-31T19:04:00-04:56"},
        // Years beyond four digits and before year 0, between days of the
        // common form.
        {make_utc(10000, 1, 1, 0, 0, 0), "10000-01-01T00:00:00Z"},
        {make_utc(1969, 12, 31, 0, 0, 1), "1969-12-31T00:00:01Z"},
        {make_utc(-1, 12, 31, 23, 59, 59), "-0001-12-31T23:59:59Z"},
        {make_utc(-1, 12, 31, 23, 59, 59), "-0001-12-31T23:59:59Z"},
        {make_utc(1969, 12, 31, 0, 0, 2), "1969-12-31T00:00:02Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.t), c.out);

    std::string s = "x=";
    append_rfc3339(s, make_utc(2025, 1, 15, 0, 0, 0));
    EXPECT_EQ(s, "x=2025-01-15T00:00:00Z");
}

TEST(DateTimeConvert, ToUtcAndToLocalKeepTheInstant) {
    struct Case {
        const char* tz;
        const char* in;
        const char* utc;
        const char* local;
    } cases[] = {
        {"UTC", "2025-01-15T14:31:05+01:00", "2025-01-15T13:31:05Z", "2025-01-15T13:31:05Z"},
        {"XST-1", "2025-01-15 14:31:05Z", "2025-01-15T14:31:05Z", "2025-01-15T15:31:05+01:00"},
        {"XST-1", "2025-01-15T14:31:05.25Z", "2025-01-15T14:31:05.250Z", "2025-01-15T15:31:05.250+01:00"},
        {"UTC", "2025-02-03T00:00:00-05:00", "2025-02-03T05:00:00Z", "2025-02-03T05:00:00Z"},
        {"XST5XDT,M3.2.0,M11.1.0", "2025-01-15T14:31:05Z", "2025-01-15T14:31:05Z", "2025-01-15T09:31:05-05:00"},
        {"XST5XDT,M3.2.0,M11.1.0", "2025-07-15T14:31:05Z", "2025-07-15T14:31:05Z", "2025-07-15T10:31:05-04:00"},
        {"XST-5:30", "2025-01-15T14:31:05Z", "2025-01-15T14:31:05Z", "2025-01-15T20:01:05+05:30"},
        {"XST-1", "2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z", "2017-01-01T00:59:60+01:00"},
    };
    for (const auto& c : cases) {
        ScopedZone zone(c.tz);
        auto r = parse_rfc3339(c.in);
        ASSERT_TRUE(r.ok()) << c.in;
        const DateTime utc = to_utc(*r);
        const DateTime local = to_local(*r);
        EXPECT_EQ(format_rfc3339(utc), c.utc) << c.tz << " " << c.in;
        EXPECT_EQ(format_rfc3339(local), c.local) << c.tz << " " << c.in;
        EXPECT_EQ(utc.unix_seconds, r->unix_seconds);
        EXPECT_EQ(local.unix_seconds, r->unix_seconds);
        EXPECT_EQ(local.nanos, r->nanos);
    }
}

// Conversions in and around the quarter hour that holds a change of offset
// (transitions at 02:07:30 standard / 03:07:30 summer time, so inside a
// quarter hour), in an order that goes back and forth across it, and the same
// instant again after another zone was loaded.
TEST(DateTimeConvert, ToLocalAcrossAChangeOfOffsetAndAfterAnotherZoneIsLoaded) {
    struct Case {
        const char* in;
        const char* local;
    } cases[] = {
        {"2025-03-30T00:50:00Z", "2025-03-30T01:50:00+01:00"}, {"2025-03-30T01:07:29Z", "2025-03-30T02:07:29+01:00"},
        {"2025-03-30T01:07:30Z", "2025-03-30T03:07:30+02:00"}, {"2025-03-30T01:00:00Z", "2025-03-30T02:00:00+01:00"},
        {"2025-03-30T01:14:59Z", "2025-03-30T03:14:59+02:00"}, {"2025-03-30T01:20:00Z", "2025-03-30T03:20:00+02:00"},
        {"2025-03-30T00:59:59Z", "2025-03-30T01:59:59+01:00"}, {"2025-03-30T01:15:00Z", "2025-03-30T03:15:00+02:00"},
        {"2025-03-30T00:44:59Z", "2025-03-30T01:44:59+01:00"}, {"2025-10-26T01:07:29Z", "2025-10-26T03:07:29+02:00"},
        {"2025-10-26T00:59:59Z", "2025-10-26T02:59:59+02:00"}, {"2025-10-26T01:07:30Z", "2025-10-26T02:07:30+01:00"},
        {"2025-10-26T01:05:00Z", "2025-10-26T03:05:00+02:00"}, {"2025-10-26T01:15:00Z", "2025-10-26T02:15:00+01:00"},
    };
    {
        ScopedZone zone("XST-1XDT,M3.5.0/2:07:30,M10.5.0/3:07:30");
        for (const auto& c : cases) {
            auto r = parse_rfc3339(c.in);
            ASSERT_TRUE(r.ok()) << c.in;
            EXPECT_EQ(format_rfc3339(to_local(*r)), c.local) << c.in;
        }
    }
    auto t = parse_rfc3339("2025-01-15T14:31:05Z");
    ASSERT_TRUE(t.ok());
    const struct {
        const char* tz;
        const char* local;
    } zones[] = {
        {"XST-1", "2025-01-15T15:31:05+01:00"},
        {"XST-2", "2025-01-15T16:31:05+02:00"},
        {"YST-2", "2025-01-15T16:31:05+02:00"},
        {"UTC", "2025-01-15T14:31:05Z"},
        {"XST5XDT,M3.2.0,M11.1.0", "2025-01-15T09:31:05-05:00"},
    };
    for (const auto& z : zones) {
        ScopedZone zone(z.tz);
        EXPECT_EQ(format_rfc3339(to_local(*t)), z.local) << z.tz;
        EXPECT_EQ(format_rfc3339(to_local(*t)), z.local) << z.tz;
    }
}

// Two zones that share their names and standard offset but start summer time
// on other days: the last Sunday of March, the second Sunday of April.
const char* const kMarch = "XST-1XDT,M3.5.0,M10.5.0/3";
const char* const kApril = "XST-1XDT,M4.2.0,M10.5.0/3";

// Zones that share their names and standard offset but start summer time on
// other days (last Sunday of March, second Sunday of April): an instant
// between the two starts has another offset in each, also when TZ was
// changed and a conversion made before tzset() was called.
TEST(DateTimeConvert, ToLocalTellsApartZonesThatShareTheirNames) {
    auto t = parse_rfc3339("2025-04-02T12:00:00Z");
    ASSERT_TRUE(t.ok());
    const struct {
        const char* tz;
        const char* local;
    } zones[] = {
        {kMarch, "2025-04-02T14:00:00+02:00"},
        {kApril, "2025-04-02T13:00:00+01:00"},
        {kMarch, "2025-04-02T14:00:00+02:00"},
    };
    for (const auto& z : zones) {
        ScopedZone zone(z.tz);
        EXPECT_EQ(format_rfc3339(to_local(*t)), z.local) << z.tz;
        EXPECT_EQ(format_rfc3339(to_local(*t)), z.local) << z.tz;
    }
    {
        ScopedZone zone(kMarch);
        EXPECT_EQ(format_rfc3339(to_local(*t)), "2025-04-02T14:00:00+02:00");
        test::ScopedEnv later("TZ", kApril);
        (void)to_local(*t);
        tzset();
        EXPECT_EQ(format_rfc3339(to_local(*t)), "2025-04-02T13:00:00+01:00");
    }
}

// While a LocalZoneHold is alive, the conversions after the first trust the
// TZ value the first one saw; a hold must never carry that trust past its
// end, nor let its first conversion answer from a zone kept before it. TZ is
// changed here without tzset() between zones that share their names, so only
// the TZ lookup tells them apart.
TEST(DateTimeConvert, ZoneHoldSeesTheTzOfItsOwnStart) {
    auto t = parse_rfc3339("2025-04-02T12:00:00Z");
    ASSERT_TRUE(t.ok());
    const char* const kMarchLocal = "2025-04-02T14:00:00+02:00";
    const char* const kAprilLocal = "2025-04-02T13:00:00+01:00";
    enum class Hold { keep, open, close };
    const struct Step {
        const char* tz;  // set before the step (tzset() not called); nullptr: left as it is
        Hold hold;       // opened or closed before the conversion
        const char* local;
    } steps[] = {
        {kMarch, Hold::keep, kMarchLocal},   // fills the kept zone outside any hold
        {kApril, Hold::open, kAprilLocal},   // a hold's first conversion looks TZ up
        {nullptr, Hold::keep, kAprilLocal},  // and the next trusts it
        {kMarch, Hold::close, kMarchLocal},  // after the hold, TZ is looked up again
        {kApril, Hold::keep, kAprilLocal},   // and on every conversion outside one
        {kMarch, Hold::open, kMarchLocal},   {nullptr, Hold::open, kMarchLocal},  // a nested hold
        {nullptr, Hold::close, kMarchLocal}, {kApril, Hold::close, kAprilLocal},  // the outer one ended as well
        {kMarch, Hold::open, kMarchLocal},   {nullptr, Hold::close, kMarchLocal},
        {kApril, Hold::open, kAprilLocal},  // a new hold does not inherit the last one's lookup
    };
    ScopedZone restore(kMarch);
    std::vector<std::unique_ptr<LocalZoneHold>> holds;
    int n = 0;
    for (const auto& step : steps) {
        ++n;
        if (step.tz != nullptr) setenv("TZ", step.tz, 1);
        if (step.hold == Hold::open) holds.push_back(std::make_unique<LocalZoneHold>());
        if (step.hold == Hold::close) holds.pop_back();
        EXPECT_EQ(format_rfc3339(to_local(*t)), step.local) << "step " << n;
    }
}

TEST(DateTimeRoundTrip, WrittenTextReadsBackTheSameValue) {
    const DateTime values[] = {
        make_utc(2025, 1, 15, 14, 31, 5),
        make_utc(2025, 1, 15, 14, 31, 5, 1),
        make_utc(2025, 1, 15, 14, 31, 5, 999'999'999),
        make_utc(2016, 12, 31, 23, 59, 60, 123'000'000),
        make_utc(1, 1, 1, 0, 0, 0),
        make_utc(9999, 12, 31, 23, 59, 59, 999'000'000),
        DateTime{1738558800, 500, -18000},
        DateTime{-86400 * 365, 0, 23 * 3600 + 59 * 60},
        DateTime{1483228799, 1'000'000'000, 3600},
    };
    for (const auto& v : values) {
        const std::string s = format_rfc3339(v);
        auto r = parse_rfc3339(s);
        ASSERT_TRUE(r.ok()) << s << ": " << r.error();
        EXPECT_EQ(*r, v) << s;
    }
}

}  // namespace
}  // namespace tallyvane
