// The process's limit on open descriptors. Feeds, server calls and the web
// view's own channels each hold sockets, and the usual soft limit of 1024 is
// below what the system allows (the hard limit): as programs with many
// sockets do, the program raises it at start, before any thread runs.
#pragma once

#include <cstdint>

namespace tallyvane {

// Raises the soft limit on open descriptors to the hard limit (or to the
// kernel's ceiling, fs.nr_open, when the hard limit is unlimited); returns
// the soft limit in force afterwards. A limit that cannot be raised stays
// as it was.
std::uint64_t raise_descriptor_limit();

}  // namespace tallyvane
