// Commands that read and clear what the background feeds hold in AppState:
// the alert list and the connection flags. Every lock is held only to copy
// or change memory; JSON is written after the lock is released.
#pragma once

#include "app/commands/command_body.hpp"

namespace tallyvane::commands {

// The held alert rows, newest first.
Answer get_alerts(host::InvokeCall& call);
// {"connected":…,"protocol":"QUIC"|"WebSocket"} of the alert feed.
Answer get_connection_status(host::InvokeCall& call);
// true or false.
Answer get_pattern_connection_status(host::InvokeCall& call);
Answer get_news_connection_status(host::InvokeCall& call);
// Empties the list and deletes the cache file (a failure to delete is
// ignored); null.
Answer clear_alerts(host::InvokeCall& call);

}  // namespace tallyvane::commands
