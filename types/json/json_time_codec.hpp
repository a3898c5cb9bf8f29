// The codecs of date-time fields: RFC 3339 strings (types/datetime.hpp) read
// keeping the text's offset, or with the instant expressed in the local zone
// or in UTC; always written with the offset held.
//
//   json::field<&Row::at>("at")                        // keeps the offset (OffsetTime)
//   json::field<&Row::at, json::UtcTime>("at")         // held in UTC
//   json::field<&Row::seen, json::LocalTime>("seen")   // also on optional / list members
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/datetime.hpp"
#include "types/json/json_errors.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"
#include "types/result.hpp"

namespace tallyvane::json {

// Mode: keep the text's offset, or express the instant in the local zone or
// in UTC.
enum class TimeZoneMode : uint8_t { keep, local, utc };

template <TimeZoneMode Mode>
struct TimeCodec {
    using value_type = DateTime;
    static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
    static DateTime convert(const DateTime& t) {
        if constexpr (Mode == TimeZoneMode::local) return to_local(t);
        else if constexpr (Mode == TimeZoneMode::utc) return to_utc(t);
        else return t;
    }
    static bool read(Reader& r, DateTime& out) {
        std::string_view s;
        if (!r.read_string_view(s, kExpected)) return false;
        Result<DateTime> t = parse_rfc3339(s);
        if (!t) return r.fail_here(t.error());
        out = convert(*t);
        return true;
    }
    static bool read(const Value& v, DateTime& out, std::string& err) {
        if (!v.is_string()) {
            err = invalid_type_text(v, kExpected);
            return false;
        }
        Result<DateTime> t = parse_rfc3339(v.as_string());
        if (!t) {
            err = t.error();
            return false;
        }
        out = convert(*t);
        return true;
    }
    static void write(Writer& w, const DateTime& t) {
        // The text never holds a byte that needs escaping.
        char* o = w.value_room(kRfc3339MaxChars + 2);
        *o++ = '"';
        o = write_rfc3339(o, t);
        *o++ = '"';
        w.commit(o);
    }
};

using OffsetTime = TimeCodec<TimeZoneMode::keep>;
using LocalTime = TimeCodec<TimeZoneMode::local>;
using UtcTime = TimeCodec<TimeZoneMode::utc>;

}  // namespace tallyvane::json
