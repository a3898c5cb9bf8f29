// The order and pace in which the feeds try the addresses of a server name,
// as web clients do (Happy Eyeballs, RFC 8305): the families interleaved,
// beginning with the family of the resolver's first choice, each family in
// the resolver's order; each attempt started kAttemptDelay after the one
// before unless an attempt has connected (at once when every attempt so far
// has failed); the first to connect wins and the others are closed. A
// silent first address (a broken IPv6 route, say) then costs a quarter of a
// second instead of the whole connect deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace tallyvane {

inline constexpr std::chrono::milliseconds kAttemptDelay{250};

// The addresses in the order of their attempts. Endpoint is one of asio's
// endpoint types (anything whose address() tells is_v6()).
template <class Endpoint>
std::vector<Endpoint> interleave_families(const std::vector<Endpoint>& addresses) {
    if (addresses.empty()) return {};
    const bool first_v6 = addresses.front().address().is_v6();
    std::vector<Endpoint> first, other;
    for (const auto& a : addresses) (a.address().is_v6() == first_v6 ? first : other).push_back(a);
    std::vector<Endpoint> out;
    out.reserve(addresses.size());
    for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
        if (i < first.size()) out.push_back(first[i]);
        if (i < other.size()) out.push_back(other[i]);
    }
    return out;
}

}  // namespace tallyvane
