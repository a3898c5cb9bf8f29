// The three feed envelope decoders on arbitrary text. A decoded content must
// write out as text that reads back; from then on writing and reading are
// stable (the first write may still turn an infinite sentiment into null,
// which then reads as none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "types/server_message.hpp"

using namespace tallyvane;

namespace {

template <class T>
void check_stable(const T& value) {
    auto first = T::deserialize(std::string_view(value.serialize()));
    if (!first.ok()) std::abort();
    const std::string settled = first->serialize();
    auto second = T::deserialize(std::string_view(settled));
    if (!second.ok() || second->serialize() != settled) std::abort();
}

void check_error(const std::string& e) {
    if (e.find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto m = decode_server_message(text)) {
        if (auto* row = std::get_if<AlertRow>(&*m)) check_stable(*row);
        if (auto* ctx = std::get_if<NewsContext>(&*m)) check_stable(*ctx);
    } else {
        check_error(m.error());
    }
    // An "Alert" row read inside the envelope (straight from the text when it
    // can) equals the row read from the members of the parsed data object.
    if (auto tree = json::Value::parse(text); tree && tree->is_object()) {
        if (const json::Value* data = tree->find("data"); data != nullptr && data->is_object()) {
            auto from_members = AlertRow::deserialize(*data);
            auto in_envelope = decode_server_message(R"({"type":"Alert","data":)" + data->to_string() + "}");
            if (from_members.ok() != in_envelope.ok()) std::abort();
            if (from_members.ok() && !(std::get<AlertRow>(*in_envelope) == *from_members)) std::abort();
        }
    }

    if (auto m = decode_pattern_server_message(text)) {
        if (auto* p = std::get_if<PatternAlertMessage>(&*m)) check_stable(*p);
    } else {
        check_error(m.error());
    }
    if (auto m = decode_news_server_message(text)) {
        if (auto* a = std::get_if<NewsArticleMessage>(&*m)) check_stable(*a);
    } else {
        check_error(m.error());
    }
    return 0;
}
