#include "app/http/http_outcome.hpp"

#include "app/http/http_head.hpp"

namespace tallyvane::http {

std::string Failure::description() const {
    std::string text;
    switch (kind) {
        case Kind::Client:
        case Kind::Builder: text = "builder error"; break;
        case Kind::Send: text = "error sending request"; break;
        case Kind::Redirect: text = "error following redirect"; break;
        case Kind::Body: return "request or response body error";
    }
    if (!url.empty()) text += " for url (" + url + ")";
    return text;
}

HopVerdict judge_hop(const HopEnd& end) {
    if (end.stopped_at_head) return HopVerdict::ResponseWithoutBody;
    if (end.completed && end.head_done) return HopVerdict::Response;
    if (end.head_done) {
        // The head arrived, the body did not come to its end.
        return is_success(end.status) ? HopVerdict::BodyFailure : HopVerdict::ResponseWithoutBody;
    }
    // No response head. A request the client refused before anything went
    // out (its own reading of the URL) is told from a peer that answered
    // with something other than an HTTP response (an SSH banner,
    // "HTTP/1.1 99"), which the client reports alike: the second is a
    // failure of sending, like every failure once connected.
    return end.refused_unsent ? HopVerdict::BuilderFailure : HopVerdict::SendFailure;
}

}  // namespace tallyvane::http
