// Any text either fails to read or reads to a value whose written form reads
// back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "types/datetime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = tallyvane::parse_rfc3339(text);
    if (!r.ok()) return 0;
    auto again = tallyvane::parse_rfc3339(tallyvane::format_rfc3339(*r));
    if (!again.ok() || !(*again == *r)) std::abort();
    return 0;
}
