// Process-wide logging: one line per record on standard output,
//   2026-12-15T08:39:50.123456Z  INFO tallyvane_gui: message
// time in UTC with six fractional digits, level, target (module path), message.
// INFO is the most detailed level written.
//
// Repeats are limited per place in the source that logs them (per target, the
// file, line and column of the call and its format text, or the kind of line
// that the call names; see info_of_kind): a place writes its
// first kBurst lines as they are and then about kLinesPerSecond a second;
// what it holds back beyond that is counted, and one line at the same level
// and target says how many, "Suppressed 1234 more lines like \"<format
// text>\"", once the place has been quiet for kQuietAfter, or every
// kSummaryEvery while it keeps on. The lines that are written are unchanged.
// A noisy peer (a server sending junk frames without end) thus costs a few
// lines a second instead of one line per frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace tallyvane::log {

inline constexpr const char* kGuiTarget = "tallyvane_gui";
inline constexpr const char* kQuicTarget = "tallyvane_core::quic_consumer";
inline constexpr const char* kWsTarget = "tallyvane_core::ws_consumer";

// The limits of one place in the source.
inline constexpr int kBurst = 10;
inline constexpr int kLinesPerSecond = 5;
inline constexpr std::chrono::seconds kQuietAfter{1};
inline constexpr std::chrono::seconds kSummaryEvery{5};

// A format text (checked at compile time, or fmt::runtime) together with the
// place of the call that logs it; made implicitly from the call's first
// argument.
template <typename... Args>
struct FormatAt {
    fmt::format_string<Args...> text;
    std::source_location where;

    template <typename S>
        requires std::is_convertible_v<const S&, std::string_view>
    consteval FormatAt(const S& s, std::source_location w = std::source_location::current()) : text(s), where(w) {}
    FormatAt(decltype(fmt::runtime("")) s, std::source_location w = std::source_location::current())
        : text(s), where(w) {}
};

// A message written as it is (no formatting), with the place of the call.
struct MessageAt {
    std::string_view text;
    std::source_location where;

    MessageAt(const char* s, std::source_location w = std::source_location::current()) : text(s), where(w) {}
    MessageAt(std::string_view s, std::source_location w = std::source_location::current()) : text(s), where(w) {}
    MessageAt(const std::string& s, std::source_location w = std::source_location::current()) : text(s), where(w) {}
};

// The logger of one target: the spdlog calls the program makes, with the
// limit on repeats in front of them. Thread-safe.
class Logger {
public:
    explicit Logger(std::shared_ptr<spdlog::logger> inner);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void debug(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
        log(spdlog::level::debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void info(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
        log(spdlog::level::info, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void warn(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
        log(spdlog::level::warn, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void error(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
        log(spdlog::level::err, f, std::forward<Args>(args)...);
    }
    void debug(MessageAt m) { log(spdlog::level::debug, m); }
    void info(MessageAt m) { log(spdlog::level::info, m); }
    void warn(MessageAt m) { log(spdlog::level::warn, m); }
    void error(MessageAt m) { log(spdlog::level::err, m); }
    // An INFO message written as it is, limited as lines of the kind named:
    // one place that writes lines of many kinds (one for each server call)
    // limits each kind by itself, so a burst of different lines all reach
    // the log and a flood of one kind is held back alone; its count line
    // quotes the kind.
    void info_of_kind(std::string_view kind, std::string_view message,
                      std::source_location where = std::source_location::current()) {
        if (admit(spdlog::level::info, where, kind, true)) inner_->log(spdlog::level::info, message);
    }

    // Writes the counts of lines held back so far, then flushes the sink.
    void flush();

    const std::shared_ptr<spdlog::logger>& inner() const { return inner_; }
    // The state of the limit, per place (defined and used by the log itself).
    struct Sites;
    Sites& sites() { return *sites_; }

private:
    template <typename... Args>
    void log(spdlog::level::level_enum level, const FormatAt<Args...>& f, auto&&... args) {
        const fmt::string_view text = f.text;
        if (admit(level, f.where, std::string_view(text.data(), text.size()), true))
            inner_->log(level, f.text, std::forward<decltype(args)>(args)...);
    }
    void log(spdlog::level::level_enum level, const MessageAt& m) {
        if (admit(level, m.where, m.text, false)) inner_->log(level, m.text);
    }
    // Whether the line of this place is written now; writes a due count of
    // the place's held-back lines first. Lines below the written level are
    // never admitted. text_is_format: text (a format text or a kind) tells
    // the place's lines apart from its other lines.
    bool admit(spdlog::level::level_enum level, const std::source_location& where, std::string_view text,
               bool text_is_format);

    std::shared_ptr<spdlog::logger> inner_;
    std::unique_ptr<Sites> sites_;
};

// Installs the standard-output sink. Colour codes are written unless NO_COLOR
// is set to a non-empty value. Safe to call more than once.
void install_stdout();

// Replaces every sink (used by tests to capture lines). Existing loggers are
// switched to the new sink too, and every place starts with a full burst
// again, as in a fresh log.
void set_sink(spdlog::sink_ptr sink);

// The logger of one target, created on first use on the current sink.
std::shared_ptr<Logger> get(const std::string& target);

// The formatter every sink uses (pattern above, upper-case level names).
std::unique_ptr<spdlog::formatter> make_formatter();

// For tests: while an instance exists the limit reads this clock, whose time
// moves only by advance(), instead of the real one (and every place starts
// with a full burst). advance() writes the counts that fall due. One
// instance at a time.
class ManualLogClock {
public:
    ManualLogClock();
    ~ManualLogClock();
    ManualLogClock(const ManualLogClock&) = delete;
    ManualLogClock& operator=(const ManualLogClock&) = delete;
    void advance(std::chrono::steady_clock::duration d);
};

}  // namespace tallyvane::log
