/*
 * Drives the secret-tool command line so tests see and remove keyring items as another client
 * would. run_command runs a shell line through popen and gathers its output, and shell_quote makes
 * each argument one shell word. keyring_search parses the listing into items, and keyring_clear
 * repeats its removal until that search comes back empty.
 */
#include "tests/support/keyring.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include <sys/wait.h>

#include "types/ascii_text.hpp"

namespace tallyvane::test {

// Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool session_bus_set() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Unset and empty both count as no bus.
    return addr && *addr;
}

std::string run_command(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    // -1 when popen failed or the command did not exit normally, for example when it was killed by
    // a signal.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::vector<KeyringItem> keyring_search(const std::string& name, const std::string& value) {
    // secret-tool writes the item's path line ("[/org/...]") first, then
    // "label = ", "secret = ", "created = ", "modified = ", "schema = " and
    // "attribute.NAME = VALUE" lines.
    const std::string text =
        run_command("secret-tool search --all " + shell_quote(name) + " " + shell_quote(value) + " 2>&1");
    std::vector<KeyringItem> items;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            items.emplace_back();
            continue;
        }
        if (items.empty()) continue;
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key(text::trim(std::string_view(line).substr(0, eq), " \n"));
        const std::string val = line.substr(eq + 3);
        if (key == "label") items.back().label = val;
        else if (key == "secret") items.back().secret = val;
        else if (key.rfind("attribute.", 0) == 0) items.back().attributes[key.substr(10)] = val;
    }
    return items;
}

void keyring_clear(const std::string& name, const std::string& value) {
    // At most ten rounds of clear; it returns even if items still remain after that.
    for (int i = 0; i < 10 && !keyring_search(name, value).empty(); ++i)
        run_command("secret-tool clear " + shell_quote(name) + " " + shell_quote(value) + " 2>&1");
}

}  // namespace tallyvane::test
