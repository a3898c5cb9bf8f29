// Process-wide logging: one line per record on standard output,
//   2026-12-15T08:39:50.123456Z  INFO tallyvane_gui: message
// time in UTC with six fractional digits, level, target (module path), message.
// INFO is the most detailed level written.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace tallyvane::log {

inline constexpr const char* kGuiTarget = "tallyvane_gui";
inline constexpr const char* kQuicTarget = "tallyvane_core::quic_consumer";
inline constexpr const char* kWsTarget = "tallyvane_core::ws_consumer";

// Installs the standard-output sink. Colour codes are written unless NO_COLOR
// is set to a non-empty value. Safe to call more than once.
void install_stdout();

// Replaces every sink (used by tests to capture lines). Existing loggers are
// switched to the new sink too.
void set_sink(spdlog::sink_ptr sink);

// The logger of one target, created on first use on the current sink.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// The formatter every sink uses (pattern above, upper-case level names).
std::unique_ptr<spdlog::formatter> make_formatter();

}  // namespace tallyvane::log
