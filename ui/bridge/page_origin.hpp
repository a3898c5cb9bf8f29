// The page's origin: the view shows only the application's own page, served
// from the embedded asset table under kAppOrigin.
//
//   is_app_uri(uri): uri is of the application's own origin (starts with
//     kAppOrigin + "/").
//   is_web_uri(uri): uri's scheme is http or https, in any case.
//   on_scheme_request (data: the ShellCore): the app scheme's handler. A
//     request for host "localhost" is answered by serve_asset with status
//     200, its content type, and its Content-Security-Policy header when the
//     answer has one; any other request, or one without an answer, fails
//     with G_IO_ERROR_NOT_FOUND "not found".
//   on_decide_policy (data: the view's WindowEntry): the view's
//     "decide-policy" signal, below.
#pragma once

#include <webkit2/webkit2.h>

namespace tallyvane::ui {

// True for addresses of the application's own origin.
bool is_app_uri(const char* uri);

bool is_web_uri(const char* uri);

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

// Keeps the view on the application's origin: other addresses are refused,
// and a link or new window meant for the web that the user asked for opens in
// the user's browser, through the program's launcher. A navigation to the
// own origin is used; every other navigation and every new window is
// ignored, and one that is a new window or a clicked link, came from a user
// gesture and is an http or https address goes to ShellOptions::open_link
// (when set). Decisions of other types are left to the view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);

}  // namespace tallyvane::ui
