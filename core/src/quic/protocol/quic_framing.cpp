#include "core/src/quic/protocol/quic_framing.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/src/quic/protocol/utf8_error.hpp"

namespace tallyvane::quic_feed {

std::span<std::uint8_t> MessageDecoder::room() {
    if (state_ != State::NeedMore) return {};
    if (head_filled_ < sizeof head_) return {head_ + head_filled_, sizeof head_ - head_filled_};
    return {reinterpret_cast<std::uint8_t*>(payload_.data()) + payload_filled_, payload_.size() - payload_filled_};
}

MessageDecoder::State MessageDecoder::commit(std::size_t n) {
    if (state_ != State::NeedMore || n == 0) return state_;
    if (head_filled_ < sizeof head_) {
        head_filled_ += n;
        return head_filled_ == sizeof head_ ? finish_head() : state_;
    }
    payload_filled_ += n;
    return payload_filled_ == payload_.size() ? finish_payload() : state_;
}

MessageDecoder::State MessageDecoder::feed(std::string_view& input) {
    while (state_ == State::NeedMore && !input.empty()) {
        auto space = room();
        const std::size_t n = std::min(space.size(), input.size());
        std::memcpy(space.data(), input.data(), n);
        input.remove_prefix(n);
        commit(n);
    }
    return state_;
}

std::string MessageDecoder::take_message() {
    std::string out;
    if (state_ != State::Message) return out;
    out = std::move(payload_);
    payload_.clear();
    head_filled_ = 0;
    payload_filled_ = 0;
    length_ = 0;
    state_ = State::NeedMore;
    return out;
}

MessageDecoder::State MessageDecoder::finish_head() {
    length_ = (std::uint32_t(head_[0]) << 24) | (std::uint32_t(head_[1]) << 16) | (std::uint32_t(head_[2]) << 8) |
              std::uint32_t(head_[3]);
    if (length_ > max_payload_) return state_ = State::TooLarge;
    payload_.assign(length_, '\0');
    payload_filled_ = 0;
    return length_ == 0 ? finish_payload() : state_;
}

MessageDecoder::State MessageDecoder::finish_payload() {
    if (auto bad = utf8_error(payload_)) {
        error_ = std::move(*bad);
        return state_ = State::NotUtf8;
    }
    return state_ = State::Message;
}

}  // namespace tallyvane::quic_feed
