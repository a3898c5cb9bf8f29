// Server commands that read the alert server's REST API through the one call
// procedure of app/rest/rest_client.hpp: the recent alert history, and the GET
// with a limit that the news lists use too.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/commands/command_body.hpp"

namespace tallyvane {
struct RuntimeSettings;
}

namespace tallyvane::commands {

// The server's recent alert history as the JSON array of its rows, converted
// one by one; "Fetched N recent alerts" in the log.
Answer fetch_recent_alerts(host::InvokeCall& call);

// The body of a GET of path with the query "limit=N": N is the call's
// optional `limit` argument or, when it is not given, the setting
// default_limit, copied under the same read lock as the base URL and key (its
// value at the moment of the call). Zero and negative limits are sent as
// given: they are the server's to judge. Argument errors end the call before
// any request. (Views, not strings: a std::string made from a literal in the
// co_await expression would be destroyed twice under GCC 12.)
Answer fetch_with_limit(host::InvokeCall& call, std::string_view path, std::string_view log_prefix,
                        std::int64_t RuntimeSettings::*default_limit);

}  // namespace tallyvane::commands
