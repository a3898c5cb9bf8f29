// The recent alert history of the server as alert rows: the conversion of
// one RecentAlertApiResponse into an AlertRow, and the reading of its
// timestamp. The command itself (fetch_recent_alerts) is in
// app/commands/rest_commands.cpp.
#pragma once

#include <optional>
#include <string_view>

#include "types/alert_row.hpp"
#include "types/datetime.hpp"
#include "types/rest_rows.hpp"

namespace tallyvane {

// The instant a server timestamp names, or none when the text has neither
// form the server writes:
// - RFC 3339: "YYYY-MM-DD", "T", "t" or one blank, "HH:MM:SS", optionally
//   "." and one or more digits (those after the ninth ignored), then "Z",
//   "z" or a sign ("+", "-" or U+2212) with "HH:MM"; nothing after it. The
//   date must exist; a second of 60 is a leap second.
// - "YYYY-MM-DD HH:MM:SS", optionally "." and exactly six digits: a time
//   without an offset, which the server writes in UTC.
// The result keeps the offset of the text (UTC for the second form).
std::optional<DateTime> read_server_timestamp(std::string_view text);

// One server row as an alert row. Every field is set: the kind, tier and
// recommendation take their fallbacks (hod_break, C, CAUTION) for a text
// they do not know, a timestamp that cannot be read becomes the current
// time, and the instant is expressed in the local zone (TZ honoured).
AlertRow recent_alert_to_row(RecentAlertApiResponse row);

}  // namespace tallyvane
