/*
 * Raises the soft open-descriptor limit toward the hard limit, or toward fs.nr_open when the hard
 * limit is unlimited, and returns the soft limit in force afterwards, or 0 when it cannot be read.
 */
#include "core/descriptor_limit.hpp"

#include <sys/resource.h>

#include <fstream>

namespace tallyvane {

std::uint64_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY) {
        // No descriptor number may exceed fs.nr_open, whatever the limit says.
        std::uint64_t ceiling = 0;
        std::ifstream("/proc/sys/fs/nr_open") >> ceiling;
        // An unreadable file leaves ceiling at 0, so the soft limit stays unchanged.
        if (ceiling == 0) return limit.rlim_cur;
        wanted = static_cast<rlim_t>(ceiling);
    }
    // An unlimited soft limit is never lowered; a failed setrlimit falls through to the old value.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
    }
    return limit.rlim_cur;
}

}  // namespace tallyvane
