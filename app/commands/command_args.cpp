/*
 * Parses a command's argument JSON once, at construction, and answers key lookups from it. When
 * the call carried bytes instead of text, every lookup fails with the same bytes-payload reason.
 * Optional integers treat a missing key and null alike.
 */
#include "app/commands/command_args.hpp"

#include <fmt/format.h>

namespace tallyvane {

CommandArgs::CommandArgs(std::string_view command, const std::optional<std::string>& args_json)
    : command_(command), bytes_(!args_json) {
    if (args_json) {
        // The shell passes the page's JSON.stringify text; anything that is not
        // an object has no keys.
        if (auto v = json::Value::parse(*args_json); v && v->is_object()) args_ = std::move(v).value();
    }
}

Result<const json::Value*> CommandArgs::lookup(std::string_view key) const {
    if (bytes_)
        return fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                     command_, key));
    return args_.find(key);
}

Error CommandArgs::fail(std::string_view key, const std::string& reason) const {
    return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

std::string CommandArgs::missing_reason(std::string_view key) const {
    return fmt::format("command {} missing required key {}", command_, key);
}

Result<std::optional<std::int64_t>> CommandArgs::optional_integer(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return std::move(v).take_error();
    // {"limit":null} and an omitted limit both give an empty optional.
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::int64_t>();
    auto r = json::from_value<std::int64_t>(**v);
    // The JSON reader's own message becomes the reason in the full rejection text.
    if (!r) return fail(key, r.error());
    return std::optional<std::int64_t>(r.value());
}

}  // namespace tallyvane
