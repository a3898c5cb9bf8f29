/*
 * Drives the real program in tests. Program spawns an executable in a process group of its own,
 * with an edited copy of the environment and its output in files. AppSession uses one Program to
 * run WebKitWebDriver on a loopback port, then speaks the WebDriver HTTP protocol to it through
 * libcurl to launch the test host, run scripts, click, type and take screenshots. Every page
 * action goes through request(), which prefixes the session path and returns the JSON text of the
 * answer's "value". Helpers read /proc and the output of the X tools to find child processes,
 * memory use and window geometry.
 */
#include "tests/support/app_session.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <boost/json/src.hpp>
#include <curl/curl.h>
#include <openssl/evp.h>

#include "types/alert_row.hpp"
#include "types/json.hpp"

// The process environment, which Program copies and then edits for the child.
extern char** environ;

namespace tallyvane::test {
namespace {

// Binding to port 0 on loopback makes the kernel pick an unused port, which getsockname reads back
// before the socket is closed; the result is in host byte order.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// libcurl write callback: appends each body chunk to the std::string given as CURLOPT_WRITEDATA
// and returns the full byte count, which tells libcurl the chunk was taken.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One HTTP request to the driver on loopback; returns status and body.
std::pair<long, std::string> http(const std::string& method, const std::string& url, const std::string& body) {
    CURL* curl = curl_easy_init();
    std::string out;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // NOPROXY "*" makes libcurl skip every proxy, so loopback calls reach the driver even when
    // proxy variables are set.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // CUSTOMREQUEST sets the method word for GET, POST and DELETE alike; only POST also gets the
    // body options below.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 60000L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        // An explicit size keeps libcurl from measuring the body with strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // Status stays 0 when the transfer itself fails (no connection, timeout), which the driver
    // start-up poll reads as not ready yet.
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return {status, out};
}

}  // namespace

// TALLYVANE_BINARY_DIR names the build folder; without it the parent of the working folder is
// taken as the build folder.
std::filesystem::path binary_dir() {
    const char* d = std::getenv("TALLYVANE_BINARY_DIR");
    return d ? d : std::filesystem::current_path().parent_path();
}
std::filesystem::path test_host_path() { return binary_dir() / "tests" / "test_host" / "tallyvane-test-host"; }
std::filesystem::path gui_path() { return binary_dir() / "app" / "tallyvane-gui"; }
std::filesystem::path app_config_dir(const std::filesystem::path& config_home) {
    auto d = config_home / "tallyvane-gui";
    std::filesystem::create_directories(d);
    return d;
}
void write_settings(const std::filesystem::path& config_home, const std::string& text) {
    write_file(app_config_dir(config_home) / "settings.json", text);
}
// Every row gets the same timestamp, alert type and single reason; only the symbol differs, and
// rows keep the order of symbols.
void write_alert_cache(const std::filesystem::path& config_home, const std::vector<std::string>& symbols,
                       const std::string& tier_display) {
    std::vector<AlertRow> rows;
    for (const auto& symbol : symbols) {
        AlertRow r;
        r.timestamp = make_utc(2026, 12, 15, 9, 30, 0);
        r.symbol = symbol;
        r.alert_type_display = "HOD Break";
        r.tier_display = tier_display;
        r.reasoning = {"because"};
        rows.push_back(std::move(r));
    }
    write_file(app_config_dir(config_home) / "alert_cache.json", json::to_text(rows));
}
std::filesystem::path artifacts_dir() {
    auto d = binary_dir() / "tests" / "artifacts";
    std::filesystem::create_directories(d);
    return d;
}

// Reads the command's whole standard output until EOF; when popen fails the result is empty, and
// the exit status is not looked at.
std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Serializing a boost::json string value gives a quoted, escaped JSON literal, e.g. a"b becomes
// "a\"b".
std::string json_string(const std::string& text) { return boost::json::serialize(boost::json::value(text)); }

// ---------------------------------------------------------------------------

Program::Program(const std::filesystem::path& exe, std::vector<std::string> args,
                 const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& out_dir)
    : out_(out_dir / (exe.filename().string() + ".out")), err_(out_dir / (exe.filename().string() + ".err")) {
    // Copies the test's environment into a sorted map, splitting each entry at its first '=' so
    // that values holding '=' stay whole.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        auto eq = s.find('=');
        if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
    }
    // A value in env overrides or adds a variable; an empty optional removes it.
    for (const auto& [k, v] : env) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    // envp points into env_strings and argv into args, so both must stay alive until posix_spawn
    // below has run.
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // argv[0] is the executable's path.
    args.insert(args.begin(), exe.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Stdin reads /dev/null; stdout and stderr go to <name>.out and <name>.err in out_dir,
    // truncated at each start, so a second Program of the same executable in one folder overwrites
    // them.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // own group: kill() reaches its children
    // Group 0 makes the child the leader of a new group whose id equals its pid, which is why
    // kill() signals -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The constructor throws here, so no destructor runs for a program that never started.
    if (rc != 0) throw std::runtime_error("cannot start " + exe.string());
}

Program::~Program() { kill(); }

std::string Program::stdout_text() const { return read_file(out_); }
std::string Program::stderr_text() const { return read_file(err_); }

// Polls waitpid with WNOHANG through wait_until until the child is reaped or the timeout passes;
// the status is cached in status_, so later calls return at once and the pid is reaped only once.
std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    wait_until(
        [&] {
            int st = 0;
            // A normal exit gives its exit code; death by a signal gives 128 plus the signal
            // number, as shells report it, e.g. SIGKILL (9) gives 137.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_.has_value();
        },
        timeout);
    return status_;
}

// Nothing to do when the child never started or has already been reaped.
void Program::kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::milliseconds(3000))) {
        ::kill(-pid_, SIGKILL);
        wait_exit(std::chrono::milliseconds(3000));
    }
}

// Scans xwininfo's tree of all windows for a line holding the title in quotes followed by a colon,
// takes the first hex window id on that line and, when pid is set, keeps it only if xprop's
// _NET_WM_PID text contains "= <pid>".
XWindow find_x_window(const std::string& title, pid_t pid) {
    XWindow w;
    const std::string tree = run_command("xwininfo -root -tree 2>/dev/null");
    const std::string quoted = "\"" + title + "\"";
    std::istringstream lines(tree);
    std::string line, id;
    while (std::getline(lines, line)) {
        auto q = line.find(quoted + ":");
        if (q == std::string::npos) continue;
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("(0x[0-9a-f]+)"))) continue;
        if (pid != 0) {
            const std::string p = run_command("xprop -id " + m[1].str() + " _NET_WM_PID 2>/dev/null");
            if (p.find("= " + std::to_string(pid)) == std::string::npos) continue;
        }
        id = m[1];
        break;
    }
    // No matching window leaves found false and every size at 0.
    if (id.empty()) return w;
    const std::string info = run_command("xwininfo -id " + id + " 2>/dev/null");
    std::smatch m;
    // found is set only once a width is read; a missing height or missing minimum-size hints leave
    // those fields at 0.
    if (!std::regex_search(info, m, std::regex("Width: (\\d+)"))) return w;
    w.found = true;
    w.width = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Height: (\\d+)"))) w.height = std::stoi(m[1]);
    const std::string hints = run_command("xprop -id " + id + " WM_NORMAL_HINTS 2>/dev/null");
    if (std::regex_search(hints, m, std::regex("minimum size: (\\d+) by (\\d+)"))) {
        w.min_width = std::stoi(m[1]);
        w.min_height = std::stoi(m[2]);
    }
    return w;
}

namespace {

// The first child of process `parent` for which pick(its /proc folder, its
// name as the kernel keeps it) holds, or 0.
pid_t child_process(pid_t parent, const std::function<bool(const std::filesystem::path&, std::string_view)>& pick) {
    // Walks /proc, skipping any entry whose name is not all digits, as only those are processes.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        // The command name in stat sits in parentheses and may itself hold spaces or ')', so the
        // last ')' ends it; after it come a space, the state letter and the parent pid. E.g. "42
        // (a b) S 7 ..." gives the name "a b", state S and parent 7.
        const auto open = stat.find('('), close = stat.rfind(')');
        // A stat text without both parentheses or without room after ')' is skipped.
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Only direct children of parent count, and the first match in /proc's listing order wins.
        if (ppid == parent && pick(entry.path(), std::string_view(stat).substr(open + 1, close - open - 1)))
            return std::stoi(name);
    }
    return 0;
}

}  // namespace

pid_t web_process_of(pid_t program) {
    return child_process(program, [](const std::filesystem::path&, std::string_view name) {
        return name.starts_with("WebKitWebProces");
    });
}

// VmRSS is given in kB and stod stops at the unit, e.g. "VmRSS:   204800 kB" gives 200 MB; -1 when
// no VmRSS line is read.
double rss_mb(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// The host is a direct child of the driver whose command line contains "tallyvane"; 0 before there
// is a driver or when no child matches.
pid_t AppSession::host_pid() const {
    if (!driver_) return 0;
    return child_process(driver_->pid(), [](const std::filesystem::path& dir, std::string_view) {
        return read_file(dir / "cmdline").find("tallyvane") != std::string::npos;
    });
}

// ---------------------------------------------------------------------------

AppSession::AppSession(AppSessionOptions options) {
    // The working folder lies beside config_home and is named after the test's pid and a fresh
    // port number, so sessions of tests running side by side get folders of their own; it holds
    // the driver's output files.
    dir_ = options.config_home.parent_path() /
           ("webdriver-" + std::to_string(::getpid()) + "-" + std::to_string(free_loopback_port()));
    std::filesystem::create_directories(dir_);
    auto env = options.env;
    // The driver passes this environment on to the host it launches, pointing the program at
    // config_home.
    env["XDG_CONFIG_HOME"] = options.config_home.string();
    // A second free port, this one for the driver to listen on.
    const int port = free_loopback_port();
    base_ = "http://127.0.0.1:" + std::to_string(port);
    driver_ = std::make_unique<Program>("/usr/bin/WebKitWebDriver",
                                        std::vector<std::string>{"--host=127.0.0.1", "--port=" + std::to_string(port)},
                                        env, dir_);
    // Polls /status until it answers 200; while the driver is not yet listening the status is 0
    // and polling goes on.
    if (!wait_until([&] { return http("GET", base_ + "/status", "").first == 200; }))
        throw std::runtime_error("WebKitWebDriver did not start");

    // webkitgtk:browserOptions tells WebKitWebDriver which binary to launch as the browser, here
    // the host, with no extra arguments.
    boost::json::object caps{{"webkitgtk:browserOptions",
                              boost::json::object{{"binary", options.host.string()}, {"args", boost::json::array{}}}}};
    boost::json::object body{{"capabilities", boost::json::object{{"alwaysMatch", caps}}}};
    auto [status, text] = http("POST", base_ + "/session", boost::json::serialize(body));
    if (status != 200) throw std::runtime_error("cannot create a WebDriver session: " + text);
    // at() throws when the answer has no value.sessionId.
    session_ = boost::json::value_to<std::string>(boost::json::parse(text).at("value").at("sessionId"));
    // Script errors while the page loads throw from execute and count as not ready, so polling
    // goes on until the document is complete and window.__HOST__ is an object.
    bool ready = wait_until([&] {
        try {
            return execute("return document.readyState === 'complete' && typeof window.__HOST__ === 'object'") ==
                   "true";
        } catch (const std::exception&) {
            return false;
        }
    });
    if (!ready) throw std::runtime_error("the page did not load");
}

// The WebDriver session is deleted first, which closes the host; then the Program destructor stops
// the driver, and last the working folder is removed, ignoring errors.
AppSession::~AppSession() {
    if (!session_.empty()) http("DELETE", base_ + "/session/" + session_, "");
    driver_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

AppSessionOptions rest_session_options(const std::filesystem::path& config_home, const std::string& api_url) {
    // api_url goes through json_string so that quotes or backslashes in it stay valid JSON.
    write_settings(config_home,
                   R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":)" + json_string(api_url) + "}");
    AppSessionOptions options;
    options.config_home = config_home;
    // Both lower- and upper-case spellings are unset, since programs may read either.
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        options.env[proxy] = std::nullopt;
    return options;
}

void SuiteSession::start(const Prepare& prepare) {
    // Wraps prepare as a MakeOptions that writes into the folder and returns options with only
    // config_home set.
    start_with([&](const std::filesystem::path& config_home) {
        if (prepare) prepare(config_home);
        AppSessionOptions options;
        options.config_home = config_home;
        return options;
    });
}

void SuiteSession::start_with(const MakeOptions& make_options) {
    // A new TempDir is made at each start, before the AppSession, so make_options can write into
    // it.
    config_ = std::make_unique<TempDir>();
    app_ = std::make_unique<AppSession>(make_options(config_->path()));
}

void SuiteSession::stop() {
    // The session ends before the folder is removed, so the program is stopped before its
    // configuration folder goes away.
    app_.reset();
    config_.reset();
}

// Any status but 200 throws with the driver's error body; otherwise "value" is serialized back to
// JSON text, so a string comes back quoted, e.g. "\"none\"", and a boolean as "true".
std::string AppSession::request(const std::string& method, const std::string& path, const std::string& body) {
    auto [status, text] = http(method, base_ + "/session/" + session_ + path, body);
    auto v = boost::json::parse(text);
    if (status != 200) throw std::runtime_error("WebDriver " + path + ": " + text);
    return boost::json::serialize(v.at("value"));
}

std::string AppSession::execute(const std::string& script, const std::string& args_json) {
    // args_json must parse as JSON; boost::json::parse throws otherwise.
    boost::json::object body{{"script", script}, {"args", boost::json::parse(args_json)}};
    return request("POST", "/execute/sync", boost::json::serialize(body));
}

std::string AppSession::execute_async(const std::string& script, const std::string& args_json) {
    boost::json::object body{{"script", script}, {"args", boost::json::parse(args_json)}};
    return request("POST", "/execute/async", boost::json::serialize(body));
}

// The page answers with {"ok":<value>} or {"error":<reason>} as a string, which execute_async
// returns as a JSON string literal; parsing it once unwraps the inner JSON text. name and
// args_json travel as string arguments, and the page parses args_json itself.
std::string AppSession::invoke(const std::string& name, const std::string& args_json) {
    auto text = execute_async(
        "var done = arguments[arguments.length - 1];"
        "__HOST__.core.invoke(arguments[0], JSON.parse(arguments[1])).then("
        "  function (v) { done('{\"ok\":' + JSON.stringify(v) + '}'); },"
        "  function (e) { done(JSON.stringify({ error: e })); });",
        "[" + json_string(name) + "," + json_string(args_json) + "]");
    return boost::json::value_to<std::string>(boost::json::parse(text));
}

namespace {
// The W3C WebDriver key under which element references are returned and passed back.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
}

std::string AppSession::element(const std::string& selector) {
    boost::json::object body{{"using", "css selector"}, {"value", selector}};
    const auto found = boost::json::parse(request("POST", "/element", boost::json::serialize(body)));
    // The find answer is an object holding the element id under kElementKey.
    return boost::json::value_to<std::string>(found.at(kElementKey));
}

// When the click fails, the error is rethrown with the element's rect, the viewport size and the
// first 200 characters of the outerHTML of whatever lies at the element's centre. When the
// selector finds nothing, the script throws instead, and that error is the one that propagates.
void AppSession::click(const std::string& selector) {
    try {
        request("POST", "/element/" + element(selector) + "/click", "{}");
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + " " +
                                 execute(R"JS(
            var el = document.querySelector(arguments[0]); var r = el.getBoundingClientRect();
            var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return JSON.stringify([r.left, r.top, r.width, r.height, innerWidth, innerHeight, hit && hit.outerHTML.slice(0, 200)]);
        )JS",
                                         "[" + json_string(selector) + "]"));
    }
}

bool AppSession::wait_until_page_wired(std::chrono::milliseconds timeout) {
    // The selector looks for a th with classes sorted and desc and data-sort='time'; each \\' in
    // the C++ source becomes \' in the script, a quote inside its string literal.
    return wait_until(
        [&] { return execute("return !!document.querySelector('th.sorted.desc[data-sort=\\'time\\']')") == "true"; },
        timeout);
}

bool AppSession::dismiss_startup_tip() {
    click("#startup-tip");
    // execute returns the JSON string "\"none\"" once the tip's inline style.display is none.
    return wait_until(
        [&] { return execute("return document.getElementById('startup-tip').style.display") == "\"none\""; });
}

bool AppSession::set_window_size(int width, int height) {
    boost::json::object body{{"width", width}, {"height", height}};
    // The rect request sizes the window; the wait then compares the page's innerWidth and
    // innerHeight with the same numbers, passed as script arguments.
    request("POST", "/window/rect", boost::json::serialize(body));
    const std::string args = "[" + std::to_string(width) + "," + std::to_string(height) + "]";
    return wait_until(
        [&] { return execute("return innerWidth === arguments[0] && innerHeight === arguments[1]", args) == "true"; });
}

void AppSession::type(const std::string& selector, const std::string& text) {
    // clear and send_keys each look the element up again by its selector.
    request("POST", "/element/" + element(selector) + "/clear", "{}");
    if (!text.empty()) send_keys(selector, text);
}

void AppSession::send_keys(const std::string& selector, const std::string& text) {
    boost::json::object body{{"text", text}};
    request("POST", "/element/" + element(selector) + "/value", boost::json::serialize(body));
}

void AppSession::press_pointer(const std::string& selector, int button) {
    // One pointer input source with id "mouse" and two steps: a move with zero offset from the
    // element as origin, which WebDriver takes as its centre, then a press of button, with no
    // release step.
    boost::json::object origin{{kElementKey, element(selector)}};
    boost::json::array steps{
        boost::json::object{{"type", "pointerMove"}, {"duration", 0}, {"origin", origin}, {"x", 0}, {"y", 0}},
        boost::json::object{{"type", "pointerDown"}, {"button", button}},
    };
    boost::json::object pointer{{"type", "pointer"},
                                {"id", "mouse"},
                                {"parameters", boost::json::object{{"pointerType", "mouse"}}},
                                {"actions", steps}};
    request("POST", "/actions", boost::json::serialize(boost::json::object{{"actions", boost::json::array{pointer}}}));
}

std::filesystem::path AppSession::screenshot(const std::string& name) {
    // WebKit answers a screenshot after the view's next drawing. Without
    // compositing that is the page's next repaint, and a page at rest never
    // repaints: while the screenshot is taken, one transparent pixel in a
    // corner changes its (still transparent) colour every frame.
    execute(R"JS(
        var pixel = document.createElement('div');
        pixel.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; ' +
            'pointer-events: none; z-index: 2147483647; background-color: rgba(0, 0, 0, 0)';
        document.documentElement.appendChild(pixel);
        var odd = false;
        var timer = setInterval(function () {
            odd = !odd;
            pixel.style.backgroundColor = odd ? 'rgba(1, 1, 1, 0)' : 'rgba(0, 0, 0, 0)';
        }, 16);
        window.__screenshotRepaint = function () { clearInterval(timer); pixel.remove(); };
    )JS");
    // Should the screenshot request throw, the repaint timer and pixel are removed before
    // rethrowing, so the page is left as it was.
    std::string answer;
    try {
        answer = request("GET", "/screenshot");
    } catch (...) {
        execute("window.__screenshotRepaint()");
        throw;
    }
    execute("window.__screenshotRepaint(); delete window.__screenshotRepaint;");
    // The answer is a JSON string of base64 PNG data.
    auto b64 = boost::json::value_to<std::string>(boost::json::parse(answer));
    // Base64 decodes to at most three quarters of its length, so the input size leaves enough
    // room.
    std::string png(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) throw std::runtime_error("bad screenshot data");
    // EVP_DecodeBlock counts the padding bytes as data.
    size_t pad = 0;
    // Up to two trailing '=' mark padding; e.g. 8 base64 characters ending in "==" decode to a
    // count of 6, of which 2 are padding, leaving 4 bytes.
    if (!b64.empty() && b64.back() == '=') ++pad;
    if (b64.size() > 1 && b64[b64.size() - 2] == '=') ++pad;
    png.resize(static_cast<size_t>(n) - pad);
    // A file of the same name from an earlier screenshot is overwritten.
    auto path = artifacts_dir() / (name + ".png");
    write_file(path, png);
    return path;
}

// Empty when there is no driver.
std::string AppSession::log_text() const { return driver_ ? driver_->stdout_text() : ""; }

}  // namespace tallyvane::test
