// The commands of the symbol dossier and the pattern watchlist. The dossier
// commands pass the server's JSON value on as it is (the profile, and the
// symbol's alert and news history page by page); the watchlist commands add
// or remove one symbol and answer a confirmation text.
#pragma once

#include "app/commands/command_body.hpp"

namespace tallyvane::commands {

// The symbol upper-cased in one path segment of "/api/symbols/<symbol>/...";
// the alerts and news page by page (page 1 and 50 a page unless given).
Answer fetch_symbol_profile(host::InvokeCall& call);
Answer fetch_symbol_alerts(host::InvokeCall& call);
Answer fetch_symbol_news(host::InvokeCall& call);
// "Added <symbol> to pattern watchlist", "Removed <symbol> from pattern
// watchlist", or the call's error text.
Answer add_to_pattern_watchlist(host::InvokeCall& call);
Answer remove_from_pattern_watchlist(host::InvokeCall& call);

}  // namespace tallyvane::commands
