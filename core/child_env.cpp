/*
 * Records the variables this process set for itself in a mutex-guarded list, and builds a child's
 * environment by copying `environ` entry by entry. An entry is left out only when some noted pair
 * matches both its name and its value. Variables should be noted before `child_environment` is
 * called so they are left out.
 */
#include "core/child_env.hpp"

#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

extern char** environ;

namespace tallyvane {
namespace {

std::mutex own_mu;
std::vector<std::pair<std::string, std::string>>& own_variables() {
    static std::vector<std::pair<std::string, std::string>> v;
    return v;
}

}  // namespace

void note_own_variable(const char* name, const char* value) {
    std::lock_guard lock(own_mu);
    own_variables().emplace_back(name, value);
}

std::vector<std::string> child_environment() {
    std::vector<std::pair<std::string, std::string>> own;
    {
        std::lock_guard lock(own_mu);
        // Copied under the lock so the scan of `environ` below runs without holding the mutex.
        own = own_variables();
    }
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : entry.substr(eq + 1);
        bool dropped = false;
        // Both name and value must match, so if X was noted as 1 but now holds 2, X=2 stays.
        for (const auto& [n, v] : own)
            if (n == name && v == value) dropped = true;
        if (!dropped) out.emplace_back(entry);
    }
    return out;
}

}  // namespace tallyvane
