/*
 * Turns the page's packed call text into a PageCall, checks an event's name and payload before it
 * may join a batch, lays out a batch of events as one text, and wraps a command's answer as the
 * reply. batch_text_size and write_batch_text belong together: the caller allocates the size they
 * report, and write_batch_text fills exactly that many bytes.
 */
#include "ui/bridge/page_wire.hpp"

#include <algorithm>

#include "host/json_quote.hpp"
#include "types/utf8.hpp"

namespace tallyvane::ui {

std::optional<PageCall> parse_packed_call(std::string_view text) {
    if (text.empty() || (text[0] != 'j' && text[0] != 'b')) return std::nullopt;
    const auto name_end = text.find('\0', 1);
    // Without a first NUL, event_end stays npos and the call is refused. For "jget_alerts\0\0{}":
    // name_end 11, event_end 12, name "get_alerts", event "", payload "{}".
    const auto event_end = name_end == std::string_view::npos ? name_end : text.find('\0', name_end + 1);
    if (event_end == std::string_view::npos) return std::nullopt;
    PageCall call;
    call.bytes = text[0] == 'b';
    call.name.assign(text.substr(1, name_end - 1));
    call.event.assign(text.substr(name_end + 1, event_end - name_end - 1));
    call.payload.assign(text.substr(event_end + 1));
    return call;
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool event_fits_batch(std::string_view name, std::string_view payload_json) {
    if (!valid_event_name(name) || !utf8::valid(payload_json)) return false;
    // sizeof stops is 2, so the NUL is searched for too.
    const char stops[] = {'\0', kFieldEnd};
    return payload_json.find_first_of(std::string_view(stops, sizeof stops)) == std::string_view::npos;
}

std::size_t batch_text_size(const std::vector<const host::PageEventQueue::Event*>& events) {
    std::size_t size = 0;
    // Two kFieldEnd bytes per event: name "a" with payload "{}" counts 1 + 2 + 2 = 5.
    for (const auto* e : events) size += e->name.size() + e->payload.size() + 2;
    return size;
}

char* write_batch_text(const std::vector<const host::PageEventQueue::Event*>& events, char* out) {
    for (const auto* e : events) {
        out = std::copy(e->name.begin(), e->name.end(), out);
        *out++ = kFieldEnd;
        out = std::copy(e->payload.begin(), e->payload.end(), out);
        *out++ = kFieldEnd;
    }
    return out;
}

std::string reply_text(bool ok, std::string text) {
    if (!ok) return "{\"error\":" + host::json_quote(text) + "}";
    // Wrapped where it lies: an answer of tens of megabytes is not copied
    // once more on its way into the page.
    text.insert(0, "{\"ok\":");
    text += '}';
    return text;
}

}  // namespace tallyvane::ui
