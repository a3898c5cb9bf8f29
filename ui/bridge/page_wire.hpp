// The texts that pass between the window shell and its page, without any
// I/O and without GTK or WebKit: the page's calls as they arrive, the names
// and payloads an event may have, the text of one batch of events and the
// reply to a call. The page's side of the same format is the script of
// host_script.js; the shell (shell.cpp, page_calls.cpp) carries the texts.
//
//     parse_packed_call("jget_alerts\0\0{}") -> get_alerts, JSON, event "", payload "{}"
//     parse_packed_call("b\0new-alert")      -> nothing (no end of the event)
//     valid_event_name("new-alert")          -> true
//     batch text of a {} and b [1]           -> "a\x1f{}\x1fb\x1f[1]\x1f"
//     reply_text(true, "[1]")                -> {"ok":[1]}
//     reply_text(false, "no key")            -> {"error":"no key"}
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_event_queue.hpp"

namespace tallyvane::ui {

// The script message handler through which the page calls the shell.
inline constexpr const char* kMessageHandler = "__host_ipc__";

// One batch of page events: b is one text holding name and payload of each
// event in turn, each ended by kFieldEnd (passed as an argument, never
// spliced into code). The unit separator cannot occur in an event name (see
// valid_event_name) nor anywhere in JSON text, where a control character
// stands only escaped; a payload that holds one is not JSON and is refused.
inline constexpr const char* kEventDelivery = "window.__HOST_EVENTS__ && window.__HOST_EVENTS__(b);";
inline constexpr char kFieldEnd = '\x1f';

// One call of the page: the command's name, whether its argument is bytes
// (then no JSON payload goes to the command), the event name of an event
// call and the payload text.
struct PageCall {
    std::string name;
    bool bytes = false;
    std::string event;
    std::string payload;
};

// The packed form of a call, "<j|b><name>\0<event>\0<payload>": one string
// for the web processes to carry instead of an array of four. Kind "b" is a
// call with bytes, "j" one with JSON; the payload is all that follows the
// second NUL (NULs in it included). Nothing for any other text: empty, of
// another kind, or without the NUL that ends the event.
std::optional<PageCall> parse_packed_call(std::string_view text);

// Event names are made of letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// Whether an event can go to the pages at all: a valid name and a payload of
// valid UTF-8 that holds neither a NUL nor kFieldEnd (so the batch text
// needs no check or escape on its way).
bool event_fits_batch(std::string_view name, std::string_view payload_json);

// The batch text of events, in their order: name, kFieldEnd, payload,
// kFieldEnd for each. batch_text_size is its length (without a closing NUL);
// write_batch_text writes it at out, which has room for that many bytes, and
// returns the end of what it wrote.
std::size_t batch_text_size(const std::vector<const host::PageEventQueue::Event*>& events);
char* write_batch_text(const std::vector<const host::PageEventQueue::Event*>& events, char* out);

// The reply to a call: {"ok":<value>} of the command's JSON answer, wrapped
// where it lies, or {"error":<text as a JSON string>} of its error text
// (host::json_quote: a byte that starts no UTF-8 sequence becomes U+FFFD).
std::string reply_text(bool ok, std::string text);

}  // namespace tallyvane::ui
