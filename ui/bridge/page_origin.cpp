/*
 * Guards the window's origin. is_app_uri and is_web_uri classify URIs; on_scheme_request answers
 * the application's scheme from the asset table, taking the ShellCore as its data.
 * on_decide_policy, given the view's WindowEntry, lets the view navigate in place only within the
 * application's origin and hands user-made web link clicks and new-window requests to the
 * open_link option.
 */
#include "ui/bridge/page_origin.hpp"

#include <cstring>
#include <optional>
#include <string>

#include <libsoup/soup.h>

#include "ui/assets/asset_server.hpp"
#include "ui/shell/shell_core.hpp"

namespace tallyvane::ui {

bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    // The origin must be followed by "/", so a longer host that starts with the same text does not
    // pass, and neither does the bare origin.
    const std::string prefix = std::string(kAppOrigin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool is_web_uri(const char* uri) {
    if (uri == nullptr) return false;
    // The scheme compares case-insensitively, so "HTTPS:" counts as web.
    char* scheme = g_uri_parse_scheme(uri);
    bool web =
        scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    return web;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* core = static_cast<ShellCore*>(data);
    // G_URI_FLAGS_ENCODED keeps the path percent-encoded, as serve_asset expects; an unparsable
    // URI leaves no host and an empty path, which ends in not found.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    std::string path = uri ? g_uri_get_path(uri) : "";
    bool local = host != nullptr && std::strcmp(host, "localhost") == 0;
    // The host is compared and the path copied before the URI is released, since both are read
    // from it.
    if (uri) g_uri_unref(uri);

    std::optional<AssetResponse> answer;
    if (local) answer = serve_asset(core->context.assets, core->context.config.content_security_policy, path);
    // Reached for any host other than "localhost" as well as when no table key matches.
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = answer->body.size();
    GBytes* bytes = g_bytes_new(answer->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The content type goes both on the response and into its headers; the policy header is sent
    // only with HTML answers.
    soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
    if (answer->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", answer->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Other decision types return FALSE and are left to the view's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // New-window requests are always ignored, even for the application's own URIs.
    if (!new_window && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const auto& open_link = static_cast<WindowEntry*>(data)->core->options.open_link;
    // An ignored navigation is opened outside only when it is a new window or a link click, made
    // by a user gesture, with an http or https URI and an open_link handler set.
    if ((new_window || link) && webkit_navigation_action_is_user_gesture(action) && is_web_uri(uri) && open_link)
        open_link(uri);
    return TRUE;
}

}  // namespace tallyvane::ui
