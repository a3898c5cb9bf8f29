#include "app/http/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/http/http_head.hpp"
#include "app/http/http_hop.hpp"
#include "app/http/http_redirect.hpp"
#include "types/ascii_text.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/rt/blocking.hpp"
#include "core/net/tls_name.hpp"
#include "core/unique_handle.hpp"
#include "core/net/url_text.hpp"

namespace tallyvane::http {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Small owners of libcurl and OpenSSL objects

using UrlPtr = UniqueHandle<CURLU, curl_url_cleanup>;
using EasyPtr = UniqueHandle<CURL, curl_easy_cleanup>;
using ListPtr = UniqueHandle<curl_slist, curl_slist_free_all>;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A part of the URL, "" when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// The URL as an error text names it: without user information or key.
std::string shown(CURLU* url) { return log::redact_url(url_part(url, CURLUPART_URL)); }

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

Origin origin_of(CURLU* url) {
    return {text::lower(url_part(url, CURLUPART_SCHEME)), text::lower(url_part(url, CURLUPART_HOST)),
            url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// The proxy variables, read again at every hop.
const char* from_process_environment(const char* name) { return std::getenv(name); }

// ---------------------------------------------------------------------------
// The certificate's host, by its subject alternative names only

struct TlsCheck {
    std::string host;  // as the certificate must name it
    // Through an https proxy the first TLS connection of the hop is the
    // proxy's; libcurl checks that one against the proxy's own name.
    bool first_is_proxy = false;
    int contexts = 0;
    const std::string* extra_ca_pem = nullptr;
};

CURLcode add_extra_authorities(SSL_CTX* ctx, const std::string& pem) {
    if (pem.empty()) return CURLE_OK;
    UniqueHandle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return CURLE_OUT_OF_MEMORY;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    return CURLE_OK;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    auto* check = static_cast<TlsCheck*>(user);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    if (CURLcode rc = add_extra_authorities(ctx, *check->extra_ca_pem); rc != CURLE_OK) return rc;
    const bool proxy = check->first_is_proxy && check->contexts == 0;
    ++check->contexts;
    if (proxy) return CURLE_OK;
    // libcurl's own host check falls back to the subject's common name when
    // a certificate has no alternative names; the check set here as part of
    // the chain verification, the name rule of every TLS client of the
    // program (core/net/tls_name.hpp), never looks at the subject.
    return tls::expect_server_name(SSL_CTX_get0_param(ctx), check->host) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

TlsCheck tls_check_for(CURLU* url) {
    TlsCheck check;
    check.host = certificate_host(url_part(url, CURLUPART_HOST, CURLU_PUNYCODE));
    return check;
}

// ---------------------------------------------------------------------------
// One hop: one request and its response head (and body, when wanted)

struct Hop {
    CURL* easy = nullptr;
    CURLU* url = nullptr;  // the request URL
    const Options* options = nullptr;
    bool read_on_success = true;
    bool read_on_failure = false;

    // Filled while the response arrives.
    bool head_done = false;
    int status = 0;
    std::string location;
    std::string content_type;
    UrlPtr next;  // the resolved Location of a redirect to follow
    enum class Stop { None, Redirect, Head } stop = Stop::None;
    bool too_large = false;
    std::string body;
};

// At the blank line that ends a final response head: decides whether the
// exchange goes on with the body, follows a redirect, or stops here.
bool on_head_end(Hop& hop) {
    long code = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &code);
    if (is_interim(static_cast<int>(code))) return true;  // the final response follows
    hop.head_done = true;
    hop.status = static_cast<int>(code);
    if (is_redirect(hop.status, hop.location)) {
        UrlPtr next(curl_url_dup(hop.url));
        if (next &&
            curl_url_set(next.get(), CURLUPART_URL, hop.location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            hop.next = std::move(next);
            hop.stop = Hop::Stop::Redirect;
            return false;
        }
        // A Location that cannot be read is not followed: the response stands.
    }
    if (!body_wanted(hop.status, hop.read_on_success, hop.read_on_failure)) {
        hop.stop = Hop::Stop::Head;  // the body stays unread
        return false;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        hop.body.reserve(body_reserve(length, hop.options->max_body_bytes));
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    const HeadLine line = read_head_line(std::string_view(data, length));
    switch (line.kind) {
        case HeadLine::Kind::End: return on_head_end(hop) ? length : 0;
        case HeadLine::Kind::Status:
            // A new response: what an interim one said is gone.
            hop.location.clear();
            hop.content_type.clear();
            break;
        case HeadLine::Kind::Field:
            if (text::iequals(line.name, "Location")) hop.location.assign(line.value);
            else if (text::iequals(line.name, "Content-Type")) hop.content_type.assign(line.value);
            break;
        case HeadLine::Kind::Other: break;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    if (hop.body.size() + length > hop.options->max_body_bytes) {
        hop.too_large = true;
        return 0;
    }
    hop.body.append(data, length);
    return length;
}

// The connection's socket, opened close-on-exec (libcurl opens its own
// without the flag), so that no program the process starts inherits it.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Sets every option of one hop on a reset handle. The strings and lists it
// points to live in the caller's frame until the transfer ends.
void configure(CURL* easy, Hop& hop, Method method, const std::optional<std::string>& body, curl_slist* headers,
               const ProxyChoice& proxy, TlsCheck& tls, long timeout_ms, const std::string* user,
               const std::string* password) {
    curl_easy_setopt(easy, CURLOPT_CURLU, hop.url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    // An empty proxy text means a direct connection: libcurl then reads no
    // variable of its own.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
    if (!proxy.no_proxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &tls);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    if (user != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(easy, CURLOPT_USERNAME, user->c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password->c_str());
    }
    switch (method) {
        case Method::Get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
        case Method::Post: curl_easy_setopt(easy, CURLOPT_POST, 1L); break;
        case Method::Delete: curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (body && method != Method::Get) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
}

ListPtr make_headers(bool json_body, const std::optional<std::string>& key) {
    curl_slist* list = nullptr;
    for (const std::string& line : request_header_lines(json_body, key))
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    return ListPtr(list);
}

// True when the transfer got as far as a connection, or sent anything.
bool reached_the_network(CURL* easy) {
    long connects = 0;
    long sent = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    return connects > 0 || sent > 0;
}

// The whole exchange, to end by the deadline.
Outcome exchange_until(const Request& request, const Options& options, Clock::time_point deadline) {
    init_curl_once();

    // An address holding a line break, a space or another control character
    // goes to no library and no socket: refused as a URL that cannot be read.
    if (auto problem = url_character_problem(request.url)) {
        log::get(log::kGuiTarget)->warn("Request not sent: {}", *problem);
        return Failure{Failure::Kind::Builder, {}};
    }

    // The URL as given, with no scheme guessed.
    UrlPtr url(curl_url());
    if (!url) return Failure{Failure::Kind::Client, {}};
    if (curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        // An address of another scheme ("javascript:alert(1)") is refused for
        // its scheme, as one libcurl reads ("file:///x") is, even where
        // libcurl cannot read the rest of it.
        const std::string scheme = url_scheme(request.url);
        if (scheme.empty() || is_web_scheme(scheme)) return Failure{Failure::Kind::Builder, {}};
        return Failure{Failure::Kind::Builder, log::redact_url(scheme + request.url.substr(scheme.size()))};
    }
    const std::string scheme = text::lower(url_part(url.get(), CURLUPART_SCHEME));
    if (!is_web_scheme(scheme) || url_part(url.get(), CURLUPART_HOST).empty())
        return Failure{Failure::Kind::Builder, shown(url.get())};
    if (request.api_key && !valid_header_value(*request.api_key)) return Failure{Failure::Kind::Builder, {}};

    // Credentials in the URL become basic authentication for the URL's own
    // origin; the URL itself no longer carries them.
    const Origin home = origin_of(url.get());
    std::optional<std::string> user, password;
    if (std::string u = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE); !u.empty()) user = std::move(u);
    if (std::string p = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE); !p.empty()) password = std::move(p);
    if (user || password) {
        if (!user) user.emplace();
        if (!password) password.emplace();
        curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
        curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    }

    EasyPtr easy(curl_easy_init());
    if (!easy) return Failure{Failure::Kind::Client, {}};

    Method method = request.method;
    std::optional<std::string> body = request.json_body;
    int redirects = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Failure{Failure::Kind::Send, shown(url.get())};

        const Origin here = origin_of(url.get());
        const bool at_home = here == home;
        ListPtr headers = make_headers(body.has_value(), at_home ? request.api_key : std::nullopt);
        const ProxyChoice proxy = proxy_for(here.scheme, from_process_environment);
        TlsCheck tls = tls_check_for(url.get());
        tls.first_is_proxy = proxy_speaks_tls(proxy.proxy);
        tls.extra_ca_pem = &options.extra_ca_pem;

        Hop hop;
        hop.easy = easy.get();
        hop.url = url.get();
        hop.options = &options;
        hop.read_on_success = request.read_body_on_success;
        hop.read_on_failure = request.read_body_on_failure;

        curl_easy_reset(easy.get());
        configure(easy.get(), hop, method, body, headers.get(), proxy, tls, static_cast<long>(left.count()),
                  at_home && user ? &*user : nullptr, at_home && user ? &*password : nullptr);
        const CURLcode rc = curl_easy_perform(easy.get());

        if (hop.stop == Hop::Stop::Redirect) {
            const std::string next_scheme = url_part(hop.next.get(), CURLUPART_SCHEME);
            const RedirectStep step = next_redirect(
                {hop.status, method == Method::Post, here.scheme, next_scheme, redirects, options.max_redirects});
            if (!step.follow) return Failure{Failure::Kind::Redirect, shown(url.get())};
            ++redirects;
            if (step.as_get) {
                method = Method::Get;
                body.reset();
            }
            url = std::move(hop.next);
            continue;
        }
        // libcurl reports a URL it refused before anything went out with the
        // same codes as a peer that answered with something other than an
        // HTTP response.
        const bool refused_unsent =
            (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) && !reached_the_network(easy.get());
        switch (judge_hop({hop.stop == Hop::Stop::Head, rc == CURLE_OK, hop.head_done, hop.status, refused_unsent})) {
            case HopVerdict::Response:
                return Response{hop.status, std::move(hop.content_type), std::move(hop.body), true};
            case HopVerdict::ResponseWithoutBody: return Response{hop.status, std::move(hop.content_type), {}, false};
            case HopVerdict::BodyFailure: return Failure{Failure::Kind::Body, {}};
            case HopVerdict::BuilderFailure: return Failure{Failure::Kind::Builder, shown(url.get())};
            case HopVerdict::SendFailure: break;
        }
        return Failure{Failure::Kind::Send, shown(url.get())};
    }
}

// The lane of the transfers: each running one holds a thread and a few
// descriptors (its connection, libcurl's wake-up pair, the resolver's), so
// a flood of calls waits in the lane's queue instead of taking threads and
// descriptors without bound.
rt::BlockingLane& transfer_lane() {
    static rt::BlockingLane* lane = new rt::BlockingLane(kMaxTransfers, "tv-rest");
    return *lane;
}

}  // namespace

Outcome exchange_blocking(const Request& request, const Options& options) {
    return exchange_until(request, options, Clock::now() + options.total_timeout);
}

rt::Task<Outcome> exchange(Request request, Options options) {
    // The deadline runs from the call: time spent waiting for a thread of
    // the lane is part of it, and a call still waiting when it passes fails
    // as soon as it gets one.
    const auto deadline = Clock::now() + options.total_timeout;
    // Named, not a temporary of the co_await expression (GCC 12 destroys
    // such a closure twice).
    auto work = [request = std::move(request), options = std::move(options), deadline] {
        return exchange_until(request, options, deadline);
    };
    co_return co_await rt::run_blocking(transfer_lane(), std::move(work));
}

}  // namespace tallyvane::http
