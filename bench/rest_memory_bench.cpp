// The memory one large server answer costs the program: a 63 MB JSON body
// (under the 64 MiB bound) fetched through the program's dispatcher, as the
// dossier's alert history (passed on as the server's value) and as the
// recent alert history (read into rows and written again). For each, the
// growth of the process's resident memory over what it held before the
// call: at its peak during the call, and 10 s after the answer was dropped.
//
// The floor, measured the same way in the same run: the same body received
// by a bare libcurl transfer into one string, then dropped.
//
// The server is a child process (forked before any thread starts), so that
// its copy of the body counts for neither side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>

#include "bench/history_rows.hpp"
#include "core/log.hpp"
#include "tests/support/command_runner.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

constexpr std::size_t kBodyBytes = 63'000'000;
constexpr auto kAfter = std::chrono::seconds(10);

std::uint16_t g_port = 0;

// Alert history rows, as the recent alert command reads them, to about
// kBodyBytes.
std::string large_body() {
    std::string body = "[";
    for (int i = 0; body.size() < kBodyBytes - 1024; ++i) {
        if (i) body += ',';
        body += bench::history_row(i);
    }
    return body + "]";
}

// The child: answers every request on 127.0.0.1 with the body, one
// connection at a time, until the parent ends.
[[noreturn]] void serve(int port_pipe) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string body = large_body();
    const std::string head = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        body.size());
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::_Exit(1);
    const std::uint16_t port = ntohs(addr.sin_port);
    if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(1);
    ::close(port_pipe);
    const std::string small = "{}";
    const std::string small_head = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        small.size());
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        // The profile is the small answer of the warm-up call.
        const bool large = request.find("/profile") == std::string::npos;
        for (const std::string* part : {large ? &head : &small_head, large ? &body : &small}) {
            std::size_t at = 0;
            while (at < part->size()) {
                const ssize_t n = ::write(fd, part->data() + at, part->size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(fd, SHUT_WR);
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024.0;
    }
    return 0;
}

// Starts a new peak: VmHWM becomes the resident size of now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Growth {
    double peak = 0;   // bytes over the resident size before the call
    double after = 0;  // the same, kAfter after the answer was dropped
};

template <class Call>
Growth measure(Call call) {
    const double before = status_bytes("VmRSS");
    reset_peak();
    call();  // drops everything it made before it returns
    Growth g;
    g.peak = status_bytes("VmHWM") - before;
    std::this_thread::sleep_for(kAfter);
    g.after = status_bytes("VmRSS") - before;
    return g;
}

void report(benchmark::State& state, const Growth& g, std::size_t body) {
    constexpr double kMB = 1e6;
    state.counters["body_MB"] = static_cast<double>(body) / kMB;
    state.counters["peak_MB"] = g.peak / kMB;
    state.counters["after_10s_MB"] = g.after / kMB;
    state.counters["peak_per_body"] = g.peak / static_cast<double>(body);
}

std::string base_url() { return "http://127.0.0.1:" + std::to_string(g_port); }

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The floor: the body into one string, sized from its Content-Length.
void floor_bare_transfer(benchmark::State& state) {
    std::size_t received = 0;
    for (auto _ : state) {
        Growth g = measure([&] {
            std::string body;
            body.reserve(kBodyBytes + 4096);
            CURL* easy = curl_easy_init();
            const std::string url = base_url() + "/api/symbols/X/alerts";
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            curl_easy_perform(easy);
            curl_easy_cleanup(easy);
            received = body.size();
        });
        report(state, g, received);
    }
}

void command(benchmark::State& state, const char* name, const char* args) {
    log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    test::NoProxyEnv no_proxy;
    test::TempDir dir;
    RuntimeSettings settings;
    settings.api_url = base_url();
    settings.startup_alerts_limit = 1'000'000;
    test::StateHarness harness(settings, dir.path() / "alert_cache.json");
    // One small call first, so the run time, the lane and libcurl are set up
    // before the measure begins.
    (void)harness.call("fetch_symbol_profile", R"({"symbol":"X"})");
    std::size_t answer = 0;
    for (auto _ : state) {
        Growth g = measure([&] {
            auto out = harness.call(name, args);
            if (!out.ok) state.SkipWithError(out.text.c_str());
            answer = out.text.size();
        });
        report(state, g, kBodyBytes);
        state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
    }
}

void symbol_alerts_value(benchmark::State& state) { command(state, "fetch_symbol_alerts", R"({"symbol":"X"})"); }
void recent_alerts_rows(benchmark::State& state) { command(state, "fetch_recent_alerts", "{}"); }

BENCHMARK(floor_bare_transfer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(symbol_alerts_value)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(recent_alerts_rows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallyvane

int main(int argc, char** argv) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        tallyvane::serve(fds[1]);
    }
    ::close(fds[1]);
    if (::read(fds[0], &tallyvane::g_port, sizeof tallyvane::g_port) != sizeof tallyvane::g_port) return 1;
    ::close(fds[0]);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return 0;
}
