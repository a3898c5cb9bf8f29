#include "core/log.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "types/utf8.hpp"

namespace tallyvane::log {
namespace {

// Level names as the log shows them, right-aligned to five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
        auto n = names[static_cast<int>(msg.level)];
        dest.append(n.data(), n.data() + n.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

struct Registry {
    std::mutex mu;
    spdlog::sink_ptr sink;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Colour unless NO_COLOR holds a non-empty text; a value that is not UTF-8
// counts as unset.
bool color_wanted() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0' || !utf8::valid(std::string_view(v));
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    f->add_flag<LevelFlag>('*');
    f->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    return f;
}

void set_sink(spdlog::sink_ptr sink) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    sink->set_formatter(make_formatter());
    sink->set_level(spdlog::level::info);
    r.sink = sink;
    for (auto& [name, logger] : r.loggers) {
        logger->sinks().clear();
        logger->sinks().push_back(sink);
    }
}

void install_stdout() {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        color_wanted() ? spdlog::color_mode::always : spdlog::color_mode::never);
    set_sink(sink);
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    if (!r.sink) {
        auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
            color_wanted() ? spdlog::color_mode::always : spdlog::color_mode::never);
        sink->set_formatter(make_formatter());
        sink->set_level(spdlog::level::info);
        r.sink = sink;
    }
    auto logger = std::make_shared<spdlog::logger>(target, r.sink);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    r.loggers.emplace(target, logger);
    return logger;
}

}  // namespace tallyvane::log
