// The program as the end-to-end tests run it: the same entry, start-up and
// window shell as tallyvane-gui, with automation switched on so that a
// WebDriver session (WebKitWebDriver) can drive the page. Command-line
// arguments are ignored, as in the product.
//
// One command of its own, for tests that need back-end events in the page:
//   __HOST__.core.invoke("test:emit", {event: "new-alert", payload: {...}})
// emits the event with the payload (as compact JSON) through the
// application handle, exactly as the feed tasks do; resolves with null.
//
// TALLYVANE_TEST_HOST_CA_FILE names a PEM file of certificate authorities
// that the alert feed clients trust besides the system's roots, so that the
// tests' own TLS servers on loopback (wss://, quic://) can be used. Only this
// host reads it; the product has no such setting.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/json/src.hpp>

#include "app/program.hpp"

namespace {

bool test_commands(tallyvane::host::InvokeCall& call) {
    if (call.name != "test:emit") return false;
    boost::system::error_code ec;
    auto args = boost::json::parse(call.args_json.value_or("{}"), ec);
    if (ec || !args.is_object() || !args.as_object().contains("event") || !args.at("event").is_string()) {
        call.responder.reject("test:emit needs {event, payload}");
        return true;
    }
    const auto* payload = args.as_object().if_contains("payload");
    call.app.emit(std::string(args.at("event").as_string()),
                  payload ? boost::json::serialize(*payload) : std::string("null"));
    call.responder.resolve("null");
    return true;
}

std::string read_ca_file() {
    const char* path = std::getenv("TALLYVANE_TEST_HOST_CA_FILE");
    if (!path || !*path) return {};
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main() {
    tallyvane::RunOptions options;
    options.automation = true;
    options.extra_commands = test_commands;
    options.alert_feed.extra_ca_pem = read_ca_file();
    return tallyvane::run(options);
}
