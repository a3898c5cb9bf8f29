#include "core/src/quic/protocol/quic_login.hpp"

#include <utility>

#include "core/src/quic/protocol/utf8_error.hpp"
#include "types/json.hpp"

namespace tallyvane::quic_feed {

std::string login_line(const std::optional<std::string>& api_key) {
    std::string line;
    {
        json::Writer w(line);
        w.begin_object();
        w.key("action");
        w.string_value("auth");
        w.key("api_key");
        w.string_value(api_key ? std::string_view(*api_key) : std::string_view());
        w.end_object();
    }
    line += '\n';
    return line;
}

ReplyLine::State ReplyLine::push(std::uint8_t byte) {
    if (state_ != State::NeedMore) return state_;
    if (byte == '\n') return state_ = State::Line;
    if (line_.empty()) line_.reserve(256);
    line_.push_back(static_cast<char>(byte));
    if (line_.size() > kMaxReplyLine) state_ = State::TooLarge;
    return state_;
}

Result<std::string> ReplyLine::take() {
    if (state_ == State::TooLarge) return make_error("Response too large");
    if (auto bad = utf8_error(line_)) return make_error(*bad);
    return std::move(line_);
}

Result<void> reply_verdict(std::string_view line) {
    if (line.find("\"ok\"") == std::string_view::npos) return make_error("QUIC auth failed: " + std::string(line));
    return {};
}

}  // namespace tallyvane::quic_feed
