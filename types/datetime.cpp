// RFC 3339 reading and writing, and the UTC / local-zone views of an instant.
//
// The reader is a single forward scan. Which error a faulty text gets:
//  - a date alone, the text ending right after the day: "input is not
//    enough for unique date and time";
//  - the text ends where a field, separator or the offset is still due (a
//    time without offset, "+01" without minutes), or holds nothing but white
//    space: "premature end of input";
//  - a character that cannot stand where it is (a letter in a number, a
//    missing separator or one other than "T", "t" or a space between date
//    and time, a third digit of the month, day, hour, minute or second, "UT"
//    without its "C"): "input contains invalid characters";
//  - a complete value followed by anything but white space: "trailing input";
//  - a field read in full whose value lies outside its range (month 13,
//    hour 24, minute 60, second 61, offset hours 24) or a day that the month
//    does not have (February 30, February 29 of a common year):
//    "input is out of range".
// Every field of the grammar is required and fixes one part of the result,
// so the reader never meets contradicting parts: the text "no possible date
// and time matching input" belongs to the error set but this grammar does
// not produce it.
#include "types/datetime.hpp"

#include <time.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "types/ascii_text.hpp"

namespace tallyvane {
namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTrailing = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kNotEnough = "input is not enough for unique date and time";

constexpr uint32_t kNanosPerSecond = 1'000'000'000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
using text::lower;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day;
};

Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Writes v with exactly width decimal digits (leading zeros) at o.
char* put_digits(char* o, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        o[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return o + width;
}

// Two digits (v < 100), from a table of the pairs "00" to "99".
constexpr auto kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();
char* put2(char* o, unsigned v) {
    std::memcpy(o, &kDigitPairs[2 * v], 2);
    return o + 2;
}

// Division rounding towards minus infinity.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }
    void skip_spaces() {
        while (!at_end() && is_space(peek())) ++pos_;
    }
    // The error for a token that is due here but absent.
    const char* missing() const { return at_end() ? kTooShort : kInvalid; }

    // Between min_digits and max_digits decimal digits.
    const char* number(int min_digits, int max_digits, unsigned& out) {
        out = 0;
        int n = 0;
        while (n < max_digits && !at_end() && is_digit(peek())) {
            out = out * 10 + static_cast<unsigned>(peek() - '0');
            ++pos_;
            ++n;
        }
        if (n < min_digits) return missing();
        return nullptr;
    }

    // A field of one or two digits (month, day, hour, minute, second): a
    // third digit cannot stand after it.
    const char* field(unsigned& out) {
        if (const char* e = number(1, 2, out)) return e;
        if (!at_end() && is_digit(peek())) return kInvalid;
        return nullptr;
    }

    // A separator character, white space tolerated on both sides.
    const char* separator(char c) {
        skip_spaces();
        if (at_end() || peek() != c) return missing();
        ++pos_;
        skip_spaces();
        return nullptr;
    }

    // An exact character, no white space around it.
    bool accept(char c) {
        if (!at_end() && peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool accept_lower(char c) {
        if (!at_end() && lower(peek()) == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Looks past white space for c; consumes both only when c is there.
    bool accept_after_spaces(char c) {
        size_t p = pos_;
        while (p < s_.size() && is_space(s_[p])) ++p;
        if (p < s_.size() && s_[p] == c) {
            pos_ = p + 1;
            return true;
        }
        return false;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

#define TV_TRY(expr)                                        \
    do {                                                    \
        if (const char* e_ = (expr)) return make_error(e_); \
    } while (0)

}  // namespace

namespace {

// The common strict form "YYYY-MM-DDTHH:MM:SS[.fff...](Z|+HH:MM|-HH:MM)",
// read by fixed positions. Returns false for anything else (or any value out
// of range), which the general scanner then reads or rejects with its text.
bool parse_strict(std::string_view text, DateTime& out) {
    const size_t n = text.size();
    if (n < 20) return false;
    const char* s = text.data();
    auto d2 = [s](size_t i, unsigned& v) {
        const unsigned a = static_cast<unsigned char>(s[i]) - '0';
        const unsigned b = static_cast<unsigned char>(s[i + 1]) - '0';
        v = a * 10 + b;
        return a < 10 && b < 10;
    };
    // Per thread, the date of the last text read here and its day number:
    // the date-times of a row, and of the rows read one after another, mostly
    // fall on one day.
    struct LastDate {
        uint64_t head = 0;  // bytes 0-7 of "YYYY-MM-DD"
        uint16_t tail = 0;  // bytes 8-9
        bool set = false;
        int64_t days = 0;
    };
    thread_local LastDate last;
    uint64_t head;
    uint16_t tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + 8, 2);
    int64_t days;
    if (last.set && head == last.head && tail == last.tail) {
        days = last.days;
    } else {
        unsigned y1, y2, month, day;
        if (!d2(0, y1) || !d2(2, y2) || s[4] != '-' || !d2(5, month) || s[7] != '-' || !d2(8, day)) return false;
        const unsigned year = y1 * 100 + y2;
        if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
        days = days_from_civil(year, month, day);
        last = LastDate{head, tail, true, days};
    }
    unsigned hour, minute, second;
    if (s[10] != 'T' || !d2(11, hour) || s[13] != ':' || !d2(14, minute) || s[16] != ':' || !d2(17, second))
        return false;
    if (hour > 23 || minute > 59 || second > 60) return false;
    size_t i = 19;
    uint32_t nanos = 0;
    if (s[i] == '.') {
        ++i;
        const size_t first = i;
        uint32_t scale = 100'000'000;
        while (i < n && is_digit(s[i])) {
            nanos += static_cast<uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == first) return false;
    }
    if (i >= n) return false;
    int32_t offset = 0;
    if (s[i] == 'Z') {
        if (i + 1 != n) return false;
    } else if (s[i] == '+' || s[i] == '-') {
        unsigned oh, om;
        if (i + 6 != n || !d2(i + 1, oh) || s[i + 3] != ':' || !d2(i + 4, om) || oh > 23 || om > 59) return false;
        offset = static_cast<int32_t>(oh * 3600 + om * 60);
        if (s[i] == '-') offset = -offset;
    } else {
        return false;
    }
    if (second == 60) {
        second = 59;
        nanos += kNanosPerSecond;
    }
    const int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
    out = DateTime{local - offset, nanos, offset};
    return true;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    if (DateTime t; parse_strict(text, t)) return t;
    Scanner sc(text);
    unsigned year, month, day, hour, minute, second;
    uint32_t nanos = 0;
    int32_t offset = 0;

    // A text of white space alone holds nothing of a date-time.
    if (text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) return make_error(kTooShort);
    TV_TRY(sc.number(4, 4, year));
    TV_TRY(sc.separator('-'));
    TV_TRY(sc.field(month));
    if (month < 1 || month > 12) return make_error(kOutOfRange);
    TV_TRY(sc.separator('-'));
    TV_TRY(sc.field(day));
    if (day < 1 || day > 31) return make_error(kOutOfRange);

    // Date and time are parted by "T", "t" or a space (white space may
    // stand around the letter, and after the space).
    if (sc.at_end()) return make_error(kNotEnough);
    if (sc.accept_lower('t')) {
        sc.skip_spaces();
    } else if (sc.peek() == ' ') {
        sc.skip_spaces();
        if (sc.accept_lower('t')) sc.skip_spaces();
    } else {
        return make_error(kInvalid);
    }

    TV_TRY(sc.field(hour));
    if (hour > 23) return make_error(kOutOfRange);
    TV_TRY(sc.separator(':'));
    TV_TRY(sc.field(minute));
    if (minute > 59) return make_error(kOutOfRange);
    TV_TRY(sc.separator(':'));
    TV_TRY(sc.field(second));
    if (second > 60) return make_error(kOutOfRange);

    if (sc.accept('.')) {
        if (sc.at_end() || !is_digit(sc.peek())) return make_error(sc.missing());
        uint32_t scale = 100'000'000;
        while (!sc.at_end() && is_digit(sc.peek())) {
            nanos += static_cast<uint32_t>(sc.peek() - '0') * scale;
            scale /= 10;  // zero after the ninth digit: later digits add nothing
            sc.accept(sc.peek());
        }
    }

    sc.skip_spaces();
    if (sc.at_end()) return make_error(kTooShort);
    if (sc.accept_lower('z')) {
        offset = 0;
    } else if (sc.accept_lower('u')) {
        // "UTC" stands whole or not at all.
        if (!sc.accept_lower('t') || !sc.accept_lower('c')) return make_error(kInvalid);
        offset = 0;
    } else if (sc.peek() == '+' || sc.peek() == '-') {
        const bool negative = sc.peek() == '-';
        sc.accept(sc.peek());
        unsigned oh, om;
        TV_TRY(sc.number(2, 2, oh));
        if (sc.accept_after_spaces(':')) sc.skip_spaces();
        TV_TRY(sc.number(2, 2, om));
        if (oh > 23 || om > 59) return make_error(kOutOfRange);
        offset = static_cast<int32_t>(oh * 3600 + om * 60);
        if (negative) offset = -offset;
    } else {
        return make_error(kInvalid);
    }
    sc.skip_spaces();
    if (!sc.at_end()) return make_error(kTrailing);

    if (day > days_in_month(year, month)) return make_error(kOutOfRange);

    // A leap second shares the second before it and carries the extra
    // second in its sub-second part.
    if (second == 60) {
        second = 59;
        nanos += kNanosPerSecond;
    }
    const int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return DateTime{local - offset, nanos, offset};
}

DateTime to_utc(const DateTime& t) { return DateTime{t.unix_seconds, t.nanos, 0}; }

namespace {

// The local zone's offset at one instant (0 where the C library has none).
int32_t zone_offset_at(int64_t unix_seconds) {
    const time_t secs = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    return localtime_r(&secs, &tm) != nullptr ? static_cast<int32_t>(tm.tm_gmtoff) : 0;
}

// Per thread, the local zone's offset over one aligned window of UTC seconds
// in which it does not change: rows of a feed carry instants close to each
// other, so most conversions are answered here without the C library (which
// takes a lock and works out the whole calendar date each time). A window is
// kept only when the offsets at its first and its last second agree; no zone
// leaves an offset and comes back to it within a quarter of an hour (the
// closest such pair of transitions in the time zone data lies days apart).
// A window is filled just after tzset(), and remembers the TZ value it was
// filled under and the zone state that tzset() left in the C library's
// globals: with TZ set, tzset() loads another zone only when the value of TZ
// changed, and the globals alone do not tell two zones apart that share
// their names and standard offset but change to summer time on other days.
constexpr int64_t kZoneWindowSeconds = 900;
// Far beyond any calendar year the program reads; outside this the
// conversion is not kept.
constexpr int64_t kZoneWindowLimit = int64_t{1} << 56;

struct ZoneWindow {
    int64_t first = 1;  // first > last: nothing kept
    int64_t last = 0;
    int32_t offset = 0;
    const char* std_name = nullptr;
    const char* dst_name = nullptr;
    long std_offset = 0;
    int has_dst = 0;
    const char* tz = nullptr;  // getenv("TZ") when filled (a changed value is a new string)

    bool same_zone(bool tz_seen) const {
        return std_name == tzname[0] && dst_name == tzname[1] && std_offset == timezone && has_dst == daylight &&
               (tz_seen || tz == getenv("TZ"));
    }
};

// The LocalZoneHold state of the thread: how many are alive, and whether TZ
// was looked up since the outermost began.
struct ZoneHold {
    unsigned depth = 0;
    bool tz_seen = false;
};
thread_local ZoneHold zone_hold;

}  // namespace

LocalZoneHold::LocalZoneHold() { ++zone_hold.depth; }

LocalZoneHold::~LocalZoneHold() {
    if (--zone_hold.depth == 0) zone_hold.tz_seen = false;
}

DateTime to_local(const DateTime& t) {
    thread_local ZoneWindow window;
    const int64_t s = t.unix_seconds;
    ZoneHold& hold = zone_hold;
    if (s >= window.first && s <= window.last && window.same_zone(hold.tz_seen)) [[likely]] {
        hold.tz_seen = hold.depth != 0;
        return DateTime{s, t.nanos, window.offset};
    }
    // The zone of the present TZ: localtime_r alone does not look at TZ again
    // after the first conversion, and calling tzset on every conversion would
    // cost a file status check each time when TZ is unset, so it is called
    // only here, where the window is missed.
    tzset();
    if (s <= -kZoneWindowLimit || s >= kZoneWindowLimit) return DateTime{s, t.nanos, zone_offset_at(s)};
    const char* const tz = getenv("TZ");
    const int64_t first = floor_div(s, kZoneWindowSeconds) * kZoneWindowSeconds;
    const int64_t last = first + kZoneWindowSeconds - 1;
    const int32_t at_first = zone_offset_at(first);
    if (zone_offset_at(last) != at_first) return DateTime{s, t.nanos, zone_offset_at(s)};
    window = ZoneWindow{first, last, at_first, tzname[0], tzname[1], timezone, daylight, tz};
    hold.tz_seen = hold.depth != 0;
    return DateTime{s, t.nanos, at_first};
}

void append_rfc3339(std::string& out, const DateTime& t) {
    char buf[kRfc3339MaxChars];
    out.append(buf, static_cast<size_t>(write_rfc3339(buf, t) - buf));
}

namespace {

// "YYYY-MM-DD" (or a longer or negative year) of a day counted from
// 1970-01-01, written at o; returns its end.
char* write_date(char* o, int64_t days) {
    const Civil c = civil_from_days(days);
    if (c.year < 0) *o++ = '-';
    const uint64_t year = static_cast<uint64_t>(c.year < 0 ? -c.year : c.year);
    if (year > 9999) {
        o = std::to_chars(o, o + 20, year / 10000).ptr;
    }
    o = put_digits(o, static_cast<uint32_t>(year % 10000), 4);
    *o++ = '-';
    o = put2(o, c.month);
    *o++ = '-';
    return put2(o, c.day);
}

// Per thread, the date text of the last day written in the common ten-byte
// form: the date-times of a row, and of the rows written one after another,
// mostly fall on one day, and working out the calendar date is the larger
// part of writing a date-time.
struct LastDate {
    int64_t days = std::numeric_limits<int64_t>::min();
    char text[10] = {};
};

}  // namespace

char* write_rfc3339(char* o, const DateTime& t) {
    // The text carries the offset in whole minutes, so the fields are
    // computed with that same offset and the text names the exact instant.
    const int32_t offset = t.offset_seconds / 60 * 60;
    const int64_t local = t.unix_seconds + offset;
    const int64_t days = floor_div(local, 86400);
    const unsigned secs_of_day = static_cast<unsigned>(local - days * 86400);
    const unsigned hour = secs_of_day / 3600;
    const unsigned minute = secs_of_day / 60 % 60;
    unsigned second = secs_of_day % 60;
    uint32_t sub = t.nanos;
    if (sub >= kNanosPerSecond) {
        sub -= kNanosPerSecond;
        second += 1;  // a leap second is written as second 60
    }

    thread_local LastDate last;
    if (days == last.days) [[likely]] {
        std::memcpy(o, last.text, 10);
        o += 10;
    } else {
        char* const date = o;
        o = write_date(o, days);
        if (o - date == 10) {
            last.days = days;
            std::memcpy(last.text, date, 10);
        }
    }
    *o++ = 'T';
    o = put2(o, hour);
    *o++ = ':';
    o = put2(o, minute);
    *o++ = ':';
    o = put2(o, second);
    if (sub != 0) {
        *o++ = '.';
        if (sub % 1'000'000 == 0) o = put_digits(o, sub / 1'000'000, 3);
        else if (sub % 1000 == 0) o = put_digits(o, sub / 1000, 6);
        else o = put_digits(o, sub, 9);
    }
    if (offset == 0) {
        *o++ = 'Z';
    } else {
        const uint32_t a = static_cast<uint32_t>(offset < 0 ? -offset : offset);
        *o++ = offset < 0 ? '-' : '+';
        o = put2(o, a / 3600);
        *o++ = ':';
        o = put2(o, a / 60 % 60);
    }
    return o;
}

std::string format_rfc3339(const DateTime& t) {
    std::string s;
    append_rfc3339(s, t);
    return s;
}

DateTime make_utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                  uint32_t nanos) {
    if (second == 60) {
        second = 59;
        nanos += kNanosPerSecond;
    }
    return DateTime{days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second, nanos, 0};
}

}  // namespace tallyvane
