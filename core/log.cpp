#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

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
    std::unordered_map<std::string, std::shared_ptr<Logger>> loggers;
};

// Never destroyed: the thread that writes the counts of held-back lines may
// still run while the process ends.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// ---------------------------------------------------------------------------
// The clock of the limit: the real one, or the tests' manual one.

using Clock = std::chrono::steady_clock;

std::atomic<bool> manual_clock{false};
std::atomic<Clock::rep> manual_ticks{0};

Clock::time_point now() {
    if (manual_clock.load(std::memory_order_acquire))
        return Clock::time_point(Clock::duration(manual_ticks.load(std::memory_order_acquire)));
    return Clock::now();
}

// What one written line costs of a place's saved-up time.
constexpr Clock::duration kLineCost =
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kLinesPerSecond;

// At most this many places in one logger, so that format texts and kinds
// made at run time (one per symbol list asked for) cannot grow the table
// without end. A full table first drops the places that are as new again
// (nothing held back, their whole burst saved up); beyond that, a place with
// a text that is not in the table yet is told apart by its place in the
// source alone.
constexpr std::size_t kMaxSites = 1024;
// The longest text a count line quotes.
constexpr std::size_t kMaxLikeBytes = 200;

std::string clipped(std::string_view s) {
    if (s.size() <= kMaxLikeBytes) return std::string(s);
    return std::string(s.substr(0, utf8::cut_point(s, kMaxLikeBytes))) + "...";
}

// One count line to write.
struct Count {
    spdlog::level::level_enum level;
    std::uint64_t held;
    std::string like;
};

void write_count(spdlog::logger& inner, const Count& c) {
    inner.log(c.level, "Suppressed {} more lines like \"{}\"", c.held, c.like);
}

// ---------------------------------------------------------------------------
// The thread that writes a count once its place has gone quiet (nothing else
// would: the place logs no more). It starts with the first held-back line
// and sleeps until the earliest time a count can fall due.

struct CountWriter {
    std::mutex mu;
    std::condition_variable cv;
    Clock::time_point due = Clock::time_point::max();
    bool started = false;
};

CountWriter& count_writer() {
    static CountWriter* w = new CountWriter;
    return *w;
}

std::optional<Clock::time_point> write_counts(bool all, Clock::time_point at);

void run_count_writer() {
    auto& w = count_writer();
    std::unique_lock lock(w.mu);
    for (;;) {
        if (manual_clock.load() || w.due == Clock::time_point::max()) w.cv.wait(lock);
        else w.cv.wait_until(lock, w.due);
        if (manual_clock.load() || Clock::now() < w.due) continue;
        w.due = Clock::time_point::max();
        lock.unlock();
        const auto next = write_counts(false, Clock::now());
        lock.lock();
        if (next && *next < w.due) w.due = *next;
    }
}

void wake_count_writer_at(Clock::time_point at) {
    auto& w = count_writer();
    std::lock_guard lock(w.mu);
    if (at < w.due) {
        w.due = at;
        w.cv.notify_one();
    }
    if (!w.started) {
        w.started = true;
        std::thread(run_count_writer).detach();
    }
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

// ---------------------------------------------------------------------------
// The places of one logger

namespace {

struct SiteKey {
    const char* file;
    std::uint_least32_t line;
    std::uint_least32_t column;
    std::string_view text;  // the format text (owned by the site), or empty
    bool operator==(const SiteKey&) const = default;
};

struct SiteKeyHash {
    std::size_t operator()(const SiteKey& k) const {
        std::size_t h = std::hash<const void*>()(k.file);
        h = h * 31 + k.line;
        h = h * 31 + k.column;
        return h ^ (std::hash<std::string_view>()(k.text) << 1);
    }
};

struct Site {
    std::string text;  // the whole format text the key points at, or empty
    std::string like;  // what the count line quotes
    spdlog::level::level_enum level = spdlog::level::info;
    // Time saved up for lines, each costing kLineCost, at most a burst's worth.
    Clock::duration credit = kBurst * kLineCost;
    Clock::time_point refilled;
    std::uint64_t held = 0;
    Clock::time_point first_held, last_held;

    // When the count of the lines held back now falls due.
    Clock::time_point count_due() const { return std::min(last_held + kQuietAfter, first_held + kSummaryEvery); }
    // Nothing held back and the whole burst saved up again at time t: the
    // place acts as a new one would.
    bool idle_at(Clock::time_point t) const { return held == 0 && credit + (t - refilled) >= kBurst * kLineCost; }
    Count take_count() { return {level, std::exchange(held, 0), like}; }
};

}  // namespace

struct Logger::Sites {
    std::mutex mu;
    std::unordered_map<SiteKey, std::unique_ptr<Site>, SiteKeyHash> map;

    void reset() {
        std::lock_guard lock(mu);
        map.clear();
    }
    // Drops the places that act as new ones would (mu held).
    void drop_idle(Clock::time_point t) {
        std::erase_if(map, [t](const auto& entry) { return entry.second->idle_at(t); });
    }
    // The counts to write now (all of them, or those due at the time) and the
    // earliest time another one falls due.
    std::vector<Count> take_counts(bool all, Clock::time_point at, std::optional<Clock::time_point>& next) {
        std::vector<Count> out;
        std::lock_guard lock(mu);
        for (auto& [key, site] : map) {
            if (site->held == 0) continue;
            if (all || site->count_due() <= at) out.push_back(site->take_count());
            else if (!next || site->count_due() < *next) next = site->count_due();
        }
        return out;
    }
};

Logger::Logger(std::shared_ptr<spdlog::logger> inner) : inner_(std::move(inner)), sites_(std::make_unique<Sites>()) {}

Logger::~Logger() = default;

bool Logger::admit(spdlog::level::level_enum level, const std::source_location& where, std::string_view text,
                   bool text_is_format) {
    if (!inner_->should_log(level)) return false;
    const Clock::time_point t = now();
    std::optional<Count> due;
    bool write = false;
    bool began_holding = false;
    {
        std::lock_guard lock(sites_->mu);
        SiteKey key{where.file_name(), where.line(), where.column(), text_is_format ? text : std::string_view()};
        auto it = sites_->map.find(key);
        if (it == sites_->map.end() && sites_->map.size() >= kMaxSites) {
            sites_->drop_idle(t);
            if (sites_->map.size() >= kMaxSites) {
                key.text = {};
                it = sites_->map.find(key);
            }
        }
        if (it == sites_->map.end()) {
            auto site = std::make_unique<Site>();
            site->like = clipped(text);
            site->level = level;
            site->refilled = t;
            if (!key.text.empty()) {
                site->text = std::string(key.text);
                key.text = site->text;
            }
            it = sites_->map.emplace(key, std::move(site)).first;
        }
        Site& s = *it->second;
        if (t > s.refilled) {
            s.credit = std::min<Clock::duration>(kBurst * kLineCost, s.credit + (t - s.refilled));
            s.refilled = t;
        }
        if (s.held > 0 && s.count_due() <= t) due = s.take_count();
        if (s.credit >= kLineCost) {
            s.credit -= kLineCost;
            write = true;
        } else {
            if (s.held++ == 0) {
                s.first_held = t;
                began_holding = true;
            }
            s.last_held = t;
        }
    }
    if (due) write_count(*inner_, *due);
    if (began_holding) wake_count_writer_at(t + kQuietAfter);
    return write;
}

void Logger::flush() {
    write_counts(true, now());
    inner_->flush();
}

namespace {

std::vector<std::shared_ptr<Logger>> all_loggers() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    std::vector<std::shared_ptr<Logger>> out;
    for (auto& [name, logger] : r.loggers) out.push_back(logger);
    return out;
}

std::optional<Clock::time_point> write_counts(bool all, Clock::time_point at) {
    std::optional<Clock::time_point> next;
    for (auto& logger : all_loggers()) {
        for (const Count& c : logger->sites().take_counts(all, at, next)) write_count(*logger->inner(), c);
    }
    return next;
}

void reset_all_sites() {
    for (auto& logger : all_loggers()) logger->sites().reset();
}

// Writes every count of held-back lines that is due now. The count writer's
// thread does this by itself; on the manual clock advance() does it.
void write_due_counts() { write_counts(false, now()); }

}  // namespace

void set_sink(spdlog::sink_ptr sink) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mu);
        sink->set_formatter(make_formatter());
        sink->set_level(spdlog::level::info);
        r.sink = sink;
        for (auto& [name, logger] : r.loggers) {
            logger->inner()->sinks().clear();
            logger->inner()->sinks().push_back(sink);
        }
    }
    reset_all_sites();
}

void install_stdout() {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(color_wanted() ? spdlog::color_mode::always
                                                                                     : spdlog::color_mode::never);
    set_sink(sink);
}

std::shared_ptr<Logger> get(const std::string& target) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    if (!r.sink) {
        auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(color_wanted() ? spdlog::color_mode::always
                                                                                         : spdlog::color_mode::never);
        sink->set_formatter(make_formatter());
        sink->set_level(spdlog::level::info);
        r.sink = sink;
    }
    auto inner = std::make_shared<spdlog::logger>(target, r.sink);
    inner->set_level(spdlog::level::info);
    inner->flush_on(spdlog::level::info);
    auto logger = std::make_shared<Logger>(std::move(inner));
    r.loggers.emplace(target, logger);
    return logger;
}

ManualLogClock::ManualLogClock() {
    manual_ticks.store(0);
    manual_clock.store(true, std::memory_order_release);
    reset_all_sites();
}

ManualLogClock::~ManualLogClock() {
    manual_clock.store(false, std::memory_order_release);
    reset_all_sites();
    count_writer().cv.notify_one();
}

void ManualLogClock::advance(std::chrono::steady_clock::duration d) {
    manual_ticks.fetch_add(d.count(), std::memory_order_acq_rel);
    write_due_counts();
}

}  // namespace tallyvane::log
