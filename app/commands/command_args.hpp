// Reading a command's arguments from the page's argument object. Keys are the
// camelCase names the page sends (articleId, perPage). Every failure is the
// full text that rejects the call:
//   invalid args `<key>` for command `<command>`: <reason>
// with the reason "command <command> missing required key <key>", the JSON
// reader's own text for a value of the wrong kind or range, or "command
// <command> expected a value for key <key> but the IPC call used a bytes
// payload" when the call carried raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json.hpp"
#include "types/result.hpp"

namespace tallyvane {

class CommandArgs {
public:
    // args_json: the argument object's JSON text; nothing for a bytes payload.
    CommandArgs(std::string_view command, const std::optional<std::string>& args_json);

    // A required argument: std::string, bool, std::vector<std::string> or
    // json::Value (any value but null). A JSON null is a wrong kind.
    template <class T>
    Result<T> required(std::string_view key) const {
        auto v = lookup(key);
        if (!v) return std::move(v).take_error();
        if (*v == nullptr) return fail(key, missing_reason(key));
        if constexpr (std::is_same_v<T, json::Value>) {
            if ((*v)->is_null()) return fail(key, json::invalid_type_text(**v, "any value but null"));
            return **v;
        } else {
            auto r = json::from_value<T>(**v);
            if (!r) return fail(key, r.error());
            return std::move(r).value();
        }
    }

    // An optional integer (signed 64-bit): a missing key and null are not given.
    Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;

    const std::string& command() const { return command_; }

private:
    // The value of the key (nullptr when missing), or the bytes failure.
    Result<const json::Value*> lookup(std::string_view key) const;
    Error fail(std::string_view key, const std::string& reason) const;
    std::string missing_reason(std::string_view key) const;

    std::string command_;
    bool bytes_ = false;
    json::Value args_;
};

}  // namespace tallyvane
