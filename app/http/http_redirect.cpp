#include "app/http/http_redirect.hpp"

#include "types/ascii_text.hpp"

namespace tallyvane::http {

RedirectStep next_redirect(const RedirectHop& hop) {
    if (hop.followed + 1 > hop.max_redirects) return {};
    const bool to_http = text::iequals(hop.to_scheme, "http");
    // Never from TLS to plain text, never to another kind of address.
    if (!to_http && !text::iequals(hop.to_scheme, "https")) return {};
    if (to_http && text::iequals(hop.from_scheme, "https")) return {};
    const bool as_get = hop.status == 303 || ((hop.status == 301 || hop.status == 302) && hop.post);
    return {true, as_get};
}

}  // namespace tallyvane::http
