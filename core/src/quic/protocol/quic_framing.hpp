// The framing of the QUIC alert feed's message streams: a 4-byte big-endian
// length N, then N bytes of payload, the UTF-8 JSON text of one message.
//
// MessageDecoder does no I/O: it is fed the stream's bytes and says what they
// make. A reader asks it for room, which is always exactly what the length
// or the payload in progress still lacks, fills it (one exact read) and
// commits it; so nothing past a payload is ever read, and the payload buffer
// is allocated once, at the announced length. Tests and other callers may
// instead feed it bytes as they come, several messages in one piece or one
// message in many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallyvane::quic_feed {

// The largest payload accepted.
inline constexpr std::uint32_t kMaxPayload = 1000000;

class MessageDecoder {
public:
    enum class State {
        NeedMore,  // the message is not complete yet: room() is what it lacks
        Message,   // a whole payload is ready: take_message()
        TooLarge,  // the announced length is over the limit (announced()); nothing more is taken
        NotUtf8,   // the payload is not UTF-8 (error()); nothing more is taken
    };

    explicit MessageDecoder(std::uint32_t max_payload = kMaxPayload) : max_payload_(max_payload) {}

    // Where the next bytes go: the rest of the length, or of the payload.
    // Empty unless the state is NeedMore.
    std::span<std::uint8_t> room();
    // The first n bytes of room() were filled (n at most its size).
    State commit(std::size_t n);
    // Takes bytes from the front of input, up to the end of the message in
    // progress, and removes them from input; the rest of input is left for
    // the next call (after take_message()).
    State feed(std::string_view& input);

    State state() const { return state_; }
    // True while part of a message has arrived but not all of it (a stream
    // that ends now ends inside a message).
    bool in_message() const { return state_ == State::NeedMore && head_filled_ > 0; }
    // The length the current message announced (once its 4 bytes are in).
    std::uint32_t announced() const { return length_; }
    // True once the 4 bytes of the length are in.
    bool announced_known() const { return head_filled_ == sizeof head_; }
    // NotUtf8: the text of the first UTF-8 fault.
    const std::string& error() const { return error_; }
    // Message: hands the payload over and starts on the next message.
    std::string take_message();

private:
    std::uint32_t max_payload_;
    State state_ = State::NeedMore;
    std::uint8_t head_[4] = {};
    std::size_t head_filled_ = 0;
    std::uint32_t length_ = 0;
    std::string payload_;
    std::size_t payload_filled_ = 0;
    std::string error_;

    // After the length or the payload is complete.
    State finish_head();
    State finish_payload();
};

}  // namespace tallyvane::quic_feed
