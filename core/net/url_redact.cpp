/*
 * Works on raw URL text without a URL parser: strip_api_key splits off the query and fragment and
 * rebuilds the query without api_key; host_start finds where user information ends.
 */
#include "core/net/url_redact.hpp"

namespace tallyvane {

std::string strip_api_key(std::string_view url) {
    const auto q = url.find('?');
    if (q == std::string_view::npos) return std::string(url);
    const auto hash = url.find('#', q);
    const std::string_view query =
        url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
    const std::string_view tail = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);

    std::string out(url.substr(0, q));
    std::string kept;
    size_t pos = 0;
    bool removed = false;
    // Using <= lets an empty query or a trailing "&" still yield one last, empty parameter, so
    // "a=1&api_key=x&b=2" is walked as three parts and gives "a=1&b=2".
    while (pos <= query.size()) {
        auto amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view param = query.substr(pos, amp - pos);
        const std::string_view name = param.substr(0, param.find('='));
        if (name == "api_key") {
            removed = true;
        } else {
            // A separator goes in only once something is kept, so a leading api_key leaves no
            // leading "&".
            if (!kept.empty() || pos > 0) {
                if (!kept.empty()) kept += '&';
            }
            kept += param;
        }
        pos = amp + 1;
    }
    // With nothing removed the URL comes back byte for byte.
    if (!removed) return std::string(url);
    // When api_key was the only parameter, the "?" is dropped as well.
    if (!kept.empty()) {
        out += '?';
        out += kept;
    }
    out += tail;
    return out;
}

std::size_t host_start(std::string_view after_scheme) {
    const auto authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
    // rfind takes the last "@" in the authority, so "a@b@host" gives the index of "host".
    const auto at = authority.rfind('@');
    return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace tallyvane
