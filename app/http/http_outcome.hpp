// What an exchange ends with: the final response, or a failure of one kind
// with its text; and which of them the end of a hop's transfer makes. No
// I/O: the exchange (app/http/http_client.cpp) says how the transfer ended.
//
//     Failure{Failure::Kind::Send, "http://h/x"}.description()
//         -> "error sending request for url (http://h/x)"
//     judge_hop({.completed = true, .head_done = true, .status = 200}) -> Response
#pragma once

#include <string>
#include <variant>

namespace tallyvane::http {

// The final response of the exchange.
struct Response {
    int status = 0;
    std::string content_type;  // the Content-Type header, "" when none
    std::string body;          // empty unless read
    bool body_read = false;    // the body was wanted and received to its end
};

struct Failure {
    enum class Kind {
        Client,    // the client could not be made
        Builder,   // unreadable URL, no host, scheme not http(s), key not a header value
        Send,      // resolving, connecting, TLS, no response head within the deadline, or
                   // an answer that is no HTTP response head
        Redirect,  // one redirect too many, or one to a refused scheme
        Body,      // the body could not be received to its end (deadline, broken, too large)
    };
    Kind kind;
    std::string url;  // the request URL for the texts that name it, without its credentials

    // "builder error", "error sending request for url (...)", "error following
    // redirect for url (...)", "request or response body error".
    std::string description() const;
};

using Outcome = std::variant<Response, Failure>;

// How the transfer of a hop that is not followed as a redirect ended.
struct HopEnd {
    bool stopped_at_head = false;  // stopped after the head: the body was not wanted
    bool completed = false;        // the transfer reported success
    bool head_done = false;        // a final response head arrived
    int status = 0;                // of that head
    bool refused_unsent = false;   // the client refused the URL before anything went out
};

enum class HopVerdict {
    Response,             // the response with its body, read to its end
    ResponseWithoutBody,  // the response, its body unread (unwanted, or a failure status cut short)
    BodyFailure,          // a success whose body did not come to its end
    BuilderFailure,       // no head: the request never went out
    SendFailure,          // no head, once connected or sent (or a peer that is no HTTP server)
};

HopVerdict judge_hop(const HopEnd& end);

}  // namespace tallyvane::http
