// Commands over the settings record and the feeds' connections: get_settings,
// update_settings and reconnect. Locks are held only to copy or replace the
// record (and, in reconnect, across the two feed hand-overs); the file is
// written on the blocking pool, the secret store on a thread of its own.
#pragma once

#include "app/commands/command_body.hpp"

namespace tallyvane::commands {

// The held settings record as JSON.
Answer get_settings(host::InvokeCall& call);
// Replaces the held record and saves the file, then writes the key to the
// secret store when it differs from the held one (or deletes it when the
// user removed it), waiting for the store at most 5 seconds; the feeds
// reconnect when an address, the key or the protocol changed. null, or the
// error text (a new key that the store did not take is told so).
Answer update_settings(host::InvokeCall& call);
// Hands the alert, pattern and news feeds their addresses again; null.
Answer reconnect(host::InvokeCall& call);

}  // namespace tallyvane::commands
