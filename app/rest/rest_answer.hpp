// What a call of the REST client answers for the outcome of its exchange,
// without any I/O: the body of a success, or one error text (the list in
// app/rest/rest_client.hpp). The call procedure hands the outcome over as it came.
//
//     answer_of(Response{200, "", "[1]", true}, Answer::Body)   -> "[1]"
//     answer_of(Response{404, "", "", false}, Answer::Body)    -> "API returned status 404 Not Found"
//     answer_of(Failure{Send, "http://h/x"}, Answer::Body)
//         -> "HTTP request failed: error sending request for url (http://h/x)"
#pragma once

#include <string>

#include "app/http/http_outcome.hpp"
#include "types/result.hpp"

namespace tallyvane::rest {

// How the answer is read.
enum class Answer {
    Body,        // GET: a 2xx body is the answer; another status fails without reading it
    StatusOnly,  // the watchlist: a 2xx is success and its body stays unread; another
                 // status fails with the body as text
};

// The body text of a success ("" for Answer::StatusOnly), or the error text.
Result<std::string> answer_of(http::Outcome outcome, Answer answer);

}  // namespace tallyvane::rest
