// Date-times with nanosecond resolution and a fixed UTC offset, read from and
// written as RFC 3339 texts.
//
// Reading is lenient: "T", "t" or a space between date and time; "Z", "z" or
// "UTC" in any case, or a sign with HH:MM / HHMM, as the offset; single-digit
// fields and spaces around separators tolerated; fraction digits past the
// ninth ignored. Error texts: "input contains invalid characters",
// "premature end of input", "trailing input", "input is out of range",
// "no possible date and time matching input",
// "input is not enough for unique date and time".
//
// Writing: YYYY-MM-DDTHH:MM:SS, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" only
// when the sub-second part is not zero, then "Z" for a zero offset, else
// "+HH:MM" / "-HH:MM". A leap second is written as second 60.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/result.hpp"

namespace tallyvane {

struct DateTime {
    // Seconds since 1970-01-01T00:00:00Z of the instant (a leap second shares
    // the second before it and carries nanos >= 1'000'000'000).
    int64_t unix_seconds = 0;
    // Sub-second part, 0 .. 1'999'999'999 (>= 1e9 only for a leap second).
    uint32_t nanos = 0;
    // Offset east of UTC in seconds in which the instant is expressed.
    int32_t offset_seconds = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Parses an RFC 3339 text leniently; the result keeps the text's offset.
Result<DateTime> parse_rfc3339(std::string_view text);

// The same instant expressed in UTC (offset 0).
DateTime to_utc(const DateTime& t);

// The same instant expressed in the machine's local zone (TZ honoured), with
// the zone's offset at that instant. The zone is read at the first call and
// again at the first call after TZ has changed.
DateTime to_local(const DateTime& t);

// While one of these is alive on a thread, the value of TZ is looked up by
// the first to_local of that thread only, and the conversions after it trust
// what it saw. For a stretch of work that neither changes the environment
// nor lets other code run (such as the reading of one record): another
// thread changing TZ meanwhile would race with the lookup itself, so no
// program without such a race can tell the difference. Holds may nest.
class LocalZoneHold {
public:
    LocalZoneHold();
    ~LocalZoneHold();
    LocalZoneHold(const LocalZoneHold&) = delete;
    LocalZoneHold& operator=(const LocalZoneHold&) = delete;
};

// Appends the RFC 3339 text of t (no quotes).
void append_rfc3339(std::string& out, const DateTime& t);
// The same text written at o (room for kRfc3339MaxChars bytes); returns its end.
inline constexpr size_t kRfc3339MaxChars = 64;
char* write_rfc3339(char* o, const DateTime& t);
std::string format_rfc3339(const DateTime& t);

// Builds a date-time from civil fields in UTC (tests and fixtures).
DateTime make_utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                  uint32_t nanos = 0);

}  // namespace tallyvane
