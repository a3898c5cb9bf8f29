// Which responses send the exchange on to another address, and whether and
// how it goes there: the redirect rules of app/http/http_client.hpp, without any
// I/O. The exchange resolves the Location and asks before each next hop.
//
//     is_redirect(302, "/next")                           -> true
//     next_redirect({302, true, "https", "https", 0, 10}) -> follow, as a GET
//     next_redirect({307, false, "https", "http", 0, 10}) -> refused
#pragma once

#include <string_view>

namespace tallyvane::http {

// A response that sends the request elsewhere: status 301, 302, 303, 307 or
// 308 with a Location. Any other (a 304, or a 302 without a Location) stands
// as the response.
constexpr bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
constexpr bool is_redirect(int status, std::string_view location) {
    return is_redirect_status(status) && !location.empty();
}

struct RedirectHop {
    int status = 0;                // the redirect's status
    bool post = false;             // the request that got it was a POST
    std::string_view from_scheme;  // the request URL's scheme
    std::string_view to_scheme;    // the resolved Location's scheme
    int followed = 0;              // redirects followed before this one
    int max_redirects = 0;
};

struct RedirectStep {
    // False: the exchange ends with "error following redirect": one more than
    // max_redirects in a row, or to a scheme other than http and https, or
    // from https to http.
    bool follow = false;
    // The next request is a GET without the body: after a 303, or a 301 or
    // 302 of a POST. Otherwise the method and body go on unchanged.
    bool as_get = false;
};

// Schemes are compared without regard to case.
RedirectStep next_redirect(const RedirectHop& hop);

}  // namespace tallyvane::http
