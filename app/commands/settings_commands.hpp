// Commands over the settings record and the feeds' connections: get_settings,
// update_settings and reconnect. Locks are held only to copy or replace the
// record (and, in reconnect, across the two feed hand-overs); the secret
// store and the file are written on the blocking pool.
#pragma once

#include "app/commands/command_body.hpp"

namespace tallyvane::commands {

// The held settings record as JSON.
Answer get_settings(host::InvokeCall& call);
// Replaces the held record, offers its key to the secret store and saves the
// file; the feeds reconnect when an address, the key or the protocol
// changed. null, or the error text.
Answer update_settings(host::InvokeCall& call);
// Hands the alert, pattern and news feeds their addresses again; null.
Answer reconnect(host::InvokeCall& call);

}  // namespace tallyvane::commands
