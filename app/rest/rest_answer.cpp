/*
 * Maps the outcome of one HTTP exchange onto what a REST call returns: a transport failure, a
 * status outside 2xx, or the body of a 2xx.
 */
#include "app/rest/rest_answer.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/http/http_head.hpp"
#include "app/rest/rest_body.hpp"
#include "app/rest/rest_status.hpp"

namespace tallyvane::rest {

Result<std::string> answer_of(http::Outcome outcome, Answer answer) {
    if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
        // A client failure carries its text without a prefix. A body failure reads as a parse
        // error, and every other kind as a failed request.
        switch (failure->kind) {
            case http::Failure::Kind::Client: return make_error(failure->description());
            case http::Failure::Kind::Body: return make_error("Failed to parse response: " + failure->description());
            default: return make_error("HTTP request failed: " + failure->description());
        }
    }
    auto& response = std::get<http::Response>(outcome);
    const bool success = http::is_success(response.status);
    if (answer == Answer::StatusOnly) {
        if (success) return std::string();
        // Only the status-only mode quotes the body, decoded by the charset of its Content-Type.
        return make_error(fmt::format("API returned status {}: {}", status_text(response.status),
                                      body_text(response.body, response.content_type)));
    }
    if (!success) return make_error("API returned status " + status_text(response.status));
    return std::move(response.body);
}

}  // namespace tallyvane::rest
