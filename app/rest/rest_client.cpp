#include "app/rest/rest_client.hpp"

#include "core/log.hpp"
#include "core/log_text.hpp"

namespace tallyvane::rest {
namespace {

std::string url_of(const ServerAccess& access, const Call& call) {
    std::string url = access.base_url + call.path;
    if (!call.query.empty()) {
        url += '?';
        url += call.query;
    }
    return url;
}

}  // namespace

ServerAccess server_access(const RuntimeSettings& settings) {
    return ServerAccess{settings.api_url_or_default(), settings.api_key};
}

rt::Task<ServerAccess> read_server_access(const AppState& state) {
    auto settings = co_await state.settings->read();
    ServerAccess access = server_access(*settings);
    settings.unlock();
    co_return access;
}

rt::Task<Result<std::string>> call(ServerAccess access, Call call, http::Options options) {
    http::Request request;
    request.method = call.method;
    request.url = url_of(access, call);
    request.api_key = std::move(access.api_key);
    request.json_body = std::move(call.json_body);
    request.read_body_on_success = call.answer == Answer::Body;
    request.read_body_on_failure = call.answer == Answer::StatusOnly;

    // Every call writes its line here: the prefix names the line's kind, so
    // that the log's limit holds back a flood of one call, not a burst of
    // different calls (a page opening several dossiers at once).
    log::get(log::kGuiTarget)->info_of_kind(call.log_prefix + "{}", call.log_prefix + log::url_for_log(request.url));

    http::Outcome outcome = co_await http::exchange(std::move(request), std::move(options));
    co_return answer_of(std::move(outcome), call.answer);
}

rt::Task<Result<std::string>> call(const AppState& state, Call call, http::Options options) {
    ServerAccess access = co_await read_server_access(state);
    co_return co_await rest::call(std::move(access), std::move(call), std::move(options));
}

rt::Task<Result<std::string>> call(ServerAccess access, Call request) {
    return call(std::move(access), std::move(request), http::Options());
}

rt::Task<Result<std::string>> call(const AppState& state, Call request) {
    return call(state, std::move(request), http::Options());
}

}  // namespace tallyvane::rest
